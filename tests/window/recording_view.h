// A front end for tests: it notes what the form tells it, in order, as
// "Control.Property", "Focus Control" and "Unload".
#pragma once

#include <string>
#include <vector>

#include "window/controls.h"
#include "window/form1.h"

namespace velqor::window::test {

struct RecordingView : FormView {
  std::vector<std::string> events;
  void Changed(ControlId id, Property property) override {
    static const char* const kProperties[] = {"Text", "Enabled", "Visible", "Value"};
    events.push_back(std::string(DesignOf(id).name) + "." +
                     kProperties[static_cast<int>(property)]);
  }
  void Focus(ControlId id) override { events.push_back("Focus " + std::string(DesignOf(id).name)); }
  void Unload() override { events.push_back("Unload"); }
};

}  // namespace velqor::window::test
