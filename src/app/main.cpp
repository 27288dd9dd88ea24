// dovella: the application. Until the window exists it loads the configuration and the game
// named on the command line, says what it loaded, and exits.
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "base_dovella.h"
#include "game.h"
#include "lang.h"
#include "text.h"
#include "theme.h"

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
  apply_theme_overrides(expand_user(DovellaBase::DATA_FOLDER),
                        [](std::string_view line) { std::cout << line << '\n'; });
  std::optional<DovellaBase> base;
  try {
    base.emplace();
  } catch (const ConfigLoadError&) {
    return 1;
  }
  base->log("Dovella v" DOVELLA_VERSION " with configuration " + base->config_file.string());
  base->log("Players: B " + base->players_info.at("B").to_string() + ", W " +
            base->players_info.at("W").to_string());
  i18n().set_default_font(Theme::DEFAULT_FONT);
  std::string lang = base->config_value<std::string>("general/lang", std::string(DEFAULT_LANGUAGE));
  try {
    i18n().switch_lang(lang);
  } catch (const std::exception& e) {
    base->log("Could not switch to language " + lang + ": " + e.what(), OUTPUT_ERROR);
  }

  auto file = game_file_argument(argc, argv);
  if (!file) {
    auto size = base->config("game/size", 19);
    base->log("No game file given: a new game would start on a " + size.dump() + " board with komi " +
              base->config("game/komi", 6.5).dump());
    return 0;
  }
  try {
    BaseGame game(*base, DovellaSGF().parse_file(*file), {}, *file);
    GameNode* last = game.root();
    for (auto kids = last->ordered_game_children(); !kids.empty(); kids = last->ordered_game_children())
      last = kids.front();
    game.set_current_node(last);
    auto [w, h] = game.board_size();
    auto prisoners = game.prisoner_count();
    base->log("Loaded " + *file + ": " + std::to_string(w) + "x" + std::to_string(h) + ", " +
              std::to_string(last->depth()) + " moves, " + game.root()->get_property("PB", "?") + " (B) vs " +
              game.root()->get_property("PW", "?") + " (W), result " + game.root()->get_property("RE", "-"));
    base->log("At the end of the main line: " + std::to_string(prisoners["W"]) + " white and " +
              std::to_string(prisoners["B"]) + " black stones taken" +
              (game.end_result() ? " (" + *game.end_result() + ")" : ""));
    base->log(game.to_string(), OUTPUT_DEBUG);
  } catch (const std::exception& e) {
    base->log("Failed to load " + *file + ": " + e.what(), OUTPUT_ERROR);
    return 1;
  }
  return 0;
}
