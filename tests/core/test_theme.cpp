/*
 * Tests the theme module: how colours become hex text, the built-in constants and the copies
 * derived from them, that every image and sound the theme names ships with the right file
 * signature, and the loading of JSON override files from a folder. Override tests call
 * apply_theme_overrides with a callback that collects each printed line, then check both those
 * lines and the global Theme values that result. Overrides write to shared global state, so the
 * fixture takes a snapshot before each test and restores it afterwards. Values are also read and
 * written by name as JSON, through theme_value and set_theme_value; the tests check that these
 * round-trip and that a wrong type is rejected.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "test_support.h"
#include "theme.h"
#include "utils.h"

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

namespace dovella {
// Readable failure messages for the theme's value types.
static void PrintTo(const Colour& c, std::ostream* os) {
  *os << nlohmann::json(c.rgba()).dump() << "/" << c.size();
}
// Both overloads sit in namespace dovella, beside the types they print, because googletest finds
// PrintTo by argument-dependent lookup; anywhere else a failing comparison would print raw bytes
// instead.
static void PrintTo(const KeyBinding& k, std::ostream* os) { *os << nlohmann::json(k.keys()).dump(); }

namespace {

// Binary mode writes the text byte for byte, with no newline translation, and an empty string
// leaves an empty file. The temporary stream closes at the end of the statement, so the file is
// complete before anything reads it.
void write_text(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// ---------------------------------------------------------------- to_hexcol

TEST(ThemeHexColourTest, RoundsHalvesToEvenAndIgnoresAlpha) {
  // (k + 0.5) / 255 times 255 is exactly k + 0.5, so these probe the tie-breaking rule.
  auto half = [](int k) { return (k + 0.5) / 255; };
  struct Case {
    Colour colour;
    const char* expected;
  } cases[] = {
      {colours::YELLOW, "#cccc1a"},                    // 204, 204 and 25.5 -> 26
      {{0.5, 0.5, 0.5, 1}, "#808080"},                 // 127.5 -> 128
      {{half(2), half(3), half(100)}, "#020464"},      // 2.5 -> 2, 3.5 -> 4, 100.5 -> 100
      {{half(101), half(126), half(254)}, "#667efe"},  // 101.5 -> 102, 126.5 -> 126, 254.5 -> 254
      {{0, 1, 0.25, 0}, "#00ff40"},                    // 63.75 -> 64; alpha 0 changes nothing
      {{0.1, 0.9, 0.05, 0.3}, "#1ae60d"},              // 25.5 -> 26, 229.5 -> 230, 12.75 -> 13
      {{1.2, -0.1, 0.999}, "#ff00ff"},                 // held to 0..255; 254.745 -> 255
  };
  for (const auto& c : cases)
    EXPECT_EQ(to_hexcol(c.colour), c.expected) << c.colour.r() << " " << c.colour.g() << " " << c.colour.b();
}

// ---------------------------------------------------------------- built-in values

TEST(ThemeBuiltinTest, DerivedConstantsComeFromTheirSources) {
  // The same text as to_hexcol(colours::YELLOW) in the hex case above.
  EXPECT_EQ(Theme::INFO_PV_COLOR, "#cccc1a");
  EXPECT_EQ(Theme::ENGINE_DOWN_COLOR, (Colour{0.8, 0, 0, 1}));
  EXPECT_EQ(Theme::ENGINE_BUSY_COLOR, (Colour{0.9, 0.4, 0.1, 1}));
  EXPECT_EQ(Theme::ENGINE_READY_COLOR, (Colour{0.117, 0.588, 0, 1}));
  // These pairs compare equal only in their built-in state; the override test further down shows
  // that changing the source later does not carry over.
  EXPECT_EQ(Theme::REGION_BORDER_COLOR, Theme::LIGHTER_BACKGROUND_COLOR);
  EXPECT_EQ(Theme::KEY_PAUSE_CONTRIBUTE, Theme::KEY_PAUSE_TIMER);
  EXPECT_EQ(Theme::KEY_STOP_CONTRIBUTING, Theme::KEY_STOP_ANALYSIS);
  EXPECT_EQ(Theme::EVAL_COLORS.names(),
            (std::vector<std::string>{"theme:normal", "theme:red-green-colourblind"}));
  EXPECT_EQ(Theme::EVAL_COLORS.at("theme:normal").size(), 6u);
  EXPECT_EQ(Theme::EVAL_COLORS.at("theme:red-green-colourblind").front(), (Colour{1, 0, 1, 1}));
  // Looking up an unknown scheme name throws instead of yielding an empty list.
  EXPECT_THROW(Theme::EVAL_COLORS.at("theme:none"), std::out_of_range);
}

// A colour written with three components keeps size 3 and reads alpha as 1, and it serialises back
// to three numbers, not four.
TEST(ThemeBuiltinTest, ThreeComponentColoursStayThreeComponents) {
  EXPECT_EQ(Theme::PASS_CIRCLE_TEXT_COLOR.size(), 3u);
  EXPECT_EQ(Theme::PASS_CIRCLE_TEXT_COLOR.a(), 1.0);
  EXPECT_EQ(*theme_value("PASS_CIRCLE_TEXT_COLOR"), json::parse("[0.85, 0.85, 0.85]"));
  EXPECT_EQ(*theme_value("PASS_CIRCLE_COLOR"), json::parse("[0.45, 0.05, 0.45, 0.7]"));
}

// A binding is one key name or a list of names; one written as a single text still holds one key.
TEST(ThemeBuiltinTest, BindingsAreOneKeyOrAList) {
  EXPECT_TRUE(Theme::KEY_PASS.contains("p"));
  EXPECT_EQ(Theme::KEY_PASS.keys().size(), 1u);
  EXPECT_TRUE(Theme::KEY_AI_MOVE.contains("enter"));
  EXPECT_TRUE(Theme::KEY_AI_MOVE.contains("numpadenter"));
  EXPECT_FALSE(Theme::KEY_AI_MOVE.contains("p"));
  EXPECT_EQ(Theme::KEY_ZEN.keys(), (std::vector<std::string>{"`", "~", "f12"}));
  EXPECT_EQ(*theme_value("KEY_PASS"), json("p"));
  EXPECT_EQ(*theme_value("KEY_NAV_NEXT"), json::parse(R"(["right", "x"])"));
  // STONE_TEXTURE and PV_TEXT_COLORS are indexed by player letter; any other letter throws.
  EXPECT_EQ(Theme::STONE_TEXTURE["B"], "B_stone.png");
  EXPECT_EQ(Theme::PV_TEXT_COLORS["W"], colours::BLACK);
  EXPECT_THROW(Theme::STONE_TEXTURE["X"], std::out_of_range);
}

// Every file the theme names ships in the package data folder, so a typo in a name or a
// forgotten asset shows here and not as a blank board.
TEST(ThemeBuiltinTest, EveryTextureAndSoundShips) {
  std::vector<std::string> images = {
      Theme::STONE_TEXTURE.B,  Theme::STONE_TEXTURE.W, Theme::EVAL_DOT_TEXTURE, Theme::LAST_MOVE_TEXTURE,
      Theme::TOP_MOVE_TEXTURE, Theme::BOARD_TEXTURE,   Theme::GRAPH_TEXTURE};
  std::vector<std::string> sounds = Theme::STONE_SOUNDS;
  sounds.insert(sounds.end(),
                {Theme::CAPTURING_SOUND, Theme::COUNTDOWN_SOUND, Theme::MINIMUM_TIME_PASSED_SOUND});
  // Pins the total, so a sound added to or dropped from either list fails here until this test is
  // updated.
  EXPECT_EQ(sounds.size(), 8u);

  // An ASSERT inside a lambda returns only from the lambda, so a missing file skips that file's
  // format check while the loops go on to the rest.
  auto check = [](const std::string& path, std::string_view magic, std::size_t offset) {
    const fs::path file = find_package_resource(path);
    ASSERT_TRUE(fs::is_regular_file(file)) << path << " resolved to " << file;
    const std::string content = test::read_file(file);
    // Strictly greater, so the substr below always has the full length of the signature to
    // compare.
    ASSERT_GT(content.size(), offset + magic.size()) << path;
    EXPECT_EQ(content.substr(offset, magic.size()), magic) << path << " has the wrong format";
  };
  // PNG files begin with a fixed eight-byte signature.
  for (const auto& name : images) check("dovella/img/" + name, "\x89PNG\r\n\x1a\n", 0);
  // A WAV file is a RIFF file: the text "WAVE" follows the four-byte "RIFF" tag and a four-byte
  // size, which puts it at offset 8.
  for (const auto& name : sounds) check("dovella/sounds/" + name, "WAVE", 8);
}

// ---------------------------------------------------------------- overrides

class ThemeOverrideTest : public ::testing::Test {
 protected:
  // Overrides change the global Theme, so each test's changes are undone before the next test
  // runs.
  void SetUp() override { saved_ = theme_snapshot(); }
  void TearDown() override { restore_theme(saved_); }

  // Applies the folder's files and returns the printed lines.
  std::vector<std::string> apply() {
    std::vector<std::string> lines;
    // Each printed line is copied into lines, because the string_view is only good for the length
    // of the call.
    apply_theme_overrides(dir_.path(), [&](std::string_view line) { lines.emplace_back(line); });
    return lines;
  }
  // The full path as it appears in the printed messages.
  std::string file(const std::string& name) const { return (dir_ / name).string(); }

  test::TempDir dir_;

 private:
  ThemeSnapshot saved_;
};

// Every STONE_SIZE differs, so the final value shows which file was applied last.
TEST_F(ThemeOverrideTest, FilesApplyInNameOrderAndTheLaterWins) {
  // Five files written out of order, so that directory order cannot pass for name order
  // by chance; "theme.json" sorts first because '.' comes before '_'.
  write_text(dir_ / "theme_dark.json", R"({"STONE_SIZE": 0.45, "KEY_PASS": "o"})");
  write_text(dir_ / "theme_b.json", R"({"STONE_SIZE": 0.42})");
  write_text(dir_ / "theme.json", R"({"STONE_SIZE": 0.4, "HINTS_ALPHA": 0.7})");
  write_text(dir_ / "theme_c.json", R"({"STONE_SIZE": 0.43})");
  write_text(dir_ / "theme_a.json", R"({"STONE_SIZE": 0.41})");
  // Names the pattern does not match are never read.
  write_text(dir_ / "mytheme.json", R"({"STONE_SIZE": 0.1})");
  // Neither this name nor "Theme_x.json" is read: a trailing suffix or a capital letter falls
  // outside the pattern.
  write_text(dir_ / "theme.json.bak", R"({"STONE_SIZE": 0.2})");
  write_text(dir_ / "Theme_x.json", R"({"STONE_SIZE": 0.3})");

  auto found = [&](const std::string& name, const std::string& member) {
    return "[" + file(name) + "] Found theme override " + member;
  };
  // One line per member, in each file's member order, and strings such as "o" are printed as JSON,
  // with their quotes.
  EXPECT_EQ(apply(), (std::vector<std::string>{
                         found("theme.json", "STONE_SIZE = 0.4"),
                         found("theme.json", "HINTS_ALPHA = 0.7"),
                         found("theme_a.json", "STONE_SIZE = 0.41"),
                         found("theme_b.json", "STONE_SIZE = 0.42"),
                         found("theme_c.json", "STONE_SIZE = 0.43"),
                         found("theme_dark.json", "STONE_SIZE = 0.45"),
                         found("theme_dark.json", "KEY_PASS = \"o\""),
                     }));
  // 0.45 comes from theme_dark.json, the last file in name order.
  EXPECT_EQ(Theme::STONE_SIZE, 0.45);
  EXPECT_EQ(Theme::HINTS_ALPHA, 0.7);
  EXPECT_EQ(Theme::KEY_PASS, KeyBinding("o"));
}

// In each case the broken file sorts before a good one, so the test can check that a failure stops
// only its own file.
TEST_F(ThemeOverrideTest, BrokenFileIsReportedAndSkippedWhole) {
  struct Case {
    const char* content;
    const char* reason;  // the start of the printed reason
  } cases[] = {
      {R"({"STONE_SIZE": 0.3, )", "parse error"},
      {"", "parse error"},
      {R"(["STONE_SIZE", 0.3])", "expected one JSON object, found array"},
      // The first member fits, but nothing of a file with a bad member is applied.
      {R"({"STONE_SIZE": 0.3, "HINTS_ALPHA": "high"})", "HINTS_ALPHA: expected a number, got \"high\""},
      {R"({"STONE_SIZE": 0.3, "LINE_COLOR": [0, 0]})", "LINE_COLOR: expected a colour"},
      {R"({"STONE_SIZE": 0.3, "LINE_COLOR": [0, 0, 255]})", "LINE_COLOR: expected a colour"},
      {R"({"STONE_SIZE": 0.3, "KEY_PASS": 7})",
       "KEY_PASS: expected a key name or a list of key names, got 7"},
      {R"({"STONE_SIZE": 0.3, "KEY_ZEN": ["f12", 3]})", "KEY_ZEN: expected a key name"},
      {R"({"STONE_SIZE": 0.3, "STONE_TEXTURE": {"B": "b.png"}})",
       "STONE_TEXTURE: expected an object with the members \"B\" and \"W\""},
      {R"({"STONE_SIZE": 0.3, "OWNERSHIP_COLORS": {"B": [0, 0, 0, 1], "W": "white"}})",
       "OWNERSHIP_COLORS: in "},
      {R"({"STONE_SIZE": 0.3, "MISTAKE_SOUNDS": "oops.wav"})", "MISTAKE_SOUNDS: expected a list of texts"},
      {R"({"STONE_SIZE": 0.3, "EVAL_COLORS": {"theme:mine": []}})",
       "EVAL_COLORS: expected a non-empty list of colours for the scheme \"theme:mine\""},
      {R"({"STONE_SIZE": 0.3, "EVAL_COLORS": {"theme:mine": [[1, 0, 0, 1], "red"]}})",
       "EVAL_COLORS: in the scheme \"theme:mine\": expected a colour"},
      {R"({"STONE_SIZE": 0.3, "TERRITORY_DISPLAY": "dots"})",
       "TERRITORY_DISPLAY: expected one of \"blended\", \"marks\", \"blocks\", \"shaded\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    // The folder is emptied between cases, but the Theme is not restored, so the STONE_SIZE check
    // also shows that no earlier case applied anything.
    fs::remove_all(dir_.path());
    fs::create_directories(dir_.path());
    write_text(dir_ / "theme_a.json", c.content);
    write_text(dir_ / "theme_b.json", R"({"HINT_SCALE": 0.9})");

    const auto lines = apply();
    // Exactly two lines: the failure, then the good file's member. No "Found" line ever appears
    // for the broken file's valid first member.
    ASSERT_EQ(lines.size(), 2u);
    const std::string prefix = "Failed to load theme file " + file("theme_a.json") + ": ";
    EXPECT_EQ(lines[0].substr(0, prefix.size()), prefix);
    // Only the start of the reason is fixed, so parser detail after it, such as the position of
    // the error, may vary.
    EXPECT_EQ(lines[0].substr(prefix.size(), std::string(c.reason).size()), c.reason) << lines[0];
    EXPECT_EQ(lines[1], "[" + file("theme_b.json") + "] Found theme override HINT_SCALE = 0.9");
    // 0.505 is the built-in STONE_SIZE; every case sets 0.3 before its bad member, and none of
    // them may land.
    EXPECT_EQ(Theme::STONE_SIZE, 0.505);
    EXPECT_EQ(Theme::HINT_SCALE, 0.9);
  }
}

TEST_F(ThemeOverrideTest, UnreadableFileAndMissingFolder) {
  // A directory whose name matches the pattern cannot be read as a file; it is reported and the
  // files after it still apply.
  fs::create_directory(dir_ / "theme_folder.json");
  write_text(dir_ / "theme_z.json", R"({"GHOST_ALPHA": 0.5})");
  const auto lines = apply();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].starts_with("Failed to load theme file " + file("theme_folder.json") + ": "))
      << lines[0];
  EXPECT_EQ(Theme::GHOST_ALPHA, 0.5);

  std::vector<std::string> none;
  // A missing folder produces no lines at all, not even an error.
  apply_theme_overrides(dir_ / "absent", [&](std::string_view line) { none.emplace_back(line); });
  EXPECT_TRUE(none.empty());
}

TEST_F(ThemeOverrideTest, KeyBindingsTakeOneNameOrAList) {
  write_text(dir_ / "theme.json", R"({"KEY_PASS": "x", "KEY_NAV_NEXT": ["right", "l"], "KEY_ZEN": []})");
  const auto lines = apply();
  ASSERT_EQ(lines.size(), 3u);
  // A list of key names is printed as compact JSON, with no spaces.
  EXPECT_EQ(lines[1], "[" + file("theme.json") + "] Found theme override KEY_NAV_NEXT = [\"right\",\"l\"]");

  EXPECT_TRUE(Theme::KEY_PASS.contains("x"));
  EXPECT_FALSE(Theme::KEY_PASS.contains("p"));
  EXPECT_TRUE(Theme::KEY_NAV_NEXT.contains("right"));
  EXPECT_TRUE(Theme::KEY_NAV_NEXT.contains("l"));
  EXPECT_FALSE(Theme::KEY_NAV_NEXT.contains("x"));
  // An empty list gives the binding no keys at all.
  EXPECT_FALSE(Theme::KEY_ZEN.contains("f12"));  // an empty list unbinds
}

// There are no built-in mistake sounds, so the list is empty until a file supplies one.
TEST_F(ThemeOverrideTest, MistakeSoundsComeOnlyFromAFile) {
  EXPECT_TRUE(Theme::MISTAKE_SOUNDS.empty());
  write_text(dir_ / "theme.json", R"({"MISTAKE_SOUNDS": ["oops.wav", "ouch.wav"]})");
  apply();
  EXPECT_EQ(Theme::MISTAKE_SOUNDS, (std::vector<std::string>{"oops.wav", "ouch.wav"}));
}

TEST_F(ThemeOverrideTest, DerivedConstantsKeepTheirBuiltInValues) {
  write_text(dir_ / "theme.json", R"({
    "EVAL_COLORS": {"theme:mine": [[0, 0, 1, 1], [0, 1, 0, 1]],
                    "theme:normal": [[1, 1, 1, 1], [1, 1, 1, 1], [1, 1, 1, 1]]},
    "YELLOW": [0, 0, 0, 1],
    "LIGHTER_BACKGROUND_COLOR": [1, 0, 0, 1],
    "KEY_PAUSE_TIMER": "f4",
    "KEY_STOP_ANALYSIS": "q"
  })");
  // One line per member; EVAL_COLORS counts as a single member despite its two schemes.
  EXPECT_EQ(apply().size(), 5u);

  // The sources changed...
  EXPECT_EQ(Theme::EVAL_COLORS.names(), (std::vector<std::string>{"theme:mine", "theme:normal"}));
  // The file's table replaces the built-in one whole: the colourblind scheme is gone, the file's
  // order is kept and "theme:normal" now has three colours.
  EXPECT_EQ(Theme::EVAL_COLORS.at("theme:normal").size(), 3u);
  EXPECT_EQ(Theme::LIGHTER_BACKGROUND_COLOR, (Colour{1, 0, 0, 1}));
  EXPECT_EQ(Theme::KEY_PAUSE_TIMER, KeyBinding("f4"));
  // ...the constants copied from them did not.
  EXPECT_EQ(Theme::ENGINE_DOWN_COLOR, (Colour{0.8, 0, 0, 1}));
  EXPECT_EQ(Theme::ENGINE_BUSY_COLOR, (Colour{0.9, 0.4, 0.1, 1}));
  EXPECT_EQ(Theme::ENGINE_READY_COLOR, (Colour{0.117, 0.588, 0, 1}));
  EXPECT_EQ(Theme::INFO_PV_COLOR, "#cccc1a");
  // The built-in lighter background written out in full, since the override to red must not reach
  // this copy.
  EXPECT_EQ(Theme::REGION_BORDER_COLOR,
            (Colour{0.25098039215686274, 0.3333333333333333, 0.43137254901960786, 1}));
  EXPECT_EQ(Theme::KEY_PAUSE_CONTRIBUTE, (KeyBinding{"pause", "break", "f15"}));
  EXPECT_EQ(Theme::KEY_STOP_CONTRIBUTING, KeyBinding("escape"));
  // The "YELLOW" member is reported like any other, yet the colours constant it shares a name with
  // keeps its value.
  EXPECT_EQ(colours::YELLOW, (Colour{0.8, 0.8, 0.1, 1}));
}

TEST_F(ThemeOverrideTest, UnknownNamesAreAddedAndReadableByName) {
  // An unknown name reads as empty until a file defines it.
  EXPECT_FALSE(theme_value("MY_PANEL_COLOR"));
  write_text(dir_ / "theme.json", R"({"MY_PANEL_COLOR": [0.1, 0.2, 0.3, 1]})");
  EXPECT_EQ(apply(), (std::vector<std::string>{"[" + file("theme.json") +
                                               "] Found theme override MY_PANEL_COLOR = "
                                               "[0.1,0.2,0.3,1]"}));
  EXPECT_EQ(theme_value("MY_PANEL_COLOR"), json::parse("[0.1, 0.2, 0.3, 1]"));
  const auto names = theme_names();
  EXPECT_NE(std::find(names.begin(), names.end(), "MY_PANEL_COLOR"), names.end());
}

// Reading a constant by name and writing the result back must change nothing, for every
// constant: this is what layout files and a saved snapshot rely on.
TEST_F(ThemeOverrideTest, EveryConstantRoundTripsThroughJson) {
  const auto names = theme_names();
  // A lower bound, so that an empty or cut-short list of names cannot make the loop pass without
  // checking anything.
  EXPECT_GT(names.size(), 100u);
  for (const auto& name : names) {
    const json before = *theme_value(name);
    // Writing a value back goes through the same type checks as a file member; it must neither
    // throw nor change the value.
    ASSERT_NO_THROW(set_theme_value(name, before)) << name;
    EXPECT_EQ(*theme_value(name), before) << name;
  }
  // The round trip keeps three-component colours at three components and the schemes in their
  // built-in order.
  EXPECT_EQ(Theme::PASS_CIRCLE_TEXT_COLOR, (Colour{0.85, 0.85, 0.85}));
  EXPECT_EQ(Theme::EVAL_COLORS.names(),
            (std::vector<std::string>{"theme:normal", "theme:red-green-colourblind"}));
}

TEST_F(ThemeOverrideTest, SetByNameRejectsAWrongTypeAndKeepsTheValue) {
  try {
    set_theme_value("STONE_COLORS", json::parse(R"({"B": [0, 0, 0], "W": [1, 1]})"));
    // Reached only if set_theme_value accepted the two-component colour.
    FAIL() << "no error";
  } catch (const ThemeError& e) {
    EXPECT_TRUE(std::string(e.what()).starts_with("STONE_COLORS: in ")) << e.what();
  }
  // The valid "B" member was not applied either: a rejected value leaves the constant as it was.
  EXPECT_EQ(Theme::STONE_COLORS.W, colours::WHITE);
  // Three and four components are both accepted, and each keeps its own size.
  set_theme_value("STONE_COLORS", json::parse(R"({"B": [0, 0, 0], "W": [1, 1, 1, 0.5]})"));
  EXPECT_EQ(Theme::STONE_COLORS.B, (Colour{0, 0, 0}));
  EXPECT_EQ(Theme::STONE_COLORS["W"].a(), 0.5);
}

}  // namespace
}  // namespace dovella
