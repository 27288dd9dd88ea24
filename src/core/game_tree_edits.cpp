// The move tree's editing operations on a game. They run on the message loop, under the
// tree lock, so that the interface and the engine threads never see a half-changed tree.
#include "game_analysis.h"
#include "lang.h"

namespace dovella {

bool Game::may_restructure() {
  if (!insert_mode) return true;
  host_.set_status(_("finish inserting before navigating"), STATUS_ERROR);
  return false;
}

void Game::remove_branch(GameNode* parent, GameNode* child) {
  // A shortcut whose target goes with the branch would point out of the tree; shortcuts
  // that start inside it go along with it.
  for (SGFNode* n : child->nodes_in_tree()) static_cast<GameNode*>(n)->remove_shortcut();
  bury(parent->remove_child(child));
}

void Game::delete_node(GameNode* node) {
  if (!node || node->is_root()) return;
  std::lock_guard lock(tree_mutex_);
  if (!may_restructure()) return;
  if (GameNode* start = node->shortcut_from()) {
    GameNode* via = nullptr;
    for (const auto& shortcut : start->shortcuts_to())
      if (shortcut.target == node) via = shortcut.via;
    // The new current node first: the old one may be inside the stretch.
    BaseGame::set_current_node(start);
    node->remove_shortcut();
    if (via) remove_branch(start, via);
    return;
  }
  GameNode* parent = node->parent();
  BaseGame::set_current_node(parent);
  remove_branch(parent, node);
}

void Game::prune_branch(GameNode* node) {
  if (!node || node->is_root()) return;
  std::lock_guard lock(tree_mutex_);
  if (!may_restructure()) return;
  BaseGame::set_current_node(node);
  for (GameNode* kept = node; !kept->is_root(); kept = kept->parent()) {
    GameNode* parent = kept->parent();
    std::vector<GameNode*> others;
    for (const auto& child : parent->children())
      if (child.get() != kept) others.push_back(static_cast<GameNode*>(child.get()));
    for (GameNode* other : others) remove_branch(parent, other);
  }
}

void Game::make_main_branch(GameNode* node) {
  if (!node || node->is_root()) return;
  std::lock_guard lock(tree_mutex_);
  if (!may_restructure()) return;
  BaseGame::set_current_node(node);
  for (GameNode* n = node; !n->is_root(); n = n->parent()) n->parent()->move_child_to_front(n);
}

void Game::toggle_collapse(GameNode* node) {
  if (!node || node->is_root()) return;
  std::lock_guard lock(tree_mutex_);
  if (node->shortcut_from()) {
    node->remove_shortcut();
    return;
  }
  GameNode* start = node->parent();
  while (start->children().size() == 1 && !start->is_root() && !start->shortcut_from()) start = start->parent();
  // Ignored when nothing lies between (the parent branches).
  start->add_shortcut(node);
}

}  // namespace dovella
