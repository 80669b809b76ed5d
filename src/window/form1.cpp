#include "window/form1.h"

#include <QCheckBox>
#include <QFont>
#include <QGroupBox>
#include <QGuiApplication>
#include <QFontInfo>
#include <QFontMetrics>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QStyleOption>
#include <cmath>
#include <iterator>

// The pictures live in a static library; the resource initialiser must be
// referenced from code or the linker drops it.
static void InitPictures() { Q_INIT_RESOURCE(pictures); }

namespace velqor::window {
namespace {

// Places are kept in twips, the window's design unit, and turned into
// device-independent pixels at 15 twips per pixel (96 dpi), rounded to the
// nearest pixel. Qt scales those on high-DPI screens.
constexpr int Px(int twips) { return (twips + 7) / 15; }

void Place(QWidget* w, int left, int top, int width, int height) {
  w->setGeometry(Px(left), Px(top), Px(width), Px(height));
}

QFont Arial825() {
  QFont font(QStringLiteral("Arial"));
  font.setPointSizeF(8.25);
  font.setWeight(QFont::Normal);
  font.setStyleHint(QFont::SansSerif);
  return font;
}

template <typename W>
W* Make(QWidget* parent, const char* name) {
  auto* w = new W(parent);
  w->setObjectName(QString::fromLatin1(name));
  return w;
}

QPushButton* Button(QWidget* parent, const char* name, const QString& caption) {
  auto* b = Make<QPushButton>(parent, name);
  b->setText(caption);
  // Enter must not click anything: there is no default button.
  b->setAutoDefault(false);
  b->setDefault(false);
  return b;
}

QCheckBox* Option(QGroupBox* frame, const char* name, const char* caption) {
  auto* box = Make<QCheckBox>(frame, name);
  box->setText(QString::fromLatin1(caption));
  box->setFont(Arial825());
  box->setCheckState(Qt::Checked);
  return box;
}

QLabel* SizeLabel(QGroupBox* frame, const char* name) {
  auto* label = Make<QLabel>(frame, name);
  label->setText(QStringLiteral("0 字节"));
  // Transparent: the panel behind shows through.
  label->setAutoFillBackground(false);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  return label;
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
  const QRect area = button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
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

Form1::Form1(desktop::Desktop& desktop, QWidget* parent)
    : QWidget(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      openHTML(desktop),
      desktop_(desktop) {
  InitPictures();
  setObjectName(QStringLiteral("Form1"));
  setWindowTitle(QStringLiteral("Velqor网页压缩工具"));
  setWindowIcon(QIcon(QStringLiteral(":/velqor/velqor.png")));
  setFixedSize(Px(4470), Px(5070));

  // Created in the order of the containment tree; the tab chain is set
  // explicitly below, so creation order does not matter for it.
  Command3 = Button(this, "Command3", QStringLiteral("退出"));
  Place(Command3, 3000, 4560, 1335, 375);
  Command2 = Button(this, "Command2", QStringLiteral("预览压缩文件"));
  Place(Command2, 1560, 4560, 1335, 375);
  Command2->setEnabled(false);
  Command1 = Button(this, "Command1", QStringLiteral("预览原文件"));
  Place(Command1, 120, 4560, 1335, 375);
  Command1->setEnabled(false);

  // The banner is shown at its natural size from the top-left corner and
  // clipped by the box: neither is stretched to fit the other.
  Picture1 = Make<QLabel>(this, "Picture1");
  Place(Picture1, 0, 0, 4455, 1095);
  Picture1->setScaledContents(false);
  Picture1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  Picture1->setPixmap(QPixmap(QStringLiteral(":/velqor/banner.bmp")));

  // The options frame stays hidden for the window's whole life, so all four
  // options are always on.
  Frame2 = Make<QGroupBox>(this, "Frame2");
  Place(Frame2, 4200, 4080, 3255, 1305);
  Blockquotes = Option(Frame2, "Blockquotes", "Replace <BLOCKQUOTE> tags");
  Place(Blockquotes, 120, 960, 2535, 255);
  Spaces2Tab = Option(Frame2, "Spaces2Tab", "Replace spaces sequences with TAB");
  Place(Spaces2Tab, 120, 200, 3100, 255);
  Returns = Option(Frame2, "Returns", "Remove superfluous returns");
  Place(Returns, 120, 450, 2535, 255);
  Strongs = Option(Frame2, "Strongs", "Replace <STRONG> tags");
  Place(Strongs, 120, 710, 2535, 255);
  Frame2->setVisible(false);

  Frame1 = Make<QGroupBox>(this, "Frame1");
  Place(Frame1, 120, 1200, 4215, 2730);

  Frame4 = Make<QGroupBox>(Frame1, "Frame4");
  Frame4->setTitle(QStringLiteral("压缩后的文件"));
  Place(Frame4, 120, 1440, 3975, 1095);
  Frame4->setEnabled(false);
  Text2 = Make<QLineEdit>(Frame4, "Text2");
  Place(Text2, 120, 360, 3735, 270);
  Text2->setEnabled(false);
  HTMLsize1 = SizeLabel(Frame4, "HTMLsize1");
  Place(HTMLsize1, 120, 720, 3000, 210);
  HTMLsize1->setEnabled(false);

  Frame3 = Make<QGroupBox>(Frame1, "Frame3");
  Frame3->setTitle(QStringLiteral("原文件"));
  Place(Frame3, 120, 240, 3975, 1095);
  Frame3->setEnabled(false);
  Text1 = Make<QLineEdit>(Frame3, "Text1");
  Place(Text1, 120, 360, 3735, 270);
  Text1->setEnabled(false);
  HTMLsize = SizeLabel(Frame3, "HTMLsize");
  Place(HTMLsize, 120, 720, 3000, 210);
  HTMLsize->setEnabled(false);

  About = Button(this, "About", QStringLiteral("关于"));
  About->setFont(Arial825());
  Place(About, 3000, 4080, 1335, 375);

  OpenFile = Button(this, "OpenFile", QStringLiteral("打开"));
  OpenFile->setFont(Arial825());
  Place(OpenFile, 120, 4080, 1335, 375);
  Compress = Button(this, "Compress", QStringLiteral("压缩"));
  Compress->setFont(Arial825());
  Place(Compress, 1560, 4080, 1335, 375);
  Compress->setEnabled(false);

  // One tab order over the whole window, across containers. Frames, labels
  // and the picture take no focus, so only the controls that can take it are
  // chained (chaining a frame would drag its children along with it); Qt
  // passes over the ones that are disabled or hidden at the moment.
  QWidget* const chain[] = {OpenFile,    Compress, About,    Strongs,  Returns, Spaces2Tab,
                            Blockquotes, Command1, Command2, Command3, Text1,   Text2};
  for (std::size_t i = 1; i < std::size(chain); ++i) setTabOrder(chain[i - 1], chain[i]);

  connect(OpenFile, &QPushButton::clicked, this, &Form1::OpenFile_Click);
  connect(Compress, &QPushButton::clicked, this, &Form1::Compress_Click);
  connect(Command1, &QPushButton::clicked, this, &Form1::Command1_Click);
  connect(Command2, &QPushButton::clicked, this, &Form1::Command2_Click);
  connect(About, &QPushButton::clicked, this, &Form1::About_Click);
  connect(Command3, &QPushButton::clicked, this, &Form1::Command3_Click);

  FitFontToLayout();
  OpenFile->setFocus();
  CentreOnScreen();
}

Form1::~Form1() = default;

compaction::Options Form1::CheckedOptions() const {
  const auto on = [](const QCheckBox* box) { return box->checkState() == Qt::Checked; };
  compaction::Options options;
  options.returns = on(Returns);
  options.spaces2Tab = on(Spaces2Tab);
  options.strongs = on(Strongs);
  options.blockquotes = on(Blockquotes);
  return options;
}

// Only the controls that take the window's font: OpenFile, Compress, About
// and the options keep their Arial 8.25 whatever the desktop's size.
bool Form1::TextsFit() const {
  return ButtonFits(Command1) && ButtonFits(Command2) && ButtonFits(Command3) &&
         TextBoxFits(Text1) && TextBoxFits(Text2) && LabelFits(HTMLsize) && LabelFits(HTMLsize1) &&
         FrameTitleFits(Frame3, Text1->y()) && FrameTitleFits(Frame4, Text2->y());
}

// The fixed layout was drawn for an 8-point dialog font; desktops use 9 to
// 14 points and more. The window keeps the desktop's dialog font (family,
// weight, hinting) and only brings its size down, in half points, until
// every text fits; a font that fits already is left alone. Only the size is
// set, so the controls go on resolving everything else from the desktop.
void Form1::FitFontToLayout() {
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

bool Form1::event(QEvent* event) {
  const bool handled = QWidget::event(event);
  // The desktop's font or style changed while the window is up: fit again.
  if (event->type() == QEvent::ApplicationFontChange || event->type() == QEvent::StyleChange) {
    FitFontToLayout();
  }
  return handled;
}

void Form1::keyPressEvent(QKeyEvent* event) {
  const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
  // A button that ignores Enter (none is the default) passes it up to here.
  auto* button = qobject_cast<QPushButton*>(focusWidget());
  if (enter && plain && !event->isAutoRepeat() && button != nullptr && button->isEnabled() &&
      button->parentWidget() == this) {
    button->click();
    return;
  }
  QWidget::keyPressEvent(event);
}

// Centres the client area on the screen's available area. The frame the
// window manager adds is not known before the first show; it is small and
// much the same on every side.
void Form1::CentreOnScreen() {
  const QScreen* target = screen() ? screen() : QGuiApplication::primaryScreen();
  if (target == nullptr) return;
  QRect area = rect();
  area.moveCenter(target->availableGeometry().center());
  setGeometry(area);
}

}  // namespace velqor::window
