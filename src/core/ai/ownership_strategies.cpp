/*
 * Picks a move by filtering the engine's candidate moves on points lost, ownership and visits,
 * then scoring each survivor by how settled its predicted ownership leaves the board. The
 * constructor snapshots the stones at cn into stones_ and a [y][x] board_, which stone_at reads
 * for the attachment check, while the tenuki check reads the last two moves from cn and its
 * parent. get_moves_with_settledness combines these with the virtual settledness and sorts by
 * score, and generate_move wraps it with pass and failure handling. SettleStonesStrategy overrides
 * settledness to look only at existing stones.
 */
#include "ai/ownership_strategies.h"

#include <algorithm>
#include <cmath>

#include "game_analysis.h"

namespace dovella {

namespace {

// A missing or non-array field gives an empty vector, so both settledness measures then sum to
// zero; non-numeric entries count as 0.0 rather than failing.
std::vector<double> ownership_of(const json& candidate) {
  std::vector<double> out;
  if (!candidate.contains("ownership") || !candidate["ownership"].is_array()) return out;
  for (const json& v : candidate["ownership"]) out.push_back(v.is_number() ? v.get<double>() : 0.0);
  return out;
}

bool has_coords(const std::optional<Move>& move) { return move && move->coords; }

}  // namespace

OwnershipBaseStrategy::OwnershipBaseStrategy(Game& game, json settings, std::string strategy_name,
                                             std::string identifier)
    : AIStrategy(game, std::move(settings), std::move(strategy_name)), identifier_(std::move(identifier)) {
  // The board is filled once here, so later stone_at calls see the position as it stood when the
  // strategy was built.
  auto [width, height] = game.board_size();
  // Rows are y and columns x; every point starts as an empty string, the same value stone_at gives
  // for an empty or off-board point.
  board_.assign(static_cast<std::size_t>(height), std::vector<std::string>(static_cast<std::size_t>(width)));
  stones_ = game.stones();
  for (const Move& stone : stones_)
    if (stone.coords)
      board_[static_cast<std::size_t>(stone.coords->second)][static_cast<std::size_t>(stone.coords->first)] =
          stone.player;
}

std::string OwnershipBaseStrategy::stone_at(int x, int y) const {
  // Off-board points read as empty, so the neighbour and shape scans in is_attachment can step
  // past the edge without special cases.
  if (y < 0 || y >= static_cast<int>(board_.size()) || x < 0 || x >= static_cast<int>(board_[0].size())) return "";
  return board_[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)];
}

// Sums |v| over the points the player is predicted to own. For ownership [0.8, -0.3, 0.5], sign +1
// gives 1.3 and sign -1 gives 0.3; points at exactly 0 count for nobody.
double OwnershipBaseStrategy::settledness(const json& candidate, int player_sign, const std::string&) const {
  double total = 0;
  for (double v : ownership_of(candidate))
    if (player_sign * v > 0) total += std::abs(v);
  return total;
}

// Ignores the sign and the rest of the board: only the player's own stones count, each by how
// strongly its point is owned by either side, so a stone sure to live and one sure to die both add
// a lot.
double SettleStonesStrategy::settledness(const json& candidate, int, const std::string& player) const {
  const auto grid = var_to_grid(ownership_of(candidate), game.board_size());
  std::vector<double> values;
  for (const Move& stone : stones_)
    if (stone.player == player && stone.coords)
      values.push_back(std::abs(grid[static_cast<std::size_t>(stone.coords->second)]
                                    [static_cast<std::size_t>(stone.coords->first)]));
  double total = 0;
  for (double v : values) total += v;
  // With no stones of that player the total is 0 for every candidate, so this measure cannot
  // separate them.
  if (values.empty()) {
    log(format_message("No stones of {player} to settle", {{"player", player}}));
  } else {
    auto [low, high] = std::minmax_element(values.begin(), values.end());
    log(format_message("Settledness of {n} stones of {player}: total {total:.2f}, min {min:.2f}, max {max:.2f}, "
                       "mean {mean:.2f}",
                       {{"n", values.size()},
                        {"player", player},
                        {"total", total},
                        {"min", *low},
                        {"max", *high},
                        {"mean", total / static_cast<double>(values.size())}}));
  }
  return total;
}

bool OwnershipBaseStrategy::is_attachment(const Move& move) const {
  if (!move.coords) return false;
  auto [x, y] = *move.coords;
  // Both colours come from cn's next player, the side the candidate move is for.
  const std::string opponent = Move::opponent_player(cn->next_player());
  const std::string own = cn->next_player();
  int touching = 0;
  // Counts orthogonal neighbours held by the opponent; diagonal contact does not count.
  for (auto [dx, dy] : {std::pair{1, 0}, {-1, 0}, {0, 1}, {0, -1}}) touching += stone_at(x + dx, y + dy) == opponent;
  // The shape that makes a contact move a connection or a block rather than an attachment.
  int supporting = 0;
  for (auto [dx, dy] : {std::pair{-2, 0}, {0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 1}, {2, 0}})
    supporting += stone_at(x + dx, y + dy) == own;
  // Touching at least one opponent stone makes an attachment only if none of the seven shape
  // offsets holds the mover's own stone.
  const bool attachment = touching >= 1 && supporting == 0;
  log(format_message("Attachment check for {move}: {result} (opponent stones touching {touching}, own stones "
                     "near {supporting})",
                     {{"move", move.gtp()}, {"result", attachment}, {"touching", touching}, {"supporting", supporting}}));
  return attachment;
}

// Needs both cn and its parent, so at the root or after a single move nothing is a tenuki.
bool OwnershipBaseStrategy::is_tenuki(const Move& move) const {
  if (!move.coords || !cn->parent()) return false;
  const auto last = cn->move();
  const auto before = cn->parent()->move();
  // If either of the last two moves was a pass, the check is false.
  if (!has_coords(last) || !has_coords(before)) return false;
  auto distance = [&](const Move& other) {
    return std::max(std::abs(move.coords->first - other.coords->first),
                    std::abs(move.coords->second - other.coords->second));
  };
  const int to_last = distance(*last), to_before = distance(*before);
  // Distance is the larger of the x and y gaps. A move at (3,3) with the last move at (9,9)
  // (distance 6) and the one before at (3,8) (distance 5) is a tenuki; being within 4 lines of
  // either prevents it.
  const bool tenuki = to_last >= 5 && to_before >= 5;
  log(format_message("Tenuki check for {move}: {result} (distance {last} from the last move, {before} from the one "
                     "before)",
                     {{"move", move.gtp()}, {"result", tenuki}, {"last", to_last}, {"before", to_before}}));
  return tenuki;
}

// Lower score is better: points lost plus attachment and tenuki penalties, minus weighted
// settledness of both sides. For lost 0.5, attach_penalty 1 on an attachment, settled_weight 1,
// own 10, opponent_fac 0.5 and opponent 4 the score is 0.5 + 1 - (10 + 2) = -10.5.
std::vector<OwnershipBaseStrategy::Ranked> OwnershipBaseStrategy::get_moves_with_settledness() const {
  const int sign = GameNode::player_sign(cn->next_player());
  const double max_points_lost = setting("max_points_lost");
  const double min_visits = setting("min_visits", 1.0);
  const double attach_penalty = setting("attach_penalty");
  const double tenuki_penalty = setting("tenuki_penalty");
  const double settled_weight = setting("settled_weight");
  const double opponent_fac = setting("opponent_fac");
  log("Settings: " + settings.dump());

  struct Scored {
    double score;
    Ranked ranked;
  };
  std::vector<Scored> scored;
  for (const json& c : cn->candidate_moves()) {
    const std::string gtp = c.value("move", "");
    auto skip = [&](const std::string& why) { log("Skipping " + gtp + ": " + why); };
    if (!c.contains("pointsLost")) {
      skip("no points lost");
      continue;
    }
    const double lost = c["pointsLost"].get<double>();
    if (lost >= max_points_lost) {
      skip(format_message("loses {lost:.2f} points", {{"lost", lost}}));
      continue;
    }
    if (!c.contains("ownership")) {
      skip("no ownership");
      continue;
    }
    // Candidates of order 0 and 1, and any with no order field, are exempt from the visit minimum.
    if (c.value("order", 0) > 1 && c.value("visits", 0) < min_visits) {
      skip(format_message("only {visits} visits", {{"visits", c.value("visits", 0)}}));
      continue;
    }
    const Move move = next_move(gtp);
    // A pass survives only if it loses at most 0.75 points.
    if (move.is_pass() && lost > 0.75) {
      skip("a pass that loses points");
      continue;
    }
    Ranked ranked{move,
                  settledness(c, sign, cn->next_player()),
                  settledness(c, -sign, Move::opponent_player(cn->next_player())),
                  is_attachment(move),
                  is_tenuki(move),
                  c};
    const double score = lost + attach_penalty * ranked.attachment + tenuki_penalty * ranked.tenuki -
                         settled_weight * (ranked.own_settledness + opponent_fac * ranked.opponent_settledness);
    log(format_message("{move}: score {score:.2f}", {{"move", gtp}, {"score", score}}));
    scored.push_back({score, std::move(ranked)});
  }
  // stable_sort keeps the engine's candidate order among equal scores.
  std::stable_sort(scored.begin(), scored.end(), [](const Scored& a, const Scored& b) { return a.score < b.score; });
  std::vector<Ranked> out;
  for (auto& s : scored) out.push_back(std::move(s.ranked));
  return out;
}

std::pair<Move, std::string> OwnershipBaseStrategy::generate_move() {
  log("Starting move generation");
  wait_for_analysis();
  const auto candidates = cn->candidate_moves();
  // An empty candidate list yields a pass for the next player.
  if (candidates.empty()) return {Move(std::nullopt, cn->next_player()), "No candidate moves found, passing"};
  const Move top = next_move(candidates.front().value("move", "pass"));
  // A top pass is played before any filtering, so no setting can steer away from a pass the engine
  // prefers.
  if (top.is_pass()) return {top, "Top move is pass, so passing regardless of strategy."};

  const auto ranked = get_moves_with_settledness();
  // Separates "all filtered out", which plays the engine's move, from "no ownership at all", the
  // only case treated as an error.
  const bool ownership_known = std::any_of(candidates.begin(), candidates.end(),
                                           [](const json& c) { return c.contains("ownership"); });
  if (ranked.empty() && ownership_known) {
    // Every move loses too much here: the game goes on with the engine's choice rather than
    // stopping the computer for good.
    return {top, format_message("No candidate loses less than {max:.1f} points, so playing the engine's top move "
                                "{move}.",
                                {{"max", setting("max_points_lost")}, {"move", top.gtp()}})};
  }
  // The error is logged to the game's output and then thrown, so the caller gets no move.
  if (ranked.empty()) {
    const std::string message = "No moves found - are you using an older KataGo with no per-move ownership info?";
    game.dovella.log("[" + strategy_name + "] Error: " + message, OUTPUT_ERROR);
    throw AIError(message);
  }
  // The explanation lists up to five candidates in score order with points lost, visits or N/A,
  // both settledness values and any attachment or tenuki flag.
  std::string thoughts = identifier_ + " strategy. Top 5 Candidates ";
  for (std::size_t i = 0; i < std::min<std::size_t>(5, ranked.size()); ++i) {
    const Ranked& r = ranked[i];
    const json& c = r.candidate;
    if (i) thoughts += ", ";
    thoughts += format_message("{move} ({lost:.1f} pt lost, {visits} visits, {settled:.1f} settledness, "
                               "{oppsettled:.1f} opponent settledness",
                               {{"move", r.move.gtp()},
                                {"lost", c["pointsLost"].get<double>()},
                                {"visits", c.contains("visits") ? c["visits"].dump() : std::string("N/A")},
                                {"settled", r.own_settledness},
                                {"oppsettled", r.opponent_settledness}});
    if (r.attachment) thoughts += ", attachment";
    if (r.tenuki) thoughts += ", tenuki";
    thoughts += ")";
  }
  thoughts += " ";
  return {ranked.front().move, thoughts};
}

std::pair<Move, std::string> SettleStonesStrategy::generate_move() {
  int black = 0, white = 0;
  // Anything not "B" counts as white; the count is only logged before the shared generation runs.
  for (const Move& stone : stones_) (stone.player == "B" ? black : white) += 1;
  log(format_message("Stones on the board: {black} black, {white} white", {{"black", black}, {"white", white}}));
  return OwnershipBaseStrategy::generate_move();
}

}  // namespace dovella
