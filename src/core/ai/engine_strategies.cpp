/*
 * Four strategies that play from the engine's search. Handicap and antimirror send one extra query
 * for cn with their own override settings and fall back to DefaultStrategy when it brings no
 * answer. Otherwise they also wait for cn's regular analysis, then take the first move of the
 * extra answer. Jigo and score loss send nothing: they wait for the regular analysis and choose
 * among cn's candidate moves, jigo by the lead nearest a target and score loss by a random draw
 * weighted by points lost.
 */
#include "ai/engine_strategies.h"

#include <algorithm>
#include <cmath>

#include "ai/default_strategy.h"
#include "game_analysis.h"

namespace dovella {

namespace {

// The first of an extra answer's moves; an answer without any cannot be played from.
std::string first_move_info(const json& analysis, const std::string& strategy_name) {
  // On a const json, operator[] with a missing key is undefined behaviour, so presence is checked
  // first; a missing, non-array or empty moveInfos all end in AIError.
  const json* infos = analysis.contains("moveInfos") ? &analysis["moveInfos"] : nullptr;
  if (!infos || !infos->is_array() || infos->empty())
    throw AIError(strategy_name + ": the engine returned no moves");
  // An entry without a move field is read as a pass.
  return (*infos)[0].value("move", std::string("pass"));
}

std::size_t move_info_count(const json& analysis) {
  return analysis.contains("moveInfos") && analysis["moveInfos"].is_array() ? analysis["moveInfos"].size() : 0;
}

// The extra answer's top move for the player to move, explained by `templ` with the number
// of moves {n}, the {move} and the answer's root {score} and {winrate} as cn prints them.
std::pair<Move, std::string> extra_answer_move(const GameNode& cn, const json& analysis, const std::string& strategy_name,
                                               std::string_view templ) {
  // Throws AIError before anything else when the answer holds no move to play.
  Move move = Move::from_gtp(first_move_info(analysis, strategy_name), cn.next_player());
  // Each stays absent when rootInfo or its field is missing or not a number; when cn's formatter
  // returns nothing the explanation prints "?".
  std::optional<double> score, winrate;
  if (analysis.contains("rootInfo")) {
    const json& root = analysis["rootInfo"];
    if (root.contains("scoreLead") && root["scoreLead"].is_number()) score = root["scoreLead"].get<double>();
    if (root.contains("winrate") && root["winrate"].is_number()) winrate = root["winrate"].get<double>();
  }
  return {move, format_message(templ, {{"n", move_info_count(analysis)},
                                       {"move", move.gtp()},
                                       {"score", cn.format_score(score).value_or("?")},
                                       {"winrate", cn.format_winrate(winrate).value_or("?")}})};
}

// Strings print without quotes and every other JSON value as its dump, so 412 visits reads "412";
// a missing key reads N/A.
std::string field_text(const json& info, const char* key) {
  if (!info.contains(key)) return "N/A";
  const json& value = info[key];
  return value.is_string() ? value.get<std::string>() : value.dump();
}

}  // namespace

// --- handicap ---

double HandicapStrategy::stone_advantage(int handicap_stones, double komi) {
  // For 3 stones at komi 0.5: max(2, 0) - (0.5 - 7) / 14 = 2 + 0.46 = 2.46. One stone counts as
  // none; an even game at komi 7 gives 0.
  return std::max(handicap_stones - 1, 0) - (komi - 7) / 14;
}

double HandicapStrategy::automatic_pda(int handicap_stones, double komi) {
  // 3 stones at komi 0.5 give -0.375 x 2.46 = -0.92; 9 stones at komi 0.5 give -3.17, held at -3.
  return std::clamp(-0.375 * stone_advantage(handicap_stones, komi), -3.0, 3.0);
}

std::pair<Move, std::string> HandicapStrategy::generate_move() {
  log("Starting move generation");
  // A manual value, 0 when unset; automatic mode below replaces it.
  double pda = setting("pda", 0.0);
  if (flag("automatic", false)) {
    int stones = 0;
    // Handicap stones are the black setup stones of the root; white setup stones are not counted.
    for (const Move& placed : game.root()->placements()) stones += placed.player == "B";
    const double komi = cn->komi();
    const double advantage = stone_advantage(stones, komi);
    pda = automatic_pda(stones, komi);
    log("Automatic PDA calculation:");
    log(format_message("- Handicap stones: {n}", {{"n", stones}}));
    log(format_message("- Komi: {komi}", {{"komi", komi}}));
    log(format_message("- Stone advantage: {advantage}", {{"advantage", advantage}}));
    log(format_message("- Calculated PDA: {pda}", {{"pda", pda}}));
  }
  // The advantage always goes to Black, whichever side is to move.
  auto analysis = request_analysis(json{{"playoutDoublingAdvantage", pda}, {"playoutDoublingAdvantagePla", "BLACK"}});
  // No answer means an engine error or a dropped query; a new DefaultStrategy with the same
  // settings then plays cn's top regular candidate.
  if (!analysis) {
    log("Error getting handicap-based move, falling back to DefaultStrategy", OUTPUT_ERROR);
    return DefaultStrategy(game, settings).generate_move();
  }
  // The move still comes from the extra answer; this wait throws AIError when cn's regular
  // analysis never completes.
  wait_for_analysis();
  return extra_answer_move(*cn, *analysis, strategy_name,
                           "Handicap strategy found {n} moves returned from the engine and chose {move} as top move. "
                           "PDA based score {score} and win rate {winrate}");
}

// --- antimirror ---

std::pair<Move, std::string> AntimirrorStrategy::generate_move() {
  log("Starting move generation");
  auto analysis = request_analysis(json{{"antiMirror", true}});
  if (!analysis) {
    log("Error getting antimirror move, falling back to DefaultStrategy", OUTPUT_ERROR);
    return DefaultStrategy(game, settings).generate_move();
  }
  wait_for_analysis();
  auto played = extra_answer_move(*cn, *analysis, strategy_name,
                                  "AntiMirror strategy found {n} moves returned from the engine and chose {move} as "
                                  "top move. antiMirror based score {score} and win rate {winrate}");
  // extra_answer_move has already thrown unless moveInfos is a non-empty array, so this read and
  // the indexing below stay in range.
  const json& infos = (*analysis)["moveInfos"];
  for (std::size_t i = 0; i < std::min<std::size_t>(3, infos.size()); ++i)
    log(format_message("Move #{i}: {move} - visits: {visits}, points lost: {pointsLost}",
                       {{"i", i + 1},
                        {"move", field_text(infos[i], "move")},
                        {"visits", field_text(infos[i], "visits")},
                        {"pointsLost", field_text(infos[i], "pointsLost")}}));
  return played;
}

// --- jigo ---

std::pair<Move, std::string> JigoStrategy::generate_move() {
  log("Starting move generation");
  // No fallback: a missing or non-numeric target_score throws AIError before the engine is waited
  // for.
  const double target = setting("target_score");
  wait_for_analysis();
  const auto candidates = cn->candidate_moves();
  if (candidates.empty()) return {Move(std::nullopt, cn->next_player()), "No candidate moves found, passing"};
  const double sign = GameNode::player_sign(cn->next_player());
  std::size_t best = 0;
  double best_distance = 0;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    // margin is scoreLead times the sign of the player to move, 0 without scoreLead. With target
    // 0.5, margins 3.0 and 0.2 give distances 2.5 and 0.3, so the second wins.
    const double margin = sign * candidates[i].value("scoreLead", 0.0);
    const double distance = std::abs(margin - target);
    if (i < 5)
      log(format_message("Candidate {move}: score lead {lead:.2f}, distance from target {distance:.2f}",
                         {{"move", candidates[i].value("move", "")}, {"lead", margin}, {"distance", distance}}));
    // i == 0 seeds the best; the strict < keeps the earliest candidate on a tie, so the engine's
    // order breaks ties.
    if (i == 0 || distance < best_distance) {
      best = i;
      best_distance = distance;
    }
  }
  Move move = next_move(candidates[best].value("move", "pass"));
  return {move, format_message("Jigo strategy found {n} candidate moves (best {top}) and chose {move} as closest to "
                               "0.5 point win",
                               {{"n", candidates.size()},
                                {"top", candidates.front().value("move", "")},
                                {"move", move.gtp()}})};
}

// --- score loss ---

std::pair<Move, std::string> ScoreLossStrategy::generate_move() {
  log("Starting move generation");
  // strength is required too; AIError when it is missing.
  const double c = setting("strength");
  wait_for_analysis();
  const auto candidates = cn->candidate_moves();
  if (candidates.empty()) return {Move(std::nullopt, cn->next_player()), "No candidate moves found, passing"};
  const std::string top = candidates.front().value("move", "");
  // When the engine's best candidate is a pass, it is played without any draw.
  if (next_move(top).is_pass()) return {next_move(top), "Top move is pass, so passing regardless of strategy."};

  std::vector<std::pair<std::size_t, double>> weighted;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const double lost = candidates[i].value("pointsLost", 0.0);
    // Losses below 0 count as 0 and weigh 1; the exponent cap of 200 only matters for a negative
    // strength. With strength 1, a 2-point loss weighs e^-2, about 0.135.
    const double weight = std::exp(std::min(200.0, -c * std::max(0.0, lost)));
    log(format_message("Move {i}: {move} - Points lost: {pointsLost:.2f}, Weight: {weight:.6f}",
                       {{"i", i}, {"move", candidates[i].value("move", "")}, {"pointsLost", lost}, {"weight", weight}}));
    weighted.emplace_back(i, weight);
  }
  // Draws one entry; its index picks the candidate and its weight goes into the explanation.
  const auto [chosen, weight] = weighted_selection_without_replacement(weighted, 1).front();
  Move move = next_move(candidates[chosen].value("move", "pass"));
  return {move, format_message("ScoreLoss strategy found {n} candidate moves (best {top}) and chose {move} (weight "
                               "{weight:.3f}, point loss {pointsLost:.1f}) based on score weights.",
                               {{"n", candidates.size()},
                                {"top", top},
                                {"move", move.gtp()},
                                {"weight", weight},
                                {"pointsLost", candidates[chosen].value("pointsLost", 0.0)}})};
}

}  // namespace dovella
