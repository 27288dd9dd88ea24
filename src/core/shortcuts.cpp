/*
 * Turns one key press, together with what holds the keyboard, into a KeyAction without touching
 * any display. key_action runs a fixed chain of tests against the theme's KeyBinding constants,
 * and the first test that matches decides, so an earlier binding hides any later binding that
 * shares its key. Keys that need no modifier or context handling fall through to shortcuts(),
 * which rebuilds a map from its table of bindings on every call. The bindings are read at each
 * press, so a rebound theme key takes effect on the next press. key_label and navigation_steps
 * serve the menus and the arrow keys.
 */
#include "shortcuts.h"

#include "theme.h"

namespace dovella {

namespace {

using Kind = KeyActionKind;

// Every action built here starts with quiet false, and its args default to an empty JSON array,
// the same as a default KeyAction, so act(Kind::none) compares equal to KeyAction{}.
KeyAction act(Kind kind, std::string name = {}, nlohmann::json args = nlohmann::json::array()) {
  return KeyAction{kind, std::move(name), std::move(args), false};
}

// Sets the kind to command, so the controller command named in `name` runs with `args`.
KeyAction command(std::string name, nlohmann::json args = nlohmann::json::array()) {
  return act(Kind::command, std::move(name), std::move(args));
}

}  // namespace

// Known key names get fixed labels; "enter" and "numpadenter" both show as "Enter". Any other key
// keeps its text with only the ASCII lower-case letters raised, so "f5" shows as "F5", "a" as "A"
// and "`" stays "`".
std::string key_label(const std::string& key) {
  static const std::map<std::string, std::string, std::less<>> names = {
      {"spacebar", "Space"}, {"escape", "Esc"},   {"enter", "Enter"},      {"numpadenter", "Enter"},
      {"left", "Left"},      {"right", "Right"},  {"up", "Up"},            {"down", "Down"},
      {"home", "Home"},      {"end", "End"},      {"pageup", "Page Up"},   {"pagedown", "Page Down"},
      {"delete", "Del"},     {"pause", "Pause"},  {"tab", "Tab"},         {"alt", "Alt"},
      {"break", "Break"}};
  if (auto it = names.find(key); it != names.end()) return it->second;
  std::string label = key;
  for (char& c : label)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return label;
}

// Shift adds 9 and Ctrl adds 9999. For example Shift alone gives 1 + 9 = 10, Ctrl alone gives
// 10000, and both give 10009.
int navigation_steps(bool ctrl, bool shift) { return 1 + (shift ? 9 : 0) + (ctrl ? 9999 : 0); }

// Every key of every binding in the table maps to that binding's action. When two bindings share a
// key, the later table row overwrites the earlier one in the map.
std::map<std::string, KeyAction> shortcuts() {
  using namespace Theme;
  const std::pair<const KeyBinding*, KeyAction> table[] = {
      {&KEY_ANALYSIS_CONTROLS_SHOW_CHILDREN, act(Kind::analysis_toggle, "show_children")},
      {&KEY_ANALYSIS_CONTROLS_EVAL, act(Kind::analysis_toggle, "eval")},
      {&KEY_ANALYSIS_CONTROLS_HINTS, act(Kind::analysis_toggle, "hints")},
      {&KEY_ANALYSIS_CONTROLS_POLICY, act(Kind::analysis_toggle, "policy")},
      {&KEY_ANALYSIS_CONTROLS_OWNERSHIP, act(Kind::analysis_toggle, "ownership")},
      {&KEY_AI_MOVE, command("ai-move")},
      {&KEY_ANALYZE_EXTRA_EXTRA, command("analyze-extra", {"extra"})},
      {&KEY_ANALYZE_EXTRA_EQUALIZE, command("analyze-extra", {"equalize"})},
      {&KEY_ANALYZE_EXTRA_SWEEP, command("analyze-extra", {"sweep"})},
      {&KEY_ANALYZE_EXTRA_ALTERNATIVE, command("analyze-extra", {"alternative"})},
      {&KEY_SELECT_BOX, command("select-box")},
      {&KEY_RESET_ANALYSIS, command("reset-analysis")},
      {&KEY_INSERT_MODE, command("insert-mode")},
      {&KEY_PASS, command("play")},
      {&KEY_SELFPLAY_TO_END, command("selfplay-setup", {"end", nullptr})},
      {&KEY_NAV_PREV_BRANCH, command("undo", {"branch"})},
      {&KEY_NAV_BRANCH_DOWN, command("switch-branch", {1})},
      {&KEY_NAV_BRANCH_UP, command("switch-branch", {-1})},
      {&KEY_TIMER_POPUP, command("timer-popup")},
      {&KEY_TEACHER_POPUP, command("teacher-popup")},
      {&KEY_AI_POPUP, command("ai-popup")},
      {&KEY_CONFIG_POPUP, command("config-popup")},
      {&KEY_CONTRIBUTE_POPUP, command("contribute-popup")},
      {&KEY_STOP_ANALYSIS, command("analyze-extra", {"stop"})},
  };
  // A new map is built on each call from the bindings as they stand now, so it never holds a stale
  // key.
  std::map<std::string, KeyAction> map;
  for (const auto& [binding, action] : table)
    for (const std::string& key : binding->keys()) map[key] = action;
  return map;
}

KeyAction key_action(const KeyPress& press, const KeyContext& context) {
  using namespace Theme;
  const std::string& key = press.key;
  const bool ctrl = press.ctrl, shift = press.shift;
  // While the notes field has focus, every key belongs to the text, so nothing is done.
  if (context.notes_focused) return {};
  // While a dialog is open, only dialog keys count: any popup's own key closes it, the submit key
  // submits it, and every other key is swallowed so that it cannot act on the game behind the
  // dialog.
  if (context.dialog_open) {
    for (const KeyBinding* closing : {&KEY_DEEPERANALYSIS_POPUP, &KEY_REPORT_POPUP, &KEY_TIMER_POPUP,
                                      &KEY_TEACHER_POPUP, &KEY_AI_POPUP, &KEY_CONFIG_POPUP, &KEY_TSUMEGO_FRAME,
                                      &KEY_CONTRIBUTE_POPUP})
      if (closing->contains(key)) return act(Kind::close_dialog);
    if (KEY_SUBMIT_POPUP.contains(key)) return act(Kind::submit_dialog);
    return {};
  }
  // While contributing, stop and pause are tested first. Any other key falls through to the normal
  // bindings.
  if (context.contributing) {
    if (KEY_STOP_CONTRIBUTING.contains(key)) return act(Kind::stop_contributing);
    if (KEY_PAUSE_CONTRIBUTE.contains(key)) return act(Kind::pause_contributing);
  }
  if (KEY_TOGGLE_CONTINUOUS_ANALYSIS.contains(key)) {
    KeyAction a = act(Kind::toggle_pondering);
    // Shift makes the pondering toggle quiet.
    a.quiet = shift;
    return a;
  }
  if (KEY_TOGGLE_MOVENUM.contains(key)) return act(Kind::toggle_move_numbers);
  if (KEY_TOGGLE_COORDINATES.contains(key)) return act(Kind::toggle_coordinates);
  // With Ctrl held, the timer key is not taken here and goes on to the later tests.
  if (KEY_PAUSE_TIMER.contains(key) && !ctrl) return act(Kind::pause_timer);
  if (KEY_ZEN.contains(key)) return act(Kind::next_zen);
  // The arrow keys step by navigation_steps, so Shift steps 10 moves and Ctrl steps 10000, which
  // reaches either end.
  if (KEY_NAV_PREV.contains(key)) return command("undo", {navigation_steps(ctrl, shift)});
  if (KEY_NAV_NEXT.contains(key)) return command("redo", {navigation_steps(ctrl, shift)});
  if (KEY_NAV_GAME_START.contains(key)) return command("undo", {9999});
  if (KEY_NAV_GAME_END.contains(key)) return command("redo", {9999});
  if (KEY_MOVE_TREE_MAKE_SELECTED_NODE_MAIN_BRANCH.contains(key)) return act(Kind::make_main_branch);
  // Shift searches backwards ("undo") and no Shift searches forwards ("redo"). With Ctrl held the
  // key is left to the later tests.
  if (KEY_NAV_MISTAKE.contains(key) && !ctrl) return command("find-mistake", {shift ? "undo" : "redo"});
  // Delete needs Ctrl and collapse needs no Ctrl, so one key can do either, depending on Ctrl.
  if (KEY_MOVE_TREE_DELETE_SELECTED_NODE.contains(key) && ctrl) return act(Kind::delete_node);
  if (KEY_MOVE_TREE_TOGGLE_SELECTED_NODE_COLLAPSE.contains(key) && !ctrl) return act(Kind::toggle_collapse);
  if (ctrl) {
    if (KEY_NEW_GAME.contains(key)) return command("new-game-popup");
    if (KEY_LOAD_GAME.contains(key)) return command("analyze-sgf-popup");
    if (KEY_SAVE_GAME.contains(key)) return command("save-game");
    if (KEY_SAVE_GAME_AS.contains(key)) return command("save-game-as-popup");
    if (KEY_COPY.contains(key)) return act(Kind::copy_game);
    if (KEY_PASTE.contains(key)) return act(Kind::paste_game);
  }
  // Shift with the previous-branch key goes back to the main branch. Without Shift the same key
  // reaches the shortcuts map, where it undoes to the branch point.
  if (KEY_NAV_PREV_BRANCH.contains(key) && shift) return command("undo", {"main-branch"});
  if (KEY_DEEPERANALYSIS_POPUP.contains(key)) return command("game-analysis-popup");
  if (KEY_TSUMEGO_FRAME.contains(key)) return command("tsumego-frame-popup");
  if (KEY_REPORT_POPUP.contains(key)) return command("report-popup");
  // Any Ctrl combination not matched above does nothing, so Ctrl never triggers a plain single-key
  // shortcut.
  if (ctrl) return {};
  // The map is rebuilt on each press, so a key rebound in the theme counts at once.
  const auto map = shortcuts();
  if (auto it = map.find(key); it != map.end()) return it->second;
  return {};
}

}  // namespace dovella
