#pragma once

// Monte-Carlo tree search over the playout board: a heuristic prior guides a
// PUCT selection blended with AMAF statistics, and light random playouts score
// leaves by area. Single-threaded and deterministic for a given seed, so a run
// can be reproduced exactly.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "dovella_engine/board.h"

namespace dovella::engine {

struct SearchResult;

// Entries (one per candidate move of an expanded position) that one search tree may
// hold. The tree grows by a whole board's worth of entries a visit, so this, not
// the visit limit, is what keeps one search's memory bounded: about 470 MB for the
// playout search's 56-byte entries, less for the network search.
constexpr std::size_t MAX_TREE_NODES = std::size_t{1} << 23;

// A move a colour may not choose in the first until_depth moves from the root
// (1: at the root only). PASS may be avoided too.
struct AvoidMove {
  Point point = PASS;
  int until_depth = 1;
};

struct SearchParams {
  // Iterations of select / expand / playout; 0 means no visit limit (then a
  // time limit or the stop flag must end the search).
  int max_visits = 400;
  // Wall-clock limit; 0 or less means none.
  double max_time_seconds = 0.0;
  std::uint64_t seed = 1;
  double komi = 7.5;
  // The search plays under these rules even when the root board was built with
  // others, so a query can change them without rebuilding its position.
  bool allow_suicide = false;
  // Moves each colour may not choose near the root, indexed by Colour.
  std::array<std::vector<AvoidMove>, 3> avoid{};
  // The move that led to the root, for the proximity part of the prior.
  Point last_move = PASS;
  // Set by another thread to end the search at the next iteration.
  const std::atomic<bool>* stop = nullptr;
  // Called with a partial result every report_every visits (0: never).
  int report_every = 0;
  std::function<void(const SearchResult&)> on_progress;
  // The search ends early, with tree_full set, before its tree would exceed this.
  std::size_t max_tree_nodes = MAX_TREE_NODES;
};

struct MoveInfo {
  Point move = PASS;
  int visits = 0;
  // From the point of view of the player to move at the root.
  double winrate = 0.5;
  double score_lead = 0.0;
  double prior = 0.0;
  // The network search fills these too (SearchResult::from_network), also for
  // the player to move at the root; the playout search leaves them 0.
  double score_selfplay = 0.0;
  double score_stdev = 0.0;
  double utility = 0.0;
  double utility_lcb = 0.0;
  double lcb = 0.0;
  // Starts with move itself; pv_visits holds the visits of each pv move.
  std::vector<Point> pv;
  std::vector<int> pv_visits;
  // The expected ownership after this move, positive for Black, when the search measured
  // it (the network search does); empty otherwise, and the root's ownership stands in.
  std::vector<double> ownership;
};

struct SearchResult {
  int width = 0;
  int height = 0;
  Colour to_move = BLACK;
  // Equal to the sum of the candidates' visits.
  int root_visits = 0;
  double winrate = 0.5;        // for the player to move
  double black_winrate = 0.5;  // the same seen from Black
  double score_lead = 0.0;     // mean playout area score, for the player to move
  double black_score_lead = 0.0;
  double score_stdev = 0.0;
  // Set by the network search, which also fills these for the player to move.
  bool from_network = false;
  double score_selfplay = 0.0;
  double utility = 0.0;
  double lcb = 0.0;
  // The root's own network evaluation, from White's side (network search only).
  double raw_white_winloss = 0.0;
  double raw_white_lead = 0.0;
  double raw_white_score = 0.0;
  double raw_score_stdev = 0.0;
  double raw_no_result = 0.0;
  // Visited root moves, most visited first.
  std::vector<MoveInfo> moves;
  // width * height entries, rows from the top, in [-1, 1], positive for Black.
  std::vector<double> ownership;
  // width * height entries plus pass last: the normalised prior, -1 where the
  // move is illegal.
  std::vector<double> policy;
  bool stopped_early = false;
  // The search ended because its tree reached max_tree_nodes.
  bool tree_full = false;
  double elapsed_seconds = 0.0;
};

// The heuristic move prior for c on b: one weight per point of the padded array
// (0 where illegal) and the pass weight, normalised to sum 1.
struct Prior {
  std::array<float, Board::MAX_POINTS> weight{};
  float pass = 0.0f;
};
Prior move_prior(const Board& b, Colour c, Point last_move);

SearchResult search(const Board& root, Colour to_move, const SearchParams& params);

// Plays `count` light playouts from `start` (c to move), the same policy the
// search uses below its tree, and returns the number of moves played in all.
// For measuring the playout speed.
long long run_playouts(const Board& start, Colour c, int count, std::uint64_t seed);

}  // namespace dovella::engine
