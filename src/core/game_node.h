#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sgf_parser/sgf.h"
#include "sgf_parser/sgf_node.h"

namespace dovella {

// The node of every game the program plays or studies: an SGF node with the links and states
// the game model needs. (The engine's analysis is merged into it as it arrives.)
class GameNode : public SGFNode {
 public:
  std::unique_ptr<SGFNode> make_node() const override { return std::make_unique<GameNode>(); }

  GameNode* parent() const { return static_cast<GameNode*>(SGFNode::parent()); }
  GameNode* child(std::size_t i) const { return static_cast<GameNode*>(children()[i].get()); }
  std::vector<GameNode*> ordered_game_children() const;
  GameNode* play(const Move& move) { return static_cast<GameNode*>(SGFNode::play(move)); }

  // Points the move of this node lost for its player; absent while unknown.
  virtual std::optional<double> points_lost() const { return std::nullopt; }

  // A result set on this node, such as "B+R" after a resignation.
  std::optional<std::string> end_state;

  // The moves the engine has already looked at here, as GTP texts (asked to find others).
  virtual std::vector<std::string> analysed_moves() const { return {}; }
  // The most visits any query for this node has asked for.
  std::atomic<int> analysis_visits_requested{0};

  // Shortcuts skip a stretch of nodes in navigation: (target, via) pairs start at this node,
  // via being the child on the way to the target.
  struct Shortcut {
    GameNode* target;
    GameNode* via;
  };
  const std::vector<Shortcut>& shortcuts_to() const { return shortcuts_to_; }
  GameNode* shortcut_from() const { return shortcut_from_; }
  // Adds a shortcut to a node at least two levels below this one; anything else is ignored.
  void add_shortcut(GameNode* target);
  void remove_shortcut();

 private:
  std::vector<Shortcut> shortcuts_to_;
  GameNode* shortcut_from_ = nullptr;
};

// The reader the program uses for files and pasted text: every node it makes is a GameNode.
class DovellaSGF : public SGF {
 public:
  DovellaSGF() : SGF([] { return std::make_unique<GameNode>(); }) {}

  std::unique_ptr<GameNode> parse_sgf(std::string_view text) const { return as_game(SGF::parse_sgf(text)); }
  std::unique_ptr<GameNode> parse_file(const std::filesystem::path& path,
                                       const std::optional<std::string>& encoding = std::nullopt) const {
    return as_game(SGF::parse_file(path, encoding));
  }

 private:
  static std::unique_ptr<GameNode> as_game(std::unique_ptr<SGFNode> root) {
    return std::unique_ptr<GameNode>(static_cast<GameNode*>(root.release()));
  }
};

}  // namespace dovella
