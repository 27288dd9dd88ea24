/*
 * Validates one analysis query in JSON, turning it into a Query or throwing QueryError with the
 * field name and a message, and collects warnings for unknown fields. It then answers each
 * requested turn with numbers that come only from a hash of the stones and moves up to that turn,
 * so equal positions always give equal answers. parse_query must run first: analyse reads the
 * sizes, moves, turns, move limits and flags it stores. Both rebuild the position on a small Board
 * that handles captures and suicide, and they share only the constant tables below.
 */
#include "scripted_query.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string_view>

namespace scripted {
namespace {

// Pass has index -1, outside 0..xs*ys-1, so every cells access below tests for it first.
constexpr int PASS = -1;
constexpr std::string_view COLUMNS = "ABCDEFGHJKLMNOPQRSTUVWXYZ";

// ---------------------------------------------------------------------------------------
// Coordinates and a small board with captures, so that real games replay without
// false "Illegal move" errors on retaken points.

std::string point_name(int p, int xs, int ys) {
  if (p == PASS) return "pass";
  // Example on 19x19: index 288 gives x 3 and y 15, which prints as "D4". Rows print counted from
  // the bottom.
  const int x = p % xs, y = p / xs;
  std::string column;
  // A second letter is used only from x 25 on: x 25 gives "AA", which is the form parse_point
  // reads back.
  if (x >= 25) column += COLUMNS[x / 25 - 1];
  column += COLUMNS[x % 25];
  return column + std::to_string(ys - y);
}

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Points are indexed row by row from the top-left, the order of ownership and policy.
std::optional<int> parse_point(const std::string& text, int xs, int ys) {
  // Upper-casing first lets "pass", "Pass" and "d4" all parse.
  const std::string s = upper(text);
  if (s == "PASS") return PASS;
  int x = -1, y = -1;
  // The "(x,y)" form takes y counted from the top row as is, unlike the letter-and-number form,
  // whose row counts from the bottom.
  if (s.size() >= 5 && s.size() <= 12 && s.front() == '(' && s.back() == ')') {  // short enough for %d
    if (std::sscanf(s.c_str(), "(%d,%d)", &x, &y) != 2) return std::nullopt;
  } else {
    size_t letters = 0;
    while (letters < s.size() && std::isalpha(static_cast<unsigned char>(s[letters]))) ++letters;
    // Only one or two letters followed by one to three digits get through, so stoi below always
    // sees a short run of digits.
    if (letters == 0 || letters > 2 || letters == s.size() || s.size() - letters > 3) return std::nullopt;
    for (size_t k = letters; k < s.size(); ++k)
      if (!std::isdigit(static_cast<unsigned char>(s[k]))) return std::nullopt;
    // Beyond Z the columns go on as AA, AB, ...
    int column = 0;
    for (size_t k = 0; k < letters; ++k) {
      const auto letter = COLUMNS.find(s[k]);
      if (letter == std::string_view::npos) return std::nullopt;
      // Every letter except the last adds one, so "A" gives 0, "AA" gives 25 and "AB" gives 26.
      column = column * 25 + static_cast<int>(letter) + (k + 1 < letters ? 1 : 0);
    }
    // "D4" on a 19-row board gives y 15. "D0" gives y equal to ys, and "D99" a negative y, and the
    // range check below rejects both.
    y = ys - std::stoi(s.substr(letters));
    x = column;
  }
  if (x < 0 || x >= xs || y < 0 || y >= ys) return std::nullopt;
  return y * xs + x;
}

// Accepts "B", "BLACK", "W" or "WHITE" in any case. Anything else, including non-strings, gives
// nullopt.
std::optional<int> parse_player(const json& value) {
  if (!value.is_string()) return std::nullopt;
  const std::string s = upper(value.get<std::string>());
  if (s == "B" || s == "BLACK") return BLACK;
  if (s == "W" || s == "WHITE") return WHITE;
  return std::nullopt;
}

// Cells hold 0 for an empty point or a colour code, indexed row by row. The code treats 3 - colour
// as the opponent.
struct Board {
  int xs, ys;
  std::vector<int8_t> cells;

  Board(int x, int y) : xs(x), ys(y), cells(static_cast<size_t>(x * y), 0) {}

  template <class F>
  void for_neighbours(int p, F f) const {
    // Only neighbours on the board are visited, so an edge point has three and a corner point two.
    const int x = p % xs, y = p / xs;
    if (x > 0) f(p - 1);
    if (x + 1 < xs) f(p + 1);
    if (y > 0) f(p - xs);
    if (y + 1 < ys) f(p + xs);
  }

  // The chain through p and whether it has a liberty.
  std::pair<std::vector<int>, bool> chain(int p) const {
    // p must hold a stone. The list grows while it is walked: each same-coloured neighbour not yet
    // seen joins it. Any empty point next to any stone of the chain counts as a liberty.
    std::vector<int> stones{p};
    std::vector<bool> seen(cells.size(), false);
    seen[static_cast<size_t>(p)] = true;
    bool liberty = false;
    for (size_t i = 0; i < stones.size(); ++i)
      for_neighbours(stones[i], [&](int n) {
        if (cells[n] == 0)
          liberty = true;
        else if (cells[n] == cells[p] && !seen[n]) {
          seen[n] = true;
          stones.push_back(n);
        }
      });
    return {stones, liberty};
  }

  // Plays a stone; false (and the board unchanged) on an occupied point or a suicide.
  bool play(int p, int colour) {
    if (p == PASS) return true;
    // The PASS test above must come first, because cells[-1] would be out of range.
    if (cells[p] != 0) return false;
    cells[p] = static_cast<int8_t>(colour);
    // Opposing chains are removed before the suicide check, so a move that fills their last
    // liberty captures instead of being refused.
    for_neighbours(p, [&](int n) {
      if (cells[n] == 3 - colour) {
        auto [stones, liberty] = chain(n);
        if (!liberty)
          for (int s : stones) cells[s] = 0;
      }
    });
    // Clearing only p is enough. Any capture leaves an empty point next to p, so this branch is
    // reached only when nothing was removed.
    if (!chain(p).second) {
      cells[p] = 0;
      return false;
    }
    return true;
  }

  // An empty neighbour already proves the move legal. Otherwise the move is tried on a copy, so
  // this board stays as it was.
  bool legal(int p, int colour) const {
    if (p == PASS) return true;
    if (cells[p] != 0) return false;
    bool open = false;
    for_neighbours(p, [&](int n) { open = open || cells[n] == 0; });
    if (open) return true;
    Board copy = *this;
    return copy.play(p, colour);
  }
};

// ---------------------------------------------------------------------------------------
// Queries

const std::set<std::string> KNOWN_FIELDS = {"id",
                                            "action",
                                            "moves",
                                            "initialStones",
                                            "initialPlayer",
                                            "rules",
                                            "komi",
                                            "whiteHandicapBonus",
                                            "boardXSize",
                                            "boardYSize",
                                            "analyzeTurns",
                                            "maxVisits",
                                            "rootFpuReductionMax",
                                            "rootPolicyTemperature",
                                            "includeOwnership",
                                            "includeOwnershipStdev",
                                            "includeMovesOwnership",
                                            "includeMovesOwnershipStdev",
                                            "includePolicy",
                                            "includePVVisits",
                                            "includeNoResultValue",
                                            "avoidMoves",
                                            "allowMoves",
                                            "overrideSettings",
                                            "reportDuringSearchEvery",
                                            "priority",
                                            "priorities",
                                            "analysisPVLen"};

// Keys of overrideSettings outside this set do not fail the query. They are gathered into a single
// "Unknown config params" warning.
const std::set<std::string> KNOWN_OVERRIDES = {"reportAnalysisWinratesAs",
                                               "wideRootNoise",
                                               "maxTime",
                                               "maxVisits",
                                               "maxPlayouts",
                                               "playoutDoublingAdvantage",
                                               "playoutDoublingAdvantagePla",
                                               "antiMirror",
                                               "humanSLProfile",
                                               "ignorePreRootHistory",
                                               "rootPolicyTemperature",
                                               "cpuctExploration",
                                               "rootFpuReductionMax",
                                               "fpuReductionMax",
                                               "rootNumSymmetriesToSample",
                                               "analysisPVLen",
                                               "numSearchThreads",
                                               "staticScoreUtilityFactor",
                                               "dynamicScoreUtilityFactor",
                                               "winLossUtilityFactor"};

// Names are compared after rules_ok lowercases the string and drops spaces, hyphens and
// underscores, so "Tromp-Taylor" matches "tromptaylor".
const std::set<std::string> RULE_NAMES = {"tromptaylor", "chinese",    "chineseogs",   "chinesekgs",
                                          "japanese",    "korean",     "stonescoring", "aga",
                                          "bga",         "newzealand", "agabutton"};

const char* UNUSED_FIELD_WARNING =
    "Unexpected or unused field, do you have a typo? (set warnUnusedFields=false in the "
    "config to disable this warning)";

// A string must be a known rule name. An object passes unless one of the keys listed below is
// present with a non-string or unlisted value. Other keys are not checked, so an empty object
// passes.
bool rules_ok(const json& rules) {
  if (rules.is_string()) {
    std::string name;
    for (char c : rules.get<std::string>())
      if (c != ' ' && c != '-' && c != '_')
        name += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return RULE_NAMES.count(name) > 0;
  }
  // These values are compared case-sensitively: "area" fails where "AREA" passes.
  static const std::map<std::string, std::set<std::string>> values = {
      {"ko", {"SIMPLE", "POSITIONAL", "SITUATIONAL", "SPIGHT"}},
      {"scoring", {"AREA", "TERRITORY"}},
      {"score", {"AREA", "TERRITORY"}},
      {"tax", {"NONE", "SEKI", "ALL"}},
      {"whiteHandicapBonus", {"0", "N", "N-1"}}};
  for (const auto& [key, allowed] : values)
    if (rules.contains(key) && (!rules[key].is_string() || !allowed.count(rules[key].get<std::string>())))
      return false;
  return true;
}

// Reads a list of [player, location] pairs.
std::vector<std::pair<int, int>> parse_stones(const json& list, const Query& q, const std::string& field) {
  // Each entry must be a two-element array of strings. The player is parsed before the point, so a
  // bad entry reports its first faulty element.
  const char* shape = "Must be an array of pairs of the form: [\"b\" or \"w\", GTP board vertex]";
  if (!list.is_array()) throw QueryError{field, shape};
  std::vector<std::pair<int, int>> stones;
  for (const json& entry : list) {
    if (!entry.is_array() || entry.size() != 2 || !entry[0].is_string() || !entry[1].is_string())
      throw QueryError{field, shape};
    const auto colour = parse_player(entry[0]);
    if (!colour) throw QueryError{field, "Could not parse player: " + entry[0].get<std::string>()};
    // Points are checked against q.xs and q.ys, so the board size must be set before this is
    // called.
    const auto point = parse_point(entry[1].get<std::string>(), q.xs, q.ys);
    if (!point) throw QueryError{field, "Could not parse board location: " + entry[1].get<std::string>()};
    stones.emplace_back(*colour, *point);
  }
  return stones;
}

// An absent field means false. A present field that is not a JSON boolean throws, so 1 or "true"
// are rejected.
bool flag(const json& j, const char* field) {
  if (!j.contains(field)) return false;
  if (!j[field].is_boolean()) throw QueryError{field, "Must be a boolean"};
  return j[field].get<bool>();
}

void parse_move_limits(const json& j, const char* field, Query& q) {
  if (!j.contains(field)) return;
  // The same parser serves both fields. Only the field name decides whether points go into q.avoid
  // or q.allow.
  const bool allow = std::string_view(field) == "allowMoves";
  const char* shape = "Must be a list of dicts with subfields 'player', 'moves', 'untilDepth'";
  if (!j[field].is_array()) throw QueryError{field, shape};
  for (const json& entry : j[field]) {
    // untilDepth must be an integer of at least 1, so 0 or 2.5 are rejected together with a
    // missing player or moves key.
    if (!entry.is_object() || !entry.contains("player") || !entry.contains("moves") ||
        !entry.contains("untilDepth") || !entry["moves"].is_array() ||
        !entry["untilDepth"].is_number_integer() || entry["untilDepth"].get<int64_t>() < 1)
      throw QueryError{field, shape};
    const auto player = parse_player(entry["player"]);
    if (!player) throw QueryError{field, shape};
    std::set<int> points;
    for (const json& m : entry["moves"]) {
      // A non-string move skips parsing and takes the same error path as an unparsable vertex.
      // m.dump() shows it as written.
      const auto p = m.is_string() ? parse_point(m.get<std::string>(), q.xs, q.ys) : std::nullopt;
      if (!p) throw QueryError{field, "Could not parse board location: " + m.dump()};
      points.insert(*p);
    }
    if (!allow) {
      // Avoid entries for the same player merge into one set, so listing a player twice adds
      // points.
      q.avoid[*player].insert(points.begin(), points.end());
    } else {
      // An allow list for a player can be set only once. A second entry for the same player
      // throws, not merges.
      if (q.allow[*player])
        throw QueryError{field, "Cannot specify allowMoves more than once for the same player"};
      q.allow[*player] = points;
    }
  }
}

// ---------------------------------------------------------------------------------------
// Deterministic "search": every number comes from a hash of the position, so equal
// positions give equal answers and different positions different ones.

uint64_t mix(uint64_t z) {
  // Scrambles all 64 bits with an added constant, xor-shifts and multiplications, so inputs that
  // differ slightly give unrelated outputs. Every seed and hash below goes through it.
  z += 0x9E3779B97F4A7C15ULL;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

struct Random {
  uint64_t state;
  double next() {
    state = mix(state);
    // Keeps the top 53 bits, the precision of a double, and divides by 2^53, so results lie in [0,
    // 1).
    return static_cast<double>(state >> 11) / static_cast<double>(uint64_t{1} << 53);
  }
};

// Numbers as KataGo prints them: about 9 significant digits, ownership to 6 decimals.
double printed(double v, const char* format = "%.9g") {
  // Values round-trip through text. For example, 0.123456789123 prints as "0.123456789" and reads
  // back as 0.123456789, so stored values equal what a printer would show.
  char text[64];
  std::snprintf(text, sizeof text, format, v);
  return std::strtod(text, nullptr);
}

int to_move(const Query& q, int turn) {
  // After move turn-1 it is the opponent's turn, so the side to move is 3 minus that move's
  // colour.
  if (turn > 0) return 3 - q.moves[static_cast<size_t>(turn - 1)].first;
  if (q.initial_player) return q.initial_player;
  // At turn 0, an explicit initialPlayer wins. Otherwise the first move's colour is used, or BLACK
  // when there are no moves.
  return q.moves.empty() ? BLACK : q.moves.front().first;
}

}  // namespace

Query parse_query(const json& j, const Options& opt) {
  Query q;
  q.id = j["id"].get<std::string>();
  // Both sizes are checked before anything that parses a vertex, because parse_point needs them.
  for (const char* field : {"boardXSize", "boardYSize"}) {
    if (!j.contains(field) || !j[field].is_number_integer() || j[field].get<int64_t>() < 2 ||
        j[field].get<int64_t>() > 19)
      throw QueryError{field, "Must provide an integer from 2 to 19"};
  }
  q.xs = j["boardXSize"].get<int>();
  q.ys = j["boardYSize"].get<int>();
  if (j.contains("initialStones")) q.initial = parse_stones(j["initialStones"], q, "initialStones");
  if (!j.contains("moves")) throw QueryError{"moves", "Must specify an array of [player,location] pairs"};
  q.moves = parse_stones(j["moves"], q, "moves");
  // initialPlayer is read but only checked when present. A value that is not a player string
  // throws with its JSON text.
  if (j.contains("initialPlayer")) {
    const auto p = parse_player(j["initialPlayer"]);
    if (!p) throw QueryError{"initialPlayer", "Could not parse player: " + j["initialPlayer"].dump()};
    q.initial_player = *p;
  }
  if (!j.contains("rules") || !(j["rules"].is_string() || j["rules"].is_object()))
    throw QueryError{"rules",
                     "Must specify rules string, such as \"chinese\" or \"tromp-taylor\", or a JSON object "
                     "with detailed rules parameters."};
  // Shape is checked first, then contents, so a number fails with the shape message and "foo" with
  // "Could not parse rules: foo".
  if (!rules_ok(j["rules"]))
    throw QueryError{"rules",
                     "Could not parse rules: " +
                         (j["rules"].is_string() ? j["rules"].get<std::string>() : j["rules"].dump())};
  if (j.contains("komi")) {
    const json& k = j["komi"];
    // Doubling must give a whole number: 7.5 gives 15 and passes, 7.25 gives 14.5 and fails. Komi
    // is only checked, not stored.
    if (!k.is_number() || !std::isfinite(k.get<double>()) || std::fabs(k.get<double>()) > 400 ||
        std::floor(k.get<double>() * 2) != k.get<double>() * 2)
      throw QueryError{"komi", "Must be a integer or half-integer from -400.0 to 400.0"};
  }
  if (j.contains("overrideSettings")) {
    const json& o = j["overrideSettings"];
    if (!o.is_object()) throw QueryError{"overrideSettings", "Must be an object"};
    std::string unknown;
    for (const auto& [key, value] : o.items()) {
      // This key throws as soon as it is met in the loop, even when other unknown keys were
      // already gathered.
      if (key == "nodeTableShardsPowerOfTwo")
        throw QueryError{
            "overrideSettings",
            "Could not set settings: Cannot change nodeTableShardsPowerOfTwo after initialization"};
      // Unknown keys are joined with ", " in the order items() yields them.
      if (!KNOWN_OVERRIDES.count(key)) unknown += (unknown.empty() ? "" : ", ") + key;
    }
    if (o.contains("reportAnalysisWinratesAs")) {
      // Case is ignored and the upper-cased form is stored, which analyse compares against "BLACK"
      // and "WHITE". A non-string becomes "" and fails.
      const std::string as = o["reportAnalysisWinratesAs"].is_string()
                                 ? upper(o["reportAnalysisWinratesAs"].get<std::string>())
                                 : "";
      if (as != "BLACK" && as != "WHITE" && as != "SIDETOMOVE")
        throw QueryError{
            "overrideSettings",
            "Could not set settings: Could not parse config value for reportAnalysisWinratesAs: " +
                (o["reportAnalysisWinratesAs"].is_string() ? o["reportAnalysisWinratesAs"].get<std::string>()
                                                           : o["reportAnalysisWinratesAs"].dump())};
      q.report_as = as;
    }
    if (o.contains("humanSLProfile")) {
      const std::string profile = o["humanSLProfile"].is_string() ? o["humanSLProfile"].get<std::string>()
                                                                  : o["humanSLProfile"].dump();
      // A non-string profile is dumped, so the number 5 becomes "5" and fails all three prefix
      // tests.
      if (profile.rfind("rank_", 0) != 0 && profile.rfind("preaz_", 0) != 0 &&
          profile.rfind("proyear_", 0) != 0)
        throw QueryError{"overrideSettings",
                         "Could not set settings: Unknown human SL network profile: " + profile};
      // A valid profile still fails unless a human model is configured. The message names
      // opt.model.
      if (opt.human_model.empty())
        throw QueryError{"overrideSettings",
                         "Could not set settings: WARNING: humanSLProfile is specified as config param but "
                         "model(s) don't use it: " +
                             opt.model + "\n"};
      q.human = true;
    }
    if (!unknown.empty())
      q.warnings.push_back(
          {{"field", "overrideSettings"}, {"id", q.id}, {"warning", "Unknown config params: " + unknown}});
  }
  if (j.contains("maxVisits")) {
    const json& v = j["maxVisits"];
    // The limit 2^50 is exclusive of 0 and inclusive at the top: 1 and 1125899906842624 pass, 0
    // fails.
    if (!v.is_number_integer() || v.get<int64_t>() < 1 || v.get<int64_t>() > (int64_t{1} << 50))
      throw QueryError{"maxVisits", "Must be an integer from 1 to 2^50"};
    q.max_visits = v.get<int64_t>();
  }
  const int n_moves = static_cast<int>(q.moves.size());
  if (j.contains("analyzeTurns")) {
    if (!j["analyzeTurns"].is_array()) throw QueryError{"analyzeTurns", "Must specify an array of integers"};
    for (const json& t : j["analyzeTurns"]) {
      // Turn numbers run from 0, the start position, to the number of moves, the position after
      // all of them. Duplicates and any order are accepted.
      if (!t.is_number_integer() || t.get<int64_t>() < 0 || t.get<int64_t>() > n_moves)
        throw QueryError{"analyzeTurns", "Invalid turn number: " + t.dump()};
      q.turns.push_back(t.get<int>());
    }
  } else {
    // Without analyzeTurns only the final position is analysed.
    q.turns.push_back(n_moves);
  }
  if (j.contains("priority") && j.contains("priorities"))
    throw QueryError{"priority", "Cannot specify both priority and priorities"};
  if (j.contains("priority")) {
    if (!j["priority"].is_number_integer()) throw QueryError{"priority", "Must be an integer"};
    // Every turn gets the same priority. turns must already be filled, which is why analyzeTurns
    // is parsed before this.
    q.priorities.assign(q.turns.size(), j["priority"].get<int64_t>());
  } else if (j.contains("priorities")) {
    const json& p = j["priorities"];
    // With three turns, priorities must be an array of exactly three integers.
    if (!p.is_array() || p.size() != q.turns.size() ||
        !std::all_of(p.begin(), p.end(), [](const json& v) { return v.is_number_integer(); }))
      throw QueryError{"priorities", "Must be an array of integers of the same length as analyzeTurns"};
    for (const json& v : p) q.priorities.push_back(v.get<int64_t>());
  } else {
    q.priorities.assign(q.turns.size(), 0);
  }
  q.ownership = flag(j, "includeOwnership");
  q.moves_ownership = flag(j, "includeMovesOwnership");
  q.policy = flag(j, "includePolicy");
  q.pv_visits = flag(j, "includePVVisits");
  // The two fields exclude each other, checked before either is parsed.
  if (j.contains("allowMoves") && j.contains("avoidMoves"))
    throw QueryError{"allowMoves", "Cannot specify both allowMoves and avoidMoves"};
  parse_move_limits(j, "avoidMoves", q);
  parse_move_limits(j, "allowMoves", q);
  if (j.contains("reportDuringSearchEvery")) {
    const json& r = j["reportDuringSearchEvery"];
    // Written as a negated range test so that any value outside 0.001..1e6 fails.
    if (!r.is_number() || !(r.get<double>() >= 0.001 && r.get<double>() <= 1e6))
      throw QueryError{"reportDuringSearchEvery", "Must be a number from 0.001 to 1000000"};
    q.report_every = r.get<double>();
  }
  // opt.illegal_move forces an illegal-move error naming the last move, numbered from zero, as
  // move n_moves-1. With no moves it has no effect.
  if (opt.illegal_move && !q.moves.empty())
    throw QueryError{"moves", "Illegal move " + std::to_string(n_moves - 1) + ": " +
                                  point_name(q.moves.back().second, q.xs, q.ys)};
  Board board(q.xs, q.ys);
  // Initial stones are placed without checking the result. Only the moves must each succeed.
  for (auto [colour, point] : q.initial) board.play(point, colour);
  // The error numbers moves from zero: a refused third move reports "Illegal move 2".
  for (int i = 0; i < n_moves; ++i)
    if (!board.play(q.moves[i].second, q.moves[i].first))
      throw QueryError{
          "moves", "Illegal move " + std::to_string(i) + ": " + point_name(q.moves[i].second, q.xs, q.ys)};
  // Unknown top-level keys only warn, and the warnings are added after all checks, so a query that
  // throws carries none.
  for (const auto& [key, value] : j.items())
    if (!KNOWN_FIELDS.count(key))
      q.warnings.push_back({{"field", key}, {"id", q.id}, {"warning", UNUSED_FIELD_WARNING}});
  if (opt.warning) q.warnings.push_back({{"field", "bogus"}, {"id", q.id}, {"warning", "Unknown field"}});
  return q;
}

// Rebuilds the position after the first turn moves and folds every stone and move into the hash h.
// All numbers that follow come from h, so the same query and turn always give the same answer.
json analyse(const Query& q, int turn, int64_t visits, bool during_search) {
  Board board(q.xs, q.ys);
  // The board size is hashed first, so the same moves on different sizes give different answers.
  uint64_t h = mix(static_cast<uint64_t>(q.xs * 100 + q.ys));
  for (auto [colour, point] : q.initial) {
    board.play(point, colour);
    // A pass mixes in colour*1000 + 6, and each point index keeps a distinct value because it
    // stays below 1000.
    h = mix(h ^ static_cast<uint64_t>(colour * 1000 + point + 7));
  }
  for (int i = 0; i < turn; ++i) {
    board.play(q.moves[i].second, q.moves[i].first);
    h = mix(h ^ static_cast<uint64_t>(q.moves[i].first * 1000 + q.moves[i].second + 7));
  }
  const int pla = to_move(q, turn);
  // The side to move is mixed in, so identical stones with different players to move give
  // different numbers.
  h = mix(h ^ static_cast<uint64_t>(pla));
  // Draws from rng come in a fixed order: root winrate and lead, then one per point for ownership,
  // three per candidate, and one for the root scoreStdev. Adding or moving a draw changes every
  // later number.
  Random rng{h};
  const int size = q.xs * q.ys;

  // Values from the side to move, turned to the requested side at the end.
  const int view = q.report_as == "BLACK" ? BLACK : q.report_as == "WHITE" ? WHITE : pla;
  const double sign = view == pla ? 1.0 : -1.0;
  const double root_wr = 0.25 + 0.5 * rng.next();
  // Lead follows the winrate: root_wr 0.6 gives 0.1*30 = 3 points, plus noise in [-0.5, 0.5).
  const double root_lead = (root_wr - 0.5) * 30 + rng.next() - 0.5;
  const auto wr = [&](double w) { return sign > 0 ? w : 1 - w; };
  const auto utility = [&](double w, double lead) { return sign * ((w - 0.5) * 1.8 + lead * 0.02); };

  // The Random is taken by value, so building a policy never advances the main rng. Entry size is
  // pass, and illegal points keep -1.
  auto make_policy = [&](Random r) {
    std::vector<double> policy(static_cast<size_t>(size + 1), -1.0);
    double total = 0;
    for (int p = -1; p < size; ++p) {
      if (!board.legal(p, pla)) continue;
      // Raising to the fourth power leaves a few points with most of the weight. Pass has a small
      // fixed weight, and because pass is always legal the total is never zero.
      const double w = p == PASS ? 0.001 : std::pow(r.next(), 4) + 1e-4;
      policy[p == PASS ? size : p] = w;
      total += w;
    }
    for (double& v : policy)
      if (v >= 0) v = printed(v / total);
    return policy;
  };
  // The main and human policies use seeds h^1 and h^2, so they differ from each other and from
  // rng.
  const std::vector<double> policy = make_policy(Random{mix(h ^ 1)});
  const auto prior = [&](const std::vector<double>& pol, int p) { return pol[p == PASS ? size : p]; };

  // Candidates: the legal, permitted points by policy, pass only when nothing else is left.
  std::vector<int> ranked;
  // Pass, index size, is left out here, so ranked holds only board points with policy of at least
  // zero.
  for (int p = 0; p < size; ++p)
    if (policy[p] >= 0) ranked.push_back(p);
  // A stable sort keeps equal priors in index order, so ties rank the same every time.
  std::stable_sort(ranked.begin(), ranked.end(), [&](int a, int b) { return policy[a] > policy[b]; });
  std::vector<int> candidates;
  auto permitted = [&](int p) { return !q.avoid[pla].count(p) && (!q.allow[pla] || q.allow[pla]->count(p)); };
  for (int p : ranked)
    if (permitted(p)) candidates.push_back(p);
  // Pass becomes the only candidate when no permitted board point is left and pass itself is
  // permitted. It may stay empty.
  if (candidates.empty() && permitted(PASS)) candidates.push_back(PASS);
  // At most five candidates and never more than the visits, so each can take at least one visit.
  candidates.resize(std::min<size_t>({candidates.size(), 5, static_cast<size_t>(visits)}));

  // Visits: one each, the rest shared in falling proportions so that order 0 leads.
  const size_t n = candidates.size();
  std::vector<int64_t> move_visits(n, 1);
  if (n > 0) {
    std::vector<double> weights(n);
    double total = 0;
    // Weights fall as 1/(i+1)^1.5. Example with 100 visits and five candidates: rest 95 splits
    // into 53, 19, 10, 6 and 4, and the 3 lost to rounding go to order 0. That gives 57, 20, 11, 7
    // and 5, which sums to 100.
    for (size_t i = 0; i < n; ++i) total += weights[i] = 1.0 / std::pow(static_cast<double>(i + 1), 1.5);
    const int64_t rest = visits - static_cast<int64_t>(n);
    int64_t shared = 0;
    for (size_t i = 0; i < n; ++i) {
      const auto extra = static_cast<int64_t>(static_cast<double>(rest) * weights[i] / total);
      move_visits[i] += extra;
      shared += extra;
    }
    move_visits[0] += rest - shared;
  }

  std::vector<double> ownership(static_cast<size_t>(size));
  for (int p = 0; p < size; ++p) {
    const double u = rng.next();
    // Stones own their point for their colour at 0.8 to 0.95. Empty points lean toward the side to
    // move by its winrate margin, plus noise of up to ±0.4.
    const double black = board.cells[p] == BLACK ? 0.8 + 0.15 * u
                         : board.cells[p] == WHITE
                             ? -0.8 - 0.15 * u
                             : (pla == BLACK ? 1 : -1) * (root_wr - 0.5) + 0.8 * (u - 0.5);
    // Values are taken from black's side and negated unless view is BLACK. Clamping keeps them in
    // [-1, 1].
    ownership[p] = printed(std::clamp(view == BLACK ? black : -black, -1.0, 1.0), "%.6f");
  }
  const std::vector<double> human_policy = q.human ? make_policy(Random{mix(h ^ 2)}) : std::vector<double>{};

  json infos = json::array();
  for (size_t i = 0; i < n; ++i) {
    // Each lower order loses 0.02 winrate and 1.2 points of lead, plus noise, so order 0 stays
    // best. The clamp keeps winrate in [0.001, 0.999].
    const double w =
        std::clamp(root_wr + 0.005 - 0.02 * static_cast<double>(i) - 0.01 * rng.next(), 0.001, 0.999);
    const double lead = root_lead + 0.3 - 1.2 * static_cast<double>(i) - 0.5 * rng.next();
    const double stdev = 10 + 20 * rng.next();
    const auto v = static_cast<double>(move_visits[i]);
    // The continuation takes other good points, each once, so a client can play it out.
    json pv = json::array({point_name(candidates[i], q.xs, q.ys)});
    json pv_visits = json::array({move_visits[i]});
    // The walk starts after position i in ranked and wraps around, skipping the move itself, until
    // four vertices are listed. With ranked empty, as when only pass remains, the loop never runs.
    for (size_t k = 1; k <= ranked.size() && pv.size() < 4; ++k) {
      const int p = ranked[(i + k) % ranked.size()];
      if (p == candidates[i]) continue;
      pv.push_back(point_name(p, q.xs, q.ys));
      // Continuation visits halve down the line: 57 gives 28, 14 and 7, never less than 1.
      pv_visits.push_back(std::max<int64_t>(1, move_visits[i] >> pv_visits.size()));
    }
    // The bounds tighten as visits grow. With 57 visits, lcb is 0.05/sqrt(57), about 0.0066 below
    // the winrate.
    json info = {{"edgeVisits", move_visits[i]},
                 {"lcb", printed(wr(w) - 0.05 / std::sqrt(v))},
                 {"move", point_name(candidates[i], q.xs, q.ys)},
                 {"order", i},
                 {"prior", prior(policy, candidates[i])},
                 {"pv", pv},
                 {"scoreLead", printed(sign * lead)},
                 {"scoreMean", printed(sign * lead)},
                 {"scoreSelfplay", printed(sign * lead * 1.1)},
                 {"scoreStdev", printed(stdev)},
                 {"utility", printed(utility(w, lead))},
                 {"utilityLcb", printed(utility(w, lead) - 0.1 / std::sqrt(v))},
                 {"visits", move_visits[i]},
                 {"weight", v},
                 {"winrate", printed(wr(w))}};
    if (q.pv_visits) info["pvVisits"] = pv_visits;
    if (q.moves_ownership) info["ownership"] = ownership;
    if (q.human) info["humanPrior"] = prior(human_policy, candidates[i]);
    infos.push_back(std::move(info));
  }

  // 32 hex digits from h and mix(h). symHash and thisHash get the same value.
  char hash[40];
  std::snprintf(hash, sizeof hash, "%016llX%016llX", static_cast<unsigned long long>(h),
                static_cast<unsigned long long>(mix(h)));
  // Root visits are one more than the sum of edge visits, so 100 edge visits give 101 at the root.
  int64_t root_visits = 1;
  for (int64_t v : move_visits) root_visits += v;
  json answer = {{"id", q.id},
                 {"isDuringSearch", during_search},
                 {"moveInfos", infos},
                 {"rootInfo",
                  {{"currentPlayer", pla == BLACK ? "B" : "W"},
                   {"scoreLead", printed(sign * root_lead)},
                   {"scoreSelfplay", printed(sign * root_lead * 1.1)},
                   {"scoreStdev", printed(20 + 10 * rng.next())},
                   {"symHash", hash},
                   {"thisHash", hash},
                   {"utility", printed(utility(root_wr, root_lead))},
                   {"visits", root_visits},
                   {"weight", static_cast<double>(root_visits)},
                   {"winrate", printed(wr(root_wr))}}},
                 {"turnNumber", turn}};
  // Root ownership, and each move's ownership when asked for, use the same array, since this
  // answer has no per-move variation.
  if (q.ownership) answer["ownership"] = ownership;
  if (q.policy) answer["policy"] = policy;
  if (q.policy && q.human) answer["humanPolicy"] = human_policy;
  return answer;
}

}  // namespace scripted
