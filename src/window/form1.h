// The tool's only window: the banner, the original-file and compressed-file
// panels, two rows of buttons and the hidden options frame.
//
// Every control is a public member named exactly as its object name, so the
// commands (commands.cpp) and the tests reach them the same way. The window
// is laid out by hand at fixed places: it never resizes, so a layout manager
// would only fight the fixed geometry.
#pragma once

#include <QWidget>
#include <cstddef>
#include <string>

#include "charset/charset.h"
#include "compaction/compaction.h"
#include "desktop/desktop.h"
#include "pagefiles/pagefiles.h"

class QCheckBox;
class QEvent;
class QKeyEvent;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace velqor::window {

class Form1 : public QWidget {
  Q_OBJECT

 public:
  explicit Form1(desktop::Desktop& desktop, QWidget* parent = nullptr);
  ~Form1() override;

  Form1(const Form1&) = delete;
  Form1& operator=(const Form1&) = delete;

  // The controls, owned by the window through Qt's parent chain.
  QPushButton* Command3;
  QPushButton* Command2;
  QPushButton* Command1;
  QLabel* Picture1;
  QGroupBox* Frame2;
  QCheckBox* Blockquotes;
  QCheckBox* Spaces2Tab;
  QCheckBox* Returns;
  QCheckBox* Strongs;
  QGroupBox* Frame1;
  QGroupBox* Frame4;
  QLineEdit* Text2;
  QLabel* HTMLsize1;
  QGroupBox* Frame3;
  QLineEdit* Text1;
  QLabel* HTMLsize;
  QPushButton* About;
  QPushButton* OpenFile;
  QPushButton* Compress;

  // The file dialog; it holds the current file name between commands.
  desktop::CommonDialog openHTML;

  // The working text (empty: no page loaded; only the open command fills it)
  // and the two sizes of the last compression, as decimal text.
  std::string HTMLtext;
  std::string OrigSize;
  std::string CompSize;

  // The character set whose characters the size texts count. Read from the
  // environment once, when the window is made; tests may set another.
  charset::NarrowCharset narrowCharset = charset::NarrowCharset::FromLocale();

  // The compaction options as the four boxes set them. A box counts only when
  // fully checked: the greyed middle state of a tristate box is "off".
  compaction::Options CheckedOptions() const;

  // The button commands, one per button, defined in commands.cpp.
  void OpenFile_Click();
  void Compress_Click();
  void Command1_Click();
  void Command2_Click();
  void About_Click();
  void Command3_Click();

  // The largest size, up to the desktop's own, at which every caption and
  // text fits its control (form1.cpp says what fits means); the window
  // shows its texts at it. -1 when the window keeps the desktop's size.
  qreal CappedPointSize() const { return cappedPointSize_; }

 protected:
  // Enter on a focused command button clicks it, as Space does; Enter
  // anywhere else still does nothing (no button is the default).
  void keyPressEvent(QKeyEvent* event) override;
  bool event(QEvent* event) override;

 private:
  void CentreOnScreen();
  void FitFontToLayout();
  bool TextsFit() const;
  void SaveCompressed();

  desktop::Desktop& desktop_;
  // HTMLtext's length in characters as the open command counted it, so the
  // compress command does not count a large page a second time.
  std::size_t loadedLength_ = 0;
  qreal cappedPointSize_ = -1;
};

}  // namespace velqor::window
