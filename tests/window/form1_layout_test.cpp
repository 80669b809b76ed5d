// The main window as it first appears: every control's kind, container,
// place, caption, font and state, the tab chain, the frame and the pictures.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QStyle>
#include <QStyleOption>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "window/form1.h"

namespace velqor::window {
namespace {

// The window must not touch the desktop merely by being built and shown.
struct NoDesktop : desktop::Desktop {
  std::optional<std::string> PickOpenFile(const std::string&, const std::string&) override {
    ADD_FAILURE() << "open dialog shown";
    return std::nullopt;
  }
  std::optional<std::string> PickSaveFile(const std::string&, const std::string&) override {
    ADD_FAILURE() << "save dialog shown";
    return std::nullopt;
  }
  int MsgBox(const std::string& prompt, int, const std::string&) override {
    ADD_FAILURE() << "message box shown: " << prompt;
    return desktop::kButtonOk;
  }
  void OpenInViewer(const std::string& path) override {
    ADD_FAILURE() << "viewer opened: " << path;
  }
};

enum class Font { kWindow, kArial825 };

struct Control {
  const char* name;
  std::function<QWidget*(Form1&)> member;
  const char* cls;
  const char* container;
  const char* caption;
  int left, top, width, height;  // twips
  bool enabled;                  // the control's own setting
  bool visible;                  // the control's own setting
  Font font;
};

// Straight from the window's design table, in twips; 15 twips a pixel.
const Control kControls[] = {
    {"Command3", [](Form1& f) -> QWidget* { return f.Command3; }, "QPushButton", "Form1", "退出",
     3000, 4560, 1335, 375, true, true, Font::kWindow},
    {"Command2", [](Form1& f) -> QWidget* { return f.Command2; }, "QPushButton", "Form1",
     "预览压缩文件", 1560, 4560, 1335, 375, false, true, Font::kWindow},
    {"Command1", [](Form1& f) -> QWidget* { return f.Command1; }, "QPushButton", "Form1",
     "预览原文件", 120, 4560, 1335, 375, false, true, Font::kWindow},
    {"Picture1", [](Form1& f) -> QWidget* { return f.Picture1; }, "QLabel", "Form1", "", 0, 0, 4455,
     1095, true, true, Font::kWindow},
    {"Frame2", [](Form1& f) -> QWidget* { return f.Frame2; }, "QGroupBox", "Form1", "", 4200, 4080,
     3255, 1305, true, false, Font::kWindow},
    {"Blockquotes", [](Form1& f) -> QWidget* { return f.Blockquotes; }, "QCheckBox", "Frame2",
     "Replace <BLOCKQUOTE> tags", 120, 960, 2535, 255, true, true, Font::kArial825},
    {"Spaces2Tab", [](Form1& f) -> QWidget* { return f.Spaces2Tab; }, "QCheckBox", "Frame2",
     "Replace spaces sequences with TAB", 120, 200, 3100, 255, true, true, Font::kArial825},
    {"Returns", [](Form1& f) -> QWidget* { return f.Returns; }, "QCheckBox", "Frame2",
     "Remove superfluous returns", 120, 450, 2535, 255, true, true, Font::kArial825},
    {"Strongs", [](Form1& f) -> QWidget* { return f.Strongs; }, "QCheckBox", "Frame2",
     "Replace <STRONG> tags", 120, 710, 2535, 255, true, true, Font::kArial825},
    {"Frame1", [](Form1& f) -> QWidget* { return f.Frame1; }, "QGroupBox", "Form1", "", 120, 1200,
     4215, 2730, true, true, Font::kWindow},
    {"Frame4", [](Form1& f) -> QWidget* { return f.Frame4; }, "QGroupBox", "Frame1", "压缩后的文件",
     120, 1440, 3975, 1095, false, true, Font::kWindow},
    {"Text2", [](Form1& f) -> QWidget* { return f.Text2; }, "QLineEdit", "Frame4", "", 120, 360,
     3735, 270, false, true, Font::kWindow},
    {"HTMLsize1", [](Form1& f) -> QWidget* { return f.HTMLsize1; }, "QLabel", "Frame4", "0 字节",
     120, 720, 3000, 210, false, true, Font::kWindow},
    {"Frame3", [](Form1& f) -> QWidget* { return f.Frame3; }, "QGroupBox", "Frame1", "原文件", 120,
     240, 3975, 1095, false, true, Font::kWindow},
    {"Text1", [](Form1& f) -> QWidget* { return f.Text1; }, "QLineEdit", "Frame3", "", 120, 360,
     3735, 270, false, true, Font::kWindow},
    {"HTMLsize", [](Form1& f) -> QWidget* { return f.HTMLsize; }, "QLabel", "Frame3", "0 字节", 120,
     720, 3000, 210, false, true, Font::kWindow},
    {"About", [](Form1& f) -> QWidget* { return f.About; }, "QPushButton", "Form1", "关于", 3000,
     4080, 1335, 375, true, true, Font::kArial825},
    {"OpenFile", [](Form1& f) -> QWidget* { return f.OpenFile; }, "QPushButton", "Form1", "打开",
     120, 4080, 1335, 375, true, true, Font::kArial825},
    {"Compress", [](Form1& f) -> QWidget* { return f.Compress; }, "QPushButton", "Form1", "压缩",
     1560, 4080, 1335, 375, false, true, Font::kArial825},
};

int Px(int twips) { return static_cast<int>(std::lround(twips / 15.0)); }

QString Caption(const QWidget* w) {
  if (auto* b = qobject_cast<const QAbstractButton*>(w)) return b->text();
  if (auto* g = qobject_cast<const QGroupBox*>(w)) return g->title();
  if (auto* e = qobject_cast<const QLineEdit*>(w)) return e->text();
  if (auto* l = qobject_cast<const QLabel*>(w)) return l->text();
  return QStringLiteral("<no caption>");
}

class Form1Test : public ::testing::Test {
 protected:
  void ShowAndActivate() {
    form.show();
    QApplication::setActiveWindow(&form);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
  }

  // Presses Tab (or Shift+Tab) on the focused widget `count` times and
  // returns the object names of the widgets that got the focus.
  std::vector<std::string> Walk(int count, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    std::vector<std::string> seen;
    for (int i = 0; i < count; ++i) {
      QWidget* focused = QApplication::focusWidget();
      if (focused == nullptr) {
        seen.emplace_back("<none>");
        break;
      }
      QTest::keyClick(focused, modifiers ? Qt::Key_Backtab : Qt::Key_Tab, modifiers);
      focused = QApplication::focusWidget();
      seen.push_back(focused ? focused->objectName().toStdString() : "<none>");
    }
    return seen;
  }

  NoDesktop desktop;
  Form1 form{desktop};
};

TEST_F(Form1Test, EveryControlHasItsKindPlaceCaptionFontAndState) {
  form.show();
  int seen = 0;
  for (const Control& c : kControls) {
    SCOPED_TRACE(c.name);
    QWidget* w = c.member(form);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->objectName(), QString::fromLatin1(c.name));
    EXPECT_EQ(form.findChild<QWidget*>(QString::fromLatin1(c.name)), w) << "one control per name";
    EXPECT_STREQ(w->metaObject()->className(), c.cls);
    ASSERT_NE(w->parentWidget(), nullptr);
    EXPECT_EQ(w->parentWidget()->objectName(), QString::fromLatin1(c.container));
    // A frame's children are placed from the frame's outer top-left corner,
    // which is what a QGroupBox child's geometry is measured from.
    EXPECT_EQ(w->geometry(), QRect(Px(c.left), Px(c.top), Px(c.width), Px(c.height)));
    EXPECT_EQ(Caption(w), QString::fromUtf8(c.caption));
    EXPECT_EQ(!w->testAttribute(Qt::WA_Disabled), c.enabled);
    EXPECT_EQ(!w->isHidden(), c.visible);

    if (c.font == Font::kArial825) {
      EXPECT_TRUE(w->testAttribute(Qt::WA_SetFont));
      const QFont f = w->font();
      EXPECT_EQ(f.family(), QStringLiteral("Arial"));
      EXPECT_DOUBLE_EQ(f.pointSizeF(), 8.25);
      EXPECT_EQ(f.weight(), QFont::Normal);
      EXPECT_FALSE(f.italic());
      EXPECT_FALSE(f.underline());
      EXPECT_FALSE(f.strikeOut());
      // What the font machinery really picked: Arial, or its metric twin.
      const QString picked = QFontInfo(f).family();
      EXPECT_TRUE(picked == "Arial" || picked == "Liberation Sans") << picked.toStdString();
    } else {
      EXPECT_FALSE(w->testAttribute(Qt::WA_SetFont)) << "has a font of its own";
      EXPECT_EQ(w->font(), form.font());
    }
    ++seen;
  }
  EXPECT_EQ(seen, 19);
  // The window's font is the desktop's (its size at most capped, see below).
  EXPECT_EQ(form.font().family(), QApplication::font().family());
}

TEST_F(Form1Test, AtFirstDisplayOnlyOpenAboutAndExitRespond) {
  form.show();
  std::vector<std::string> usable;
  for (auto* b : form.findChildren<QAbstractButton*>())
    if (b->isVisible() && b->isEnabled()) usable.push_back(b->objectName().toStdString());
  std::sort(usable.begin(), usable.end());
  EXPECT_EQ(usable, (std::vector<std::string>{"About", "Command3", "OpenFile"}));
  // Everything inside the panels is drawn disabled, through the frame too.
  for (QWidget* w : {static_cast<QWidget*>(form.Text1), static_cast<QWidget*>(form.HTMLsize),
                     static_cast<QWidget*>(form.Text2), static_cast<QWidget*>(form.HTMLsize1)}) {
    EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
    EXPECT_TRUE(w->isVisible()) << w->objectName().toStdString();
  }
}

TEST_F(Form1Test, TheWindowIsAFixedDialogWithACloseBoxOnly) {
  EXPECT_EQ(form.windowTitle(), QStringLiteral("Velqor网页压缩工具"));
  form.show();
  EXPECT_EQ(form.size(), QSize(298, 338));
  EXPECT_EQ(form.minimumSize(), QSize(298, 338));
  EXPECT_EQ(form.maximumSize(), QSize(298, 338));
  form.resize(500, 500);
  EXPECT_EQ(form.size(), QSize(298, 338)) << "resizable";

  const Qt::WindowFlags flags = form.windowFlags();
  EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Dialog);
  EXPECT_TRUE(flags & Qt::CustomizeWindowHint);
  EXPECT_TRUE(flags & Qt::WindowTitleHint);
  EXPECT_TRUE(flags & Qt::WindowSystemMenuHint);
  EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
  EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
  EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
  EXPECT_FALSE(flags & Qt::WindowContextHelpButtonHint);
}

TEST_F(Form1Test, OpensCentredOnTheScreen) {
  form.show();
  const QPoint centre = form.screen()->availableGeometry().center();
  const QPoint mine = form.geometry().center();
  EXPECT_LE(std::abs(mine.x() - centre.x()), 1) << mine.x() << " vs " << centre.x();
  EXPECT_LE(std::abs(mine.y() - centre.y()), 1) << mine.y() << " vs " << centre.y();
}

TEST_F(Form1Test, FocusStartsOnOpenFile) {
  ShowAndActivate();
  EXPECT_EQ(QApplication::focusWidget(), form.OpenFile);
}

TEST_F(Form1Test, TabPassesOverWhatCannotTakeTheFocus) {
  ShowAndActivate();
  // Compress is disabled, frames and the picture take no focus, Frame2 is
  // hidden, Command1/2 and both panels are disabled.
  EXPECT_EQ(Walk(3), (std::vector<std::string>{"About", "Command3", "OpenFile"}));
  EXPECT_EQ(Walk(3, Qt::ShiftModifier),
            (std::vector<std::string>{"Command3", "About", "OpenFile"}));
}

TEST_F(Form1Test, TabFollowsTheWindowWideOrderAcrossContainers) {
  ShowAndActivate();
  // With everything reachable the chain shows its whole order, through the
  // options frame and into both panels.
  for (QWidget* w : form.findChildren<QWidget*>()) w->setEnabled(true);
  form.Frame2->show();
  const std::vector<std::string> order = {"Compress",   "About",       "Strongs",  "Returns",
                                          "Spaces2Tab", "Blockquotes", "Command1", "Command2",
                                          "Command3",   "Text1",       "Text2",    "OpenFile"};
  EXPECT_EQ(Walk(static_cast<int>(order.size())), order);
  std::vector<std::string> back(order.rbegin() + 1, order.rend());
  back.push_back("OpenFile");
  EXPECT_EQ(Walk(static_cast<int>(back.size()), Qt::ShiftModifier), back);
}

TEST_F(Form1Test, TheStateAfterAnOpenTabsThroughTheOriginalFilePanel) {
  ShowAndActivate();
  for (QWidget* w : {static_cast<QWidget*>(form.Compress), static_cast<QWidget*>(form.Command1),
                     static_cast<QWidget*>(form.Frame3)})
    w->setEnabled(true);
  form.Text1->setEnabled(true);
  EXPECT_EQ(Walk(6), (std::vector<std::string>{"Compress", "About", "Command1", "Command3", "Text1",
                                               "OpenFile"}));
}

TEST_F(Form1Test, EnterClicksTheFocusedButtonAndNothingElse) {
  ShowAndActivate();
  // No button is the default: Enter reaches only the one that has the focus.
  for (QPushButton* b : form.findChildren<QPushButton*>()) {
    EXPECT_FALSE(b->isDefault()) << b->objectName().toStdString();
    EXPECT_FALSE(b->autoDefault()) << b->objectName().toStdString();
    // Counted, not run: the commands would ask the desktop.
    QObject::disconnect(b, &QPushButton::clicked, &form, nullptr);
  }
  form.Command1->setEnabled(true);
  for (QPushButton* b : {form.OpenFile, form.About, form.Command1, form.Command3}) {
    SCOPED_TRACE(b->objectName().toStdString());
    QSignalSpy clicked(b, &QPushButton::clicked);
    b->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), b);
    QTest::keyClick(b, Qt::Key_Return);
    EXPECT_EQ(clicked.count(), 1);
    QTest::keyClick(b, Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(clicked.count(), 2);
    QTest::keyClick(b, Qt::Key_Space);
    EXPECT_EQ(clicked.count(), 3);
    // Not with a modifier, and never through Escape.
    QTest::keyClick(b, Qt::Key_Return, Qt::ControlModifier);
    QTest::keyClick(b, Qt::Key_Escape);
    EXPECT_EQ(clicked.count(), 3);
  }
  EXPECT_TRUE(form.isVisible()) << "Escape closed the window";

  // Focus in a text box: Enter clicks no button.
  std::vector<std::unique_ptr<QSignalSpy>> spies;
  for (QPushButton* b : form.findChildren<QPushButton*>())
    spies.push_back(std::make_unique<QSignalSpy>(b, &QPushButton::clicked));
  form.Frame3->setEnabled(true);
  form.Text1->setEnabled(true);
  form.Text1->setFocus();
  ASSERT_EQ(QApplication::focusWidget(), form.Text1);
  QTest::keyClick(form.Text1, Qt::Key_Return);
  QTest::keyClick(form.Text1, Qt::Key_Enter, Qt::KeypadModifier);
  for (const auto& spy : spies) EXPECT_EQ(spy->count(), 0);
}

TEST_F(Form1Test, TheOptionsFrameIsHiddenWithAllFourBoxesChecked) {
  form.show();
  EXPECT_FALSE(form.Frame2->isVisible());
  EXPECT_TRUE(form.Frame2->title().isEmpty());
  EXPECT_TRUE(form.Frame1->title().isEmpty());
  for (QCheckBox* box : {form.Returns, form.Spaces2Tab, form.Strongs, form.Blockquotes}) {
    EXPECT_EQ(box->checkState(), Qt::Checked) << box->objectName().toStdString();
    EXPECT_FALSE(box->isVisible()) << box->objectName().toStdString();
  }
  EXPECT_EQ(form.CheckedOptions(), (compaction::Options{true, true, true, true}));
}

TEST_F(Form1Test, AnOptionIsOnOnlyWhenItsBoxIsFullyChecked) {
  struct Case {
    QCheckBox* Form1::*box;
    bool compaction::Options::*flag;
  };
  const Case cases[] = {
      {&Form1::Returns, &compaction::Options::returns},
      {&Form1::Spaces2Tab, &compaction::Options::spaces2Tab},
      {&Form1::Strongs, &compaction::Options::strongs},
      {&Form1::Blockquotes, &compaction::Options::blockquotes},
  };
  for (const Case& c : cases) {
    QCheckBox* box = form.*c.box;
    SCOPED_TRACE(box->objectName().toStdString());
    for (Qt::CheckState state : {Qt::Unchecked, Qt::PartiallyChecked}) {
      box->setCheckState(state);
      compaction::Options expected;
      expected.*c.flag = false;
      EXPECT_EQ(form.CheckedOptions(), expected) << "state " << state;
    }
    box->setCheckState(Qt::Checked);
    EXPECT_EQ(form.CheckedOptions(), compaction::Options{});
  }
}

TEST_F(Form1Test, StartsWithNoPageNoSizesAndNoFileName) {
  EXPECT_TRUE(form.HTMLtext.empty());
  EXPECT_TRUE(form.OrigSize.empty());
  EXPECT_TRUE(form.CompSize.empty());
  EXPECT_TRUE(form.openHTML.FileName.empty());
  EXPECT_TRUE(form.openHTML.Filter.empty());
  EXPECT_FALSE(form.HTMLsize->autoFillBackground()) << "label not transparent";
  EXPECT_FALSE(form.HTMLsize1->autoFillBackground()) << "label not transparent";
}

TEST_F(Form1Test, TheBannerShowsAtItsNaturalSizeClippedByTheBox) {
  const QImage banner(QStringLiteral(":/velqor/banner.bmp"));
  ASSERT_FALSE(banner.isNull());
  EXPECT_EQ(banner.size(), QSize(550, 89));
  EXPECT_EQ(banner.format(), QImage::Format_Indexed8);
  EXPECT_LE(banner.colorCount(), 256);
  EXPECT_EQ(banner.dotsPerMeterX(), 3780);  // 96 dpi
  EXPECT_EQ(banner.dotsPerMeterY(), 3780);

  EXPECT_FALSE(form.Picture1->hasScaledContents());
  EXPECT_EQ(form.Picture1->pixmap().size(), QSize(550, 89));
  form.show();
  EXPECT_EQ(form.Picture1->size(), QSize(297, 73)) << "the box was fitted to the picture";

  // What is drawn is the picture's top-left 297 x 73, pixel for pixel.
  const QImage drawn = form.Picture1->grab().toImage().convertToFormat(QImage::Format_RGB32);
  ASSERT_EQ(drawn.size(), QSize(297, 73));
  const QImage expected = banner.copy(0, 0, 297, 73).convertToFormat(QImage::Format_RGB32);
  EXPECT_TRUE(drawn == expected) << "the banner is scaled or moved";
}

TEST_F(Form1Test, TheIconIs32By32With256Colours) {
  const QImage icon(QStringLiteral(":/velqor/velqor.png"));
  ASSERT_FALSE(icon.isNull());
  EXPECT_EQ(icon.size(), QSize(32, 32));
  EXPECT_EQ(icon.format(), QImage::Format_Indexed8);
  EXPECT_LE(icon.colorCount(), 256);
  EXPECT_TRUE(form.windowIcon().availableSizes().contains(QSize(32, 32)));
}

// The exit button closes the only window, and with it gone the program's
// event loop ends.
TEST_F(Form1Test, ExitClosesTheWindowAndEndsTheProgram) {
  form.show();
  QSignalSpy last(qApp, &QGuiApplication::lastWindowClosed);
  QTimer::singleShot(0, form.Command3, &QPushButton::click);
  // Only a guard against a hang; the loop normally ends at once.
  QTimer guard;
  guard.setSingleShot(true);
  QObject::connect(&guard, &QTimer::timeout, qApp, [] { QCoreApplication::exit(99); });
  guard.start(10000);
  EXPECT_EQ(QApplication::exec(), 0);
  EXPECT_FALSE(form.isVisible());
  EXPECT_EQ(last.count(), 1);
}

// ---------------------------------------------------------------- fonts

// What the user reads in a control, where the style draws it, at the
// control's own font. Buttons want some air on both sides: a caption that
// touches the edges is what users report as cut.
struct Fit {
  QString text;
  QRect area;     // where the text is drawn, clipped
  QSize needed;   // advance of the text (with a button's air), font height
};

std::vector<std::pair<std::string, Fit>> Texts(const Form1& form) {
  std::vector<std::pair<std::string, Fit>> fits;
  for (const QPushButton* b : form.findChildren<QPushButton*>()) {
    QStyleOptionButton option;
    option.initFrom(b);
    option.text = b->text();
    const QRect area = b->style()->subElementRect(QStyle::SE_PushButtonContents, &option, b);
    const QFontMetrics fm(b->font());
    fits.push_back({b->objectName().toStdString(),
                    {b->text(), area, QSize(fm.horizontalAdvance(b->text()) + 4, fm.height())}});
  }
  // The option boxes are left out: their frame is never shown, and their
  // Arial 8.25 and widths are fixed by design (one caption is wider than
  // its box, as it was where the layout was drawn).
  for (const QLabel* l : {form.HTMLsize, form.HTMLsize1}) {
    // The widest size text of a page up to a trillion characters.
    const QString widest = QStringLiteral("文件大小：999999999999 字节");
    const QFontMetrics fm(l->font());
    fits.push_back({l->objectName().toStdString(),
                    {widest, l->contentsRect(), QSize(fm.horizontalAdvance(widest), fm.height())}});
  }
  for (const QLineEdit* e : {form.Text1, form.Text2}) {
    // A path scrolls sideways; only its height must fit, descenders included.
    QStyleOptionFrame option;
    option.initFrom(e);
    option.lineWidth = e->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, e);
    const QRect area = e->style()->subElementRect(QStyle::SE_LineEditContents, &option, e);
    fits.push_back({e->objectName().toStdString(),
                    {"/home/user/page.htm", area, QSize(0, QFontMetrics(e->font()).height())}});
  }
  for (const auto& [frame, first] : {std::pair<const QGroupBox*, const QWidget*>{form.Frame3, form.Text1},
                                     {form.Frame4, form.Text2}}) {
    // The title within the frame's width and above its first control.
    const QFontMetrics fm(frame->font());
    const QRect area(0, 0, frame->width(), first->y());
    fits.push_back({frame->objectName().toStdString(),
                    {frame->title(), area, QSize(fm.horizontalAdvance(frame->title()), fm.height())}});
  }
  return fits;
}

class Fonts : public testing::TestWithParam<std::tuple<const char*, qreal>> {
 protected:
  void SetUp() override {
    QFont desktop(QString::fromLatin1(std::get<0>(GetParam())));
    desktop.setPointSizeF(std::get<1>(GetParam()));
    QApplication::setFont(desktop);
  }
  void TearDown() override { QApplication::setFont(saved_); }

 private:
  QFont saved_ = QApplication::font();
};

// Run at QT_SCALE_FACTOR 1, 1.5 and 2 (see CMakeLists.txt): the layout and
// the fonts scale together, but hinting and rounding do not.
TEST_P(Fonts, EveryCaptionFitsItsControlAtTheDesktopsFontSize) {
  NoDesktop desktop;
  Form1 form(desktop);
  form.show();
  // The desktop's family at a size no larger than its own.
  EXPECT_EQ(form.font().family(), QApplication::font().family());
  EXPECT_LE(QFontInfo(form.font()).pointSizeF(), QFontInfo(QApplication::font()).pointSizeF());
  if (form.CappedPointSize() < 0) {
    EXPECT_FALSE(form.testAttribute(Qt::WA_SetFont)) << "a font that fits is left alone";
  }
  for (const auto& [name, fit] : Texts(form)) {
    SCOPED_TRACE(name + " \"" + fit.text.toStdString() + "\" at " +
                 std::to_string(QFontInfo(form.font()).pointSizeF()) + " pt");
    EXPECT_LE(fit.needed.width(), fit.area.width());
    EXPECT_LE(fit.needed.height(), fit.area.height());
    EXPECT_TRUE(QRect(QPoint(0, 0), form.findChild<QWidget*>(QString::fromStdString(name))->size())
                    .contains(fit.area));
  }
  // The geometry stays as designed whatever the font.
  EXPECT_EQ(form.size(), QSize(298, 338));
  EXPECT_EQ(form.Command2->geometry(), QRect(104, 304, 89, 25));
}

// The desktop's font changes while the window is up (a settings panel):
// the window fits its texts again, up or down.
TEST(FontChange, RefitsTheWindowWhileItIsUp) {
  const QFont saved = QApplication::font();
  QFont small(QStringLiteral("Sans Serif"));
  small.setPointSizeF(8);
  QApplication::setFont(small);
  NoDesktop desktop;
  Form1 form(desktop);
  form.show();
  EXPECT_LT(form.CappedPointSize(), 0) << "8 points fit as they are";
  QFont large = small;
  large.setPointSizeF(20);
  QApplication::setFont(large);
  QCoreApplication::processEvents();
  EXPECT_GT(form.CappedPointSize(), 0);
  EXPECT_LT(QFontInfo(form.Command2->font()).pointSizeF(), 20);
  QApplication::setFont(small);
  QCoreApplication::processEvents();
  EXPECT_LT(form.CappedPointSize(), 0);
  EXPECT_FALSE(form.testAttribute(Qt::WA_SetFont));
  EXPECT_DOUBLE_EQ(QFontInfo(form.Command2->font()).pointSizeF(), QFontInfo(small).pointSizeF());
  QApplication::setFont(saved);
}

// The test machine's default sans serif (CJK from fallback) and a CJK font
// as a Chinese desktop sets it.
INSTANTIATE_TEST_SUITE_P(DesktopSizes, Fonts,
                         testing::Combine(testing::Values("Sans Serif", "WenQuanYi Micro Hei"),
                                          testing::Values(9.0, 10.0, 11.0, 14.0)));

}  // namespace
}  // namespace velqor::window
