/*
 * Reads analysis requests as JSON lines, validates each one into a Query, runs a search per
 * requested turn and writes the results as JSON. parse_request sorts a line into a parse error, an
 * action or a query. parse_query's helpers throw FieldError, which parse_request turns into one
 * error line. parse_query also replays every stone and move once, so the later replays in
 * position_at and net_position_at do no legality checks. analyse_turn sends the query to the
 * network search when an evaluator is given, or else to the plain search, and answer_json turns
 * the result to the requested side.
 */
#include "dovella_engine/protocol.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <istream>
#include <set>

namespace dovella::engine {
namespace {

// GTP column letters without I; a letter's index is its column from the left.
constexpr const char* GTP_COLUMNS = "ABCDEFGHJKLMNOPQRSTUVWXYZ";

// Each char goes through unsigned char, because tolower and toupper are defined only for
// non-negative values and EOF.
std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Thrown while validating; becomes one error line naming the field.
struct FieldError {
  // The request key named in the error line, and the text shown for it.
  std::string field;
  std::string message;
};

// Error and warning lines carry the request id so that a client can match them to its query.
Json error_line(const std::string& message, const std::string& field, const std::string& id) {
  return Json{{"error", message}, {"field", field}, {"id", id}};
}

Json warning_line(const std::string& message, const std::string& field, const std::string& id) {
  return Json{{"field", field}, {"id", id}, {"warning", message}};
}

// Accepts b, black, w or white in any case; any other value, non-strings included, gives nullopt.
std::optional<Colour> parse_player(const Json& j) {
  if (!j.is_string()) return std::nullopt;
  const std::string s = lower(j.get<std::string>());
  if (s == "b" || s == "black") return BLACK;
  if (s == "w" || s == "white") return WHITE;
  return std::nullopt;
}

// An absent field gives the fallback; a present one must be a JSON boolean, so 0 or "true" is an
// error.
bool get_bool(const Json& q, const char* field, bool fallback) {
  if (!q.contains(field)) return fallback;
  if (!q[field].is_boolean()) throw FieldError{field, "Must be a boolean"};
  return q[field].get<bool>();
}

// b only supplies the board size for parsing vertices, so pass and the (x,y) form are accepted
// here; legality is checked later in parse_query.
std::vector<Placement> parse_placements(const Json& q, const char* field, const Board& b) {
  const Json& list = q[field];
  const std::string shape = "Must be an array of pairs of the form: [\"b\" or \"w\", GTP board vertex]";
  if (!list.is_array()) throw FieldError{field, shape};
  std::vector<Placement> out;
  for (const Json& pair : list) {
    if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string())
      throw FieldError{field, shape};
    auto colour = parse_player(pair[0]);
    if (!colour) throw FieldError{field, "Could not parse player: " + pair[0].get<std::string>()};
    auto point = parse_location(b, pair[1].get<std::string>());
    if (!point) throw FieldError{field, "Could not parse board location: " + pair[1].get<std::string>()};
    out.push_back({*colour, *point});
  }
  return out;
}

// KataGo's named rule sets, and rules objects (which start from Tromp-Taylor).
bool parse_rules(const Json& rules, NetRules& out, double& default_komi) {
  using Ko = NetRules::Ko;
  using Tax = NetRules::Tax;
  using Bonus = NetRules::HandicapBonus;
  if (rules.is_string()) {
    // Names match after lowering and turning underscores into hyphens, so "Tromp_Taylor" finds the
    // tromp-taylor row; spaces are left alone, hence both new zealand spellings.
    std::string name = lower(rules.get<std::string>());
    std::replace(name.begin(), name.end(), '_', '-');
    struct Named {
      std::initializer_list<const char*> names;
      NetRules rules;
      double komi;
    };
    // Each row's rules are brace-initialised in NetRules' field order, followed by the komi used
    // when the query gives none.
    static const Named table[] = {
        {{"chinese"}, {Ko::SIMPLE, false, Tax::NONE, false, false, Bonus::N, true}, 7.5},
        {{"japanese", "korean"}, {Ko::SIMPLE, true, Tax::SEKI, false, false, Bonus::NONE, false}, 6.5},
        {{"tromp-taylor"}, {Ko::POSITIONAL, false, Tax::NONE, true, false, Bonus::NONE, false}, 7.5},
        {{"aga", "bga", "french"}, {Ko::SITUATIONAL, false, Tax::NONE, false, false, Bonus::N_MINUS_1, true}, 7.5},
        {{"stone-scoring", "ancient-area"}, {Ko::SIMPLE, false, Tax::ALL, false, false, Bonus::NONE, true}, 7.5},
        {{"aga-button"}, {Ko::SITUATIONAL, false, Tax::NONE, false, true, Bonus::N_MINUS_1, true}, 7.0},
        {{"new zealand", "new-zealand", "nz"}, {Ko::SITUATIONAL, false, Tax::NONE, true, false, Bonus::NONE, true}, 7.0},
        {{"chinese-ogs", "chinese-kgs"}, {Ko::POSITIONAL, false, Tax::NONE, false, false, Bonus::N, true}, 7.5},
        {{"ancient-territory"}, {Ko::SIMPLE, true, Tax::ALL, false, false, Bonus::NONE, false}, 6.5},
        {{"goe", "ing"}, {Ko::POSITIONAL, false, Tax::NONE, true, false, Bonus::NONE, true}, 7.5},
    };
    for (const Named& n : table)
      for (const char* alias : n.names)
        if (name == alias) {
          out = n.rules;
          default_komi = n.komi;
          return true;
        }
    // An unknown name fails, and parse_query reports it as rules it could not parse.
    return false;
  }
  if (!rules.is_object()) return false;
  // An object starts from the same values as the tromp-taylor row, and each key overrides one
  // field.
  out = NetRules{Ko::POSITIONAL, false, Tax::NONE, true, false, Bonus::NONE, false};
  bool tax_given = false;
  // Exact, case-sensitive match of a string against the names; returns the index, or -1 for a
  // non-string or no match.
  const auto one_of = [](const Json& v, std::initializer_list<const char*> names) {
    if (!v.is_string()) return -1;
    int i = 0;
    for (const char* n : names) {
      if (v.get<std::string>() == n) return i;
      ++i;
    }
    return -1;
  };
  for (const auto& [key, v] : rules.items()) {
    if (key == "ko") {
      const int k = one_of(v, {"SIMPLE", "POSITIONAL", "SITUATIONAL", "SPIGHT"});
      if (k < 0) return false;
      // The networks know no Spight ko; situational is the nearest.
      out.ko = k == 0 ? Ko::SIMPLE : k == 1 ? Ko::POSITIONAL : Ko::SITUATIONAL;
    } else if (key == "scoring") {
      const int k = one_of(v, {"AREA", "TERRITORY"});
      if (k < 0) return false;
      out.territory = k == 1;
    } else if (key == "tax") {
      const int k = one_of(v, {"NONE", "SEKI", "ALL"});
      if (k < 0) return false;
      // The index is cast straight to the enum, so this list relies on the order of Tax's
      // declaration; the handicap bonus below works the same way.
      out.tax = static_cast<Tax>(k);
      tax_given = true;
    } else if (key == "whiteHandicapBonus") {
      const int k = one_of(v, {"0", "N", "N-1"});
      if (k < 0) return false;
      out.bonus = static_cast<Bonus>(k);
    } else if (key == "suicide" || key == "hasButton" || key == "friendlyPassOk") {
      if (!v.is_boolean()) return false;
      (key == "suicide" ? out.suicide : key == "hasButton" ? out.button : out.friendly_pass_ok) = v.get<bool>();
    } else {
      // Any other key rejects the whole object.
      return false;
    }
  }
  // These steps run after the loop, so the order of keys in the object does not affect the default
  // tax or the button reset.
  if (!tax_given) out.tax = out.territory ? Tax::SEKI : Tax::NONE;
  // Button Go is an area-scoring idea.
  if (out.territory) out.button = false;
  // The default komi follows the final rules: 6.5 for territory scoring, 7.0 with a button,
  // otherwise 7.5.
  default_komi = out.territory ? 6.5 : out.button ? 7.0 : 7.5;
  return true;
}

std::vector<Point> parse_move_list(const Json& list, const Board& b, const char* field) {
  if (!list.is_array()) throw FieldError{field, "Must be an array of GTP board vertices"};
  std::vector<Point> out;
  for (const Json& m : list) {
    if (!m.is_string()) throw FieldError{field, "Must be an array of GTP board vertices"};
    auto p = parse_location(b, m.get<std::string>());
    if (!p) throw FieldError{field, "Could not parse board location: " + m.get<std::string>()};
    out.push_back(*p);
  }
  return out;
}

// Moves after the first in each principal variation.
int parse_pv_length(const Json& v, const char* field) {
  // Both limits are inclusive; a JSON float such as 10.0 is rejected as not an integer.
  if (!v.is_number_integer() || v.get<long long>() < 1 || v.get<long long>() > 1000)
    throw FieldError{field, "Must be an integer from 1 to 1000"};
  return static_cast<int>(v.get<long long>());
}

// avoidMoves / allowMoves: [{player, moves, untilDepth}], with KataGo's messages.
void parse_move_restrictions(const Json& q, const char* field, const Board& b, Query& out,
                             bool allow) {
  // Every entry needs player, moves and a positive integer untilDepth; any shape problem gets this
  // one message.
  const char* shape = "Must be a list of dicts with subfields 'player', 'moves', 'untilDepth'";
  const Json& list = q[field];
  if (!list.is_array()) throw FieldError{field, shape};
  for (const Json& e : list) {
    if (!e.is_object() || !e.contains("player") || !e.contains("moves") ||
        !e.contains("untilDepth") || !e["moves"].is_array() ||
        !e["untilDepth"].is_number_integer() || e["untilDepth"].get<long long>() < 1)
      throw FieldError{field, shape};
    const auto colour = parse_player(e["player"]);
    if (!colour) throw FieldError{field, shape};
    const auto points = parse_move_list(e["moves"], b, field);
    // Deeper than any search goes is the same as always.
    const int depth = static_cast<int>(std::min<long long>(e["untilDepth"].get<long long>(), 1 << 20));
    if (allow) {
      // allowMoves may name each colour only once, while avoidMoves entries for the same colour
      // append to one list.
      if (out.allow[*colour])
        throw FieldError{field, "Cannot specify allowMoves more than once for the same player"};
      out.allow[*colour] = Query::Allowed{points, depth};
    } else {
      for (Point p : points) out.avoid[*colour].push_back(AvoidMove{p, depth});
    }
  }
}

void parse_overrides(const Json& q, const EngineConfig& config, Query& out,
                     std::vector<Json>& messages) {
  // Called only when the key is present.
  const Json& s = q["overrideSettings"];
  if (!s.is_object()) throw FieldError{"overrideSettings", "Must be an object"};
  const std::string field = "overrideSettings";
  // Search knobs of KataGo's that have no counterpart here: accepted, ignored.
  static const std::set<std::string> ignored = {
      "wideRootNoise", "playoutDoublingAdvantage", "playoutDoublingAdvantagePla", "antiMirror",
      "ignorePreRootHistory", "rootPolicyTemperature", "rootPolicyTemperatureEarly",
      "cpuctExploration", "cpuctExplorationLog", "fpuReductionMax", "rootFpuReductionMax",
      "rootNumSymmetriesToSample", "winLossUtilityFactor",
      "staticScoreUtilityFactor", "dynamicScoreUtilityFactor", "numSearchThreads",
      "maxPlayouts", "conservativePass", "enablePassingHacks"};
  std::vector<std::string> unknown;
  for (const auto& [key, v] : s.items()) {
    // Builds the parse error for the current key, quoting a string value as it is and anything
    // else as JSON.
    const auto bad = [&, &key = key, &v = v] {  // clang 14 cannot capture bindings by default
      return FieldError{field, "Could not set settings: Could not parse config value for " + key +
                                   ": " + (v.is_string() ? v.get<std::string>() : v.dump())};
    };
    // humanSLProfile is always an error, and the message names the configured model.
    if (key == "humanSLProfile") {
      throw FieldError{field,
                       "Could not set settings: WARNING: humanSLProfile is specified as config "
                       "param but model(s) don't use it: " +
                           config.model_name + "\n"};
    } else if (key == "reportAnalysisWinratesAs") {
      // Matched case-insensitively; a non-string becomes empty and so fails.
      const std::string side = v.is_string() ? upper(v.get<std::string>()) : "";
      if (side == "BLACK") out.perspective = Perspective::BLACK;
      else if (side == "WHITE") out.perspective = Perspective::WHITE;
      else if (side == "SIDETOMOVE") out.perspective = Perspective::SIDE_TO_MOVE;
      else throw bad();
    } else if (key == "ignorePreRootHistory") {
      if (!v.is_boolean()) throw bad();
      out.ignore_pre_root_history = v.get<bool>();
    } else if (key == "maxTime") {
      if (!v.is_number() || v.get<double>() <= 0) throw bad();
      out.max_time_seconds = v.get<double>();
    } else if (key == "analysisPVLen") {
      // Values below 1 get the settings message; parse_pv_length then enforces the limit of 1000
      // with its own message.
      if (!v.is_number_integer() || v.get<long long>() < 1) throw bad();
      out.pv_length = parse_pv_length(v, field.c_str());
    } else if (key == "maxVisits") {
      if (!v.is_number_integer() || v.get<long long>() < 1) throw bad();
      // Here there is no 2^50 bound; values are capped at 2^30 to fit an int.
      out.max_visits = static_cast<int>(std::min<long long>(v.get<long long>(), 1 << 30));
    } else if (!ignored.count(key)) {
      unknown.push_back(key);
    }
  }
  // All unknown keys go into a single comma-separated warning, and the query still runs.
  if (!unknown.empty()) {
    std::string names;
    for (const auto& n : unknown) names += (names.empty() ? "" : ", ") + n;
    messages.push_back(warning_line("Unknown config params: " + names, field, out.id));
  }
}

// Fields are validated in a fixed order, so the first failing field is the one reported.
// overrideSettings is parsed after maxVisits and analysisPVLen, so its values replace theirs.
Query parse_query(const Json& q, const EngineConfig& config, std::vector<Json>& messages) {
  Query out;
  // parse_request has already checked that id exists and is a string.
  out.id = q["id"].get<std::string>();
  // Default visit limit, which maxVisits or overrideSettings may replace.
  out.max_visits = config.default_max_visits;

  static const std::set<std::string> known = {
      "id", "moves", "initialStones", "initialPlayer", "rules", "komi", "boardXSize",
      "boardYSize", "analyzeTurns", "maxVisits", "includeOwnership", "includeMovesOwnership",
      "includePolicy", "includePVVisits", "avoidMoves", "allowMoves", "overrideSettings",
      "reportDuringSearchEvery", "priority", "priorities", "action", "analysisPVLen"};
  // Unknown top-level keys only produce warnings.
  for (const auto& [key, v] : q.items()) {
    if (!known.count(key))
      messages.push_back(warning_line(
          "Unexpected or unused field, do you have a typo? (set warnUnusedFields=false in the "
          "config to disable this warning)",
          key, out.id));
  }

  // moves is required even when the game has no moves.
  if (!q.contains("moves")) throw FieldError{"moves", "Must specify an array of [player,location] pairs"};
  if (!q.contains("rules"))
    throw FieldError{"rules",
                     "Must specify rules string, such as \"chinese\" or \"tromp-taylor\", or a "
                     "JSON object with detailed rules parameters."};
  double default_komi = 7.5;
  if (!q["rules"].is_string() && !q["rules"].is_object())
    throw FieldError{"rules",
                     "Must specify rules string, such as \"chinese\" or \"tromp-taylor\", or a "
                     "JSON object with detailed rules parameters."};
  if (!parse_rules(q["rules"], out.rules, default_komi))
    throw FieldError{"rules", "Could not parse rules: " + (q["rules"].is_string()
                                                               ? q["rules"].get<std::string>()
                                                               : q["rules"].dump())};
  // Reads one board dimension, which must be an integer from MIN_SIZE to MAX_SIZE.
  const auto size = [&](const char* field) {
    const std::string msg = "Must provide an integer from 2 to " + std::to_string(MAX_SIZE);
    if (!q.contains(field) || !q[field].is_number_integer()) throw FieldError{field, msg};
    const long long v = q[field].get<long long>();
    if (v < MIN_SIZE || v > MAX_SIZE) throw FieldError{field, msg};
    return static_cast<int>(v);
  };
  // Suicide legality for every replay comes from the parsed rules.
  out.allow_suicide = out.rules.suicide;
  out.width = size("boardXSize");
  out.height = size("boardYSize");
  // Empty board of the query's size, used only to resolve coordinates.
  const Board empty(out.width, out.height);

  out.komi = default_komi;
  if (q.contains("komi")) {
    const Json& k = q["komi"];
    const char* msg = "Must be a integer or half-integer from -400.0 to 400.0";
    if (!k.is_number()) throw FieldError{"komi", msg};
    const double v = k.get<double>();
    // Komi must be a multiple of 0.5 within ±400, and the negated comparison also rejects NaN.
    // Example: 6.5 doubles to 13 and passes, while 6.25 doubles to 12.5 and fails.
    if (!(std::fabs(v) <= 400.0) || std::floor(v * 2) != v * 2) throw FieldError{"komi", msg};
    out.komi = v;
  }

  // Only arrays are checked here; a non-array is left for the field's own parser to reject.
  const auto at_most = [&](const char* field, std::size_t limit, const char* what) {
    if (q[field].is_array() && q[field].size() > limit)
      throw FieldError{field, "Must specify an array of at most " + std::to_string(limit) + " " + what};
  };
  if (q.contains("initialStones")) {
    // Each stone needs a point of its own.
    at_most("initialStones", static_cast<std::size_t>(out.width * out.height), "[player,location] pairs");
    out.initial_stones = parse_placements(q, "initialStones", empty);
  }
  at_most("moves", MAX_QUERY_MOVES, "[player,location] pairs");
  out.moves = parse_placements(q, "moves", empty);
  if (q.contains("initialPlayer")) {
    out.initial_player = parse_player(q["initialPlayer"]);
    if (!out.initial_player)
      throw FieldError{"initialPlayer", "Could not parse player: " + q["initialPlayer"].dump()};
  }

  out.include_ownership = get_bool(q, "includeOwnership", false);
  out.include_moves_ownership = get_bool(q, "includeMovesOwnership", false);
  out.include_policy = get_bool(q, "includePolicy", false);
  out.include_pv_visits = get_bool(q, "includePVVisits", false);
  if (q.contains("analysisPVLen")) out.pv_length = parse_pv_length(q["analysisPVLen"], "analysisPVLen");

  if (q.contains("maxVisits")) {
    const Json& v = q["maxVisits"];
    // Values up to 2^50 are accepted but capped at 2^30 so that they fit an int.
    if (!v.is_number_integer() || v.get<long long>() < 1 || v.get<long long>() > (1LL << 50))
      throw FieldError{"maxVisits", "Must be an integer from 1 to 2^50"};
    out.max_visits = static_cast<int>(std::min<long long>(v.get<long long>(), 1 << 30));
  }

  const int turn_count = static_cast<int>(out.moves.size());
  if (q.contains("analyzeTurns")) {
    const Json& t = q["analyzeTurns"];
    if (!t.is_array()) throw FieldError{"analyzeTurns", "Must specify an array of integers"};
    // One search per entry: more entries than turns can only repeat searches.
    at_most("analyzeTurns", static_cast<std::size_t>(turn_count) + 1, "integers");
    for (const Json& v : t) {
      if (!v.is_number_integer()) throw FieldError{"analyzeTurns", "Must specify an array of integers"};
      const long long n = v.get<long long>();
      // Turn n is the position after the first n moves, so 0 is the initial position and
      // turn_count is the last one.
      if (n < 0 || n > turn_count)
        throw FieldError{"analyzeTurns", "Invalid turn number: " + std::to_string(n)};
      out.turns.push_back(static_cast<int>(n));
    }
  } else {
    // Without analyzeTurns, only the final position is analysed.
    out.turns.push_back(turn_count);
  }

  if (q.contains("priority") && q.contains("priorities"))
    throw FieldError{"priority", "Cannot specify both priority and priorities"};
  if (q.contains("priorities")) {
    const Json& p = q["priorities"];
    // priorities pairs one-to-one with the turns, so its length must equal theirs.
    if (!p.is_array() || p.size() != out.turns.size())
      throw FieldError{"priorities", "Must be an array of integers of the same length as analyzeTurns"};
    for (const Json& v : p) {
      if (!v.is_number_integer()) throw FieldError{"priorities", "Must be an array of integers"};
      out.priorities.push_back(static_cast<int>(v.get<long long>()));
    }
  } else {
    int priority = 0;
    if (q.contains("priority")) {
      if (!q["priority"].is_number_integer()) throw FieldError{"priority", "Must be an integer"};
      priority = static_cast<int>(q["priority"].get<long long>());
    }
    // A single priority, 0 by default, applies to every turn.
    out.priorities.assign(out.turns.size(), priority);
  }

  if (q.contains("allowMoves") && q.contains("avoidMoves"))
    throw FieldError{"allowMoves", "Cannot specify both allowMoves and avoidMoves"};
  if (q.contains("avoidMoves")) parse_move_restrictions(q, "avoidMoves", empty, out, false);
  if (q.contains("allowMoves")) parse_move_restrictions(q, "allowMoves", empty, out, true);
  if (q.contains("reportDuringSearchEvery")) {
    const Json& v = q["reportDuringSearchEvery"];
    // Only the lower bound of 0.001 seconds is enforced.
    if (!v.is_number() || v.get<double>() < 0.001)
      throw FieldError{"reportDuringSearchEvery", "Must be number of seconds from 0.001 to 1000000"};
    out.report_every_seconds = v.get<double>();
  }
  if (q.contains("overrideSettings")) parse_overrides(q, config, out, messages);

  // Replay once so an illegal stone or move is reported before any search.
  Board b(out.width, out.height, Rules{out.allow_suicide});
  for (const Placement& s : out.initial_stones) {
    // Pass placements are skipped rather than played.
    if (s.point == PASS) continue;
    if (!b.is_legal(s.point, s.colour))
      throw FieldError{"initialStones", "Illegal initial stone: " + format_location(b, s.point)};
    b.play(s.point, s.colour);
  }
  for (std::size_t i = 0; i < out.moves.size(); ++i) {
    const Placement& m = out.moves[i];
    // An immediate ko recapture is accepted, as KataGo does.
    const bool ko_recapture = m.point != PASS && m.point == b.ko_point() &&
                              m.colour == b.ko_colour() && b.at(m.point) == EMPTY;
    // Each move is checked on the board as it stands after all earlier moves; a ko recapture onto
    // an empty point skips is_legal entirely.
    if (!ko_recapture && !b.is_legal(m.point, m.colour))
      throw FieldError{"moves",
                       "Illegal move " + std::to_string(i) + ": " + format_location(b, m.point)};
    // Colours are played as given, so one side may move twice in a row.
    b.play(m.point, m.colour);
  }
  return out;
}

// Example: for 0.123456789012, floor(log10) is -1, so scale is 10^9 and the result is 0.123456789.
// Zero is returned as is, and infinities and NaN become 0.
double round_sig(double v) {
  // About nine significant digits, like KataGo's output.
  if (v == 0.0 || !std::isfinite(v)) return std::isfinite(v) ? v : 0.0;
  const double scale = std::pow(10.0, 8 - static_cast<int>(std::floor(std::log10(std::fabs(v)))));
  return std::round(v * scale) / scale;
}

}  // namespace

// Accepts pass, (x,y) with zero-based x and y counted from the top, or GTP letters followed by a
// row counted from the bottom, all case-insensitively; anything off the board gives nullopt.
std::optional<Point> parse_location(const Board& b, const std::string& text) {
  const std::string s = upper(text);
  if (s == "PASS") return PASS;
  // The shortest bracketed form, "(0,0)", has five characters.
  if (s.size() >= 5 && s.front() == '(' && s.back() == ')') {
    const auto comma = s.find(',');
    if (comma == std::string::npos) return std::nullopt;
    try {
      std::size_t used = 0;
      const std::string xs = s.substr(1, comma - 1);
      const std::string ys = s.substr(comma + 1, s.size() - comma - 2);
      // The used count rejects trailing characters; stoi's exceptions on non-numbers or overflow
      // become nullopt.
      const int x = std::stoi(xs, &used);
      if (used != xs.size()) return std::nullopt;
      const int y = std::stoi(ys, &used);
      if (used != ys.size()) return std::nullopt;
      if (x < 0 || y < 0 || x >= b.width() || y >= b.height()) return std::nullopt;
      return b.point(x, y);
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }
  std::size_t i = 0;
  int x = -1;
  const std::string cols = GTP_COLUMNS;
  while (i < s.size() && std::isalpha(static_cast<unsigned char>(s[i]))) {
    const auto c = cols.find(s[i]);
    if (c == std::string::npos) return std::nullopt;
    // The letters form a bijective base-25 number: A is 0, Z is 24, and AA is (0 + 1) * 25 + 0 =
    // 25.
    x = (x + 1) * 25 + static_cast<int>(c);
    // Columns only grow with more letters: stop before the number can overflow.
    if (x >= b.width()) return std::nullopt;
    ++i;
  }
  // Needs at least one letter, then one to three characters that must all be digits.
  if (i == 0 || i == s.size() || s.size() - i > 3) return std::nullopt;
  int row = 0;
  for (; i < s.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return std::nullopt;
    row = row * 10 + (s[i] - '0');
  }
  if (x < 0 || x >= b.width() || row < 1 || row > b.height()) return std::nullopt;
  // Row 1 is the bottom line. Example: on 19x19, D4 gives x = 3 and y = 19 - 4 = 15.
  return b.point(x, b.height() - row);
}

// Writes the single-letter form, with rows counted from the bottom as in parse_location; pass is
// written in lower case.
std::string format_location(const Board& b, Point p) {
  if (p == PASS) return "pass";
  return std::string(1, GTP_COLUMNS[b.x_of(p)]) + std::to_string(b.height() - b.y_of(p));
}

// Returns messages only, an action, or a query. A FieldError gives one error line with its field
// and the id, and leaves no query.
Request parse_request(const std::string& line, const EngineConfig& config) {
  Request r;
  Json q;
  try {
    q = Json::parse(line);
  } catch (const Json::parse_error& e) {
    r.messages.push_back(
        Json{{"error", std::string(e.what()) + " - could not parse input line as json request: " + line}});
    return r;
  }
  if (!q.is_object()) {
    r.messages.push_back(
        Json{{"error", "Request line was valid json but was not an object, ignoring: " + line}});
    return r;
  }
  if (!q.contains("id") || !q["id"].is_string()) {
    r.messages.push_back(Json{{"error", "Request must have a string \"id\" field"}});
    return r;
  }
  const std::string id = q["id"].get<std::string>();
  // A non-string action is not taken as an action, and the line is parsed as a query instead.
  if (q.contains("action") && q["action"].is_string()) {
    const std::string action = q["action"].get<std::string>();
    if (action == "terminate" || action == "terminate_all") {
      // terminate needs a string terminateId; terminate_all does not.
      if (action == "terminate" && (!q.contains("terminateId") || !q["terminateId"].is_string())) {
        r.messages.push_back(error_line(
            "Requests for a terminate action must have a string \"terminateId\" field",
            "terminateId", id));
        return r;
      }
      if (q.contains("turnNumbers")) {
        const Json& t = q["turnNumbers"];
        bool ok = t.is_array();
        if (ok)
          for (const Json& v : t) ok = ok && v.is_number_integer();
        if (!ok) {
          r.messages.push_back(error_line(
              "If provided, must be an array of integers indicating turns to terminate",
              "turnNumbers", id));
          return r;
        }
      }
    } else if (action != "query_version" && action != "clear_cache" && action != "query_models") {
      r.messages.push_back(Json{{"error",
                                 "'action' field must be 'query_version' or 'query_models' or "
                                 "'clear_cache' or 'terminate' or 'terminate_all'"}});
      return r;
    }
    // An action is kept as the whole request object, which action_reply echoes with its additions.
    r.action = q;
    return r;
  }
  try {
    r.query = parse_query(q, config, r.messages);
  } catch (const FieldError& e) {
    r.messages.push_back(error_line(e.message, e.field, id));
    r.query.reset();
  }
  return r;
}

namespace {

// Who moves first: as asked, else the first move's colour, else White after
// a handicap of two or more black stones.
Colour first_player(const Query& q, const Board& initial) {
  if (q.initial_player) return *q.initial_player;
  if (!q.moves.empty()) return q.moves[0].colour;
  int black = 0, white = 0;
  for (int y = 0; y < initial.height(); ++y)
    for (int x = 0; x < initial.width(); ++x) {
      black += initial.at(initial.point(x, y)) == BLACK;
      white += initial.at(initial.point(x, y)) == WHITE;
    }
  // Example: two black stones and no white ones give White; a single black stone, or any white
  // stone, gives Black.
  return black >= 2 && white == 0 ? WHITE : BLACK;
}

// A stone on an occupied point is dropped, so a repeated point keeps its first colour. The ko left
// by the placements is cleared so that it never bars the first move.
Board initial_board(const Query& q) {
  Board b(q.width, q.height, Rules{q.allow_suicide});
  for (const Placement& s : q.initial_stones)
    if (s.point != PASS && b.at(s.point) == EMPTY) b.play(s.point, s.colour);
  b.clear_ko();
  return b;
}

}  // namespace

// Moves are played without checks, relying on parse_query's replay; turn must not exceed the
// number of moves.
Board position_at(const Query& q, int turn, Point* last_move) {
  Board b = initial_board(q);
  const Colour first = first_player(q, b);
  for (int i = 0; i < turn; ++i) b.play(q.moves[i].point, q.moves[i].colour);
  // After any move, the side to move is that move's opponent, whatever first_player gives.
  b.set_to_move(turn > 0 ? opponent(q.moves[turn - 1].colour) : first);
  if (last_move) *last_move = turn > 0 ? q.moves[turn - 1].point : PASS;
  return b;
}

// Builds a NetPosition from the initial board, the first player, the rules and komi, then replays
// the first turn moves onto it one by one.
NetPosition net_position_at(const Query& q, int turn) {
  const Board initial = initial_board(q);
  NetPosition pos(initial, first_player(q, initial), q.rules, q.komi);
  for (int i = 0; i < turn; ++i) pos.replay(q.moves[i].colour, q.moves[i].point);
  return pos;
}

namespace {

// Mixes a 64-bit value with xor-shifts and multiplications; used for the header and for each stone
// of a position hash.
std::uint64_t mix64(std::uint64_t z) {
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

// Writes 32 zero-padded uppercase hex digits, hi first and then lo.
std::string hex128(std::uint64_t hi, std::uint64_t lo) {
  char text[33];
  std::snprintf(text, sizeof text, "%016llX%016llX", static_cast<unsigned long long>(hi),
                static_cast<unsigned long long>(lo));
  return text;
}

// The stones seen through one of the board's symmetries (the eight of a
// square, the four of a rectangle), hashed with the side to move and komi.
std::uint64_t position_hash(const Board& b, double komi, int symmetry) {
  const int w = b.width(), h = b.height();
  std::uint64_t hash = mix64(static_cast<std::uint64_t>(b.to_move()) * 0x9e3779b97f4a7c15ULL ^
                             static_cast<std::uint64_t>(std::llround(komi * 2.0) + 4096));
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const Colour c = b.at(b.point(x, y));
      if (c != BLACK && c != WHITE) continue;
      // Bit 1 flips x, bit 2 flips y and bit 4 swaps the axes; on a rectangle only symmetries 0 to
      // 3 are used, since a swap would change its shape.
      int tx = symmetry & 1 ? w - 1 - x : x;
      int ty = symmetry & 2 ? h - 1 - y : y;
      if (symmetry & 4) std::swap(tx, ty);
      // Stone keys stay distinct while coordinates are below 64, and XOR makes the hash
      // independent of scan order.
      hash ^= mix64((static_cast<std::uint64_t>(ty) * 64 + static_cast<std::uint64_t>(tx)) * 4 + c);
    }
  }
  return hash;
}

}  // namespace

Json answer_json(const Query& q, int turn, const SearchResult& r, bool during_search) {
  const Board b = position_at(q, turn);
  // KataGo's hashes are 128 bits; two independent 64-bit halves give the same shape.
  const std::uint64_t this_hash = position_hash(b, q.komi, 0);
  std::uint64_t sym_hash = this_hash;
  // symHash is the smallest hash over the board's symmetries, so mirror-image positions share it.
  for (int s = 1; s < (b.width() == b.height() ? 8 : 4); ++s)
    sym_hash = std::min(sym_hash, position_hash(b, q.komi, s));
  // Values come from the side to move; flip them when another side is asked for.
  const bool flip = (q.perspective == Perspective::BLACK && r.to_move == WHITE) ||
                    (q.perspective == Perspective::WHITE && r.to_move == BLACK);
  const auto wr = [&](double w) { return round_sig(flip ? 1.0 - w : w); };
  const auto sc = [&](double s) { return round_sig(flip ? -s : s); };
  // Without a value network the lower bound is a normal approximation.
  const auto lcb = [&](double w, int visits) {
    const double v = flip ? 1.0 - w : w;
    // Example: a winrate of 0.6 after 3 visits gives 0.6 - 0.5 / sqrt(4) = 0.35; fewer than 1
    // visit counts as 1.
    return round_sig(v - 1.0 / std::sqrt(static_cast<double>(std::max(visits, 1)) + 1.0) * 0.5);
  };
  const auto utility = [&](double w, double s) {
    // Example: a winrate of 0.6 and a lead of 5 give 0.2 + 0.02 * tanh(0.5), about 0.209.
    const double u = (2.0 * w - 1.0) + 0.02 * std::tanh(s / 10.0);
    return round_sig(flip ? -u : u);
  };
  // Ownership is positive for Black from the search; KataGo reports it for the
  // side the values are given for.
  const bool white_view = q.perspective == Perspective::WHITE ||
                          (q.perspective == Perspective::SIDE_TO_MOVE && r.to_move == WHITE);
  Json ownership = Json::array();
  for (double o : r.ownership) ownership.push_back(round_sig(white_view ? -o : o));

  Json infos = Json::array();
  int order = 0;
  for (const MoveInfo& m : r.moves) {
    // KataGo's pv holds the move and then analysisPVLen more.
    const std::size_t pv_len = std::min(m.pv.size(), static_cast<std::size_t>(q.pv_length) + 1);
    Json pv = Json::array();
    for (std::size_t i = 0; i < pv_len; ++i) pv.push_back(format_location(b, m.pv[i]));
    // Visits also serve as the weight and the play-selection value.
    const double weight = m.visits;
    // The network search measures its own bounds; they keep their width when
    // the values are turned to another side.
    const double move_lcb = r.from_network ? round_sig(wr(m.winrate) - (m.winrate - m.lcb)) : lcb(m.winrate, m.visits);
    // Network utilities are only sign-flipped; otherwise the fallback formula is used.
    const double move_utility = r.from_network ? sc(m.utility) : utility(m.winrate, m.score_lead);
    const double utility_lcb =
        r.from_network ? round_sig(move_utility - (m.utility - m.utility_lcb))
                       : round_sig(move_utility - 1.0 / std::sqrt(static_cast<double>(m.visits) + 1.0));
    Json info{{"edgeVisits", m.visits},
              {"edgeWeight", weight},
              {"lcb", move_lcb},
              {"move", format_location(b, m.move)},
              {"order", order++},
              {"playSelectionValue", weight},
              {"prior", round_sig(m.prior)},
              {"pv", pv},
              {"scoreLead", sc(m.score_lead)},
              {"scoreMean", sc(m.score_lead)},
              {"scoreSelfplay", sc(r.from_network ? m.score_selfplay : m.score_lead)},
              {"scoreStdev", round_sig(r.from_network ? m.score_stdev : r.score_stdev)},
              {"utility", move_utility},
              {"utilityLcb", utility_lcb},
              {"visits", m.visits},
              {"weight", weight},
              {"winrate", wr(m.winrate)}};
    if (q.include_pv_visits) {
      // pvVisits is cut to the same length as the pv.
      const std::vector<int> visits(m.pv_visits.begin(),
                                    m.pv_visits.begin() + static_cast<std::ptrdiff_t>(std::min(pv_len, m.pv_visits.size())));
      info["pvVisits"] = visits;
      info["pvEdgeVisits"] = visits;
    }
    if (q.include_moves_ownership) {
      if (m.ownership.empty()) {
        // A move without its own ownership repeats the root's.
        info["ownership"] = ownership;
      } else {
        Json own = Json::array();
        for (double o : m.ownership) own.push_back(round_sig(white_view ? -o : o));
        info["ownership"] = std::move(own);
      }
    }
    infos.push_back(std::move(info));
  }
  Json root{{"currentPlayer", r.to_move == WHITE ? "W" : "B"},
            {"lcb", r.from_network ? round_sig(wr(r.winrate) - (r.winrate - r.lcb)) : lcb(r.winrate, r.root_visits)},
            {"scoreLead", sc(r.score_lead)},
            {"scoreSelfplay", sc(r.from_network ? r.score_selfplay : r.score_lead)},
            {"scoreStdev", round_sig(r.score_stdev)},
            {"symHash", hex128(mix64(sym_hash), sym_hash)},
            {"thisHash", hex128(mix64(this_hash), this_hash)},
            {"utility", r.from_network ? sc(r.utility) : utility(r.winrate, r.score_lead)},
            {"visits", r.root_visits},
            {"weight", static_cast<double>(r.root_visits)},
            {"winrate", wr(r.winrate)}};
  if (r.from_network) {
    // The root's own evaluation, as KataGo reports it: White's figures turned
    // to the side asked for.
    const bool white_side = q.perspective == Perspective::WHITE ||
                            (q.perspective == Perspective::SIDE_TO_MOVE && r.to_move == WHITE);
    const double f = white_side ? 1.0 : -1.0;
    root["rawLead"] = round_sig(f * r.raw_white_lead);
    root["rawNoResultProb"] = round_sig(r.raw_no_result);
    root["rawScoreSelfplay"] = round_sig(f * r.raw_white_score);
    root["rawScoreSelfplayStdev"] = round_sig(r.raw_score_stdev);
    root["rawStScoreError"] = -1.0;
    root["rawStWrError"] = -0.5;
    root["rawVarTimeLeft"] = -1.0;
    // Turns White's win-minus-loss into a win probability for the reported side.
    root["rawWinrate"] = round_sig(0.5 + 0.5 * f * r.raw_white_winloss);
  }
  // turnNumber is the analysed turn, not the number of moves in the query.
  Json out{{"id", q.id},
           {"isDuringSearch", during_search},
           {"moveInfos", std::move(infos)},
           {"rootInfo", std::move(root)},
           {"turnNumber", turn}};
  // Ownership appears at the top level only when includeOwnership is set.
  if (q.include_ownership) out["ownership"] = std::move(ownership);
  if (q.include_policy) {
    Json policy = Json::array();
    // Illegal moves keep exactly -1, and every other entry is rounded.
    for (double p : r.policy) policy.push_back(p < 0 ? -1.0 : round_sig(p));
    out["policy"] = std::move(policy);
  }
  return out;
}

Json no_results_json(const Query& q, int turn) {
  return Json{{"id", q.id}, {"isDuringSearch", false}, {"noResults", true}, {"turnNumber", turn}};
}

// Reads bytes straight from the stream buffer up to a newline, which is dropped. Bytes past
// max_bytes are discarded but still consumed, so the next call starts at the next line. END comes
// only when no byte was read, so a last line without a newline still counts.
LineRead read_line(std::istream& in, std::string& line, std::size_t max_bytes) {
  line.clear();
  std::streambuf* buf = in.rdbuf();
  bool any = false;
  bool too_long = false;
  for (;;) {
    const auto ch = buf->sbumpc();
    if (ch == std::char_traits<char>::eof()) {
      in.setstate(std::ios::eofbit);
      break;
    }
    any = true;
    if (ch == '\n') break;
    if (line.size() < max_bytes) {
      line.push_back(static_cast<char>(ch));
    } else {
      too_long = true;
    }
  }
  if (!any) return LineRead::END;
  return too_long ? LineRead::TOO_LONG : LineRead::LINE;
}

Json line_too_long_json(const std::string& start) {
  // Quotes at most the first 80 characters of the line.
  return Json{{"error", "Request line is longer than " + std::to_string(MAX_LINE_BYTES) +
                            " bytes, ignoring it: " + start.substr(0, 80) + "..."}};
}

// Runs one turn's search and returns its final answer; partial answers go to on_partial, and a
// tree that filled up is reported to on_warning.
Json analyse_turn(const Query& q, int turn, std::uint64_t seed, const std::atomic<bool>* stop,
                  const std::function<void(const Json&)>& on_partial, const NetOptions& net,
                  const std::function<void(const Json&)>& on_warning) {
  Point last = PASS;
  const Board b = position_at(q, turn, &last);
  const Colour to_move = b.to_move();
  SearchParams params;
  params.max_visits = q.max_visits;
  params.max_time_seconds = q.max_time_seconds;
  params.seed = seed;
  params.komi = q.komi;
  params.allow_suicide = q.allow_suicide;
  params.avoid = q.avoid;
  params.last_move = last;
  params.stop = stop;
  params.max_tree_nodes = q.max_tree_nodes;
  for (const Colour c : {BLACK, WHITE}) {
    if (!q.allow[c]) continue;
    // Only the listed moves: everything else on the board (and pass) is avoided.
    const auto& allowed = q.allow[c]->points;
    const auto is_allowed = [&](Point p) { return std::find(allowed.begin(), allowed.end(), p) != allowed.end(); };
    auto& avoid = params.avoid[c];
    for (int y = 0; y < b.height(); ++y)
      for (int x = 0; x < b.width(); ++x)
        if (!is_allowed(b.point(x, y))) avoid.push_back(AvoidMove{b.point(x, y), q.allow[c]->until_depth});
    if (!is_allowed(PASS)) avoid.push_back(AvoidMove{PASS, q.allow[c]->until_depth});
  }
  using Clock = std::chrono::steady_clock;
  // The first partial answer comes no sooner than one interval after the start, and later ones at
  // least an interval apart.
  auto next_report = Clock::now();
  if (q.report_every_seconds > 0 && on_partial) {
    next_report += std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(q.report_every_seconds));
    params.report_every = 8;
    // The callback captures next_report, q and on_partial by reference, so it is valid only during
    // this call.
    params.on_progress = [&](const SearchResult& partial) {
      if (Clock::now() < next_report) return;
      next_report = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                       std::chrono::duration<double>(q.report_every_seconds));
      on_partial(answer_json(q, turn, partial, true));
    };
  }
  const auto finish = [&](const SearchResult& r) {
    // The warning is sent before the final answer is built.
    if (r.tree_full && on_warning)
      on_warning(warning_line("Search stopped at " + std::to_string(r.root_visits) +
                                  " visits: its tree reached the limit of " +
                                  std::to_string(q.max_tree_nodes) + " entries",
                              "maxVisits", q.id));
    return answer_json(q, turn, r, false);
  };
  if (net.evaluator) {
    // The network search gets the same limits and avoid lists, the query's history setting, and
    // its thread count from net rather than from the query.
    NetSearchParams np;
    np.max_visits = params.max_visits;
    np.max_time_seconds = params.max_time_seconds;
    np.threads = net.threads;
    np.ignore_pre_root_history = q.ignore_pre_root_history;
    np.avoid = params.avoid;
    np.stop = stop;
    np.report_every = params.report_every;
    np.on_progress = params.on_progress;
    np.max_tree_nodes = params.max_tree_nodes;
    // It is given the position with its moves replayed, while the plain search gets only the board
    // and the side to move.
    return finish(net_search(*net.evaluator, net_position_at(q, turn), np));
  }
  return finish(search(b, to_move, params));
}

// Echoes the action request with version or model fields added; other actions come back unchanged.
Json action_reply(const Json& action, const EngineConfig& config) {
  Json out = action;
  const std::string name = action.value("action", "");
  if (name == "query_version") {
    // The protocol level this engine speaks, so clients enable the same features
    // as for that KataGo; the hash says which engine answered.
    out["version"] = "1.17.2";
    out["git_hash"] = "dovella-engine";
  } else if (name == "query_models") {
    out["models"] = Json::array({Json{{"internalName", "dovella-engine"},
                                      {"maxBatchSize", 1},
                                      {"name", config.model_name},
                                      {"usesHumanSLProfile", false},
                                      {"version", 0}}});
  }
  return out;
}

}  // namespace dovella::engine
