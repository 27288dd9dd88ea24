/*
 * Reads GTP command lines, removes comments and control characters, takes off an optional numeric
 * id, and dispatches by command name to handlers that change one board, a move history and a list
 * of position hashes. reset and apply keep those three in step, and undo rebuilds all of them by
 * replaying the history from an empty board, so every change of state has to go through apply.
 * genmove builds search parameters with a seed that depends on the move count and a list of moves
 * that would repeat an earlier position. It then runs the network search on a position rebuilt
 * from the history, or the playout search, and may resign or pass. Each reply is written as "=id
 * text" or "?id text" followed by a blank line.
 */
#include "dovella_engine/gtp.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <istream>
#include <optional>
#include <ostream>
#include <sstream>

#include "dovella_engine/protocol.h"
#include "dovella_engine/search.h"

namespace dovella::engine {
namespace {

constexpr const char* COLUMNS = "ABCDEFGHJKLMNOPQRSTUVWXYZ";

// The names that known_command and list_commands report; a command added to execute is reported
// only once it is listed here as well.
const std::vector<std::string>& command_names() {
  static const std::vector<std::string> names = {
      "protocol_version", "name", "version", "known_command", "list_commands", "boardsize",
      "clear_board",      "komi", "play",    "genmove",       "undo",          "final_score",
      "showboard",        "quit"};
  return names;
}

// Resigning on a noisy estimate throws games away: only a clear verdict from a
// search of some size, once the game has taken shape, counts.
constexpr double RESIGN_WINRATE = 0.05;
// On 19x19 the resign rule also needs at least 361 / 3 = 120 moves in the history.
constexpr int RESIGN_MIN_VISITS = 200;
// Ownership beyond this counts a point as settled when judging whether to pass.
constexpr double SETTLED_OWNERSHIP = 0.5;

std::string lower(std::string s) {
  // The character goes through unsigned char because std::tolower is undefined for negative values
  // other than EOF.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::optional<Colour> parse_colour(const std::string& text) {
  const std::string s = lower(text);
  if (s == "b" || s == "black") return BLACK;
  if (s == "w" || s == "white") return WHITE;
  return std::nullopt;
}

// Whole-token integer, so "9x" or "9.5" is a syntax error rather than 9.
std::optional<int> parse_int(const std::string& s) {
  // An empty token or an out-of-range value makes stoi throw, and the catch turns that into
  // nullopt as well.
  try {
    std::size_t used = 0;
    const int v = std::stoi(s, &used);
    if (used == s.size()) return v;
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

std::optional<double> parse_double(const std::string& s) {
  try {
    std::size_t used = 0;
    const double v = std::stod(s, &used);
    // std::stod parses "inf" and "nan", so isfinite is what keeps them from becoming a komi.
    if (used == s.size() && std::isfinite(v)) return v;
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

// "B+3.5", "W+0.5" or "0", from Black's lead.
std::string score_text(double black_lead) {
  // Only an exact tie prints "0"; otherwise the sign picks the winner and the magnitude gives the
  // margin, so -2.5 becomes "W+2.5".
  if (black_lead == 0.0) return "0";
  std::ostringstream s;
  s << (black_lead > 0 ? "B+" : "W+") << std::abs(black_lead);
  return s.str();
}

}  // namespace

// Members are initialised in declaration order, so size_ is already 19 when board_ is built; reset
// then records the empty board's hash as the first position.
Gtp::Gtp(GtpOptions options) : options_(options), board_(size_, size_) { reset(size_); }

void Gtp::run(std::istream& in, std::ostream& out) {
  std::string line;
  for (;;) {
    const auto read = read_line(in, line);
    if (read == LineRead::END) return;
    // A line that is too long is never parsed, so its failure reply carries no id.
    if (read == LineRead::TOO_LONG) {
      out << "? line too long\n\n";
      out.flush();
      continue;
    }
    if (!handle_line(line, out)) return;
  }
}

bool Gtp::handle_line(const std::string& line, std::ostream& out) {
  // Control characters other than tabs are dropped and tabs become spaces;
  // everything after # is a comment.
  std::string clean;
  for (char ch : line) {
    if (ch == '#') break;
    if (ch == '\t') {
      clean += ' ';
    } else if (static_cast<unsigned char>(ch) >= 32 && ch != 127) {
      clean += ch;
    }
  }
  std::istringstream words(clean);
  std::vector<std::string> tokens;
  for (std::string w; words >> w;) tokens.push_back(w);
  // Blank and comment-only lines get no reply at all, not even an empty one.
  if (tokens.empty()) return true;

  std::string id;
  // A first token made only of digits is the command id and is echoed back; a line holding nothing
  // but an id is a syntax error.
  if (std::all_of(tokens[0].begin(), tokens[0].end(),
                  [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
    id = tokens[0];
    tokens.erase(tokens.begin());
  }
  Reply reply;
  bool keep_going = true;
  if (tokens.empty()) {
    reply = {false, "syntax error"};
  } else {
    const std::string name = tokens[0];
    tokens.erase(tokens.begin());
    reply = execute(name, tokens);
    // quit still gets its "=" reply, and run stops reading after it.
    keep_going = name != "quit";
  }
  // A success with empty text prints "= " followed by the blank line, for example "=3 " for a
  // numbered clear_board.
  out << (reply.ok ? "=" : "?") << id << ' ' << reply.text << "\n\n";
  out.flush();
  return keep_going;
}

Gtp::Reply Gtp::execute(const std::string& name, const std::vector<std::string>& args) {
  if (name == "protocol_version") return {true, "2"};
  if (name == "name") return {true, "Dovella engine"};
  if (name == "version") return {true, DOVELLA_VERSION};
  if (name == "known_command") {
    if (args.size() != 1) return {false, "syntax error"};
    const auto& names = command_names();
    return {true, std::find(names.begin(), names.end(), args[0]) != names.end() ? "true" : "false"};
  }
  if (name == "list_commands") {
    std::string text;
    for (const auto& n : command_names()) text += (text.empty() ? "" : "\n") + n;
    return {true, text};
  }
  if (name == "boardsize") return boardsize(args);
  if (name == "clear_board") {
    // clear_board keeps the current size and komi.
    reset(size_);
    return {};
  }
  if (name == "komi") return komi(args);
  if (name == "play") return play(args);
  if (name == "genmove") return genmove(args);
  if (name == "undo") return undo();
  if (name == "final_score") return final_score();
  if (name == "showboard") return {true, showboard()};
  if (name == "quit") return {};
  return {false, "unknown command"};
}

Gtp::Reply Gtp::boardsize(const std::vector<std::string>& args) {
  const auto size = args.size() == 1 ? parse_int(args[0]) : std::nullopt;
  if (!size) return {false, "syntax error"};
  // A rejected size leaves the game untouched; an accepted one clears the board but keeps komi.
  if (*size < MIN_SIZE || *size > MAX_SIZE) return {false, "unacceptable size"};
  reset(*size);
  return {};
}

Gtp::Reply Gtp::komi(const std::vector<std::string>& args) {
  const auto value = args.size() == 1 ? parse_double(args[0]) : std::nullopt;
  if (!value) return {false, "syntax error"};
  // Any finite value is accepted, negative ones included; it is used from the next genmove or
  // final_score on.
  komi_ = *value;
  return {};
}

Gtp::Reply Gtp::play(const std::vector<std::string>& args) {
  if (args.size() != 2) return {false, "syntax error"};
  const auto colour = parse_colour(args[0]);
  const auto point = parse_location(board_, args[1]);
  if (!colour || !point) return {false, "syntax error"};
  // Only the board's own check is applied, so a move that repeats an older position is still
  // accepted from the opponent; the colour need not alternate.
  if (!board_.is_legal(*point, *colour)) return {false, "illegal move"};
  apply(*colour, *point);
  return {};
}

Gtp::Reply Gtp::genmove(const std::vector<std::string>& args) {
  const auto colour = args.size() == 1 ? parse_colour(args[0]) : std::nullopt;
  if (!colour) return {false, "syntax error"};

  SearchParams params;
  // Visits are raised to at least 1 whatever the options say.
  params.max_visits = std::max(1, options_.visits);
  // The same game replayed gives the same moves, yet each turn draws afresh.
  params.seed = options_.seed + 0x9e3779b97f4a7c15ULL * history_.size();
  params.komi = komi_;
  params.last_move = history_.empty() ? PASS : history_.back().point;
  for (Point p : repeating_moves(*colour)) params.avoid[*colour].push_back({p, 1});
  // The network search is used whenever an evaluator was loaded; otherwise the playout search runs
  // on the current board.
  const SearchResult r = options_.net.evaluator ? net_genmove(*colour, params) : search(board_, *colour, params);

  Point move = r.moves.empty() ? PASS : r.moves.front().move;
  const int area = board_.width() * board_.height();
  if (!r.moves.empty() && r.root_visits >= RESIGN_MIN_VISITS &&
      static_cast<int>(history_.size()) >= area / 3 && r.moves.front().winrate < RESIGN_WINRATE) {
    return {true, "resign"};
  }
  const bool opponent_passed =
      !history_.empty() && history_.back().point == PASS && history_.back().colour == opponent(*colour);
  // Passing in reply is considered only after the opponent has just passed, and only when both the
  // board count and the ownership count favour c.
  if (opponent_passed && pass_wins(*colour, r.ownership)) move = PASS;
  // Whatever the search or the pass rule chose, a move the board rejects becomes a pass before it
  // is recorded.
  if (!board_.is_legal(move, *colour)) move = PASS;
  apply(*colour, move);
  return {true, format_location(board_, move)};
}

// The game so far under Chinese rules, which GTP matches are scored by.
SearchResult Gtp::net_genmove(Colour c, const SearchParams& params) const {
  // Default NetRules give simple ko, area scoring and no suicide. The position is rebuilt from an
  // empty board on every call, with Black to move.
  NetPosition pos(Board(size_, size_), BLACK, NetRules{}, komi_);
  for (const Move& m : history_) pos.replay(m.colour, m.point);
  // When the recorded moves leave the other colour to move, for example after two plays of one
  // colour, an opponent pass is inserted so that c is the one to move.
  if (pos.to_move() != c) pos.replay(opponent(c), PASS);
  NetSearchParams np;
  np.max_visits = params.max_visits;
  np.threads = options_.net.threads;
  np.avoid = params.avoid;
  np.ignore_pre_root_history = false;
  return net_search(*options_.net.evaluator, pos, np);
}

Gtp::Reply Gtp::undo() {
  if (history_.empty()) return {false, "cannot undo"};
  // The history is moved out because reset clears it; replaying every move except the last through
  // apply rebuilds the board, the captures and positions_.
  std::vector<Move> moves = std::move(history_);
  moves.pop_back();
  reset(size_);
  for (const Move& m : moves) apply(m.colour, m.point);
  return {};
}

// Black's area score minus komi: positive favours Black in score_text.
Gtp::Reply Gtp::final_score() const { return {true, score_text(board_.area_score(komi_))}; }

std::string Gtp::showboard() const {
  std::string letters = "  ";
  for (int x = 0; x < size_; ++x) letters += std::string(" ") + COLUMNS[x];
  std::string text = "\n" + letters + "\n";
  const std::string rows = board_.to_string();
  std::istringstream in(rows);
  std::string row;
  for (int y = 0; std::getline(in, row); ++y) {
    // Rows come from to_string top first, so the top row is labelled with the board size; for
    // example, on 19x19 y = 0 gives "19".
    const std::string number = std::to_string(size_ - y);
    // Numbers are right-aligned to two characters, so "9" becomes " 9" and the columns stay lined
    // up under the letters.
    std::string line = std::string(2 - std::min<std::size_t>(2, number.size()), ' ') + number;
    for (char c : row) line += std::string(" ") + c;
    text += line + " " + number + "\n";
  }
  text += letters + "\n";
  text += "Black captures " + std::to_string(board_.captures(BLACK)) + ", White captures " +
          std::to_string(board_.captures(WHITE));
  return text;
}

void Gtp::reset(int size) {
  size_ = size;
  board_ = Board(size, size);
  history_.clear();
  // The empty board's hash is always the first entry, so undoing back to the start still finds it.
  positions_.assign(1, board_.hash());
}

void Gtp::apply(Colour c, Point p) {
  board_.play(p, c);
  history_.push_back({c, p});
  // Passes add a hash too, so positions_ holds one more entry than history_.
  positions_.push_back(board_.hash());
}

std::vector<Point> Gtp::repeating_moves(Colour c) const {
  // The board alone only forbids the simple ko; a longer cycle would let a game
  // against another program run forever.
  std::vector<Point> out;
  for (int i = 0; i < board_.empty_count(); ++i) {
    const Point p = board_.empty_point(i);
    if (!board_.is_legal(p, c)) continue;
    Board next = board_;
    // The return of play is taken as the number of stones captured.
    if (next.play(p, c) == 0) continue;  // without a capture the stone count grows
    // A linear scan over the whole game; the cost grows with the length of the game.
    if (std::find(positions_.begin(), positions_.end(), next.hash()) != positions_.end()) out.push_back(p);
  }
  return out;
}

bool Gtp::pass_wins(Colour c, const std::vector<double>& ownership) const {
  const double sign = c == BLACK ? 1.0 : -1.0;
  double settled = -komi_;
  // Each ownership value beyond ±0.5 counts as one point for Black (positive) or White (negative),
  // starting from -komi. For example, with komi 7.5, 190 points for Black and 165 for White give
  // 17.5, which favours Black.
  for (double o : ownership) settled += o > SETTLED_OWNERSHIP ? 1 : o < -SETTLED_OWNERSHIP ? -1 : 0;
  // Both the exact area count of the current board and the settled-point estimate must favour c.
  return sign * board_.area_score(komi_) > 0 && sign * settled > 0;
}

}  // namespace dovella::engine
