#pragma once

#include <string>
#include <utility>

#include "ai/ai.h"

// Strategies that play from the engine's search rather than from its policy.
namespace dovella {

// "ai:handicap": searches with a playout doubling advantage for Black, set by hand or from
// the handicap stones and komi, so that the computer plays a handicap game like one.
class HandicapStrategy : public AIStrategy {
 public:
  HandicapStrategy(Game& game, json settings) : AIStrategy(game, std::move(settings), "HandicapStrategy") {}
  std::pair<Move, std::string> generate_move() override;
  // Black's advantage in stones: handicap stones beyond the first, less komi's difference
  // from an even game at 14 points a stone.
  static double stone_advantage(int handicap_stones, double komi);
  // The advantage of automatic mode: -0.375 per stone of advantage, within [-3, 3].
  static double automatic_pda(int handicap_stones, double komi);
};

// "ai:antimirror": asks the engine for its defence against mirror play.
class AntimirrorStrategy : public AIStrategy {
 public:
  AntimirrorStrategy(Game& game, json settings) : AIStrategy(game, std::move(settings), "AntimirrorStrategy") {}
  std::pair<Move, std::string> generate_move() override;
};

// "ai:jigo": plays the candidate whose lead for the player to move is nearest target_score.
class JigoStrategy : public AIStrategy {
 public:
  JigoStrategy(Game& game, json settings) : AIStrategy(game, std::move(settings), "JigoStrategy") {}
  std::pair<Move, std::string> generate_move() override;
};

// "ai:scoreloss": draws a candidate with weight exp(-strength x points lost).
class ScoreLossStrategy : public AIStrategy {
 public:
  ScoreLossStrategy(Game& game, json settings) : AIStrategy(game, std::move(settings), "ScoreLossStrategy") {}
  std::pair<Move, std::string> generate_move() override;
};

}  // namespace dovella
