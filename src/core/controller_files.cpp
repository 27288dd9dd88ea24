// The controller's game files and clipboard: loading, saving, copying and pasting games.
#include "controller.h"
#include "http_fetch.h"
#include "lang.h"
#include "sgf_parser/encoding.h"
#include "text.h"

namespace dovella {

namespace fs = std::filesystem;

namespace {

// Redo step counts, one for a loaded file and one for a pasted game, that are meant to carry play
// to the end of what was loaded.
constexpr int REDO_TO_END_OF_FILE = 999;
constexpr int REDO_TO_END_OF_PASTE = 9999;
constexpr std::size_t FAILED_PASTE_PREVIEW = 50;  // characters of the clipboard in the message
constexpr int MAX_BOARD_SIZE = 52;

}  // namespace

// Returns the tree unchanged when both sides are between 1 and 52: 19x19 passes, while 0x19 or
// 53x53 throws ParseError. Both loaders call this inside their try blocks, so the throw is
// reported there.
std::unique_ptr<GameNode> DovellaGui::checked_tree(std::unique_ptr<GameNode> tree) {
  // A board the game cannot hold fails here, before the current game is given up.
  auto [width, height] = tree->board_size();
  if (width < 1 || height < 1 || width > MAX_BOARD_SIZE || height > MAX_BOARD_SIZE)
    throw ParseError("Board size " + std::to_string(width) + "x" + std::to_string(height) +
                     " is not supported");
  return tree;
}

bool DovellaGui::load_sgf_file(const fs::path& path, bool fast, bool rewind) {
  // While contributing, loading is refused quietly, with false and no log.
  if (contributing) return false;
  const fs::path file = fs::absolute(path).lexically_normal();
  try {
    // Parsing, the size check and new_game share one try. Any exception from them is logged and
    // gives false, and the game then stays wherever the exception left it.
    new_game(checked_tree(DovellaSGF().parse_file(file)), fast, file.string());
  } catch (const std::exception& e) {
    log(tr_format("Failed to load SGF", {{"error", std::string(e.what())}}), OUTPUT_ERROR);
    return false;
  }
  // With rewind the game stays where new_game left it; otherwise it is advanced by the file's redo
  // count.
  if (!rewind) game()->redo(REDO_TO_END_OF_FILE);
  return true;
}

bool DovellaGui::load_dialog_choice(const fs::path& file, bool fast, bool rewind) {
  const std::string folder = fs::absolute(file).parent_path().lexically_normal().string();
  // Only a changed folder updates the default, but the general section is saved every time.
  if (folder != config_value<std::string>("general/sgf_load", ".")) {
    log("Updating sgf load path default to " + folder, OUTPUT_DEBUG);
    set_config("general/sgf_load", folder);
  }
  save_config("general");
  return load_sgf_file(file, fast, rewind);
}

void DovellaGui::save_game(const std::optional<std::string>& file_name) {
  auto game = require_game();
  // An explicit name wins over the game's own file name. With neither, the save-as popup is issued
  // and nothing is written.
  std::optional<std::string> file = file_name ? file_name : game->sgf_filename;
  if (!file) {
    issue("save-game-as-popup");
    return;
  }
  save_to(*game, *file);
}

// Returns whether writing succeeded. On success the message from write_sgf goes both to the log
// and to the status line.
bool DovellaGui::save_to(Game& game, const std::string& file) {
  const std::optional<std::string> previous = game.sgf_filename;
  try {
    const std::string message = game.write_sgf(file);
    log(message, OUTPUT_INFO);
    view_.set_status(message, STATUS_INFO, nullptr, false);
    return true;
  } catch (const std::exception& e) {
    // The game keeps the file it had: a later plain save must not go to the failed name.
    game.sgf_filename = previous;
    log("Failed to save SGF to " + file + ": " + e.what(), OUTPUT_ERROR);
    return false;
  }
}

// Example: " game " with browser folder F becomes F/game.sgf. "sub/Game.SGF" is kept as it is,
// because the suffix check ignores case and the name already carries its own folder.
fs::path DovellaGui::save_target(const std::string& name, const fs::path& browser_folder) {
  std::string chosen(text::trim(name));
  if (!text::ends_with_ci(chosen, ".sgf")) chosen += ".sgf";
  fs::path folder = fs::path(chosen).parent_path();
  if (folder.empty()) folder = browser_folder;
  return folder / fs::path(chosen).filename();
}

fs::path DovellaGui::save_game_as(const std::string& name, const fs::path& browser_folder) {
  const fs::path target = save_target(name, browser_folder);
  const fs::path folder = target.parent_path();
  // The save folder default is updated only when it differs. The target is returned whether or not
  // the save succeeded.
  if (folder.string() != config_value<std::string>("general/sgf_save", ".")) {
    log("Updating sgf save path default to " + folder.string(), OUTPUT_DEBUG);
    set_config("general/sgf_save", folder.string());
    save_config("general");
  }
  save_to(*require_game(), target.string());
  return target;
}

void DovellaGui::copy_sgf_to_clipboard() {
  auto game = this->game();
  // Without a game nothing is copied and no status is shown.
  if (!game) return;
  view_.set_clipboard_text(game->root()->sgf(GameSgfOptions{}));
  set_status(_("Copied SGF to clipboard."), STATUS_INFO);
}

void DovellaGui::load_sgf_from_clipboard() {
  std::string text = view_.clipboard_text();
  if (text.empty()) {
    set_status("Ctrl-V pressed but clipboard is empty.", STATUS_INFO);
    return;
  }
  try {
    // Clipboard text that starts with an address is replaced by the fetched document, made valid
    // UTF-8. A failed fetch lands in the same catch as a failed parse.
    if (auto url = leading_url(text)) {
      log("Recognized url: " + *url, OUTPUT_INFO);
      text = sanitize_utf8(http_get(*url));
    }
    new_game(checked_tree(DovellaSGF().parse_sgf(text)), true);
  } catch (const std::exception& e) {
    // The preview shows at most 50 characters of the text. When an address was fetched, that text
    // is the fetched document rather than the clipboard.
    set_status(tr_format("Failed to import from clipboard",
                         {{"error", std::string(e.what())},
                          {"contents", std::string(text::utf8_prefix(text, FAILED_PASTE_PREVIEW))}}),
               STATUS_INFO);
    return;
  }
  // Redo is requested only after a successful import.
  issue("redo", json::array({REDO_TO_END_OF_PASTE}));
  log("Imported game from clipboard.", OUTPUT_INFO);
}

}  // namespace dovella
