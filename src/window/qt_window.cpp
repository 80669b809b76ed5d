#include "window/qt_window.h"

#include <QCheckBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFont>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGroupBox>
#include <QGuiApplication>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QStyleOption>
#include <QTimer>
#include <QUrl>
#include <cmath>

#include "desktop/qt_desktop.h"

// The pictures live in a static library; the resource initialiser must be
// referenced from code or the linker drops it.
static void InitPictures() { Q_INIT_RESOURCE(pictures); }

namespace velqor::window {
namespace {

// Places are kept in twips, the window's design unit, and turned into
// device-independent pixels at 96 dpi. Qt scales those on high-DPI screens.
QRect Place(const ControlDesign& entry) {
  return QRect(Pixels(entry.left), Pixels(entry.top), Pixels(entry.width), Pixels(entry.height));
}

QFont DesignFont(const FontDesign& entry) {
  QFont font(QString::fromUtf8(entry.family.data(), static_cast<qsizetype>(entry.family.size())));
  font.setPointSizeF(entry.points);
  font.setWeight(static_cast<QFont::Weight>(entry.weight));
  font.setItalic(entry.italic);
  font.setUnderline(entry.underline);
  font.setStrikeOut(entry.strikeOut);
  font.setStyleHint(QFont::SansSerif);
  return font;
}

QString Utf8(const std::string& text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

Qt::CheckState ToQt(CheckValue value) {
  switch (value) {
    case CheckValue::Checked:
      return Qt::Checked;
    case CheckValue::Grayed:
      return Qt::PartiallyChecked;
    case CheckValue::Unchecked:
      break;
  }
  return Qt::Unchecked;
}

CheckValue FromQt(Qt::CheckState state) {
  switch (state) {
    case Qt::Checked:
      return CheckValue::Checked;
    case Qt::PartiallyChecked:
      return CheckValue::Grayed;
    case Qt::Unchecked:
      break;
  }
  return CheckValue::Unchecked;
}

// The widest text a size label shows: a page of up to a trillion characters.
const QString kWidestSizeText = QStringLiteral("文件大小：999999999999 字节");

// The smallest size the window's font is ever brought down to.
constexpr qreal kSmallestPointSize = 5;

// A caption fits when the style's own drawing area for it (where the text is
// clipped) holds the text's advance and the font's full height: ascent and
// descent, as a path in a text box may have descenders. `air` is kept free
// on each side.
bool Holds(const QRect& area, const QFontMetrics& metrics, const QString& text, int air = 0) {
  return metrics.horizontalAdvance(text) + 2 * air <= area.width() &&
         metrics.height() <= area.height();
}

bool ButtonFits(const QPushButton* button) {
  QStyleOptionButton option;
  option.initFrom(button);
  option.text = button->text();
  option.features = QStyleOptionButton::None;  // no default or auto-default frame
  const QRect area =
      button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
  // A caption that touches a button's edges reads as cut.
  return Holds(area, button->fontMetrics(), button->text(), 2);
}

bool TextBoxFits(const QLineEdit* edit) {
  QStyleOptionFrame option;
  option.initFrom(edit);
  option.rect = edit->rect();
  option.lineWidth = edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, edit);
  option.midLineWidth = 0;
  option.state |= QStyle::State_Sunken;
  const QRect area = edit->style()->subElementRect(QStyle::SE_LineEditContents, &option, edit);
  return edit->fontMetrics().height() <= area.height();
}

bool LabelFits(const QLabel* label) {
  return Holds(label->contentsRect(), label->fontMetrics(), kWidestSizeText);
}

// The title must stay inside the frame and above the frame's first control.
bool FrameTitleFits(const QGroupBox* frame, int firstControlTop) {
  QStyleOptionGroupBox option;
  option.initFrom(frame);
  option.text = frame->title();
  option.lineWidth = 1;
  option.midLineWidth = 0;
  option.textAlignment = frame->alignment();
  option.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
  option.features = QStyleOptionFrame::None;
  const QRect title =
      frame->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, frame);
  return frame->rect().contains(title) && title.bottom() < firstControlTop;
}

}  // namespace

QtWindow::QtWindow(Form1& form, QWidget* parent)
    : QWidget(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      form_(form) {
  InitPictures();
  setObjectName(QStringLiteral("Form1"));
  setWindowTitle(Utf8(std::string(kFormCaption)));
  setWindowIcon(QIcon(QStringLiteral(":/velqor/velqor.png")));
  setFixedSize(Pixels(kClientWidthTwips), Pixels(kClientHeightTwips));
  setAcceptDrops(true);
  Build();
  form_.SetView(this);
  FitFontToLayout();
  Focus(ControlId::OpenFile);
  CentreOnScreen();
}

QtWindow::~QtWindow() { form_.SetView(nullptr); }

// One widget per drawn control, in the table's order: a frame is made before
// what it holds.
void QtWindow::Build() {
  for (const ControlDesign& entry : kControls) {
    QWidget* parent = entry.container ? Widget(*entry.container) : this;
    QWidget* widget = nullptr;
    const ControlId id = entry.id;
    switch (entry.kind) {
      case ControlKind::CommandButton: {
        auto* button = new QPushButton(parent);
        // Enter must not click anything: there is no default button.
        button->setAutoDefault(false);
        button->setDefault(false);
        connect(button, &QPushButton::clicked, this, [this, id] { form_.Click(id); });
        widget = button;
        break;
      }
      case ControlKind::PictureBox: {
        // The banner is shown at its natural size from the top-left corner
        // and clipped by the box: neither is stretched to fit the other.
        auto* picture = new QLabel(parent);
        picture->setScaledContents(false);
        picture->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        picture->setPixmap(QPixmap(QStringLiteral(":/velqor/banner.bmp")));
        widget = picture;
        break;
      }
      case ControlKind::Frame:
        widget = new QGroupBox(parent);
        break;
      case ControlKind::CheckBox: {
        auto* box = new QCheckBox(parent);
        connect(box, &QCheckBox::clicked, this,
                [this, id, box] { form_.Checked(id, FromQt(box->checkState())); });
        widget = box;
        break;
      }
      case ControlKind::TextBox: {
        auto* edit = new QLineEdit(parent);
        connect(edit, &QLineEdit::textEdited, this,
                [this, id](const QString& text) { form_.Edited(id, desktop::PathFromQt(text)); });
        widget = edit;
        break;
      }
      case ControlKind::Label: {
        auto* label = new QLabel(parent);
        // Transparent: the panel behind shows through.
        label->setAutoFillBackground(false);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        widget = label;
        break;
      }
      case ControlKind::FileDialog:
        continue;  // only its dialogs are ever shown
    }
    widget->setObjectName(
        QString::fromLatin1(entry.name.data(), static_cast<qsizetype>(entry.name.size())));
    widget->setGeometry(Place(entry));
    if (entry.font == FontKind::Arial825) widget->setFont(DesignFont(kArial825));
    widgets_[static_cast<std::size_t>(id)] = widget;
    Show(id, Property::Text);
    Show(id, Property::Value);
    Show(id, Property::Enabled);
    // Shown with the window unless hidden: a child shown explicitly now
    // would count as shown by the program.
    if (!form_[id].Visible()) Show(id, Property::Visible);
  }

  // One tab order over the whole window, across containers. Frames, labels
  // and the picture take no focus, so only the controls that can take it are
  // chained (chaining a frame would drag its children along with it); Qt
  // passes over the ones that are disabled or hidden at the moment.
  QWidget* previous = nullptr;
  for (const ControlId id : TabOrder()) {
    if (!TakesFocus(DesignOf(id).kind)) continue;
    if (previous != nullptr) setTabOrder(previous, Widget(id));
    previous = Widget(id);
  }
}

void QtWindow::Changed(ControlId id, Property property) { Show(id, property); }

void QtWindow::Show(ControlId id, Property property) {
  QWidget* widget = Widget(id);
  if (widget == nullptr) return;
  const Control& control = form_[id];
  switch (property) {
    case Property::Text: {
      const QString text = Utf8(control.Text());
      switch (DesignOf(id).kind) {
        case ControlKind::CommandButton:
        case ControlKind::CheckBox:
          static_cast<QAbstractButton*>(widget)->setText(text);
          break;
        case ControlKind::Frame:
          static_cast<QGroupBox*>(widget)->setTitle(text);
          break;
        case ControlKind::TextBox: {
          // A path, decoded as the file dialogs decode names. Unchanged text
          // is left alone, so an edit being typed keeps its cursor.
          auto* edit = static_cast<QLineEdit*>(widget);
          const QString path = desktop::PathToQt(control.Text());
          if (edit->text() != path) edit->setText(path);
          break;
        }
        case ControlKind::Label:
          static_cast<QLabel*>(widget)->setText(text);
          break;
        case ControlKind::PictureBox:  // shows its banner, no text
        case ControlKind::FileDialog:
          break;
      }
      break;
    }
    case Property::Enabled:
      widget->setEnabled(control.Enabled());
      break;
    case Property::Visible:
      widget->setVisible(control.Visible());
      break;
    case Property::Value:
      if (auto* box = qobject_cast<QCheckBox*>(widget)) {
        // Greyed only when the model says so: the user's clicks go between
        // checked and unchecked.
        box->setTristate(control.Value() == CheckValue::Grayed);
        box->setCheckState(ToQt(control.Value()));
      }
      break;
  }
}

void QtWindow::Focus(ControlId id) {
  if (QWidget* widget = Widget(id)) widget->setFocus();
}

// Exit: closing the only window ends the program.
void QtWindow::Unload() { close(); }

void QtWindow::OpenAtStart(const std::string& path) {
  QTimer::singleShot(0, this, [this, path] { form_.OpenGivenPage(path); });
}

// Only the controls that take the window's font: OpenFile, Compress, About
// and the options keep their Arial 8.25 whatever the desktop's size.
bool QtWindow::TextsFit() const {
  return ButtonFits(As<QPushButton>(ControlId::Command1)) &&
         ButtonFits(As<QPushButton>(ControlId::Command2)) &&
         ButtonFits(As<QPushButton>(ControlId::Command3)) &&
         TextBoxFits(As<QLineEdit>(ControlId::Text1)) &&
         TextBoxFits(As<QLineEdit>(ControlId::Text2)) &&
         LabelFits(As<QLabel>(ControlId::HTMLsize)) &&
         LabelFits(As<QLabel>(ControlId::HTMLsize1)) &&
         FrameTitleFits(As<QGroupBox>(ControlId::Frame3), Widget(ControlId::Text1)->y()) &&
         FrameTitleFits(As<QGroupBox>(ControlId::Frame4), Widget(ControlId::Text2)->y());
}

// The fixed layout was drawn for an 8-point dialog font; desktops use 9 to
// 14 points and more. The window keeps the desktop's dialog font (family,
// weight, hinting) and only brings its size down, in half points, until
// every text fits; a font that fits already is left alone. Only the size is
// set, so the controls go on resolving everything else from the desktop.
void QtWindow::FitFontToLayout() {
  cappedPointSize_ = -1;
  setFont(QFont());
  if (TextsFit()) return;
  const qreal desktop = QFontInfo(font()).pointSizeF();
  for (qreal size = std::ceil(desktop * 2) / 2 - 0.5; size >= kSmallestPointSize; size -= 0.5) {
    QFont smaller;
    smaller.setPointSizeF(size);
    setFont(smaller);
    cappedPointSize_ = size;
    if (TextsFit()) return;
  }
}

bool QtWindow::event(QEvent* event) {
  const bool handled = QWidget::event(event);
  // The desktop's font or style changed while the window is up: fit again.
  if (event->type() == QEvent::ApplicationFontChange || event->type() == QEvent::StyleChange) {
    FitFontToLayout();
  }
  return handled;
}

void QtWindow::keyPressEvent(QKeyEvent* event) {
  const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
  // A button that ignores Enter (none is the default) passes it up to here.
  auto* button = qobject_cast<QPushButton*>(focusWidget());
  if (enter && plain && !event->isAutoRepeat() && button != nullptr && button->isEnabled() &&
      button->window() == this) {
    button->click();
    return;
  }
  QWidget::keyPressEvent(event);
}

// A drop is taken only when the model would take it: no command runs (its
// boxes and dialogs are modal).
bool QtWindow::TakesDrops() const { return !form_.Busy() && !form_.Unloaded(); }

namespace {

// The one local file a drag carries, or an empty string.
QString DroppedFile(const QMimeData* data) {
  if (data == nullptr || !data->hasUrls()) return {};
  const QList<QUrl> urls = data->urls();
  if (urls.size() != 1 || !urls.first().isLocalFile()) return {};
  return urls.first().toLocalFile();
}

}  // namespace

void QtWindow::dragEnterEvent(QDragEnterEvent* event) {
  if (TakesDrops() && !DroppedFile(event->mimeData()).isEmpty()) {
    event->acceptProposedAction();
  } else {
    event->ignore();
  }
}

void QtWindow::dropEvent(QDropEvent* event) {
  const QString file = DroppedFile(event->mimeData());
  if (!TakesDrops() || file.isEmpty()) {
    event->ignore();
    return;
  }
  event->acceptProposedAction();
  // Opened once the drop is over: the open may show a modal box, which must
  // not hold the application the page was dragged from.
  const std::string path = desktop::PathFromQt(file);
  QTimer::singleShot(0, this, [this, path] { form_.OpenGivenPage(path); });
}

// Centres the client area on the screen's available area. The frame the
// window manager adds is not known before the first show; it is small and
// much the same on every side.
void QtWindow::CentreOnScreen() {
  const QScreen* target = screen() ? screen() : QGuiApplication::primaryScreen();
  if (target == nullptr) return;
  QRect area = rect();
  area.moveCenter(target->availableGeometry().center());
  setGeometry(area);
}

}  // namespace velqor::window
