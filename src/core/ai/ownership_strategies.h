#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ai/ai.h"

// Strategies that prefer, among the engine's candidates that lose little, the move after
// which the position is most settled. Deterministic: they never draw at random.
namespace dovella {

class OwnershipBaseStrategy : public AIStrategy {
 public:
  struct Ranked {
    Move move;
    double own_settledness;
    double opponent_settledness;
    bool attachment;
    bool tenuki;
    json candidate;
  };

  OwnershipBaseStrategy(Game& game, json settings, std::string strategy_name, std::string identifier);
  std::pair<Move, std::string> generate_move() override;

  // How decided the candidate's ownership is for `player` (sign +1 Black, -1 White).
  virtual double settledness(const json& candidate, int player_sign, const std::string& player) const;
  // Next to an opponent stone with none of the next player's stones at the shape's offsets.
  bool is_attachment(const Move& move) const;
  // Five or more lines away from both of the last two moves.
  bool is_tenuki(const Move& move) const;
  // The candidates worth playing, best first.
  std::vector<Ranked> get_moves_with_settledness() const;

 protected:
  // The stone standing at (x, y) now ("B", "W", or empty).
  std::string stone_at(int x, int y) const;
  // The stones on the board at cn, read once.
  std::vector<Move> stones_;

 private:
  std::string identifier_;
  std::vector<std::vector<std::string>> board_;  // [y][x] at cn
};

// "ai:simple": settledness over the whole board.
class SimpleOwnershipStrategy : public OwnershipBaseStrategy {
 public:
  SimpleOwnershipStrategy(Game& game, json settings)
      : OwnershipBaseStrategy(game, std::move(settings), "SimpleOwnershipStrategy", std::string(AI_SIMPLE_OWNERSHIP)) {}
};

// "ai:settle": settledness over the stones on the board.
class SettleStonesStrategy : public OwnershipBaseStrategy {
 public:
  SettleStonesStrategy(Game& game, json settings)
      : OwnershipBaseStrategy(game, std::move(settings), "SettleStonesStrategy", std::string(AI_SETTLE_STONES)) {}
  std::pair<Move, std::string> generate_move() override;
  double settledness(const json& candidate, int player_sign, const std::string& player) const override;
};

}  // namespace dovella
