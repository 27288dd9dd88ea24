#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

// What a key press means, decided without a display: the window names the key and says what
// has the keyboard; this says what to do. The bindings are read from the theme on every
// press, so a theme file that rebinds a key takes effect at once.
namespace dovella {

struct KeyPress {
  std::string key;  // "a", "spacebar", "enter", "left", "f5", "`", ...
  bool ctrl = false;
  bool shift = false;
};

// What holds the keyboard when the key comes.
struct KeyContext {
  bool notes_focused = false;
  bool dialog_open = false;
  bool contributing = false;
  double debug_level = 0;
};

enum class KeyActionKind {
  none,
  close_dialog,
  submit_dialog,
  stop_contributing,
  pause_contributing,
  toggle_pondering,  // quietly with Shift
  toggle_move_numbers,
  toggle_coordinates,
  pause_timer,
  next_zen,
  command,        // a controller command with arguments
  analysis_toggle,  // presses the analysis toggle named in `name`
  make_main_branch,
  delete_node,
  toggle_collapse,
  copy_game,
  paste_game,
};

struct KeyAction {
  KeyActionKind kind = KeyActionKind::none;
  std::string name;  // the command, toggle or dialog
  nlohmann::json args = nlohmann::json::array();
  bool quiet = false;

  bool operator==(const KeyAction&) const = default;
};

// The single keys that press an analysis toggle or issue a command with fixed arguments.
std::map<std::string, KeyAction> shortcuts();

// The action of a key press, by the fixed order of tests: typing in the notes, an open
// dialog, contribution, then the bindings.
KeyAction key_action(const KeyPress& press, const KeyContext& context);

// A key as a menu shows it beside the entry it triggers: "A", "F2", "Space", "Esc".
std::string key_label(const std::string& key);

// How many moves the arrow keys step: 1, 10 with Shift, 9999 more with Ctrl.
int navigation_steps(bool ctrl, bool shift);

}  // namespace dovella
