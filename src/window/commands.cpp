// The commands behind the window's buttons.
#include "window/form1.h"

namespace velqor::window {

void Form1::OpenFile_Click() {}

void Form1::Compress_Click() {}

void Form1::Command1_Click() {}

void Form1::Command2_Click() {}

void Form1::About_Click() {}

// Exit: closing the only window ends the program; nothing is asked or saved.
void Form1::Command3_Click() { close(); }

}  // namespace velqor::window
