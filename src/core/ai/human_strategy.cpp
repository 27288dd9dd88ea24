/*
 * Plays like a human of a chosen rank or era: the settings become a humanSLProfile sent as one
 * extra query, and the move is drawn at random from the humanPolicy of the answer. A missing human
 * model is reported to the player; any other failed query plays the policy network's top move
 * instead. The five likeliest human moves are logged and repeated in the explanation, with the
 * drawn move's place among all candidates.
 */
#include "ai/human_strategy.h"

#include <algorithm>
#include <cmath>

#include "game_analysis.h"

namespace dovella {

namespace {


// KataGo rejects a human profile outright when it runs without a human model.
bool no_human_model(const json& error) {
  // Recognised by a fragment of the engine's error text; any other error object does not match.
  return error.contains("error") && error["error"].is_string() &&
         error["error"].get<std::string>().find("humanSLProfile is specified as config param but model") !=
             std::string::npos;
}

}  // namespace

HumanStyleStrategy::HumanStyleStrategy(Game& game, json settings)
    : AIStrategy(game, std::move(settings), "HumanStyleStrategy") {
  log("Initializing HumanStyleStrategy");
  log("Settings: " + this->settings.dump());
}

std::string HumanStyleStrategy::profile(const json& settings) {
  // settings.at throws for a missing key; a present non-number throws AIError naming it.
  auto number = [&](const char* key) {
    const json& value = settings.at(key);
    if (!value.is_number()) throw AIError(std::string("HumanStyleStrategy: the setting ") + key + " is not a number");
    return value.get<double>();
  };
  if (settings.is_object() && settings.contains("human_kyu_rank")) {
    // Rounded half to even: 2 reads "2k", 0 "1d" and -2 "3d". modern_style picks the rank_
    // profile, otherwise preaz_.
    const long long k = static_cast<long long>(round_half_even(number("human_kyu_rank")));
    const bool modern = settings.value("modern_style", false);
    const std::string rank = k <= 0 ? std::to_string(1 - k) + "d" : std::to_string(k) + "k";
    return std::string(modern ? "rank" : "preaz") + "_" + rank;
  }
  // pro_year counts only without human_kyu_rank; 1850.5 rounds to proyear_1850.
  if (!settings.is_object() || !settings.contains("pro_year"))
    throw AIError("HumanStyleStrategy: the setting pro_year is missing");
  return "proyear_" + std::to_string(static_cast<long long>(round_half_even(number("pro_year"))));
}

std::pair<Move, std::string> HumanStyleStrategy::generate_move() {
  log("Starting move generation");
  ExtraQuery query;
  query.settings = json{{"humanSLProfile", profile(settings)}, {"ignorePreRootHistory", false}};
  query.error_text = "Error in human analysis query: ";
  query.log_partial = true;
  // Polls come every 10 ms, so every 100th poll logs once per second of waiting.
  query.on_poll = [this](int polls) {
    if (polls % 100 == 0)
      log(format_message("Still waiting for analysis results ({seconds:.1f}s)", {{"seconds", polls / 100.0}}));
  };
  const ExtraAnswer answer = send_extra_query(query);
  // Checked before the result so that a missing human model reaches the player as
  // HUMAN_MODEL_MISSING.
  if (answer.error && no_human_model(*answer.error)) throw AIError(std::string(HUMAN_MODEL_MISSING));
  if (!answer.result) {
    // Any other failure plays the policy ranking's top move, or a pass without one.
    auto ranking = cn->policy_ranking();
    if (ranking && !ranking->empty())
      return {ranking->front().move, "Falling back to policy move due to error in human analysis."};
    return {Move(std::nullopt, cn->next_player()), "No valid moves found."};
  }
  const json& result = *answer.result;
  const bool has_human_policy = result.contains("humanPolicy") && result["humanPolicy"].is_array();
  log(format_message("Analysis has humanPolicy: {has}, moveInfos: {n}",
                     {{"has", has_human_policy},
                      {"n", result.contains("moveInfos") ? result["moveInfos"].size() : std::size_t{0}}}));
  // A result without a humanPolicy array is treated as a missing human model.
  if (!has_human_policy) throw AIError(std::string(HUMAN_MODEL_MISSING));

  std::vector<double> policy;
  // Non-numeric entries become 0 and so never become candidates.
  for (const json& v : result["humanPolicy"]) policy.push_back(v.is_number() ? v.get<double>() : 0.0);
  double sum = 0, largest = 0;
  for (double p : policy) {
    sum += std::max(p, 0.0);
    largest = std::max(largest, p);
  }
  log(format_message("Human policy sum {sum:.4f}, largest {largest:.4f}", {{"sum", sum}, {"largest", largest}}));
  // Only logged; the loops below work with any length.
  if (policy.size() != 362)
    log(format_message("WARNING: Human policy length {n} != 362", {{"n", policy.size()}}), OUTPUT_ERROR);

  auto [width, height] = game.board_size();
  std::vector<std::pair<Move, double>> candidates;
  for (int x = 0; x < width; ++x)
    for (int y = 0; y < height; ++y) {
      // The policy runs row after row with row 0 at y = height - 1: on 19x19, x 3 and y 15 read
      // entry 3 x 19 + 3 = 60.
      const std::size_t i = static_cast<std::size_t>((height - y - 1) * width + x);
      if (i < policy.size() && policy[i] > 0) candidates.emplace_back(Move(Coords{x, y}, cn->next_player()), policy[i]);
    }
  const std::size_t points = static_cast<std::size_t>(width * height);
  // The pass is the entry after the board's points, taken only when the policy is that long.
  if (policy.size() > points && policy.back() > 0)
    candidates.emplace_back(Move(std::nullopt, cn->next_player()), policy.back());
  if (candidates.empty()) throw AIError("The human policy allows no move here");

  auto ranking = candidates;
  // A sorted copy for display and placing; stable sort keeps board order on ties, and the draw
  // below uses the unsorted candidates.
  std::stable_sort(ranking.begin(), ranking.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  std::string lines;
  for (std::size_t i = 0; i < std::min<std::size_t>(5, ranking.size()); ++i) {
    if (i) lines += "\n";
    lines += format_message("#{i}: {move} - {prob:.1%}",
                            {{"i", i + 1}, {"move", ranking[i].first.gtp()}, {"prob", ranking[i].second}});
  }
  log("Top human moves:\n" + lines);

  const auto [move, probability] = weighted_selection_without_replacement(candidates, 1).front();
  // Kept only when no ranked move has the drawn move's text.
  std::string place = "ERROR: move not found in ranking";
  for (std::size_t i = 0; i < ranking.size(); ++i)
    if (ranking[i].first.gtp() == move.gtp()) {
      place = std::to_string(i + 1);
      break;
    }
  return {move, "\n" + lines + "\n\n" +
                    format_message("Played move {move} ({prob:.1%}) as the #{place} top move.",
                                   {{"move", move.gtp()}, {"prob", probability}, {"place", place}})};
}

}  // namespace dovella
