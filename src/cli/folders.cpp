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
    // Bounded on the way down too: the searched folder and the deepest few,
    // but never a folder above a followed link, whose ".." leads elsewhere.
    if (chain_.size() > kHeld + 1) {
      const std::size_t drop = chain_.size() - kHeld - 1;
      bool followedBelow = false;
      for (std::size_t k = drop + 1; k < chain_.size() && !followedBelow; ++k) {
        followedBelow = chain_[k].node->followed;
      }
      if (drop > 0 && !followedBelow) chain_[drop].folder.reset();
    }
  }
  return chain_.back().folder;
}

}  // namespace velqor::cli
