// Game records as they come from files: the bytes are read as SGF, NGF and GIB in turn, each
// through encoding detection. A record that reads is walked the way the program walks it
// (moves, placements, the replay of its main line and back) and written back, and what was
// written must read again and, after one round, write out the same.
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <string>

#include "game.h"

using namespace dovella;

namespace {

DovellaBase& settings() {
  static DovellaBase base(DovellaBase::shipped_defaults());
  return base;
}

void walk(GameNode& root) {
  for (SGFNode* node : root.nodes_in_tree()) {
    try {
      node->moves();
      node->placements();
      node->clear_placements();
      node->depth();
      node->next_player();
      node->ordered_children();
      node->is_pass();
    } catch (const std::exception&) {
      // Broken coordinates fail the node, not the reader.
    }
  }
}

void replay(std::unique_ptr<GameNode> root) {
  try {
    BaseGame game(settings(), std::move(root));
    GameNode* last = game.root();
    for (auto kids = last->ordered_game_children(); !kids.empty(); kids = last->ordered_game_children())
      last = kids.front();
    game.set_current_node(last);
    game.to_string();
    game.end_result();
    game.undo(3);
    game.redo(2);
    game.undo("branch");
  } catch (const std::exception&) {
    // Illegal stored moves and unsupported board sizes are reported, not fatal.
  }
}

void check(std::string_view name, const std::string& bytes) {
  std::unique_ptr<GameNode> root;
  try {
    root = DovellaSGF().parse_bytes(name, bytes);
  } catch (const std::exception&) {
    return;
  }
  walk(*root);
  const std::string written = root->sgf();
  replay(std::move(root));

  // Writing may normalise once (an empty last node, the order of the program's own
  // properties); what it writes must then read again and come back unchanged.
  std::string second, third;
  try {
    second = DovellaSGF().parse_sgf(written)->sgf();
    third = DovellaSGF().parse_sgf(second)->sgf();
  } catch (const std::exception& e) {
    std::cerr << "the written record does not read again: " << e.what() << "\n" << written << "\n";
    std::abort();
  }
  if (third != second) {
    std::cerr << "writing the record read back keeps changing it:\n" << second << "\n" << third << "\n";
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  for (std::string_view name : {"game.sgf", "game.ngf", "game.gib"}) check(name, bytes);
  return 0;
}
