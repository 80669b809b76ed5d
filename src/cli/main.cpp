// velqor-compress: the window's compaction passes over pages from the command
// line. Report lines and errors go to standard error, so standard output
// carries nothing but page bytes.
#include <cstdio>
#include <exception>
#include <new>

#include "cli/runner.h"
#include "cli/settings.h"
#include "cli/system.h"
#include "pagefiles/cleanup.h"

int velqor::cli::Main(int argc, char** argv) {
  // Before any thread starts: no temporary outlives a signal, and a write past
  // a file-size limit fails with "file too large" instead of killing us.
  velqor::pagefiles::InstallTemporaryCleanup();
  try {
    int status = kExitOk;
    const auto settings = ParseCommandLine(argc, argv, status);
    if (!settings) return status;
    return Run(*settings);
  } catch (const UsageError& e) {
    PrintUsageError(e.what());
    return kExitUsage;
  } catch (const FatalError& e) {
    std::fprintf(stderr, "velqor-compress: %s\n", e.what());
  } catch (const std::bad_alloc&) {
    std::fputs("velqor-compress: out of memory\n", stderr);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "velqor-compress: %s\n", e.what());
  }
  return kExitPageFailed;
}
