// The folders a search went through, and how a later step gets back into one
// of them: from the folder the search started in, one checked step at a
// time, never through a symbolic link that was not there when the search
// passed (as `find -execdir` and fts do), holding a bounded number of
// descriptors however deep the tree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pagefiles/folder.h"

namespace velqor::cli {

// A folder as the search found it.
struct FolderNode {
  std::shared_ptr<const FolderNode> parent;  // null for a searched folder
  pagefiles::FolderRef root;                 // a searched folder: open for the whole run
  std::string name;                          // in its parent
  std::string display;                       // as messages show it
  std::string relative;                      // below the searched folder ("" for it)
  pagefiles::FileId id;
  std::uint32_t mode = 0;
  std::size_t depth = 0;  // 0 for a searched folder
  bool followed = false;  // reached through a symbolic link (-L)
};
using NodeRef = std::shared_ptr<const FolderNode>;

// Walks from folder to folder. Not thread-safe: one per thread.
class FolderReach {
 public:
  // How many folders' descriptors it holds at most, besides the searched one.
  static constexpr std::size_t kHeld = 32;

  // The folder of `node`, open. Throws pagefiles::PageFileError: a folder
  // swapped or moved since the search (PageErrc::kChanged), or now a link
  // (PageErrc::kLinkRefused).
  pagefiles::FolderRef Reach(const NodeRef& node);

  // Drops every descriptor it holds.
  void Clear() { chain_.clear(); }

 private:
  struct Step {
    NodeRef node;
    pagefiles::FolderRef folder;  // null where given up to keep the count bounded
  };
  std::vector<Step> chain_;
};

}  // namespace velqor::cli
