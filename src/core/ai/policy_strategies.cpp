/*
 * Chooses moves from the engine's policy output rather than from search results. wait_for_policy
 * turns cn's policy into a PolicyView (ranking, pass value, [y][x] grid, legal moves), and each
 * strategy falls back to DefaultStrategy when it gets nothing. WeightedStrategy draws by sharpened
 * policy, PolicyStrategy plays the top move, and the pick-based family (rank, line-weighted,
 * gaussian) weights policy points, draws n of them and plays the best-rated drawn point.
 * PickBasedStrategy::generate_move stores policy_moves_ before select_from_weighted_coords runs,
 * because that method's fallbacks read it.
 */
#include "ai/policy_strategies.h"

#include <algorithm>
#include <cmath>

#include "ai/default_strategy.h"
#include "game_analysis.h"

namespace dovella {

namespace {

// Every point with a positive policy value, x outer and y inner, weighted by weight_of(x, y).
template <class WeightOf>
std::vector<WeightedPoint> weighted_points(const std::vector<std::vector<double>>& grid, BoardSize size,
                                           WeightOf weight_of) {
  std::vector<WeightedPoint> out;
  // Only points with positive policy enter, so zero-policy points can never be drawn; the grid is
  // indexed [y][x].
  for (int x = 0; x < size.first; ++x)
    for (int y = 0; y < size.second; ++y) {
      const double p = grid[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)];
      if (p > 0) out.push_back({p, weight_of(x, y), x, y});
    }
  return out;
}


}  // namespace

// Each entry is rendered as its GTP name and a percentage, comma separated.
std::string fmt_moves(const std::vector<PolicyEntry>& moves) {
  std::string out;
  for (const auto& [p, move] : moves) {
    if (!out.empty()) out += ", ";
    out += format_message("{move} ({p:.2%})", {{"move", move.gtp()}, {"p", p}});
  }
  return out;
}

// Draws one non-pass move with weight p^(1/weaken_fac). With weaken_fac 0.5, p 0.4 and 0.1 become
// 0.16 and 0.01, sharpening the choice; with 2 they become about 0.63 and 0.32, flattening it.
std::pair<Move, std::string> policy_weighted_move(const std::vector<PolicyEntry>& policy_moves, double lower_bound,
                                                  double weaken_fac) {
  // The clamps keep the exponent at most 100 and stop a negative bound from admitting
  // zero-probability moves.
  lower_bound = std::max(0.0, lower_bound);
  weaken_fac = std::max(0.01, weaken_fac);
  std::vector<std::pair<const PolicyEntry*, double>> weighted;
  for (const PolicyEntry& entry : policy_moves)
    if (!entry.move.is_pass() && entry.probability > lower_bound)
      weighted.emplace_back(&entry, std::pow(entry.probability, 1 / weaken_fac));
  if (!weighted.empty()) {
    const PolicyEntry& drawn = *weighted_selection_without_replacement(weighted, 1).front().first;
    return {drawn.move, format_message("Playing policy-weighted random move {move} ({p:.1%}) from {n} moves above "
                                       "lower_bound of {lower_bound:.1%}.",
                                       {{"move", drawn.move.gtp()},
                                        {"p", drawn.probability},
                                        {"n", weighted.size()},
                                        {"lower_bound", lower_bound}})};
  }
  // Needs policy_moves to be non-empty, which wait_for_policy ensures for its callers; this top
  // move may be a pass.
  return {policy_moves.front().move,
          format_message("Playing top policy move because no non-pass move > above lower_bound of {lower_bound:.1%}.",
                         {{"lower_bound", lower_bound}})};
}

// --- shared steps ---

std::optional<PolicyView> PolicyBasedStrategy::wait_for_policy() {
  wait_for_analysis();
  auto ranking = cn->policy_ranking();
  auto policy = cn->policy();
  // A missing or empty ranking or policy sends every caller to DefaultStrategy.
  if (!ranking || ranking->empty() || !policy || policy->empty()) {
    log("No policy data available, falling back to DefaultStrategy");
    return std::nullopt;
  }
  PolicyView view;
  view.moves = std::move(*ranking);
  // The pass value is read as the last entry of the flat policy vector.
  view.pass_policy = policy->back();
  view.grid = var_to_grid(*policy, game.board_size());
  for (std::size_t i = 0; i < view.moves.size(); ++i) {
    const PolicyEntry& entry = view.moves[i];
    if (entry.move.is_pass()) {
      // top_5_pass is true when pass is among the first five ranked entries.
      view.top_5_pass = view.top_5_pass || i < 5;
    } else if (entry.probability > 0) {
      // legal keeps ranking order and holds only stones with positive policy.
      view.legal.push_back(entry);
    }
  }
  std::vector<PolicyEntry> top5(view.moves.begin(), view.moves.begin() + std::min<std::ptrdiff_t>(5, view.moves.size()));
  log("Top 5 policy moves: " + fmt_moves(top5) +
      format_message(", pass policy {pass:.2%}", {{"pass", view.pass_policy}}));
  return view;
}

std::pair<Move, std::string> PolicyBasedStrategy::default_move() { return DefaultStrategy(game, settings).generate_move(); }

// Uses fixed settings rather than this strategy's own: override at 0.9, no sharpening, lower bound
// 2%.
std::pair<Move, std::string> PolicyBasedStrategy::mild_weighted_move() {
  return WeightedStrategy(game, json{{"pick_override", 0.9}, {"weaken_fac", 1}, {"lower_bound", 0.02}})
      .generate_move();
}

// --- weighted and policy ---

std::pair<Move, std::string> WeightedStrategy::generate_move() {
  log("Starting move generation");
  auto view = wait_for_policy();
  if (!view) return default_move();
  auto [top, reason] = should_play_top_move(view->moves, view->top_5_pass, setting("pick_override", 0.0));
  if (top) return {*top, reason};
  return policy_weighted_move(view->moves, setting("lower_bound", 0.02), setting("weaken_fac", 1.0));
}

std::pair<Move, std::string> PolicyStrategy::generate_move() {
  log("Starting move generation");
  auto view = wait_for_policy();
  if (!view) return default_move();
  // With the default of 0, only a node at depth 0 takes the weighted path.
  if (cn->depth() <= setting("opening_moves", 0.0)) {
    log("In opening phase, using WeightedStrategy instead");
    return mild_weighted_move();
  }
  const Move& top = view->moves.front().move;
  // Both branches play the top policy move; only the explanation differs.
  if (view->top_5_pass) return {top, "Playing top one because one of them is pass."};
  return {top, format_message("Playing top policy move {move}.", {{"move", top.gtp()}})};
}

// --- the pick-based family ---

std::size_t PickBasedStrategy::get_n_moves(const std::vector<PolicyEntry>& legal) const {
  // Without pick_frac a single point is drawn, so the result is one weighted draw.
  if (!has_setting("pick_frac")) {
    log("Using default n_moves=1 (no pick_frac in settings)");
    return 1;
  }
  // Example: pick_frac 0.1, 250 legal moves and pick_n 5 give floor(30) = 30; anything below 1 is
  // raised to 1.
  const double n = setting("pick_frac") * static_cast<double>(legal.size()) + setting("pick_n");
  return static_cast<std::size_t>(std::max(1.0, std::floor(n)));
}

// Every positive-policy point gets weight 1, so the draw of n points is uniform among them.
std::pair<std::vector<WeightedPoint>, std::string> PickBasedStrategy::generate_weighted_coords(
    const std::vector<PolicyEntry>&, const std::vector<std::vector<double>>& grid, BoardSize size) {
  return {weighted_points(grid, size, [](int, int) { return 1.0; }), "Generated equal weights for all moves. "};
}

std::optional<std::tuple<std::vector<WeightedPoint>, std::string, std::size_t>> PickBasedStrategy::handle_endgame(
    const std::vector<PolicyEntry>& legal, const std::vector<std::vector<double>>&, BoardSize size) {
  // Endgame starts once depth exceeds fraction times board points: on 19x19 with the default 0.75
  // the limit is 270.75, so depth 271 onward.
  const double fraction = setting("endgame", 0.75);
  const double endgame_moves = fraction * size.first * size.second;
  if (cn->depth() <= endgame_moves) return std::nullopt;
  std::vector<WeightedPoint> points;
  // Legal entries are stones, so coords is present; the raw policy is kept and every weight is 1.
  for (const PolicyEntry& entry : legal)
    points.push_back({entry.probability, 1.0, entry.move.coords->first, entry.move.coords->second});
  // At least half the legal moves are drawn, so the best of a large sample is usually played late
  // in the game.
  const std::size_t n = std::max(get_n_moves(legal), legal.size() / 2);
  return std::tuple{std::move(points),
                    format_message("Generated equal weights as move number >= {endgame_moves}. ",
                                   {{"endgame_moves", plain_number(endgame_moves)}}),
                    n};
}

// Draws n points by weight without replacement, then the drawn point with the highest policy wins,
// ties broken by weight, then x, then y.
std::pair<Move, std::string> PickBasedStrategy::select_from_weighted_coords(const std::vector<WeightedPoint>& points,
                                                                            std::size_t n, double pass_policy) {
  std::vector<std::pair<const WeightedPoint*, double>> weighted;
  for (const WeightedPoint& point : points) weighted.emplace_back(&point, point.weight);
  auto drawn = weighted_selection_without_replacement(weighted, n);
  // An empty draw falls back to the top policy move in policy_moves_.
  if (drawn.empty()) {
    const Move& top = policy_moves_.front().move;
    return {top, format_message("Pick policy strategy failed to find legal moves, so is playing top policy move {move}.",
                                {{"move", top.gtp()}})};
  }
  std::vector<const WeightedPoint*> best;
  for (const auto& [point, weight] : drawn) best.push_back(point);
  std::sort(best.begin(), best.end(), [](const WeightedPoint* a, const WeightedPoint* b) {
    return std::tie(a->policy, a->weight, a->x, a->y) > std::tie(b->policy, b->weight, b->x, b->y);
  });
  best.resize(std::min<std::size_t>(5, best.size()));
  std::vector<PolicyEntry> top5;
  for (const WeightedPoint* point : best) top5.push_back({point->policy, Move(Coords{point->x, point->y}, cn->next_player())});
  const PolicyEntry& chosen = top5.front();
  std::string text = format_message("Top 5 among these were {top5} and picked top {move}. ",
                                    {{"top5", fmt_moves(top5)}, {"move", chosen.move.gtp()}});
  // If pass rates above the chosen point, the top policy move is played instead, which may itself
  // be pass.
  if (chosen.probability < pass_policy) {
    text += format_message("But found pass ({pass_policy:.2%} to be higher rated than {move} ({p:.2%}) so will play "
                           "top policy move instead.",
                           {{"pass_policy", pass_policy}, {"move", chosen.move.gtp()}, {"p", chosen.probability}});
    return {policy_moves_.front().move, text};
  }
  return {chosen.move, text};
}

std::pair<Move, std::string> PickBasedStrategy::generate_move() {
  log("Starting move generation");
  auto view = wait_for_policy();
  if (!view) return default_move();
  policy_moves_ = view->moves;
  // pick_override_two defaults to 1.0; RankStrategy replaces both values with its own.
  auto [top, reason] = should_play_top_move(view->moves, view->top_5_pass, setting("pick_override", 0.0),
                                            setting("pick_override_two", 1.0));
  if (top) return {*top, reason};

  const BoardSize size = game.board_size();
  std::string thoughts;
  std::pair<Move, std::string> selected;
  // When handle_endgame applies it supplies both the points and n; otherwise the subclass's
  // generate_weighted_coords and get_n_moves are used.
  if (auto endgame = handle_endgame(view->legal, view->grid, size)) {
    auto& [points, text, n] = *endgame;
    thoughts = text;
    selected = select_from_weighted_coords(points, n, view->pass_policy);
  } else {
    auto [points, text] = generate_weighted_coords(view->legal, view->grid, size);
    const std::size_t n = get_n_moves(view->legal);
    // The count shown is capped at the number of candidate points, as the draw cannot return more.
    thoughts = text + format_message("Picked {k} random moves according to weights. ",
                                     {{"k", std::min(n, points.size())}});
    selected = select_from_weighted_coords(points, n, view->pass_policy);
  }
  log("Final decision: " + selected.first.gtp());
  return {selected.first, thoughts + selected.second};
}

// --- rank ---

namespace {

// S is the board's point count, L the legal move count, k the kyu_rank setting, and r = L / S.
struct RankFigures {
  double S, L, k;
  double r() const { return L / S; }
};

RankFigures rank_figures(const AIStrategy& strategy, double kyu_rank, std::size_t legal) {
  auto [width, height] = strategy.game.board_size();
  return {static_cast<double>(width * height), static_cast<double>(legal), kyu_rank};
}

// Counts the same moves wait_for_policy puts into legal: non-pass entries with positive policy.
std::size_t count_legal(const std::vector<PolicyEntry>& policy_moves) {
  return static_cast<std::size_t>(std::count_if(policy_moves.begin(), policy_moves.end(), [](const PolicyEntry& e) {
    return !e.move.is_pass() && e.probability > 0;
  }));
}

}  // namespace

// n comes from a fitted formula in S, r and k as n = round_half_even(L / d), at least 1; for a
// fixed d, more legal moves mean more points drawn.
std::size_t RankStrategy::get_n_moves(const std::vector<PolicyEntry>& legal) const {
  const auto f = rank_figures(*this, setting("kyu_rank"), legal.size());
  const double r = f.r();
  // The power of ten shrinks as k grows, so a rises with both board size and kyu rank.
  const double a = 0.063015 + 0.7624 * f.S / std::pow(10.0, -0.05737 * f.k + 1.9482);
  const double e = 3.002 * r * r - r - 0.034889 * f.k - 0.5097;
  const double b = (0.3931 + 0.6559 * r * std::exp(-e * e) - 0.01093 * f.k) * a;
  const double d = 1.31165 * (b + 1) - 0.082653;
  const double n = std::max(1.0, round_half_even(f.L / d));
  log(format_message("Rank sample: a={a:.4f}, e={e:.4f}, b={b:.4f}, d={d:.4f}, n={n}",
                     {{"a", a}, {"e", e}, {"b", b}, {"d", d}, {"n", plain_number(n)}}));
  return static_cast<std::size_t>(n);
}

// The override values passed in are ignored and replaced by ones derived from board and rank.
std::pair<std::optional<Move>, std::string> RankStrategy::should_play_top_move(
    const std::vector<PolicyEntry>& policy_moves, bool top_5_pass, double, double) {
  const auto f = rank_figures(*this, setting("kyu_rank"), count_legal(policy_moves));
  // Example: 361 points with 361 legal gives 0.8; with 181 legal it is 0.8 x (1 - 0.5 x 180/361),
  // about 0.60.
  const double override = 0.8 * (1 - 0.5 * (f.S - f.L) / f.S);
  // 0.85 up to 8 kyu, then 0.02 more per rank beyond it: k = 18 gives 1.05.
  const double overridetwo = 0.85 + std::max(0.0, 0.02 * (f.k - 8));
  log(format_message("Rank overrides: single={override:.2%}, combined={overridetwo:.2%}",
                     {{"override", override}, {"overridetwo", overridetwo}}));
  return PickBasedStrategy::should_play_top_move(policy_moves, top_5_pass, override, overridetwo);
}

// --- influence and territory ---

std::pair<std::vector<WeightedPoint>, std::string> generate_influence_territory_weights(
    std::string_view ai_mode, double threshold, double line_weight, const std::vector<std::vector<double>>& grid,
    BoardSize size) {
  // A zero line_weight would make f = 1 / line_weight infinite.
  if (line_weight == 0) throw AIError(std::string(ai_mode) + ": the setting line_weight must not be 0");
  // Edge distances are 0-based, so the first line is distance 0 and the threshold-th line is
  // distance t.
  const double t = threshold - 1;
  const double f = 1 / line_weight;
  const int W = size.first, H = size.second;
  const bool influence = ai_mode == AI_INFLUENCE;
  // For influence, each axis whose edge distance is below t adds to the exponent. With threshold 3
  // and line_weight 10 (t 2, f 0.1), a first-line point mid-side gets 0.1^2 = 0.01 and a
  // third-line point gets 1.
  auto points = weighted_points(grid, size, [&](int x, int y) {
    if (influence)
      return std::pow(f, std::max(0.0, t - std::min(W - 1 - x, x)) + std::max(0.0, t - std::min(H - 1 - y, y)));
    // Territory instead penalises points farther than t from every edge: with the same settings, a
    // point 5 lines from every edge gets 0.1^3 = 0.001.
    return std::pow(f, std::max(0.0, std::min({W - 1 - x, x, H - 1 - y, y}) - t));
  });
  // The weight is folded into policy too, so the final ranking and the comparison with pass both
  // use weighted policy.
  for (WeightedPoint& point : points) point.policy *= point.weight;
  return {std::move(points),
          format_message("Generated weights for {ai_mode} according to weight factor {line_weight} and distance from "
                         "{threshold}th line. ",
                         {{"ai_mode", std::string(ai_mode)},
                          {"line_weight", plain_number(line_weight)},
                          {"threshold", plain_number(threshold)}})};
}

std::pair<std::vector<WeightedPoint>, std::string> LineWeightedStrategy::generate_weighted_coords(
    const std::vector<PolicyEntry>&, const std::vector<std::vector<double>>& grid, BoardSize size) {
  // Any identifier other than AI_INFLUENCE gets territory weights.
  return generate_influence_territory_weights(identifier, setting("threshold"), setting("line_weight"), grid, size);
}

// --- local and tenuki ---

std::pair<std::vector<WeightedPoint>, std::string> generate_local_tenuki_weights(
    std::string_view ai_mode, double stddev, Coords around, const std::vector<std::vector<double>>& grid,
    BoardSize size) {
  // Example: stddev 3 gives var 9, and a point 3 lines away along one axis gets exp(-0.5), about
  // 0.61, locally and 0.39 for tenuki.
  const double var = stddev * stddev;
  if (var == 0) throw AIError(std::string(ai_mode) + ": the setting stddev must not be 0");
  const int mx = around.first, my = around.second;
  const bool tenuki = ai_mode == AI_TENUKI;
  auto points = weighted_points(grid, size, [&](int x, int y) {
    const double local = std::exp(-0.5 * ((x - mx) * (x - mx) + (y - my) * (y - my)) / var);
    // Tenuki inverts the bell, so the last move's own point weighs 0 and far points approach 1.
    return tenuki ? 1 - local : local;
  });
  return {std::move(points),
          format_message(tenuki ? "Generated weights based on one minus gaussian with variance {var} around "
                                  "coordinates {mx},{my}. "
                                : "Generated weights based on gaussian with variance {var} around coordinates "
                                  "{mx},{my}. ",
                         {{"var", plain_number(var)}, {"mx", mx}, {"my", my}})};
}

namespace {

// The opponent's last move, when it was a stone.
std::optional<Coords> last_stone(const GameNode& cn) {
  // cn's move is the one that led to cn; a pass yields no coordinates.
  auto move = cn.move();
  return move ? move->coords : std::nullopt;
}

}  // namespace

std::pair<std::vector<WeightedPoint>, std::string> GaussianWeightedStrategy::generate_weighted_coords(
    const std::vector<PolicyEntry>&, const std::vector<std::vector<double>>& grid, BoardSize size) {
  // Needs a last stone; generate_move below checks for one before reaching here.
  return generate_local_tenuki_weights(identifier, setting("stddev"), *last_stone(*cn), grid, size);
}

std::pair<Move, std::string> GaussianWeightedStrategy::generate_move() {
  // After a pass or at the root there is no centre for the bell, so the fixed mild weighted draw
  // is used.
  if (!last_stone(*cn)) {
    log("No previous move with valid coordinates found, falling back to WeightedStrategy");
    return mild_weighted_move();
  }
  return PickBasedStrategy::generate_move();
}

}  // namespace dovella
