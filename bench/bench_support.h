#pragma once

#include <cstdint>
#include <memory>

#include "base_dovella.h"
#include "game.h"

namespace dovella::bench {

// Settings from the shipped defaults, shared by every benchmark that builds games.
inline DovellaBase& settings() {
  static DovellaBase base(DovellaBase::shipped_defaults());
  return base;
}

// An answer shaped like KataGo's for a 19x19 position: 20 candidates with 10-move
// continuations, ownership and policy.
json full_answer(std::uint32_t seed);

// A 300-move 19x19 game with such an answer merged into every node.
std::unique_ptr<BaseGame> analysed_game();

// The shipped trainer settings with packed analysis saved.
json trainer_with_analysis();

}  // namespace dovella::bench
