// The Qt front end of Form1: one widget per control of the design table,
// showing the model's state and following its changes. Clicks, Enter on a
// focused button, the user's edits and dropped pages go to the model; the
// window decides nothing of its own.
//
// Its own are only what Qt needs: the desktop's dialog font, brought down in
// size until every caption fits its fixed place; Enter on a focused button;
// centring on the screen; the banner and the icon.
#pragma once

#include <QWidget>
#include <array>

#include "window/controls.h"
#include "window/form1.h"

class QDragEnterEvent;
class QDropEvent;
class QEvent;
class QKeyEvent;

namespace velqor::window {

class QtWindow : public QWidget, private FormView {
  Q_OBJECT

 public:
  // Mirrors `form` for the window's life; `form` must outlive the window.
  explicit QtWindow(Form1& form, QWidget* parent = nullptr);
  ~QtWindow() override;

  QtWindow(const QtWindow&) = delete;
  QtWindow& operator=(const QtWindow&) = delete;

  Form1& form() { return form_; }

  // The widget of a control (its object name is the control's name);
  // nullptr for the file dialog, which is never drawn.
  QWidget* Widget(ControlId id) const { return widgets_[static_cast<std::size_t>(id)]; }
  template <typename W>
  W* As(ControlId id) const {
    return qobject_cast<W*>(Widget(id));
  }

  // The largest size, up to the desktop's own, at which every caption and
  // text fits its control (qt_window.cpp says what fits means); the window
  // shows its texts at it. -1 when the window keeps the desktop's size.
  qreal CappedPointSize() const { return cappedPointSize_; }

  // Opens a page named on the command line once the event loop runs, as a
  // dropped page is opened.
  void OpenAtStart(const std::string& path);

 protected:
  // Enter on a focused command button clicks it, as Space does; Enter
  // anywhere else still does nothing (no button is the default).
  void keyPressEvent(QKeyEvent* event) override;
  bool event(QEvent* event) override;
  // One local file dropped: opened as the open command opens a chosen one.
  // Refused while a box or dialog is up.
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  // FormView
  void Changed(ControlId id, Property property) override;
  void Focus(ControlId id) override;
  void Unload() override;

  void Build();
  void Show(ControlId id, Property property);
  void CentreOnScreen();
  void FitFontToLayout();
  bool TextsFit() const;
  bool TakesDrops() const;

  Form1& form_;
  std::array<QWidget*, kControlCount> widgets_{};
  qreal cappedPointSize_ = -1;
};

}  // namespace velqor::window
