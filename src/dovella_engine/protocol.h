#pragma once

// KataGo's JSON analysis protocol on top of the engine's own search: one request
// line becomes a validated query (or an action, or error lines), and each turn's
// search result becomes an answer with KataGo's field names, types and key order.
// The process around it (queueing, priorities, termination) lives in main.cpp.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "dovella_engine/board.h"
#include "dovella_engine/features.h"
#include "dovella_engine/net_search.h"
#include "dovella_engine/search.h"

namespace dovella::engine {

using Json = nlohmann::json;

// What one request may ask, so that no single line can take the machine. Each is
// far beyond any real game: a bad request gets an error line naming the field and
// the engine goes on serving the others. Board sizes stop at MAX_SIZE (board.h),
// and maxVisits at KataGo's own 2^50; the search tree's memory is bounded apart
// from visits (MAX_TREE_NODES, search.h).
constexpr std::size_t MAX_QUERY_MOVES = 10000;
// Longer request lines are skipped unread and answered with an error line.
constexpr std::size_t MAX_LINE_BYTES = std::size_t{4} << 20;

struct EngineConfig {
  // Named in the error KataGo gives when a human profile is asked of a model
  // without one.
  std::string model_name = "dovella-engine";
  int default_max_visits = 400;
};

enum class Perspective { SIDE_TO_MOVE, BLACK, WHITE };

struct Placement {
  Colour colour = BLACK;
  Point point = PASS;
};

struct Query {
  std::string id;
  int width = 19;
  int height = 19;
  bool allow_suicide = false;
  NetRules rules;
  double komi = 7.5;
  std::vector<Placement> initial_stones;
  std::optional<Colour> initial_player;
  std::vector<Placement> moves;
  std::vector<int> turns;
  // One per entry of `turns`.
  std::vector<int> priorities;
  int max_visits = 400;
  double max_time_seconds = 0.0;
  Perspective perspective = Perspective::SIDE_TO_MOVE;
  bool include_ownership = false;
  bool include_moves_ownership = false;
  bool include_policy = false;
  // Moves each colour may not choose near the root; allowMoves becomes this
  // too once the position is known.
  std::array<std::vector<AvoidMove>, 3> avoid{};
  struct Allowed {
    std::vector<Point> points;
    int until_depth = 1;
  };
  std::array<std::optional<Allowed>, 3> allow{};
  bool include_pv_visits = false;
  // Moves of each principal variation; KataGo's analysisPVLen.
  int pv_length = 15;
  // The root's network evaluation shows no moves played before it.
  bool ignore_pre_root_history = true;
  // Seconds between partial answers; 0 for none.
  double report_every_seconds = 0.0;
  // Each turn's search stops when its tree holds this many entries.
  std::size_t max_tree_nodes = MAX_TREE_NODES;
};

struct Request {
  // Warning and error lines to print, in order. When one is an error nothing
  // else follows.
  std::vector<Json> messages;
  std::optional<Query> query;
  // A validated action (terminate, terminate_all, query_version, ...), as sent.
  std::optional<Json> action;
};

Request parse_request(const std::string& line, const EngineConfig& config = {});

// Reads one line (without its newline) of at most max_bytes; a longer line is
// consumed to its end, and `line` then holds only its start. Returns false at the
// end of the input, when no line was read.
enum class LineRead { LINE, TOO_LONG, END };
LineRead read_line(std::istream& in, std::string& line, std::size_t max_bytes = MAX_LINE_BYTES);

// KataGo-style error line for a request line longer than MAX_LINE_BYTES.
Json line_too_long_json(const std::string& start);

// GTP coordinates ("D4", "pass", "(x,y)" with y from the top), case-insensitive.
std::optional<Point> parse_location(const Board& b, const std::string& text);
std::string format_location(const Board& b, Point p);

// The position before moves[turn] is played, with the side to move set; the
// move that led to it goes to last_move.
Board position_at(const Query& q, int turn, Point* last_move = nullptr);

// The same position with its history, for the network.
NetPosition net_position_at(const Query& q, int turn);

Json answer_json(const Query& q, int turn, const SearchResult& r, bool during_search);
Json no_results_json(const Query& q, int turn);

// Searches one turn, with the network when one is given and with playouts
// otherwise; on_partial receives partial answers on the query's schedule.
// on_warning receives a warning line to print before the answer, when the search
// ended early because its tree was full.
Json analyse_turn(const Query& q, int turn, std::uint64_t seed,
                  const std::atomic<bool>* stop = nullptr,
                  const std::function<void(const Json&)>& on_partial = {},
                  const NetOptions& net = {},
                  const std::function<void(const Json&)>& on_warning = {});

// The echo of an action that needs no engine state (query_version, clear_cache,
// query_models).
Json action_reply(const Json& action, const EngineConfig& config = {});

}  // namespace dovella::engine
