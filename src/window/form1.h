// `Form1`: the tool's one window as data, free of any toolkit. It holds the
// working text, the sizes, the file dialog `openHTML`, the character set the
// sizes count in, and the state of every control (text, enabled, visible,
// check value); its six commands act on that state and reach the desktop
// only through desktop::Desktop.
//
// A front end (the Qt window, a native one) makes its controls from the
// table in controls.h, shows the state it finds here, forwards clicks and
// keys to Click() and the user's edits to the Edited/Checked calls, and
// follows every later change through the FormView it attaches. It decides
// nothing itself.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "charset/charset.h"
#include "compaction/compaction.h"
#include "desktop/desktop.h"
#include "window/controls.h"

namespace velqor::window {

class Form1;

// A check box's value: 1 checked; 2 is the greyed middle state, which does
// not count as checked.
enum class CheckValue : unsigned char { Unchecked = 0, Checked = 1, Grayed = 2 };

// What a control shows, as data. Texts are UTF-8, except that a path keeps
// the bytes the file system gave it; a front end decodes them as it decodes
// the file dialogs' names.
struct ControlState {
  std::string text;  // caption or text
  bool enabled = true;
  bool visible = true;
  CheckValue value = CheckValue::Unchecked;  // check boxes only

  friend bool operator==(const ControlState&, const ControlState&) = default;
};

enum class Property : unsigned char { Text, Enabled, Visible, Value };

// The front end's side. Every call comes on the window's thread, from inside
// a command or an open.
class FormView {
 public:
  virtual ~FormView() = default;
  // One property of one control changed; the new state is form[id].
  virtual void Changed(ControlId id, Property property) = 0;
  // The keyboard focus goes to this control.
  virtual void Focus(ControlId id) = 0;
  // The exit command: the window goes away, and with it the program.
  virtual void Unload() = 0;
};

// One control of the form: its place in the design and its state now.
class Control {
 public:
  ControlId id() const { return id_; }
  const ControlDesign& design() const { return DesignOf(id_); }
  const ControlState& state() const { return state_; }

  const std::string& Text() const { return state_.text; }
  bool Enabled() const { return state_.enabled; }
  bool Visible() const { return state_.visible; }
  CheckValue Value() const { return state_.value; }

  // Each setter changes one property and tells the front end, only when the
  // value really changes.
  void SetText(std::string text);
  void SetEnabled(bool enabled);
  void SetVisible(bool visible);
  void SetValue(CheckValue value);

 private:
  friend class Form1;
  Control(Form1& form, ControlId id);
  void Notify(Property property);

  Form1* form_;
  ControlId id_;
  ControlState state_;
};

class Form1 {
  // First, so the named references below bind to controls already made.
  desktop::Desktop& desktop_;
  FormView* view_ = nullptr;
  std::array<Control, kControlCount> controls_;

 public:
  explicit Form1(desktop::Desktop& desktop);
  Form1(const Form1&) = delete;
  Form1& operator=(const Form1&) = delete;

  // The front end that mirrors this form; nullptr for none.
  void SetView(FormView* view) { view_ = view; }

  // The controls by name, as the commands use them. openHTML's entry in the
  // table is the dialog below; its Control is never drawn.
  Control& operator[](ControlId id) { return controls_[static_cast<std::size_t>(id)]; }
  const Control& operator[](ControlId id) const { return controls_[static_cast<std::size_t>(id)]; }

  // Whether the user can reach the control now: enabled and visible, and so
  // is every frame around it. A click on one that cannot does nothing.
  bool Responds(ControlId id) const;

  // A click (or Enter, or Space) on a control, forwarded by a front end.
  // Runs the control's command when it has one and responds; while a
  // command runs (its boxes and dialogs are modal) nothing else starts.
  void Click(ControlId id);

  // The user changed a text box or a check box through the front end.
  void Edited(ControlId id, std::string text);
  void Checked(ControlId id, CheckValue value);

  // A page given on the command line or dropped on the window: opened as the
  // open command opens the page its dialog returns, with the focus on
  // OpenFile after it as after that command. `path` may be relative to the
  // working folder. Ignored (returns false) while a command runs, e.g.
  // while its message box or dialog is up.
  bool OpenGivenPage(const std::string& path);

  // True while a command or an open runs: its boxes and dialogs are up.
  bool Busy() const { return busy_; }
  // True once the exit command ran.
  bool Unloaded() const { return unloaded_; }

  // The six commands, one per button.
  void OpenFile_Click();
  void Compress_Click();
  void Command1_Click();
  void Command2_Click();
  void About_Click();
  void Command3_Click();

  // The compaction options as the four boxes set them: on when fully checked.
  compaction::Options CheckedOptions() const;

  // The file dialog; it holds the current file name between commands.
  desktop::CommonDialog openHTML;

  // The working text (empty: no page loaded; only the open command fills it)
  // and the two sizes of the last compression, as decimal text.
  std::string HTMLtext;
  std::string OrigSize;
  std::string CompSize;

  // The character set whose characters the size texts count. Read from the
  // environment once, when the form is made; tests may set another.
  charset::NarrowCharset narrowCharset = charset::NarrowCharset::FromLocale();

  // The controls, by the names the commands use.
  Control& Command3;
  Control& Command2;
  Control& Command1;
  Control& Picture1;
  Control& Frame2;
  Control& Blockquotes;
  Control& Spaces2Tab;
  Control& Returns;
  Control& Strongs;
  Control& Frame1;
  Control& Frame4;
  Control& Text2;
  Control& HTMLsize1;
  Control& Frame3;
  Control& Text1;
  Control& HTMLsize;
  Control& About;
  Control& OpenFile;
  Control& Compress;

 private:
  friend class Control;

  // Marks a command as running for its whole length, however it ends.
  class Running {
   public:
    explicit Running(Form1& form) : form_(form), was_(std::exchange(form.busy_, true)) {}
    ~Running() { form_.busy_ = was_; }
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;

   private:
    Form1& form_;
    bool was_;
  };

  std::array<Control, kControlCount> MakeControls();
  // Reads the current file name as the open command does after its dialog;
  // `before` is the name to go back to when the page cannot be read.
  bool LoadCurrentFile(std::string before);
  void SaveCompressed();

  // HTMLtext's length in characters as the open command counted it, so the
  // compress command does not count a large page a second time.
  std::size_t loadedLength_ = 0;
  // The opened page's permission bits (POSIX), for the file the compressed
  // page is saved to.
  std::uint32_t loadedMode_ = 0666;
  bool busy_ = false;
  bool unloaded_ = false;
};

}  // namespace velqor::window
