// Inside the page-files layer on Windows: rewriting a page in place behind a
// flushed backup (pagefiles/backup.h tells the whole story). Not for use
// outside src/pagefiles/.
#pragma once

#include <optional>
#include <string>

#include "pagefiles/folder.h"
#include "win32.h"

namespace velqor::pagefiles::detail {

// What a page read for replacing has besides its bytes.
struct Attributes {
  BY_HANDLE_FILE_INFORMATION info{};
};

// Writes `pieces` into the page `name` of `folder`, which must still be the
// file `old` (and `expected`, when given). On return the new bytes are on
// disk and the backup is gone; on failure (PageFileError) the page holds its
// old bytes, or, if even putting them back failed, the message names the
// backup that holds them.
void RewriteInPlace(const Folder& folder, const std::wstring& name, const std::string& display,
                    Pieces pieces, const BY_HANDLE_FILE_INFORMATION& old,
                    const std::optional<FileIdentity>& expected);

}  // namespace velqor::pagefiles::detail
