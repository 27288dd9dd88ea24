/*
 * Turns an AI mode name into a played move: generate_ai_move has the strategy registry build the
 * strategy registered under that mode, lets it choose a move, plays the move and stores the
 * strategy's reasoning on the new node. The AIStrategy base gives strategies typed access to their
 * JSON settings and two ways to wait on the engine: for the current node's regular analysis, or
 * for an extra query answered through callbacks that write to shared state while the caller polls.
 * Polling ends when the answer arrives, when the engine stops being alive, or after a run of idle
 * polls. The file also holds interpolation helpers, the value choices for each AI setting, the
 * setting keys each strategy reads, and a parser that checks typed-in values against those
 * choices.
 */
#include "ai/ai.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <thread>

#include "ai/default_strategy.h"
#include "ai/engine_strategies.h"
#include "ai/human_strategy.h"
#include "ai/ownership_strategies.h"
#include "ai/policy_strategies.h"
#include "engine/engine.h"
#include "game_analysis.h"
#include "lang.h"
#include "text.h"

namespace dovella {

namespace {

// Sets the polling pace of wait_for_engine; with QUIET_POLLS at 100, an engine that stays idle for
// about one second (100 polls of 10 ms) ends a wait.
constexpr auto POLL_INTERVAL = std::chrono::milliseconds(10);
// An engine with nothing to do for this many polls in a row has dropped what we wait for:
// it declined the query (a path that clears stones) or it was terminated without results.
constexpr int QUIET_POLLS = 100;

// The engine that analyses the node; both colours normally share one.
std::shared_ptr<BaseEngine> engine_of(const Game& game, const GameNode& node) {
  // The engine for the player to move; a node with no engine makes every wait or query fail with
  // EngineError.
  auto engine = game.engine_for(node.next_player());
  if (!engine) throw EngineError("No engine to analyse the position with");
  return engine;
}

}  // namespace

// --- the entry point ---

std::pair<Move, GameNode*> generate_ai_move(Game& game, std::string_view ai_mode, const json& ai_settings) {
  DovellaBase& dovella = game.dovella;
  dovella.log("Generate AI move called with mode: " + std::string(ai_mode), OUTPUT_DEBUG);
  // An unknown mode throws AIError from the registry before anything is played.
  auto strategy = STRATEGY_REGISTRY.create(ai_mode, game, ai_settings);
  dovella.log("Generating move using " + strategy->strategy_name, OUTPUT_DEBUG);
  auto [move, ai_thoughts] = strategy->generate_move();
  dovella.log("Playing move " + move.gtp() + " and creating game node", OUTPUT_DEBUG);
  // The move is played only after the strategy returns, and the thoughts go on the node that play
  // created.
  GameNode* played = game.play(move);
  dovella.log("AI thoughts: " + ai_thoughts, OUTPUT_DEBUG);
  played->set_ai_thoughts(ai_thoughts);
  dovella.log("Move generation complete: " + move.gtp(), OUTPUT_DEBUG);
  return {move, played};
}

// --- the strategy base ---

AIStrategy::AIStrategy(Game& game, json settings, std::string strategy_name)
    : game(game),
      settings(std::move(settings)),
      cn(game.current_node()),
      strategy_name(std::move(strategy_name)) {
  // this-> is needed because the parameters of the same names have already been moved into the
  // members.
  game.dovella.log("Initializing " + this->strategy_name + " with settings: " + this->settings.dump(),
                   OUTPUT_DEBUG);
}

void AIStrategy::log(std::string_view message, double level) const {
  game.dovella.log("[" + strategy_name + "] " + std::string(message), level);
}

// A missing key yields the fallback or, without one, AIError; a present but non-numeric value
// throws even when a fallback is given.
double AIStrategy::setting(std::string_view key, std::optional<double> fallback) const {
  std::string name(key);
  if (!settings.is_object() || !settings.contains(name)) {
    if (fallback) return *fallback;
    throw AIError(strategy_name + ": the setting " + name + " is missing");
  }
  const json& value = settings[name];
  if (!value.is_number()) throw AIError(strategy_name + ": the setting " + name + " is not a number");
  return value.get<double>();
}

// Unlike setting, a missing key always has a fallback; only a present non-boolean value throws.
bool AIStrategy::flag(std::string_view key, bool fallback) const {
  if (!has_setting(key)) return fallback;
  const json& value = settings[std::string(key)];
  if (!value.is_boolean()) throw AIError(strategy_name + ": the setting " + std::string(key) + " is not true or false");
  return value.get<bool>();
}

bool AIStrategy::has_setting(std::string_view key) const {
  return settings.is_object() && settings.contains(std::string(key));
}

// Parses a GTP coordinate for the player to move at the node captured when the strategy was built.
Move AIStrategy::next_move(std::string_view gtp) const { return Move::from_gtp(gtp, cn->next_player()); }

// std::remainder rounds the quotient to nearest with ties to even, so subtracting it gives the
// nearest integer with ties to even: 2.5 - 0.5 = 2 and 3.5 - (-0.5) = 4.
double round_half_even(double value) { return value - std::remainder(value, 1.0); }

FormatArg plain_number(double value) {
  // Whole finite values below 1e15 are passed on as integers, so format_message prints 3 rather
  // than a fractional form; the bound keeps the value exactly representable and inside long long.
  if (std::isfinite(value) && value == std::floor(value) && std::abs(value) < 1e15)
    return static_cast<long long>(value);
  return value;
}

// Returns true once done() holds and false when the engine stays idle for QUIET_POLLS polls in a
// row without it; throws when the engine is no longer alive. on_poll receives the poll count,
// starting at 1.
bool AIStrategy::wait_for_engine(const std::function<bool()>& done,
                                 const std::function<void(int polls)>& on_poll) {
  // Checking first means an already finished wait needs no engine lookup and never sleeps.
  if (done()) return true;
  auto engine = engine_of(game, *cn);
  int quiet = 0;
  for (int polls = 1; !done(); ++polls) {
    std::this_thread::sleep_for(POLL_INTERVAL);
    // Engines report their own death through on_error before throwing; one that merely
    // says it is dead must still end the wait.
    if (!engine->check_alive("", true))
      throw EngineError(tr_format("Engine died unexpectedly", {{"error", ""}}));
    if (on_poll) on_poll(polls);
    // Any busy poll resets the idle count, so only an unbroken idle run ends the wait.
    quiet = engine->is_idle() ? quiet + 1 : 0;
    // done() is checked once more because the answer may have arrived during the last sleep.
    if (quiet >= QUIET_POLLS) return done();
  }
  return true;
}

// An extra query without ownership; yields the result, or nullopt when the engine answered with an
// error or dropped the query.
std::optional<json> AIStrategy::request_analysis(const json& extra_settings) {
  log("Requesting analysis with settings: " + extra_settings.dump());
  ExtraQuery query;
  query.settings = extra_settings;
  query.ownership = false;
  query.error_text = "Error in additional analysis query: ";
  query.after_send = [this] { log("Waiting for analysis to complete..."); };
  auto answer = send_extra_query(query);
  if (answer.result) log("Analysis completed successfully");
  return answer.result;
}

AIStrategy::ExtraAnswer AIStrategy::send_extra_query(const ExtraQuery& query) {
  // The engine of the player to move at cn, which also answers this extra query.
  auto engine = engine_of(game, *cn);

  // Shared with the callbacks, which may still run on the reader thread after a wait that
  // gave up.
  struct Pending {
    std::mutex mutex;
    ExtraAnswer answer;
    std::atomic<bool> done{false};
  };
  // Held by shared_ptr and copied into both callbacks, so the state outlives this call if the
  // engine answers after the wait gave up.
  auto pending = std::make_shared<Pending>();
  // The callbacks capture the log target and prefix by value instead of this, so a late answer
  // does not touch the strategy.
  DovellaBase* dovella = &game.dovella;
  std::string prefix = "[" + strategy_name + "] ";

  AnalysisRequest request;
  request.priority = PRIORITY_EXTRA_AI_QUERY;
  request.ownership = query.ownership;
  if (query.settings.is_object()) request.extra_settings = query.settings;
  engine->request_analysis(
      *cn,
      [pending, dovella, prefix, log_partial = query.log_partial](const json& analysis, bool partial) {
        // Partial results never complete the query; only the final result or an error sets done.
        if (partial) {
          if (log_partial) dovella->log(prefix + "Received partial analysis results - ignoring", OUTPUT_DEBUG);
          return;
        }
        dovella->log(prefix + "Analysis received", OUTPUT_DEBUG);
        {
          std::lock_guard lock(pending->mutex);
          // The answer is written under the mutex before done is set, so a waiter that sees done
          // reads a complete answer.
          pending->answer.result = analysis;
        }
        pending->done = true;
      },
      [pending, dovella, prefix, error_text = query.error_text](const json& error) {
        dovella->log(prefix + error_text + error.dump(), OUTPUT_ERROR);
        {
          std::lock_guard lock(pending->mutex);
          pending->answer.error = error;
        }
        pending->done = true;
      },
      request);

  if (query.after_send) query.after_send();
  // A dropped query returns an answer holding neither a result nor an error.
  if (!wait_for_engine([&] { return pending->done.load(); }, query.on_poll)) {
    log("The engine dropped the additional analysis query without an answer", OUTPUT_ERROR);
    return {};
  }
  // Read under the mutex the callbacks write under, since they may still run on the reader thread.
  std::lock_guard lock(pending->mutex);
  return pending->answer;
}

void AIStrategy::wait_for_analysis() {
  log("Waiting for regular analysis to complete...");
  // An engine that goes idle without completing analysis for cn means no move can be chosen, so
  // this throws instead of returning.
  if (!wait_for_engine([&] { return cn->analysis_complete(); }))
    throw AIError("The engine is not analysing this position, so " + strategy_name + " cannot choose a move");
  log("Regular analysis completed");
}

// Treats the first policy entry as the top move and checks, in order, the pass flag, the top
// probability against override, and the top two summed against overridetwo, all strictly; with
// override 0.8 and overridetwo 0.9, probabilities 0.6 and 0.35 sum to 0.95 and the top move is
// played.
std::pair<std::optional<Move>, std::string> AIStrategy::should_play_top_move(
    const std::vector<PolicyEntry>& policy_moves, bool top_5_pass, double override, double overridetwo) {
  if (policy_moves.empty()) {
    log("No policy moves, continuing with strategy");
    return {std::nullopt, ""};
  }
  const PolicyEntry& top = policy_moves[0];
  log(format_message("Checking if should play top move. Top move: {move} ({p:.2%})",
                     {{"move", top.move.gtp()}, {"p", top.probability}}));
  log(format_message("Override thresholds: single={override:.2%}, combined={overridetwo:.2%}",
                     {{"override", override}, {"overridetwo", overridetwo}}));
  log(format_message("Top 5 pass: {top_5_pass}", {{"top_5_pass", top_5_pass}}));

  std::string reason;
  if (top_5_pass) {
    reason = "Playing top one because one of them is pass.";
  } else if (top.probability > override) {
    reason = format_message("Top policy move has weight > {override:.1%}, so overriding other strategies.",
                            {{"override", override}});
  } else if (policy_moves.size() > 1 && top.probability + policy_moves[1].probability > overridetwo) {
    reason = format_message(
        "Top two policy moves have cumulative weight > {overridetwo:.1%}, so overriding other strategies.",
        {{"overridetwo", overridetwo}});
  } else {
    log("No override condition met, continuing with strategy");
    return {std::nullopt, ""};
  }
  log(reason);
  return {top.move, reason};
}

// --- the registry ---

const std::map<std::string, StrategyRegistry::Factory, std::less<>>& StrategyRegistry::table() const {
  // Built once on first use and shared by every lookup; std::less<> allows lookups by string_view
  // without building a string. AI_HUMAN and AI_PRO both map to HumanStyleStrategy.
  static const auto registry = [] {
    std::map<std::string, Factory, std::less<>> table;
    register_strategy<DefaultStrategy>(table, AI_DEFAULT);
    register_strategy<HandicapStrategy>(table, AI_HANDICAP);
    register_strategy<AntimirrorStrategy>(table, AI_ANTIMIRROR);
    register_strategy<JigoStrategy>(table, AI_JIGO);
    register_strategy<ScoreLossStrategy>(table, AI_SCORELOSS);
    register_strategy<SimpleOwnershipStrategy>(table, AI_SIMPLE_OWNERSHIP);
    register_strategy<SettleStonesStrategy>(table, AI_SETTLE_STONES);
    register_strategy<PolicyStrategy>(table, AI_POLICY);
    register_strategy<WeightedStrategy>(table, AI_WEIGHTED);
    register_strategy<PickStrategy>(table, AI_PICK);
    register_strategy<RankStrategy>(table, AI_RANK);
    register_strategy<InfluenceStrategy>(table, AI_INFLUENCE);
    register_strategy<TerritoryStrategy>(table, AI_TERRITORY);
    register_strategy<LocalStrategy>(table, AI_LOCAL);
    register_strategy<TenukiStrategy>(table, AI_TENUKI);
    register_strategy<HumanStyleStrategy>(table, AI_HUMAN);
    register_strategy<HumanStyleStrategy>(table, AI_PRO);
    return table;
  }();
  return registry;
}

bool StrategyRegistry::contains(std::string_view identifier) const { return table().contains(identifier); }

std::vector<std::string> StrategyRegistry::identifiers() const {
  std::vector<std::string> out;
  // Identifiers come out in the map's sorted order.
  for (const auto& entry : table()) out.push_back(entry.first);
  return out;
}

std::unique_ptr<AIStrategy> StrategyRegistry::create(std::string_view identifier, Game& game,
                                                     const json& settings) const {
  auto it = table().find(identifier);
  if (it != table().end()) return it->second(game, settings);
  throw AIError("Unknown AI strategy: " + std::string(identifier));
}

// --- interpolation ---

std::pair<std::size_t, double> interp_ix(std::span<const double> xs, double x) {
  if (xs.size() < 2) throw std::invalid_argument("interpolation needs at least two breakpoints");
  std::size_t i = 0;
  while (i + 1 < xs.size() - 1 && xs[i + 1] < x) ++i;
  double span = xs[i + 1] - xs[i];
  // A zero-width segment cannot be divided, so t becomes 1 past it and 0 otherwise.
  double t = span > 0 ? (x - xs[i]) / span : (x > xs[i] ? 1.0 : 0.0);
  return {i, std::clamp(t, 0.0, 1.0)};
}

// Piecewise linear lookup over (x, y) pairs; with pairs (0, 0) and (10, 100), x = 2.5 gives 0.75 *
// 0 + 0.25 * 100 = 25.
double interp1d(std::span<const std::pair<double, double>> pairs, double x) {
  std::vector<double> xs, ys;
  for (const auto& [px, py] : pairs) {
    xs.push_back(px);
    ys.push_back(py);
  }
  auto [i, t] = interp_ix(xs, x);
  return (1 - t) * ys[i] + t * ys[i + 1];
}

// Bilinear interpolation over values stored row by row, one row per y breakpoint with xs.size()
// columns; the four surrounding corners are weighted by t along x and s along y.
double interp2d(const InterpGrid& grid, double x, double y) {
  if (grid.values.size() != grid.xs.size() * grid.ys.size())
    throw std::invalid_argument("interpolation grid does not match its axes");
  auto [i, t] = interp_ix(grid.xs, x);
  auto [j, s] = interp_ix(grid.ys, y);
  auto at = [&](std::size_t row, std::size_t col) { return grid.values[row * grid.xs.size() + col]; };
  return at(j, i) * (1 - t) * (1 - s) + at(j, i + 1) * t * (1 - s) + at(j + 1, i) * (1 - t) * s +
         at(j + 1, i + 1) * t * s;
}

// --- the choices of the AI settings dialog ---

namespace {

// Values n / divisor for n from `from` to `to` in steps of `step`, unlabelled.
AIOption steps(int from, int to, double divisor, int step = 1) {
  AIOption option;
  // steps(10, 60, 20) gives 0.5 to 3.0 in steps of 0.05; steps(10, 75, 100, 5) gives 0.10 to 0.75
  // in steps of 0.05.
  for (int n = from; n <= to; n += step) option.choices.push_back({n / divisor, std::nullopt});
  return option;
}

AIOption listed(std::initializer_list<double> values) {
  AIOption option;
  for (double v : values) option.choices.push_back({v, std::nullopt});
  return option;
}

// Kyu numbers from `weakest` kyu down to `strongest` dan, labelled as ranks.
AIOption kyu_ranks(int weakest, int strongest_dan) {
  // Kyu k becomes the value k and dan d becomes 1 - d, so kyu_ranks(15, 3) runs 15 down to 1 and
  // then 0, -1, -2 for 1 to 3 dan: 18 choices.
  AIOption option;
  for (int k = weakest; k >= 1; --k)
    option.choices.push_back({double(k), std::to_string(k) + "[strength:kyu]"});
  for (int d = 1; d <= strongest_dan; ++d)
    option.choices.push_back({double(1 - d), std::to_string(d) + "[strength:dan]"});
  return option;
}

AIOption labelled(AIOption option, const std::function<std::string(double)>& label) {
  for (auto& choice : option.choices) choice.label = label(choice.value);
  return option;
}

// A boolean option with no numeric choices; parse_ai_setting accepts only true or false for it.
const AIOption CHECK_BOX{true, {}};

// Labels are made while the program starts, before anything can change the C locale.
std::string printed(const char* format, double value) {
  char buffer[32];
  // Output longer than the buffer is truncated by snprintf, which still terminates the string.
  std::snprintf(buffer, sizeof buffer, format, value);
  return buffer;
}

}  // namespace

// The choices per setting key; parse_ai_setting uses their smallest and largest values as the
// accepted range. For pda, steps(-30, 30, 10) gives -3.0 to 3.0 in steps of 0.1, labelled "W+3.0"
// through "B+0.0" to "B+3.0".
const std::map<std::string, AIOption, std::less<>> AI_OPTION_VALUES = {
    {"kyu_rank", kyu_ranks(15, 3)},
    {"strength", listed({0, 0.05, 0.1, 0.15, 0.2, 0.25, 0.3, 0.4, 0.5, 1})},
    {"opening_moves", steps(0, 50, 1)},
    {"pick_override", listed({0, 0.5, 0.6, 0.7, 0.8, 0.85, 0.9, 0.95, 0.99, 1})},
    {"lower_bound", labelled(listed({0, 0.0001, 0.0005, 0.001, 0.005, 0.01, 0.05}),
                             [](double v) { return printed("%.2f%%", v * 100); })},
    {"weaken_fac", steps(10, 60, 20)},
    {"endgame", steps(10, 75, 100, 5)},
    {"pick_frac", steps(0, 100, 100, 5)},
    {"pick_n", steps(0, 25, 1)},
    {"stddev", steps(0, 20, 2)},
    {"line_weight", steps(0, 10, 1)},
    {"threshold", listed({2, 2.5, 3, 3.5, 4, 4.5})},
    {"automatic", CHECK_BOX},
    {"pda",
     labelled(steps(-30, 30, 10),
              [](double v) { return std::string(v < 0 ? "W" : "B") + printed("+%.1f", std::abs(v)); })},
    {"max_points_lost", steps(0, 50, 10)},
    {"settled_weight", steps(0, 16, 4)},
    {"opponent_fac", steps(-20, 10, 10)},
    {"min_visits", steps(1, 9, 1)},
    {"attach_penalty", steps(-10, 50, 10)},
    {"tenuki_penalty", steps(-10, 50, 10)},
    {"human_kyu_rank", kyu_ranks(20, 9)},
    {"modern_style", CHECK_BOX},
    {"pro_year", steps(1800, 2023, 1)},
};

}  // namespace dovella

namespace dovella {

// --- the settings each strategy reads ---

std::vector<std::string_view> ai_setting_keys(std::string_view identifier) {
  using Keys = std::vector<std::string_view>;
  // The ownership-based strategies share one key list, and the pick-based ones another.
  static const Keys ownership = {"max_points_lost", "min_visits",     "attach_penalty",
                                 "tenuki_penalty",  "settled_weight", "opponent_fac"};
  static const Keys pick = {"pick_override", "pick_override_two", "pick_frac", "pick_n"};
  // Takes the base list by value, so appending extends a copy and leaves the shared list
  // unchanged.
  auto with = [](Keys keys, std::initializer_list<std::string_view> more) {
    keys.insert(keys.end(), more);
    return keys;
  };
  static const std::map<std::string_view, Keys> table = {
      {AI_HANDICAP, {"automatic", "pda"}},
      {AI_SCORELOSS, {"strength"}},
      {AI_JIGO, {"target_score"}},
      {AI_SIMPLE_OWNERSHIP, ownership},
      {AI_SETTLE_STONES, ownership},
      {AI_POLICY, {"opening_moves"}},
      {AI_WEIGHTED, {"pick_override", "lower_bound", "weaken_fac"}},
      {AI_PICK, pick},
      {AI_LOCAL, with(pick, {"stddev", "endgame"})},
      {AI_TENUKI, with(pick, {"stddev", "endgame"})},
      {AI_INFLUENCE, with(pick, {"threshold", "line_weight", "endgame"})},
      {AI_TERRITORY, with(pick, {"threshold", "line_weight", "endgame"})},
      {AI_RANK, {"kyu_rank"}},
      {AI_HUMAN, {"human_kyu_rank", "modern_style"}},
      {AI_PRO, {"pro_year"}},
  };
  auto it = table.find(identifier);
  // Modes missing from the table, such as AI_DEFAULT and AI_ANTIMIRROR, read no settings and get
  // an empty list.
  return it == table.end() ? Keys{} : it->second;
}

json parse_ai_setting(std::string_view key, std::string_view text) {
  const std::string problem = "'" + std::string(text) + "' is not a value for " + std::string(key);
  auto option = AI_OPTION_VALUES.find(key);
  // A boolean option accepts only the exact words true and false.
  if (option != AI_OPTION_VALUES.end() && option->second.boolean) {
    if (text == "true") return true;
    if (text == "false") return false;
    throw AIError(problem + " (true or false)");
  }
  auto number = text::parse_double(text);
  if (!number || !std::isfinite(*number)) throw AIError(problem + " (a number)");
  // Keys without a choice list, such as target_score or pick_override_two, accept any finite
  // number. Otherwise, with weaken_fac's choices 0.5 to 3.0, "3.2" is rejected with "(from 0.5 to
  // 3)"; the 1e-9 margin lets values at the ends pass despite rounding.
  if (option != AI_OPTION_VALUES.end() && !option->second.choices.empty()) {
    // Values between the offered choices are fine; values beyond them were never calibrated.
    auto [low, high] = std::minmax_element(option->second.choices.begin(), option->second.choices.end(),
                                           [](const auto& a, const auto& b) { return a.value < b.value; });
    if (*number < low->value - 1e-9 || *number > high->value + 1e-9)
      throw AIError(problem + " (from " + format_message("{v}", {{"v", plain_number(low->value)}}) + " to " +
                    format_message("{v}", {{"v", plain_number(high->value)}}) + ")");
  }
  // Whole values stay whole, as the configuration file writes them.
  if (*number == std::floor(*number) && std::abs(*number) < 1e15) return static_cast<long long>(*number);
  return *number;
}

}  // namespace dovella
