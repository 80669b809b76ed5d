// Inside the page-files layer: rewriting a page in place behind a flushed
// backup (pagefiles/backup.h tells the whole story). Not for use outside
// src/pagefiles/.
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>

#include "pagefiles/folder.h"
#include "posix.h"

namespace velqor::pagefiles::detail {

// Writes `pieces` into the page `name` of `folder`, which must still be the
// file `old` (and `expected`, when given). On return the new bytes are on
// disk and the backup is gone; on failure (PageFileError) the page holds its
// old bytes, or, if even putting them back failed, the message names the
// backup that holds them.
void RewriteInPlace(const Folder& folder, const std::string& name, const std::string& display,
                    Pieces pieces, const struct stat& old,
                    const std::optional<FileIdentity>& expected);

}  // namespace velqor::pagefiles::detail
