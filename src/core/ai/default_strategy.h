#pragma once

#include <string>
#include <utility>

#include "ai/ai.h"

namespace dovella {

// "ai:default": plays the engine's best candidate, or a pass when the engine has none.
// Other strategies fall back to it when their own data is missing.
class DefaultStrategy : public AIStrategy {
 public:
  DefaultStrategy(Game& game, json settings) : AIStrategy(game, std::move(settings), "DefaultStrategy") {}
  std::pair<Move, std::string> generate_move() override;
};

}  // namespace dovella
