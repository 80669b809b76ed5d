// A whole run: find the pages, compact them on worker threads, write them in
// groups and report them in the order of the inputs.
#pragma once

#include "cli/settings.h"

namespace velqor::cli {

// Returns the exit status. Throws UsageError and FatalError before any page
// is touched.
int Run(const Settings& settings);

}  // namespace velqor::cli
