// One line of the built-in engine's analysis protocol: parsed and validated as the engine
// does, and when it makes a query, every asked-for position set up and searched for a few
// visits (the visits and time are capped here so that each input stays quick).
#include <cstdint>
#include <string>

#include "dovella_engine/protocol.h"

using namespace dovella::engine;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string line(reinterpret_cast<const char*>(data), size);
  Request request;
  try {
    request = parse_request(line);
    if (request.action) action_reply(*request.action);
  } catch (const std::exception&) {
    return 0;  // the engine answers these with an error line and goes on
  }
  if (!request.query) return 0;
  Query& q = *request.query;
  q.max_visits = std::min(q.max_visits, 4);
  q.max_time_seconds = 0;
  q.report_every_seconds = 0;
  q.pv_length = std::min(q.pv_length, 4);
  for (std::size_t i = 0; i < q.turns.size() && i < 3; ++i) {
    const int turn = q.turns[i];
    try {
      Point last = PASS;
      position_at(q, turn, &last);
      no_results_json(q, turn);
      analyse_turn(q, turn, 1);
    } catch (const std::exception&) {
      // Reported as an error answer for the query.
    }
  }
  return 0;
}
