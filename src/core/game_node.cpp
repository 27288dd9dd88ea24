#include "game_node.h"

#include <algorithm>

namespace dovella {

std::vector<GameNode*> GameNode::ordered_game_children() const {
  std::vector<GameNode*> out;
  for (SGFNode* c : ordered_children()) out.push_back(static_cast<GameNode*>(c));
  return out;
}

void GameNode::add_shortcut(GameNode* target) {
  GameNode* via = nullptr;
  int levels = 0;
  GameNode* n = target;
  while (n && n != this) {
    via = n;
    n = n->parent();
    ++levels;
  }
  if (n != this || levels < 2) return;
  shortcuts_to_.push_back({target, via});
  target->shortcut_from_ = this;
}

void GameNode::remove_shortcut() {
  if (!shortcut_from_) return;
  auto& list = shortcut_from_->shortcuts_to_;
  list.erase(std::remove_if(list.begin(), list.end(), [this](const Shortcut& s) { return s.target == this; }),
             list.end());
  shortcut_from_ = nullptr;
}

}  // namespace dovella
