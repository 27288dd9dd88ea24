/*
 * Waits for cn's regular analysis and plays the first of cn's candidate moves, or a pass when
 * there is none, reporting how many the engine returned.
 */
#include "ai/default_strategy.h"

#include "lang.h"

namespace dovella {

std::pair<Move, std::string> DefaultStrategy::generate_move() {
  log("Starting move generation");
  wait_for_analysis();
  auto candidates = cn->candidate_moves();
  Move move(std::nullopt, cn->next_player());
  if (!candidates.empty())
    move = Move::from_gtp(candidates.front().at("move").get<std::string>(), cn->next_player());
  return {move, format_message(
                    "Default strategy found {n} moves returned from the engine and chose {move} as top move",
                    {{"n", candidates.size()}, {"move", move.gtp()}})};
}

}  // namespace dovella
