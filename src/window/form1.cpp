/*
 * Gives the form its behaviour: each Control starts from its row in the design table, clicks reach
 * the commands, user edits reach the controls, and the window-wide tab order is sorted once. Each
 * setter stores the new value first and then, only on a real change, tells the attached FormView,
 * so the view reads a state that already holds. A click is dropped while a command runs, after
 * exit, or when the control or any frame around it cannot be reached.
 */
#include "window/form1.h"

#include <algorithm>
#include <utility>

namespace velqor::window {

std::span<const ControlId> TabOrder() {
  // Built on the first call and kept; kControlCount - 1 slots because the file dialog is the one
  // entry with tab index -1.
  static const auto order = [] {
    std::array<ControlId, kControlCount - 1> ids{};
    std::size_t n = 0;
    for (const ControlDesign& entry : kControls) {
      if (entry.tabIndex >= 0) ids[n++] = entry.id;
    }
    // The indexes 0 to 18 are distinct, so the order is total: OpenFile (0), Compress (1), About
    // (2), Frame1 (3)...
    std::sort(ids.begin(), ids.end(),
              [](ControlId a, ControlId b) { return DesignOf(a).tabIndex < DesignOf(b).tabIndex; });
    return ids;
  }();
  return order;
}

// A control takes its text, enabled and visible settings from its design row.
Control::Control(Form1& form, ControlId id) : form_(&form), id_(id) {
  const ControlDesign& design = DesignOf(id);
  state_.text = std::string(design.text);
  state_.enabled = design.enabled;
  state_.visible = design.visible;
  // The four option boxes start checked.
  if (design.kind == ControlKind::CheckBox) state_.value = CheckValue::Checked;
}

void Control::Notify(Property property) {
  // With no view attached the change is only stored.
  if (form_->view_ != nullptr) form_->view_->Changed(id_, property);
}

void Control::SetText(std::string text) {
  if (state_.text == text) return;
  state_.text = std::move(text);
  Notify(Property::Text);
}

void Control::SetEnabled(bool enabled) {
  if (state_.enabled == enabled) return;
  state_.enabled = enabled;
  Notify(Property::Enabled);
}

void Control::SetVisible(bool visible) {
  if (state_.visible == visible) return;
  state_.visible = visible;
  Notify(Property::Visible);
}

void Control::SetValue(CheckValue value) {
  if (state_.value == value) return;
  state_.value = value;
  Notify(Property::Value);
}

std::array<Control, kControlCount> Form1::MakeControls() {
  // Control has no default constructor, so the array is built by expanding ids 0 to 19 in order,
  // matching the indexing of operator[].
  return [this]<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<Control, kControlCount>{Control(*this, static_cast<ControlId>(I))...};
  }
  (std::make_index_sequence<kControlCount>());
}

Form1::Form1(desktop::Desktop& desktop)
    : desktop_(desktop),
      controls_(MakeControls()),
      openHTML(desktop),
      Command3((*this)[ControlId::Command3]),
      Command2((*this)[ControlId::Command2]),
      Command1((*this)[ControlId::Command1]),
      Picture1((*this)[ControlId::Picture1]),
      Frame2((*this)[ControlId::Frame2]),
      Blockquotes((*this)[ControlId::Blockquotes]),
      Spaces2Tab((*this)[ControlId::Spaces2Tab]),
      Returns((*this)[ControlId::Returns]),
      Strongs((*this)[ControlId::Strongs]),
      Frame1((*this)[ControlId::Frame1]),
      Frame4((*this)[ControlId::Frame4]),
      Text2((*this)[ControlId::Text2]),
      HTMLsize1((*this)[ControlId::HTMLsize1]),
      Frame3((*this)[ControlId::Frame3]),
      Text1((*this)[ControlId::Text1]),
      HTMLsize((*this)[ControlId::HTMLsize]),
      About((*this)[ControlId::About]),
      OpenFile((*this)[ControlId::OpenFile]),
      Compress((*this)[ControlId::Compress]) {}

bool Form1::Responds(ControlId id) const {
  // Walks outward through the containers: Blockquotes is enabled and visible itself, but Frame2
  // starts hidden, so it does not respond; the walk stops at a control on the form.
  for (const Control* c = &(*this)[id];;) {
    if (!c->Enabled() || !c->Visible()) return false;
    if (!c->design().container) return true;
    c = &(*this)[*c->design().container];
  }
}

void Form1::Click(ControlId id) {
  if (busy_ || unloaded_ || !Responds(id)) return;
  switch (id) {
    case ControlId::OpenFile:
      return OpenFile_Click();
    case ControlId::Compress:
      return Compress_Click();
    case ControlId::Command1:
      return Command1_Click();
    case ControlId::Command2:
      return Command2_Click();
    case ControlId::About:
      return About_Click();
    case ControlId::Command3:
      return Command3_Click();
    default:
      return;  // no other control has a command
  }
}

void Form1::Edited(ControlId id, std::string text) {
  // Text from a control of another kind is ignored; a real change is still reported back to the
  // view.
  if (DesignOf(id).kind == ControlKind::TextBox) (*this)[id].SetText(std::move(text));
}

void Form1::Checked(ControlId id, CheckValue value) {
  if (DesignOf(id).kind == ControlKind::CheckBox) (*this)[id].SetValue(value);
}

compaction::Options Form1::CheckedOptions() const {
  // Grayed counts as off.
  const auto on = [](const Control& box) { return box.Value() == CheckValue::Checked; };
  compaction::Options options;
  options.returns = on(Returns);
  options.spaces2Tab = on(Spaces2Tab);
  options.strongs = on(Strongs);
  options.blockquotes = on(Blockquotes);
  return options;
}

}  // namespace velqor::window
