#pragma once

#include <string>
#include <utility>

#include "ai/ai.h"

namespace dovella {

// "ai:human" and "ai:pro": draws the move from the engine's human-trained policy for an
// amateur rank (modern or pre-AI style) or a professional of a given year. Needs an engine
// started with a human model.
class HumanStyleStrategy : public AIStrategy {
 public:
  HumanStyleStrategy(Game& game, json settings);
  std::pair<Move, std::string> generate_move() override;

  // "rank_5k", "preaz_2d", "proyear_1950": the engine's name for the imitated player.
  static std::string profile(const json& settings);
};

// The failure shown when the engine has no human model to answer with.
inline constexpr std::string_view HUMAN_MODEL_MISSING =
    "humanPolicy not found in analysis\u2014have you downloaded and configured your human model yet?";

}  // namespace dovella
