#include "cli/folders.h"

#include <algorithm>

namespace velqor::cli {

pagefiles::FolderRef FolderReach::Reach(const NodeRef& node) {
  std::vector<NodeRef> path;
  for (NodeRef n = node; n; n = n->parent) path.push_back(n);
  std::reverse(path.begin(), path.end());

  // Keep the part of the current chain that leads to `node`.
  std::size_t common = 0;
  while (common < chain_.size() && common < path.size() && chain_[common].node == path[common]) {
    ++common;
  }
  if (common == 0) {
    chain_.clear();
    chain_.push_back({path[0], path[0]->root});
    common = 1;
  }
  // A folder given up on the way is reached again by climbing from the
  // nearest one still held below it: ".." is never a link, and each step is
  // checked against what the search saw.
  if (!chain_[common - 1].folder) {
    std::size_t held = common;
    while (!chain_[held].folder) ++held;  // the deepest ones are always held
    for (std::size_t i = held; i-- > common - 1;) {
      chain_[i].folder = chain_[i + 1].folder->Parent(chain_[i].node->id, chain_[i].node->display);
    }
  }
  chain_.resize(common);
  for (std::size_t i = common; i < path.size(); ++i) {
    const FolderNode& n = *path[i];
    chain_.push_back({path[i], chain_.back().folder->Child(n.name, n.id, n.followed)});
  }
  // Bounded: the searched folder and the deepest few. Not below a followed
  // link, whose ".." leads elsewhere.
  if (chain_.size() > kHeld + 1) {
    std::size_t keepFrom = chain_.size() - kHeld;
    for (std::size_t i = 1; i < keepFrom; ++i) {
      bool followedBelow = false;
      for (std::size_t k = i + 1; k < chain_.size() && !followedBelow; ++k) {
        followedBelow = chain_[k].node->followed;
      }
      if (!followedBelow) chain_[i].folder.reset();
    }
  }
  return chain_.back().folder;
}

}  // namespace velqor::cli
