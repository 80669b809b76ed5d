// The Qt front end: every widget laid out from the design table (kind,
// container, place, caption, font, state), the tab chain, Enter, the frame,
// the pictures and the fitted font; the model's state mirrored into the
// widgets and the user's actions forwarded; pages dropped or given at start.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleOption>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "desktop/qt_desktop.h"
#include "fake_desktop.h"
#include "modal_script.h"
#include "qt_test_support.h"
#include "window/form1.h"
#include "window/qt_application.h"
#include "window/qt_window.h"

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
  Form1 model{desktop};
  QtWindow form{model};
};

QString FromUtf8(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The Qt class each kind of control is drawn with.
const char* ClassOf(ControlKind kind) {
  switch (kind) {
    case ControlKind::CommandButton:
      return "QPushButton";
    case ControlKind::PictureBox:
    case ControlKind::Label:
      return "QLabel";
    case ControlKind::Frame:
      return "QGroupBox";
    case ControlKind::CheckBox:
      return "QCheckBox";
    case ControlKind::TextBox:
      return "QLineEdit";
    case ControlKind::FileDialog:
      break;
  }
  return "<none>";
}

// The design table itself is checked value by value in form_test; here every
// widget must follow it.
TEST_F(Form1Test, EveryControlHasItsKindPlaceCaptionFontAndState) {
  form.show();
  EXPECT_EQ(form.objectName(), QStringLiteral("Form1"));
  int seen = 0;
  for (const ControlDesign& c : kControls) {
    SCOPED_TRACE(c.name);
    QWidget* w = form.Widget(c.id);
    if (c.kind == ControlKind::FileDialog) {
      EXPECT_EQ(w, nullptr) << "the file dialog is drawn";
      EXPECT_EQ(form.findChild<QWidget*>(FromUtf8(c.name)), nullptr);
      continue;
    }
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->objectName(), FromUtf8(c.name));
    EXPECT_EQ(form.findChild<QWidget*>(FromUtf8(c.name)), w) << "one control per name";
    EXPECT_STREQ(w->metaObject()->className(), ClassOf(c.kind));
    ASSERT_NE(w->parentWidget(), nullptr);
    EXPECT_EQ(w->parentWidget()->objectName(),
              FromUtf8(c.container ? DesignOf(*c.container).name : "Form1"));
    // A frame's children are placed from the frame's outer top-left corner,
    // which is what a QGroupBox child's geometry is measured from.
    EXPECT_EQ(w->geometry(), QRect(Px(c.left), Px(c.top), Px(c.width), Px(c.height)));
    EXPECT_EQ(Caption(w), c.kind == ControlKind::PictureBox ? QString() : FromUtf8(c.text));
    EXPECT_EQ(!w->testAttribute(Qt::WA_Disabled), c.enabled);
    EXPECT_EQ(!w->isHidden(), c.visible);

    if (c.font == FontKind::Arial825) {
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
  for (QWidget* w : {static_cast<QWidget*>(form.As<QLineEdit>(ControlId::Text1)),
                     static_cast<QWidget*>(form.As<QLabel>(ControlId::HTMLsize)),
                     static_cast<QWidget*>(form.As<QLineEdit>(ControlId::Text2)),
                     static_cast<QWidget*>(form.As<QLabel>(ControlId::HTMLsize1))}) {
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
  EXPECT_EQ(QApplication::focusWidget(), form.As<QPushButton>(ControlId::OpenFile));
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
  form.As<QGroupBox>(ControlId::Frame2)->show();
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
  for (QWidget* w : {static_cast<QWidget*>(form.As<QPushButton>(ControlId::Compress)),
                     static_cast<QWidget*>(form.As<QPushButton>(ControlId::Command1)),
                     static_cast<QWidget*>(form.As<QGroupBox>(ControlId::Frame3))})
    w->setEnabled(true);
  form.As<QLineEdit>(ControlId::Text1)->setEnabled(true);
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
  form.As<QPushButton>(ControlId::Command1)->setEnabled(true);
  for (QPushButton* b :
       {form.As<QPushButton>(ControlId::OpenFile), form.As<QPushButton>(ControlId::About),
        form.As<QPushButton>(ControlId::Command1), form.As<QPushButton>(ControlId::Command3)}) {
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
  form.As<QGroupBox>(ControlId::Frame3)->setEnabled(true);
  form.As<QLineEdit>(ControlId::Text1)->setEnabled(true);
  form.As<QLineEdit>(ControlId::Text1)->setFocus();
  ASSERT_EQ(QApplication::focusWidget(), form.As<QLineEdit>(ControlId::Text1));
  QTest::keyClick(form.As<QLineEdit>(ControlId::Text1), Qt::Key_Return);
  QTest::keyClick(form.As<QLineEdit>(ControlId::Text1), Qt::Key_Enter, Qt::KeypadModifier);
  for (const auto& spy : spies) EXPECT_EQ(spy->count(), 0);
}

TEST_F(Form1Test, TheOptionsFrameIsHiddenWithAllFourBoxesChecked) {
  form.show();
  EXPECT_FALSE(form.As<QGroupBox>(ControlId::Frame2)->isVisible());
  EXPECT_TRUE(form.As<QGroupBox>(ControlId::Frame2)->title().isEmpty());
  EXPECT_TRUE(form.As<QGroupBox>(ControlId::Frame1)->title().isEmpty());
  for (QCheckBox* box :
       {form.As<QCheckBox>(ControlId::Returns), form.As<QCheckBox>(ControlId::Spaces2Tab),
        form.As<QCheckBox>(ControlId::Strongs), form.As<QCheckBox>(ControlId::Blockquotes)}) {
    EXPECT_EQ(box->checkState(), Qt::Checked) << box->objectName().toStdString();
    EXPECT_FALSE(box->isVisible()) << box->objectName().toStdString();
  }
}

// A box's value follows the model (the greyed state too), and what the user
// does to a box reaches the model: the commands read the model alone.
TEST_F(Form1Test, TheBoxesMirrorTheModelAndForwardTheUsersChanges) {
  const std::pair<ControlId, bool compaction::Options::*> cases[] = {
      {ControlId::Returns, &compaction::Options::returns},
      {ControlId::Spaces2Tab, &compaction::Options::spaces2Tab},
      {ControlId::Strongs, &compaction::Options::strongs},
      {ControlId::Blockquotes, &compaction::Options::blockquotes},
  };
  for (const auto& [id, flag] : cases) {
    QCheckBox* box = form.As<QCheckBox>(id);
    SCOPED_TRACE(box->objectName().toStdString());
    model[id].SetValue(CheckValue::Grayed);
    EXPECT_EQ(box->checkState(), Qt::PartiallyChecked);
    model[id].SetValue(CheckValue::Unchecked);
    EXPECT_EQ(box->checkState(), Qt::Unchecked);
    box->click();  // as the user would
    EXPECT_EQ(model[id].Value(), CheckValue::Checked);
    box->click();
    EXPECT_EQ(model[id].Value(), CheckValue::Unchecked);
    compaction::Options expected;
    expected.*flag = false;
    EXPECT_EQ(model.CheckedOptions(), expected);
    model[id].SetValue(CheckValue::Checked);
    EXPECT_EQ(box->checkState(), Qt::Checked);
  }
}

TEST_F(Form1Test, TheSizeLabelsAreTransparent) {
  EXPECT_FALSE(form.As<QLabel>(ControlId::HTMLsize)->autoFillBackground())
      << "label not transparent";
  EXPECT_FALSE(form.As<QLabel>(ControlId::HTMLsize1)->autoFillBackground())
      << "label not transparent";
}

TEST_F(Form1Test, TheBannerShowsAtItsNaturalSizeClippedByTheBox) {
  const QImage banner(QStringLiteral(":/velqor/banner.bmp"));
  ASSERT_FALSE(banner.isNull());
  EXPECT_EQ(banner.size(), QSize(550, 89));
  EXPECT_EQ(banner.format(), QImage::Format_Indexed8);
  EXPECT_LE(banner.colorCount(), 256);
  EXPECT_EQ(banner.dotsPerMeterX(), 3780);  // 96 dpi
  EXPECT_EQ(banner.dotsPerMeterY(), 3780);

  EXPECT_FALSE(form.As<QLabel>(ControlId::Picture1)->hasScaledContents());
  EXPECT_EQ(form.As<QLabel>(ControlId::Picture1)->pixmap().size(), QSize(550, 89));
  form.show();
  EXPECT_EQ(form.As<QLabel>(ControlId::Picture1)->size(), QSize(297, 73))
      << "the box was fitted to the picture";

  // What is drawn is the picture's top-left 297 x 73, pixel for pixel.
  const QImage drawn =
      form.As<QLabel>(ControlId::Picture1)->grab().toImage().convertToFormat(QImage::Format_RGB32);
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
  QTimer::singleShot(0, form.As<QPushButton>(ControlId::Command3), &QPushButton::click);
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
  QRect area;    // where the text is drawn, clipped
  QSize needed;  // advance of the text (with a button's air), font height
};

std::vector<std::pair<std::string, Fit>> Texts(const QtWindow& form) {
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
  for (const QLabel* l :
       {form.As<QLabel>(ControlId::HTMLsize), form.As<QLabel>(ControlId::HTMLsize1)}) {
    // The widest size text of a page up to a trillion characters.
    const QString widest = QStringLiteral("文件大小：999999999999 字节");
    const QFontMetrics fm(l->font());
    fits.push_back({l->objectName().toStdString(),
                    {widest, l->contentsRect(), QSize(fm.horizontalAdvance(widest), fm.height())}});
  }
  for (const QLineEdit* e :
       {form.As<QLineEdit>(ControlId::Text1), form.As<QLineEdit>(ControlId::Text2)}) {
    // A path scrolls sideways; only its height must fit, descenders included.
    QStyleOptionFrame option;
    option.initFrom(e);
    option.lineWidth = e->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, e);
    const QRect area = e->style()->subElementRect(QStyle::SE_LineEditContents, &option, e);
    fits.push_back({e->objectName().toStdString(),
                    {"/home/user/page.htm", area, QSize(0, QFontMetrics(e->font()).height())}});
  }
  for (const auto& [frame, first] :
       {std::pair<const QGroupBox*, const QWidget*>{form.As<QGroupBox>(ControlId::Frame3),
                                                    form.As<QLineEdit>(ControlId::Text1)},
        {form.As<QGroupBox>(ControlId::Frame4), form.As<QLineEdit>(ControlId::Text2)}}) {
    // The title within the frame's width and above its first control.
    const QFontMetrics fm(frame->font());
    const QRect area(0, 0, frame->width(), first->y());
    fits.push_back(
        {frame->objectName().toStdString(),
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
  Form1 model(desktop);
  QtWindow form(model);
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
  EXPECT_EQ(form.As<QPushButton>(ControlId::Command2)->geometry(), QRect(104, 304, 89, 25));
}

// The desktop's font changes while the window is up (a settings panel):
// the window fits its texts again, up or down.
TEST(FontChange, RefitsTheWindowWhileItIsUp) {
  const QFont saved = QApplication::font();
  QFont small(QStringLiteral("Sans Serif"));
  small.setPointSizeF(8);
  QApplication::setFont(small);
  NoDesktop desktop;
  Form1 model(desktop);
  QtWindow form(model);
  form.show();
  EXPECT_LT(form.CappedPointSize(), 0) << "8 points fit as they are";
  QFont large = small;
  large.setPointSizeF(20);
  QApplication::setFont(large);
  QCoreApplication::processEvents();
  EXPECT_GT(form.CappedPointSize(), 0);
  EXPECT_LT(QFontInfo(form.As<QPushButton>(ControlId::Command2)->font()).pointSizeF(), 20);
  QApplication::setFont(small);
  QCoreApplication::processEvents();
  EXPECT_LT(form.CappedPointSize(), 0);
  EXPECT_FALSE(form.testAttribute(Qt::WA_SetFont));
  EXPECT_DOUBLE_EQ(QFontInfo(form.As<QPushButton>(ControlId::Command2)->font()).pointSizeF(),
                   QFontInfo(small).pointSizeF());
  QApplication::setFont(saved);
}

// The test machine's default sans serif (CJK from fallback) and a CJK font
// as a Chinese desktop sets it.
INSTANTIATE_TEST_SUITE_P(DesktopSizes, Fonts,
                         testing::Combine(testing::Values("Sans Serif", "WenQuanYi Micro Hei"),
                                          testing::Values(9.0, 10.0, 11.0, 14.0)));

// ---------------------------------------------------------------- the model mirrored

// Every drawn widget shows what the model holds for its control.
void ExpectMirrors(const QtWindow& window, const Form1& model) {
  for (const ControlDesign& entry : kControls) {
    const QWidget* w = window.Widget(entry.id);
    if (w == nullptr) continue;
    SCOPED_TRACE(entry.name);
    const ControlState& state = model[entry.id].state();
    EXPECT_EQ(!w->testAttribute(Qt::WA_Disabled), state.enabled);
    EXPECT_EQ(!w->isHidden(), state.visible);
    if (entry.kind != ControlKind::PictureBox) {
      EXPECT_EQ(Caption(w), QString::fromUtf8(state.text.data(), qsizetype(state.text.size())));
    }
    if (const auto* box = qobject_cast<const QCheckBox*>(w)) {
      EXPECT_EQ(box->checkState() == Qt::Checked, state.value == CheckValue::Checked);
    }
  }
}

struct QtWorld {
  QtWorld() {
    EXPECT_TRUE(dir.isValid());
    model.narrowCharset = charset::NarrowCharset::Named("UTF-8");
    test_support::WriteFile(page, "<p>\r\n   x</p>");
    window.show();
  }
  QTemporaryDir dir;
  std::string page = (std::filesystem::path(dir.path().toStdString()) / "页面 1.htm").string();
  std::string out = (std::filesystem::path(dir.path().toStdString()) / "out.htm").string();
  desktop::FakeDesktop desktop;
  Form1 model{desktop};
  QtWindow window{model};

  QPushButton* Button(ControlId id) const { return window.As<QPushButton>(id); }
};

TEST(Mirror, TheWidgetsFollowTheModelThroughEveryCommand) {
  QtWorld w;
  ExpectMirrors(w.window, w.model);
  const std::pair<const char*, std::function<void(QtWorld&)>> steps[] = {
      {"open",
       [](QtWorld& x) {
         x.desktop.ChooseFile(x.page);
         x.Button(ControlId::OpenFile)->click();
       }},
      {"saved",
       [](QtWorld& x) {
         x.desktop.AnswerMsgBox(desktop::kButtonYes).ChooseFile(x.out);
         x.Button(ControlId::Compress)->click();
       }},
      {"open again",
       [](QtWorld& x) {
         x.desktop.ChooseFile(x.page);
         x.Button(ControlId::OpenFile)->click();
       }},
      {"changes made by the model alone",
       [](QtWorld& x) {
         x.model.Frame2.SetVisible(true);
         x.model.Strongs.SetValue(CheckValue::Unchecked);
         x.model.About.SetEnabled(false);
         x.model.Text2.SetText("\xff\xfe not UTF-8");
       }},
  };
  for (const auto& [name, step] : steps) {
    SCOPED_TRACE(name);
    step(w);
    ExpectMirrors(w.window, w.model);
  }
  EXPECT_EQ(test_support::Utf8(w.window.As<QLineEdit>(ControlId::Text1)->text()), w.page);
  // A name that is not UTF-8 reads as the file dialogs show it.
  EXPECT_EQ(w.window.As<QLineEdit>(ControlId::Text2)->text(),
            desktop::PathToQt("\xff\xfe not UTF-8"));
  EXPECT_TRUE(w.desktop.AllAnswersUsed());
}

TEST(Mirror, WhatTheUserTypesInATextBoxReachesTheModel) {
  QtWorld w;
  w.model.Frame3.SetEnabled(true);
  w.model.Text1.SetEnabled(true);
  QLineEdit* edit = w.window.As<QLineEdit>(ControlId::Text1);
  edit->setFocus();
  QTest::keyClicks(edit, "abc");
  EXPECT_EQ(w.model.Text1.Text(), "abc");
  // The model's echo leaves the cursor where the user types.
  QTest::keyClick(edit, Qt::Key_Home);
  QTest::keyClicks(edit, "x");
  EXPECT_EQ(w.model.Text1.Text(), "xabc");
  EXPECT_EQ(edit->cursorPosition(), 1);
}

// ---------------------------------------------------------------- pages dropped or given at start

// Drags `urls` over the window and drops them; whether the window took them.
bool Drop(QtWindow& window, const QList<QUrl>& urls) {
  QMimeData data;
  data.setUrls(urls);
  QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&window, &enter);
  QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&window, &drop);
  EXPECT_EQ(enter.isAccepted(), drop.isAccepted());
  return drop.isAccepted();
}

TEST(Drop, OneLocalFileOpensAsTheOpenCommandOpensIt) {
  QtWorld w;
  QApplication::setActiveWindow(&w.window);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&w.window));
  w.window.As<QPushButton>(ControlId::About)->setFocus();
  EXPECT_TRUE(w.window.acceptDrops());
  ASSERT_TRUE(Drop(w.window, {QUrl::fromLocalFile(desktop::PathToQt(w.page))}));
  // Opened once the drop is over.
  EXPECT_TRUE(w.model.openHTML.FileName.empty());
  QTRY_COMPARE(w.model.openHTML.FileName, w.page);
  EXPECT_EQ(w.model.Text1.Text(), w.page);
  EXPECT_TRUE(w.model.Compress.Enabled());
  EXPECT_EQ(QApplication::focusWidget(), w.window.Widget(ControlId::OpenFile));
  ExpectMirrors(w.window, w.model);
  EXPECT_TRUE(w.desktop.calls().empty());
}

TEST(Drop, AnythingButOneLocalFileIsRefused) {
  QtWorld w;
  const QUrl local = QUrl::fromLocalFile(desktop::PathToQt(w.page));
  const QList<QUrl> refused[] = {
      {},
      {local, QUrl::fromLocalFile(desktop::PathToQt(w.out))},
      {QUrl(QStringLiteral("https://example.org/page.htm"))},
  };
  for (const QList<QUrl>& urls : refused) {
    EXPECT_FALSE(Drop(w.window, urls)) << urls.size() << " urls";
  }
  QCoreApplication::processEvents();
  EXPECT_TRUE(w.model.openHTML.FileName.empty());
  EXPECT_TRUE(w.model.HTMLtext.empty());
}

// A page dropped while a box or a dialog is up is refused, and nothing is
// opened once it closes.
TEST(Drop, IsRefusedWhileABoxOrADialogIsUp) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString page = dir.filePath("page.htm");
  test_support::WriteFile(page.toStdString(), "<p>x</p>");
  desktop::QtDesktop desktop;
  Form1 model(desktop);
  QtWindow window(model);
  desktop.SetOwner(&window);
  window.show();
  const auto drop_then = [&](test_support::ModalScript::Step step) {
    return [&, step](QWidget* modal) {
      EXPECT_FALSE(Drop(window, {QUrl::fromLocalFile(page)}));
      return step(modal);
    };
  };
  test_support::Shown about;
  test_support::ModalScript script(
      {drop_then(test_support::ClickInMessageBox(QMessageBox::Ok, &about)),
       drop_then(test_support::CancelFileDialog())});
  window.As<QPushButton>(ControlId::About)->click();
  window.As<QPushButton>(ControlId::OpenFile)->click();
  EXPECT_TRUE(script.finished());
  QTest::qWait(50);
  EXPECT_TRUE(model.openHTML.FileName.empty());
  EXPECT_TRUE(model.HTMLtext.empty());
  EXPECT_FALSE(model.Compress.Enabled());
}

TEST(GivenAtStart, APageOpensOnceTheWindowRuns) {
  QtWorld w;
  w.window.OpenAtStart(w.page);
  EXPECT_TRUE(w.model.openHTML.FileName.empty()) << "opened before the event loop ran";
  QTRY_COMPARE(w.model.openHTML.FileName, w.page);
  ExpectMirrors(w.window, w.model);
  EXPECT_EQ(w.window.focusWidget(), w.window.Widget(ControlId::OpenFile));
}

TEST(GivenAtStart, APageThatCannotBeReadShowsTheOpenCommandsMessage) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const std::string missing = dir.filePath("missing.htm").toStdString();
  desktop::QtDesktop desktop;
  Form1 model(desktop);
  QtWindow window(model);
  desktop.SetOwner(&window);
  window.show();
  test_support::Shown error;
  test_support::ModalScript script({test_support::ClickInMessageBox(QMessageBox::Ok, &error)});
  window.OpenAtStart(missing);
  QTRY_VERIFY(script.finished());
  EXPECT_EQ(test_support::Utf8(error.title), "错误");
  EXPECT_EQ(test_support::Utf8(error.text), "无法打开文件“" + missing + "”：文件或文件夹不存在");
  EXPECT_TRUE(model.openHTML.FileName.empty());
  EXPECT_FALSE(model.Compress.Enabled());
}

// ---------------------------------------------------------------- the program on the desktop

// The menu entry's keys, from its [Desktop Entry] group.
std::map<std::string, std::string> DesktopEntry(const std::string& path) {
  std::map<std::string, std::string> keys;
  std::ifstream in(path);
  std::string line;
  bool inGroup = false;
  while (std::getline(in, line)) {
    if (line.starts_with('[')) {
      inGroup = line == "[Desktop Entry]";
    } else if (const auto eq = line.find('='); inGroup && eq != std::string::npos) {
      keys.emplace(line.substr(0, eq), line.substr(eq + 1));
    }
  }
  return keys;
}

// Docks match a window to its menu entry by the X11 window class, which Qt
// takes from the application name, or by the Wayland app id, which is the
// desktop file name.
TEST(Identity, TheMenuEntryMatchesTheWindow) {
  const QString name = QCoreApplication::applicationName();
  SetApplicationIdentity();
  const auto entry = DesktopEntry(VELQOR_DESKTOP_ENTRY);
  EXPECT_EQ(entry.at("StartupWMClass"), QCoreApplication::applicationName().toStdString());
  EXPECT_EQ(QGuiApplication::desktopFileName().toStdString() + ".desktop",
            std::filesystem::path(VELQOR_DESKTOP_ENTRY).filename().string());
  EXPECT_EQ(entry.at("Exec"), "velqor %f");
  EXPECT_EQ(QCoreApplication::applicationVersion().toStdString(), VELQOR_VERSION);
  QCoreApplication::setApplicationName(name);
}

}  // namespace
}  // namespace velqor::window
