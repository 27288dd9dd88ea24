// The scripted engine's positions: query validation in KataGo's own words, a small board
// with captures, and the deterministic numbers that stand in for a search.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace scripted {

using json = nlohmann::json;

constexpr int BLACK = 1;
constexpr int WHITE = 2;

// The command-line flags; see README.md beside this file.
struct Options {
  std::optional<int> exit_at_start;
  std::optional<int64_t> exit_after_queries;
  // Analysis answers stop once this many queries are answered.
  std::optional<int64_t> silent_after;
  int exit_status = 1;
  bool uncaught_stdout = false, uncaught_stderr = false, hang = false, hang_at_start = false;
  bool malformed = false, no_id = false, unknown_id = false, illegal_move = false;
  bool warning = false, quit_without_waiting = false;
  std::vector<std::string> stderr_lines;
  int64_t delay_ms = 0;
  int64_t partial_delay_ms = 20;
  std::string log_file, replay_file, model, human_model;
};

// A validated analysis query; points are indexed row by row from the top-left.
struct Query {
  std::string id;
  int xs = 19, ys = 19;
  std::vector<std::pair<int, int>> initial;  // (colour, point)
  std::vector<std::pair<int, int>> moves;
  int initial_player = 0;
  std::vector<int> turns;
  std::vector<int64_t> priorities;
  int64_t max_visits = 100;
  bool ownership = false, moves_ownership = false, policy = false, pv_visits = false;
  double report_every = 0;  // 0: no partial answers
  std::string report_as = "SIDETOMOVE";
  bool human = false;
  std::set<int> avoid[3];  // by colour
  std::optional<std::set<int>> allow[3];
  std::vector<json> warnings;
};

struct QueryError {
  std::string field, message;
};

// Validates a query in roughly the order KataGo does; throws QueryError for the first problem.
Query parse_query(const json& j, const Options& opt);

// One answer for a turn of a query; the same query, turn and visits give the same answer.
json analyse(const Query& q, int turn, int64_t visits, bool during_search);

}  // namespace scripted
