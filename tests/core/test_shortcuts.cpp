// What each key press does: the same letter with and without Ctrl or Shift, while typing a
// note, with a dialog open and while contributing, and after a theme file rebinds a key.
#include <gtest/gtest.h>

#include "shortcuts.h"
#include "theme.h"

namespace dovella {
namespace {

using Kind = KeyActionKind;

// Expected action for a named command; args default to an empty JSON array, and the trailing
// boolean is left false.
KeyAction command(std::string name, nlohmann::json args = nlohmann::json::array()) {
  return KeyAction{Kind::command, std::move(name), std::move(args), false};
}
// For actions known by kind alone, with an optional name such as the analysis layer to toggle.
KeyAction plain(Kind kind, std::string name = {}) { return KeyAction{kind, std::move(name), nlohmann::json::array(), false}; }

// An expected action of {} is the empty result of an unbound press, such as Delete without Ctrl or
// Pause with Ctrl.
TEST(Shortcuts, OneLetterMeansOneThingAloneAndAnotherWithCtrlOrShift) {
  struct Case {
    KeyPress press;
    KeyAction action;
  };
  const Case cases[] = {
      {{"s"}, command("analyze-extra", {"equalize"})},
      {{"s", true}, command("save-game")},
      {{"d"}, command("analyze-extra", {"sweep"})},
      {{"d", true}, command("save-game-as-popup")},
      {{"l"}, command("selfplay-setup", {"end", nullptr})},
      {{"l", true}, command("analyze-sgf-popup")},
      {{"n"}, command("find-mistake", {"redo"})},
      {{"n", false, true}, command("find-mistake", {"undo"})},
      {{"n", true}, command("new-game-popup")},
      {{"c"}, plain(Kind::toggle_collapse)},
      {{"c", true}, plain(Kind::copy_game)},
      {{"v", true}, plain(Kind::paste_game)},
      {{"delete", true}, plain(Kind::delete_node)},
      {{"delete"}, {}},
      {{"pageup"}, plain(Kind::make_main_branch)},
      {{"right"}, command("redo", {1})},
      {{"x", false, true}, command("redo", {10})},
      {{"right", true}, command("redo", {10000})},
      {{"right", true, true}, command("redo", {10009})},
      {{"z"}, command("undo", {1})},
      {{"home"}, command("undo", {9999})},
      {{"end"}, command("redo", {9999})},
      {{"b"}, command("undo", {"branch"})},
      {{"b", false, true}, command("undo", {"main-branch"})},
      {{"up"}, command("switch-branch", {-1})},
      {{"down"}, command("switch-branch", {1})},
      {{"e"}, plain(Kind::analysis_toggle, "hints")},
      {{"t"}, plain(Kind::analysis_toggle, "ownership")},
      {{"e", true}, {}},  // with Ctrl, a key not bound with Ctrl does nothing
      {{"p"}, command("play")},
      {{"enter"}, command("ai-move")},
      {{"escape"}, command("analyze-extra", {"stop"})},
      {{"f5"}, command("timer-popup")},
      {{"f2"}, command("game-analysis-popup")},
      {{"f3"}, command("report-popup")},
      {{"f10"}, command("tsumego-frame-popup")},
      {{"pause"}, plain(Kind::pause_timer)},
      {{"pause", true}, {}},
      {{"`"}, plain(Kind::next_zen)},
      {{"k"}, plain(Kind::toggle_coordinates)},
      {{"m"}, plain(Kind::toggle_move_numbers)},
  };
  // An empty KeyContext, so only the key and its modifiers decide the action.
  for (const Case& c : cases)
    EXPECT_EQ(key_action(c.press, {}), c.action)
        << c.press.key << (c.press.ctrl ? " with Ctrl" : "") << (c.press.shift ? " with Shift" : "");

  // On the spacebar, Shift sets the quiet flag, which the plain press leaves unset.
  const KeyAction space = key_action({"spacebar"}, {}), quiet = key_action({"spacebar", false, true}, {});
  EXPECT_EQ(space.kind, Kind::toggle_pondering);
  EXPECT_FALSE(space.quiet);
  EXPECT_TRUE(quiet.quiet);
}

// While notes have focus, every listed key does nothing, even Escape and function keys, so typed
// text is never read as commands.
TEST(Shortcuts, NotesDialogsAndContributionComeFirst) {
  KeyContext typing;
  typing.notes_focused = true;
  for (const char* key : {"spacebar", "s", "enter", "f7", "escape"})
    EXPECT_EQ(key_action({key}, typing).kind, Kind::none) << key;

  // An open dialog captures keys: F7 and F5 close it, Enter submits it, and letters and arrows do
  // nothing.
  KeyContext dialog;
  dialog.dialog_open = true;
  EXPECT_EQ(key_action({"f7"}, dialog).kind, Kind::close_dialog);
  EXPECT_EQ(key_action({"f5"}, dialog).kind, Kind::close_dialog);
  EXPECT_EQ(key_action({"enter"}, dialog).kind, Kind::submit_dialog);
  EXPECT_EQ(key_action({"a"}, dialog).kind, Kind::none);
  EXPECT_EQ(key_action({"right"}, dialog).kind, Kind::none);

  // Contributing maps Escape and Pause to its own stop and pause actions, while other keys keep
  // their usual meaning.
  KeyContext contributing;
  contributing.contributing = true;
  EXPECT_EQ(key_action({"escape"}, contributing).kind, Kind::stop_contributing);
  EXPECT_EQ(key_action({"pause"}, contributing).kind, Kind::pause_contributing);
  EXPECT_EQ(key_action({"right"}, contributing), command("redo", {1}));
}

// The binding is a static that key_action reads on each call, so the test saves it and restores it
// at the end. Both keys in the new binding trigger the action, and 'a', bound by default, does
// nothing until the restore.
TEST(Shortcuts, ARebindingByAThemeTakesEffectAtOnce) {
  const KeyBinding saved = Theme::KEY_ANALYZE_EXTRA_EXTRA;
  Theme::KEY_ANALYZE_EXTRA_EXTRA = KeyBinding{"y", "u"};
  EXPECT_EQ(key_action({"y"}, {}), command("analyze-extra", {"extra"}));
  EXPECT_EQ(key_action({"u"}, {}), command("analyze-extra", {"extra"}));
  EXPECT_EQ(key_action({"a"}, {}).kind, Kind::none);
  Theme::KEY_ANALYZE_EXTRA_EXTRA = saved;
  EXPECT_EQ(key_action({"a"}, {}), command("analyze-extra", {"extra"}));
}

// Letters and function keys show in upper case, named keys get readable words, and symbols stay as
// they are.
TEST(Shortcuts, KeysAsMenusShowThem) {
  const std::pair<const char*, const char*> cases[] = {
      {"a", "A"}, {"f10", "F10"}, {"spacebar", "Space"}, {"escape", "Esc"}, {"pageup", "Page Up"}, {"`", "`"},
      {"break", "Break"}};
  for (const auto& [key, label] : cases) EXPECT_EQ(key_label(key), label) << key;
}

}  // namespace
}  // namespace dovella
