#pragma once

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base_dovella.h"
#include "errors.h"
#include "game_node.h"

namespace dovella {

// One game: its tree, the node on the board, and the position there with its chains and
// prisoners. Plays moves under the rules and walks the tree.
class BaseGame {
 public:
  // Set on the root of every new game.
  static inline const std::vector<std::pair<std::string, std::string>> DEFAULT_PROPERTIES{{"GM", "1"},
                                                                                          {"FF", "4"}};
  // Properties to set on the root of a new game, winning over the configuration.
  using GameProperties = std::vector<std::pair<std::string, std::string>>;

  // With a tree, wraps a record read from a file; without one, starts a new game from the
  // configuration (unless bypassed). Throws when the stored path to the root is illegal.
  BaseGame(DovellaBase& dovella, std::unique_ptr<GameNode> tree = nullptr,
           const GameProperties& game_properties = {}, std::optional<std::string> sgf_filename = std::nullopt,
           bool bypass_config = false);
  virtual ~BaseGame() = default;
  BaseGame(const BaseGame&) = delete;
  BaseGame& operator=(const BaseGame&) = delete;

  // Plays a move from the current node and returns the node now current. Throws
  // IllegalMoveException, leaving position and current node unchanged.
  virtual GameNode* play(const Move& move, bool ignore_ko = false);
  // Follows (or creates) the line of moves from the root without touching the board.
  GameNode* sync_branch(const std::vector<Move>& moves);
  // Makes the node current and recomputes the position from the root. When the stored path
  // holds an illegal move, the previous node stays current and the failure is thrown.
  virtual void set_current_node(GameNode* node);
  virtual void undo(int steps = 1, std::optional<double> mistake_threshold = std::nullopt);
  // "branch": back to the last branching point; "main-branch": back onto the line this
  // variation left.
  virtual void undo(std::string_view mode, std::optional<double> mistake_threshold = std::nullopt);
  virtual void redo(int steps = 1, std::optional<double> mistake_threshold = std::nullopt);

  double komi() const { return root_->komi(); }
  BoardSize board_size() const { return {width_, height_}; }
  // Every stone on the board, chain after chain.
  std::vector<Move> stones() const;
  // Removed stones per colour: "B" counts the black stones White has taken.
  std::map<std::string, int> prisoner_count() const;
  std::vector<Move> prisoners() const;
  std::vector<Move> last_capture() const;
  // Chain index on a point, or -1 when empty.
  int chain_at(int x, int y) const;
  std::vector<std::vector<Move>> chains() const;
  // The ruleset as a KataGo rules name or rules object.
  nlohmann::ordered_json rules() const;
  std::optional<std::string> end_result() const;
  // Board rows from the bottom up, then the prisoner counts.
  std::string to_string() const;

  // --- the game record ---
  // The estimated result at the current node ("B+3.5?", or a Japanese count); absent when
  // the position is not settled enough to tell.
  virtual std::optional<std::string> manual_score() const;
  // Holds the tree still while it is changed or walked whole: a game that engine threads read
  // (building queries from the path to a node) locks it; a plain game has nothing to lock.
  virtual std::unique_lock<std::mutex> lock_tree() { return {}; }
  // Player names, AI ranks and the result into the root. Hold lock_tree().
  void update_root_properties();
  // "Dovella_<black> vs <white> <game id>.sgf", cleaned for file systems.
  std::string generate_filename();
  // Saves the game (atomically, creating missing folders) and gives the confirmation text.
  // The trainer settings default to the configuration's "trainer" section. Throws
  // std::runtime_error naming the file when it cannot be written.
  std::string write_sgf(const std::filesystem::path& file_name,
                        const std::optional<nlohmann::ordered_json>& trainer_config = std::nullopt);

  GameNode* root() const { return root_.get(); }
  GameNode* current_node() const { return current_node_; }

  DovellaBase& dovella;
  std::string game_id;
  std::optional<std::string> sgf_filename;
  std::atomic<bool> insert_mode{false};  // set on the controller's thread, read by the board painter
  bool external_game = false;
  double main_time_used = 0;

 private:
  struct Chain {
    char player;
    std::vector<int> points;  // in placement order
  };
  struct Stone {
    int point;
    char player;
    bool operator==(const Stone&) const = default;
  };
  struct Position {
    int width, height;
    bool suicide_allowed;
    std::vector<int> board;
    std::vector<Chain> chains;
    std::vector<Stone> prisoners, last_capture;
  };

  // One change the rule step made to the position, kept so that stepping back undoes it
  // instead of replaying the game from the root.
  struct Change {
    enum class Kind : std::uint8_t { Point, ChainCount, ChainLength, ChainPoints, Prisoners, LastCapture, Position };
    Kind kind;
    int index = 0;             // the point (Point) or the chain (ChainLength, ChainPoints)
    std::size_t before = 0;    // the old value or length
    std::vector<int> points;   // ChainPoints: the chain's old points
    std::vector<Stone> stones; // LastCapture: the old list
    std::shared_ptr<const Position> position;  // Position: everything, before points were cleared
  };
  // A node on the way from the root to the current node, and where its changes begin.
  struct Step {
    GameNode* node;
    std::size_t first_change;
  };

  // The rule step: places one stone (or a pass) on the board as it is.
  void place(const Move& move, bool ignore_ko);
  void place_stone(int point, char player, bool ignore_ko);
  bool has_liberty(const Chain& chain) const;
  void remove_chain(int chain, std::vector<Stone>& into);
  void set_point(int point, int chain);
  void add_prisoners(std::vector<Stone>::const_iterator from, std::vector<Stone>::const_iterator to);
  void reset_board();
  // Makes `node` current. The position moves back along the current path to the deepest node
  // that is also on the way to `node`, then forward from there: each step costs what its own
  // stones cost, so walking a game of any length is linear in it. Throws on an illegal
  // stored move (the position is then rebuilt on the next call).
  void replay_to(GameNode* node);
  void step_into(GameNode* node);
  void step_back();
  void undo_changes(std::size_t count);
  void forget_path();
  std::string position_key() const;
  Move to_move(const Stone& s) const;
  bool is_mistake(const GameNode* node, double threshold) const;
  void restore_shortcuts();

  mutable std::mutex lock_;
  std::unique_ptr<GameNode> root_;
  std::atomic<GameNode*> current_node_{nullptr};  // read by the interface without the lock
  int width_ = 19, height_ = 19;
  bool suicide_allowed_ = false;
  std::vector<int> board_;  // [y * width + x]: chain index or -1
  std::vector<Chain> chains_;
  std::vector<Stone> prisoners_;
  std::vector<Stone> last_capture_;
  std::vector<Step> path_;  // from the root to the current node
  std::unordered_map<const GameNode*, std::size_t> path_index_;
  std::vector<Change> changes_;
  std::string path_key_;  // the board size and rules the path was built under
};

}  // namespace dovella
