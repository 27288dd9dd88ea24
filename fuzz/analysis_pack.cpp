// The packed analysis (DV) of a node as read from a file. The input is split at "|" into the
// node's values; with the first byte odd, each value is first packed the way the program packs
// it (gzip, then Base64), so that the decoders behind the packing get exercised too. A record
// that loads is read the ways the window reads it and packed again.
#include <cstdint>
#include <string>
#include <vector>

#include "analysis_pack.h"
#include "game_node.h"

using namespace dovella;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool pack_values = data[0] & 1;
  const int board = data[0] & 2 ? 9 : 19;
  std::vector<std::string> values(1);
  for (std::size_t i = 1; i < size; ++i) {
    if (data[i] == '|')
      values.emplace_back();
    else
      values.back().push_back(static_cast<char>(data[i]));
  }
  if (pack_values)
    for (auto& v : values) v = pack::base64_encode(pack::gzip(v));

  GameNode root;
  root.set_property("SZ", board);
  if (data[0] & 4) root.set_property("DVV", "1.0");
  GameNode* node = static_cast<GameNode*>(root.new_child(Move(Coords{2, 3}, "B")));
  for (GameNode* n : {&root, node}) {
    n->analysis_from_sgf = values;
    if (!n->load_analysis()) continue;
    n->candidate_moves();
    n->policy_ranking();
    n->format_score();
    n->format_winrate();
    n->comment(true, false, true, false);
    auto analysis = n->analysis();
    try {
      GameNode::analysis_dumps(*analysis);
    } catch (const std::exception&) {
    }
  }
  node->move_policy_stats();
  node->points_lost();
  return 0;
}
