#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base_dovella.h"
#include "engine/engine.h"
#include "game.h"
#include "game_node.h"

namespace dovella {

// Levels of the status line: a message only replaces one of a lower (whole) level at the
// same node.
inline constexpr double STATUS_ANALYSIS = 1.0;
inline constexpr double STATUS_INFO = 1.1;
inline constexpr double STATUS_TEACHING = 2.0;
inline constexpr double STATUS_ERROR = 1000.0;

// What a game needs from the controller that owns it, beyond the configuration and the
// log of DovellaBase. The controller implements it; tests implement it headless.
class GameHost : public DovellaBase {
 public:
  using DovellaBase::DovellaBase;

  // Shows a message in the status line; a null node means the current one.
  virtual void set_status(const std::string& message, double level, const GameNode* node = nullptr) = 0;
  // The move tree marks the node below which moves are being inserted; null clears it.
  virtual void set_insert_marker(const GameNode* node) = 0;
  virtual void redraw_move_tree() = 0;
  // Re-evaluates the state (teaching, AI turn, pondering) after the game changed by itself.
  virtual void update_state(bool redraw_board) = 0;
  // The game the controller works with now. Work a replaced game started stops at this check.
  virtual const BaseGame* current_game() const = 0;

  // Continuous analysis of the current position is on.
  std::atomic<bool> pondering{false};
};

// A host with nothing to show: batch tools, benchmarks and tests build on it.
class QuietGameHost : public GameHost {
 public:
  using GameHost::GameHost;

  void set_status(const std::string&, double, const GameNode*) override {}
  void set_insert_marker(const GameNode*) override {}
  void redraw_move_tree() override {}
  void update_state(bool) override {}
  const BaseGame* current_game() const override { return game.load(); }

  // The game being worked on, set by the owner.
  std::atomic<const BaseGame*> game{nullptr};
};

// The options of analyze_extra's "game" mode.
struct ExtraAnalysisOptions {
  // Visits per node; absent: the fewest any node asked for so far plus engine/max_visits.
  std::optional<int> visits;
  // Only nodes where the move or one of its answers lost more than the mistake threshold.
  bool mistakes_only = false;
  // Moves [start, end] (either order), counted from 0 for the first move.
  std::optional<std::pair<int, int>> move_range;
};

// Draws k items at random without replacement, each with a chance in proportion to its weight,
// and returns them in the order drawn. One draw serves self-play and the AI strategies.
template <class T, class WeightOf, class Rng>
std::vector<T> weighted_selection_without_replacement(const std::vector<T>& items, std::size_t k,
                                                      WeightOf weight_of, Rng& rng) {
  // Every item gets the key log(u) / weight; the largest keys form a weighted sample.
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  std::vector<std::pair<double, std::size_t>> keys;
  keys.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    double u = 0.0;
    while (u <= 0.0) u = uniform(rng);  // log(0) would tie every unlucky item at -inf
    keys.emplace_back(std::log(u) / (static_cast<double>(weight_of(items[i])) + 1e-18), i);
  }
  k = std::min(k, keys.size());
  std::partial_sort(keys.begin(), keys.begin() + static_cast<std::ptrdiff_t>(k), keys.end(),
                    [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<T> out;
  out.reserve(k);
  for (std::size_t i = 0; i < k; ++i) out.push_back(items[keys[i].second]);
  return out;
}

// The one random source of self-play and the computer's strategies, shared by every thread.
// Seeded from the system at start; seeding it makes a run reproducible.
void seed_selection_rng(std::uint64_t seed);
// Takes the shared source's lock into `lock` and returns the source.
std::mt19937_64& selection_rng(std::unique_lock<std::mutex>& lock);
// Runs draw(rng) with the shared source, under its lock.
template <class Draw>
auto with_selection_rng(Draw draw) {
  std::unique_lock<std::mutex> lock;
  return draw(selection_rng(lock));
}

// Items of (value, weight), drawn with the shared source.
template <class V, class W>
std::vector<std::pair<V, W>> weighted_selection_without_replacement(const std::vector<std::pair<V, W>>& items,
                                                                    std::size_t k) {
  return with_selection_rng([&](std::mt19937_64& rng) {
    return weighted_selection_without_replacement(
        items, k, [](const std::pair<V, W>& item) { return item.second; }, rng);
  });
}

// The game the controller works with: a board game that keeps its nodes analysed. It sends
// every node to the engine when it starts (on its own thread), analyses each new move, runs
// the extra analysis modes, lets the user insert moves into the middle of a game, plays
// self-play lines and decides the teaching take-back.
//
// Tree changes made here (new moves, inserted and copied nodes, self-play moves, which arrive
// on the engine's reader thread) are serialised by one lock. Nodes taken out of the tree stay
// alive as long as the game, since engine answers may still be on their way to them.
//
// Hold a game in a std::shared_ptr when it plays self-play lines: the engine callbacks then
// keep it alive while they run and skip it once it is gone.
class Game : public BaseGame, public std::enable_shared_from_this<Game> {
 public:
  using EngineRef = std::shared_ptr<BaseEngine>;
  // "B" and "W": a node is analysed by the engine of the player to move there.
  using Engines = std::map<std::string, EngineRef, std::less<>>;

  // Starts the background task that sends every node to the engine (analyze_all_nodes
  // with the analyze-fast flag, keeping packed analysis that reads).
  Game(GameHost& host, Engines engines, std::unique_ptr<GameNode> tree = nullptr, bool analyze_fast = false,
       const GameProperties& game_properties = {}, std::optional<std::string> sgf_filename = std::nullopt);
  // One engine for both colours.
  Game(GameHost& host, EngineRef engine, std::unique_ptr<GameNode> tree = nullptr, bool analyze_fast = false,
       const GameProperties& game_properties = {}, std::optional<std::string> sgf_filename = std::nullopt);
  ~Game() override;

  Engines engines() const;
  void set_engines(Engines engines);
  // The engine of a colour; null when there is none.
  EngineRef engine_for(std::string_view player) const;
  // Returns once the background task started by the constructor has sent its queries.
  void wait_for_initial_analysis();

  // Every node, breadth first: unless even_if_present, a node whose packed analysis reads
  // is not sent; every other node is cleared and sent.
  void analyze_all_nodes(int priority = PRIORITY_GAME_ANALYSIS, bool analyze_fast = false,
                         bool even_if_present = true);

  // Plays the move and, unless told not to, asks for its analysis (twice with a region of
  // interest: fast on the whole board, then inside the region).
  GameNode* play(const Move& move, bool ignore_ko, bool analyze);
  GameNode* play(const Move& move, bool ignore_ko = false) override { return play(move, ignore_ko, true); }
  // Navigation; locked while inserting moves, except for taking back an inserted move.
  void set_current_node(GameNode* node) override;
  void undo(int steps = 1, std::optional<double> mistake_threshold = std::nullopt) override;
  void undo(std::string_view mode, std::optional<double> mistake_threshold = std::nullopt) override;
  void redo(int steps = 1, std::optional<double> mistake_threshold = std::nullopt) override;

  // Writes a line of moves (GTP, alternating from the player to move at `start`) into the
  // tree below `start`, reusing children that have the same move, and asks for a fast
  // analysis of each position. The current node stays. Stops before the first move that does
  // not read; returns the last node of the line.
  GameNode* add_variation(GameNode* start, const std::vector<std::string>& moves);

  // --- editing the tree (the message loop); each does nothing for the root ---
  // Takes the node and everything below it out of the tree and makes its parent current. For
  // the target of a collapsed stretch, the whole stretch goes and the shortcut's start
  // becomes current.
  void delete_node(GameNode* node);
  // Keeps only the line from the root to the node, which becomes current.
  void prune_branch(GameNode* node);
  // Puts the line from the root to the node first at every branching; the node becomes current.
  void make_main_branch(GameNode* node);
  // Collapses the stretch of single moves above the node behind a shortcut, or shows it again.
  void toggle_collapse(GameNode* node);
  // Holds the tree still while the interface walks all of it.
  std::unique_lock<std::mutex> lock_tree() override { return std::unique_lock(tree_mutex_); }

  // Forgets the current node's analysis and asks for it again.
  void reset_current_analysis();

  // true, false or "toggle". Leaving insert mode copies the old line below the inserted moves.
  // Throws std::invalid_argument for any other value.
  void set_insert_mode(const json& mode);
  GameNode* insert_after() const { return insert_after_; }

  // Corners [x1, x2, y1, y2] in either order; a single point or the whole board clears it.
  void set_region_of_interest(const std::array<int, 4>& corners);
  std::optional<std::array<int, 4>> region_of_interest() const;

  // "stop", "ponder", "extra", "game", "sweep", "equalize", "alternative" or "local".
  // Throws std::runtime_error("Invalid analysis mode") for any other.
  void analyze_extra(std::string_view mode, const ExtraAnalysisOptions& options = {});

  // Lets the engine play on from the current node, one move per answer: to depth until_move
  // (absent: to the end of the game), aiming at a Black lead of `target` when one is given.
  void selfplay(std::optional<int> until_move, std::optional<double> target = std::nullopt);

  // Teaching mode: decides whether the move at the (current) node is taken back.
  void analyze_undo(GameNode* node);

 private:
  struct SelfPlay;

  void start_initial_analysis(bool analyze_fast);
  void analyze_nodes(int priority, bool analyze_fast, bool even_if_present, const std::stop_token& stop);
  // Sends a query whose answers are merged as full results, for the settings a node's own
  // analyze does not offer (engine settings, no partial reports).
  static void send_query(BaseEngine& engine, GameNode& node, const AnalysisRequest& request,
                         std::function<void(GameNode&)> after_final = nullptr);
  void analyze_game(BaseEngine& engine, const ExtraAnalysisOptions& options);
  void refine_moves(std::string_view mode, BaseEngine& engine, GameNode& node);
  std::vector<Move> sweep_moves(const GameNode& node) const;
  void end_insert_mode();
  bool inserted(const GameNode* node) const;
  int copy_line_below_current(GameNode* source, const std::vector<Move>& inserted_moves);
  // Keeps a node taken out of the tree alive (engine answers may still reach it).
  void bury(std::unique_ptr<SGFNode> node);
  // Takes a child and its subtree out of the tree, dropping shortcuts into the subtree.
  // Hold tree_mutex_.
  void remove_branch(GameNode* parent, GameNode* child);
  // False, with a status line, while moves are being inserted. Hold tree_mutex_.
  bool may_restructure();

  void selfplay_send(const std::shared_ptr<SelfPlay>& run, GameNode& node);
  void selfplay_step(const std::shared_ptr<SelfPlay>& run, GameNode& node);

  // Both colours may share one engine.
  std::vector<EngineRef> distinct_engines() const;
  int config_int(std::string_view setting, int default_value) const;
  int max_visits() const;
  int fast_visits() const;

  GameHost& host_;
  mutable std::mutex engines_mutex_;  // engines_ and region_
  Engines engines_;
  std::optional<std::array<int, 4>> region_;
  std::atomic<GameNode*> insert_after_{nullptr};
  std::mutex tree_mutex_;  // the tree changes made here, and walks over the whole tree
  std::vector<std::unique_ptr<SGFNode>> removed_nodes_;
  std::mutex task_mutex_;
  std::jthread initial_analysis_;  // last: stopped and joined before anything else goes
};

}  // namespace dovella
