// One line of an analysis engine's output, handled the way the engine client handles it: the
// top-level checks of the client, then the merge of the answer into the node it was asked
// for, which the window and the reports then read. The first byte chooses how the answer was
// asked for (a refined move, additional moves, a region, a partial answer).
#include <cstdint>
#include <string>

#include "engine/remote_engine.h"
#include "game_node.h"

using namespace dovella;

namespace {

class QuietHost : public EngineHost {
 public:
  void log(std::string_view, double) override {}
  double debug_level() const override { return 0; }
  json config(std::string_view, json default_value) const override { return default_value; }
  void update_state() override {}
  void issue_command(std::string_view, json) override {}
};

KataGoEngine& client() {
  static QuietHost host;
  // Without an address the remote engine connects nowhere: the client only reads lines here.
  static RemoteKataGoEngine engine(host, json{{"backend", "remote"}});
  return engine;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t flags = data[0];
  const std::string line(reinterpret_cast<const char*>(data) + 1, size - 1);
  try {
    client().handle_line(line);
  } catch (const std::exception&) {
    // The client's reader logs these and goes on.
  }
  json answer = json::parse(line, nullptr, false);
  if (answer.is_discarded() || !answer.is_object()) return 0;

  GameNode root;
  root.set_property("SZ", flags & 1 ? 9 : 19);
  GameNode* node = static_cast<GameNode*>(root.new_child(Move(Coords{3, 3}, "B")));
  std::optional<Move> refine;
  if (flags & 2) refine = Move(Coords{4, 4}, "W");
  std::optional<std::array<int, 4>> region;
  if (flags & 4) region = std::array<int, 4>{1, 5, 2, 6};
  try {
    node->set_analysis(answer, refine, flags & 8, region, flags & 16);
    node->set_analysis(answer, std::nullopt, false, std::nullopt, false);
  } catch (const std::exception&) {
    return 0;  // an answer of the wrong shape is refused as a whole
  }
  node->candidate_moves();
  node->policy_ranking();
  node->move_policy_stats();
  node->comment(true, false, true, true);
  node->analysed_moves();
  node->format_score();
  try {
    GameNode::analysis_dumps(*node->analysis());
  } catch (const std::exception&) {
  }
  return 0;
}
