// dovella: the application. Until the window exists it loads the configuration and the game
// named on the command line, says what it loaded, and exits.
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "base_dovella.h"
#include "sgf_parser/sgf.h"
#include "text.h"

namespace fs = std::filesystem;
using namespace dovella;

namespace {

// The first argument naming an existing game record is loaded at start.
std::optional<std::string> game_file_argument(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    std::string lower = text::to_lower(a);
    bool record = lower.ends_with("sgf") || lower.ends_with("ngf") || lower.ends_with("gib");
    if (record && fs::is_regular_file(a)) return a;
  }
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<DovellaBase> base;
  try {
    base.emplace();
  } catch (const ConfigLoadError&) {
    return 1;
  }
  base->log("Dovella v" DOVELLA_VERSION " with configuration " + base->config_file.string());
  base->log("Players: B " + base->players_info.at("B").to_string() + ", W " +
            base->players_info.at("W").to_string());

  auto file = game_file_argument(argc, argv);
  if (!file) {
    auto size = base->config("game/size", 19);
    base->log("No game file given: a new game would start on a " + size.dump() + " board with komi " +
              base->config("game/komi", 6.5).dump());
    return 0;
  }
  try {
    auto root = SGF().parse_file(*file);
    auto [w, h] = root->board_size();
    SGFNode* last = root.get();
    for (auto kids = last->ordered_children(); !kids.empty(); kids = last->ordered_children()) last = kids.front();
    base->log("Loaded " + *file + ": " + std::to_string(w) + "x" + std::to_string(h) + ", " +
              std::to_string(last->depth()) + " moves, " + root->get_property("PB", "?") + " (B) vs " +
              root->get_property("PW", "?") + " (W), result " + root->get_property("RE", "-"));
  } catch (const std::exception& e) {
    base->log("Failed to load " + *file + ": " + e.what(), OUTPUT_ERROR);
    return 1;
  }
  return 0;
}
