// No temporary outlives the program, signals included.
#pragma once

namespace velqor::pagefiles {

// Call once at the start of main, before any other thread starts:
//
//   int main(int argc, char** argv) {
//     velqor::pagefiles::InstallTemporaryCleanup();
//     ...
//
// SIGINT, SIGTERM, SIGHUP, SIGQUIT and SIGPIPE then remove every temporary
// still alive (from any thread) and end the program by the same signal, so the
// shell sees 128 + its number; a page being written into in place is finished
// or put back first. A signal that was ignored when the program started
// (nohup, a pipeline that ignores SIGPIPE) stays ignored. SIGXFSZ is ignored,
// so a write over the file-size limit fails with "file too large" instead of
// killing the program. Temporaries still alive at exit() are removed too.
// Calling it again does nothing more.
//
// On Windows, temporaries go with their handles whatever ends the program;
// Ctrl+C, Ctrl+Break and the console's close (SetConsoleCtrlHandler) let a
// page being replaced or written into end first, then end the program with
// STATUS_CONTROL_C_EXIT, as Windows ends one on Ctrl+C.
void InstallTemporaryCleanup();

}  // namespace velqor::pagefiles
