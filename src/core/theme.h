#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

// The look and sound of the interface as plain data: colours, font, sizes, textures, sound
// files, evaluation colour schemes, drawing switches and key bindings. Code reads a constant
// directly (Theme::STONE_SIZE, Theme::STONE_TEXTURE["B"]); layout files and override files
// address the same constants by name through theme_value / set_theme_value. The values
// change only at start-up, through apply_theme_overrides, before any other thread exists;
// afterwards they are read-only, so readers need no lock.
namespace dovella {

// An RGBA colour with components from 0 to 1. A few theme colours have no alpha; they keep
// three components so that they read back as written, and a() gives 1 for them.
class Colour {
 public:
  constexpr Colour() : Colour(0, 0, 0, 1) {}
  constexpr Colour(double r, double g, double b) : c_{r, g, b, 1.0}, size_(3) {}
  constexpr Colour(double r, double g, double b, double a) : c_{r, g, b, a}, size_(4) {}

  constexpr double r() const { return c_[0]; }
  constexpr double g() const { return c_[1]; }
  constexpr double b() const { return c_[2]; }
  constexpr double a() const { return c_[3]; }
  // 3 or 4: the number of components the colour was written with.
  constexpr std::size_t size() const { return size_; }
  constexpr double operator[](std::size_t i) const { return c_[i]; }
  constexpr const std::array<double, 4>& rgba() const { return c_; }

  friend constexpr bool operator==(const Colour&, const Colour&) = default;

 private:
  std::array<double, 4> c_;
  std::size_t size_;
};

// One value per stone colour, looked up with the player letter "B" or "W".
template <class T>
struct ByPlayer {
  T B;
  T W;

  // Throws std::out_of_range for anything but "B" and "W".
  const T& operator[](std::string_view player) const {
    if (player == "B") return B;
    if (player == "W") return W;
    throw std::out_of_range("no player " + std::string(player));
  }
  T& operator[](std::string_view player) { return const_cast<T&>(std::as_const(*this)[player]); }
  friend bool operator==(const ByPlayer&, const ByPlayer&) = default;
};

// The keys that trigger one action: one key name or a list of alternatives, as the
// interface toolkit names them ("enter", "spacebar", "f5", "p"). An empty list unbinds.
class KeyBinding {
 public:
  KeyBinding(const char* key) : keys_{key} {}
  KeyBinding(std::string key) : keys_{std::move(key)} {}
  KeyBinding(std::initializer_list<std::string> keys) : keys_(keys) {}
  explicit KeyBinding(std::vector<std::string> keys) : keys_(std::move(keys)) {}

  bool contains(std::string_view key) const {
    for (const auto& k : keys_)
      if (k == key) return true;
    return false;
  }
  const std::vector<std::string>& keys() const { return keys_; }
  friend bool operator==(const KeyBinding&, const KeyBinding&) = default;

 private:
  std::vector<std::string> keys_;
};

// Evaluation colour schemes by name, in the order the settings offer them; each scheme
// holds one colour per evaluation class, the class of the largest losses first.
class EvalColourSchemes {
 public:
  using Scheme = std::pair<std::string, std::vector<Colour>>;

  EvalColourSchemes() = default;
  EvalColourSchemes(std::initializer_list<Scheme> schemes) : schemes_(schemes) {}
  explicit EvalColourSchemes(std::vector<Scheme> schemes) : schemes_(std::move(schemes)) {}

  bool contains(std::string_view name) const { return find(name) != nullptr; }
  // Throws std::out_of_range naming the scheme when there is none of that name.
  const std::vector<Colour>& at(std::string_view name) const {
    if (const auto* scheme = find(name)) return *scheme;
    throw std::out_of_range("no evaluation colour scheme " + std::string(name));
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& [name, colours] : schemes_) out.push_back(name);
    return out;
  }
  const std::vector<Scheme>& schemes() const { return schemes_; }
  friend bool operator==(const EvalColourSchemes&, const EvalColourSchemes&) = default;

 private:
  const std::vector<Colour>* find(std::string_view name) const {
    for (const auto& [n, colours] : schemes_)
      if (n == name) return &colours;
    return nullptr;
  }
  std::vector<Scheme> schemes_;
};

// A value that does not fit the theme constant it is meant for.
class ThemeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// "#" and two lower-case hexadecimal digits for each of red, green and blue: the component
// times 255, rounded to the nearest whole number with halves going to the even neighbour,
// and held to 0..255. Alpha is ignored.
std::string to_hexcol(const Colour& colour);

// The base colours the theme is built from; not theme constants themselves.
namespace colours {
inline constexpr Colour WHITE{0.95, 0.95, 0.95, 1};
inline constexpr Colour BLACK{0.05, 0.05, 0.05, 1};
inline constexpr Colour LIGHT_GREY{0.7, 0.7, 0.7, 1};
inline constexpr Colour GREY{0.5, 0.5, 0.5, 1};
inline constexpr Colour LIGHTER_GREY{0.85, 0.85, 0.85, 1};
inline constexpr Colour RED{0.8, 0.1, 0.1, 1};
inline constexpr Colour GREEN{0.1, 0.8, 0.1, 1};
inline constexpr Colour YELLOW{0.8, 0.8, 0.1, 1};
inline constexpr Colour ORANGE{0.9490196078431372, 0.3764705882352941, 0.13333333333333333, 1};
inline constexpr Colour LIGHT_ORANGE{1, 0.5, 0.25, 1};
inline constexpr Colour BLUE{0.3, 0.7, 0.9, 1};

// The built-in evaluation schemes; the engine status lights take their colours from the
// normal one, whatever an override file does to EVAL_COLORS.
inline constexpr std::array<Colour, 6> EVAL_NORMAL = {
    Colour{0.447, 0.129, 0.42, 1}, Colour{0.8, 0, 0, 1},       Colour{0.9, 0.4, 0.1, 1},
    Colour{0.95, 0.95, 0, 1},      Colour{0.67, 0.9, 0.18, 1}, Colour{0.117, 0.588, 0, 1}};
inline constexpr std::array<Colour, 6> EVAL_COLOURBLIND = {Colour{1, 0, 1, 1},   Colour{1, 0, 0, 1},
                                                           Colour{1, 0.5, 0, 1}, Colour{1, 1, 0, 1},
                                                           Colour{0, 1, 1, 1},   Colour{0, 0, 1, 1}};
}  // namespace colours

// Every constant is a plain variable holding its built-in value. A constant defined from
// another one is a copy taken here, so overriding the source later leaves it alone.
namespace Theme {

// Fonts and text. DEFAULT_FONT is a file name until start-up resolves it to a full path.
inline std::string DEFAULT_FONT = "NotoSansCJKsc-Regular.otf";
inline double INPUT_FONT_SIZE = 20;
inline double DESC_FONT_SIZE = 18;
inline double NOTES_FONT_SIZE = 16;

// Panels, buttons, text.
inline Colour BACKGROUND_COLOR{0.1411764705882353, 0.18823529411764706, 0.24313725490196078, 1};
inline Colour BOX_BACKGROUND_COLOR{0.1803921568627451, 0.2549019607843137, 0.34509803921568627, 1};
inline Colour LIGHTER_BACKGROUND_COLOR{0.25098039215686274, 0.3333333333333333, 0.43137254901960786, 1};
inline Colour SCROLLBAR_COLOR = colours::LIGHT_GREY;
inline Colour TEXT_COLOR = colours::WHITE;
inline Colour SCORE_COLOR = colours::BLUE;
inline Colour WINRATE_COLOR = colours::GREEN;
inline Colour POINTLOSS_COLOR = colours::YELLOW;
inline Colour BUTTON_INACTIVE_COLOR = colours::LIGHT_GREY;
inline Colour BUTTON_BORDER_COLOR = colours::WHITE;
inline Colour BUTTON_TEXT_COLOR = colours::WHITE;
inline Colour PAUSE_ACTIVE_COLOR = colours::ORANGE;
inline Colour TIMER_TEXT_COLOR = colours::GREEN;
inline Colour TIMER_TEXT_TIMEOUT_COLOR = colours::ORANGE;
inline ByPlayer<Colour> CIRCLE_TEXT_COLORS{.B = colours::WHITE, .W = colours::BLACK};
inline Colour NOTES_TAB_FONT_COLOR = colours::YELLOW;
inline Colour INFO_TAB_FONT_COLOR = colours::WHITE;
inline Colour ERROR_BORDER_COLOR = colours::RED;
inline Colour MENU_ITEM_FONT_COLOR = colours::WHITE;
inline Colour MENU_ITEM_SHORTCUT_COLOR = colours::LIGHT_GREY;
inline Colour PLAY_ANALYZE_TAB_COLOR = colours::YELLOW;
inline Colour INPUT_FONT_COLOR = colours::WHITE;
inline Colour MISTAKE_BUTTON_COLOR{0.79, 0.06, 0.06, 1};
inline Colour STAT_WORSE_COLOR{0.8, 0.4, 0.2, 1};
inline Colour STAT_BETTER_COLOR{0.2, 0.5, 0.1, 1};

// Proportions of the window.
inline double RIGHT_PANEL_ASPECT_RATIO = 0.4;
inline double CONTROLS_PANEL_ASPECT_RATIO = 13.5;
inline double CONTROLS_PANEL_MIN_HEIGHT = 50;
inline double CONTROLS_PANEL_MAX_HEIGHT = 75;
inline double CP_SPACING = 6;
inline double CP_SMALL_SPACING = 3;
inline double CP_PADDING = 6;

// Textures (in the package's img folder) and sounds (in its sounds folder).
inline ByPlayer<std::string> STONE_TEXTURE{.B = "B_stone.png", .W = "W_stone.png"};
inline std::string EVAL_DOT_TEXTURE = "dot.png";
inline std::string LAST_MOVE_TEXTURE = "inner.png";
inline std::string TOP_MOVE_TEXTURE = "topmove.png";
inline std::string BOARD_TEXTURE = "board.png";
inline std::string GRAPH_TEXTURE = "graph_bg.png";
inline std::vector<std::string> STONE_SOUNDS = {"stone1.wav", "stone2.wav", "stone3.wav", "stone4.wav",
                                                "stone5.wav"};
inline std::string CAPTURING_SOUND = "capturing.wav";
inline std::string COUNTDOWN_SOUND = "countdownbeep.wav";
inline std::string MINIMUM_TIME_PASSED_SOUND = "boing.wav";
// Empty unless an override file names some.
inline std::vector<std::string> MISTAKE_SOUNDS = {};

// Evaluation colours: the configured scheme (trainer/theme) picks one list.
inline EvalColourSchemes EVAL_COLORS{
    {"theme:normal", {colours::EVAL_NORMAL.begin(), colours::EVAL_NORMAL.end()}},
    {"theme:red-green-colourblind", {colours::EVAL_COLOURBLIND.begin(), colours::EVAL_COLOURBLIND.end()}}};

// Board drawing; sizes are fractions of the grid spacing unless stated.
inline double EVAL_DOT_MAX_SIZE = 0.5;  // of the stone size
inline double EVAL_DOT_MIN_SIZE = 0.25;
inline Colour APPROX_BOARD_COLOR{0.95, 0.75, 0.47, 1};
inline Colour BOARD_COLOR_TINT{1, 1, 1, 1};
inline Colour INSERT_BOARD_COLOR_TINT{1, 1, 1, 0.6};
inline Colour BOARD_COLOR{0.85, 0.68, 0.4, 1};
inline Colour HINT_TEXT_COLOR = colours::BLACK;
inline Colour REGION_BORDER_COLOR = LIGHTER_BACKGROUND_COLOR;
inline Colour PASS_CIRCLE_COLOR{0.45, 0.05, 0.45, 0.7};
inline Colour PASS_CIRCLE_TEXT_COLOR{0.85, 0.85, 0.85};
inline ByPlayer<Colour> STONE_COLORS{.B = colours::BLACK, .W = colours::WHITE};
inline Colour NUMBER_COLOR{0.85, 0.68, 0.4, 0.8};
inline ByPlayer<Colour> NEXT_MOVE_DASH_CONTRAST_COLORS{.B = colours::LIGHTER_GREY, .W = colours::GREY};
inline ByPlayer<Colour> OUTLINE_COLORS{.B = {0.3, 0.3, 0.3, 0.5}, .W = {0.7, 0.7, 0.7, 0.5}};
inline ByPlayer<Colour> PV_TEXT_COLORS{.B = colours::WHITE, .W = colours::BLACK};
inline Colour LINE_COLOR{0, 0, 0, 1};
inline double STARPOINT_SIZE = 0.1;
inline double STONE_SIZE = 0.505;  // stone radius
inline double GHOST_ALPHA = 0.6;
inline double POLICY_ALPHA = 0.5;
inline ByPlayer<Colour> OWNERSHIP_COLORS{.B = {0.0, 0.0, 0.1, 0.75}, .W = {0.92, 0.92, 1.0, 0.8}};
inline double OWNERSHIP_GAMMA = 1.33;
inline double STONE_MIN_ALPHA = 0.85;
// "blended", "marks", "blocks" or "shaded".
inline std::string TERRITORY_DISPLAY = "blended";
inline double BLOCKS_THRESHOLD = 0.3;
// "weak" (stones the other side owns) or "all".
inline std::string STONE_MARKS = "weak";
inline double MARK_SIZE = 0.42;  // of the stone diameter
inline double HINTS_LO_ALPHA = 0.6;
inline double HINTS_ALPHA = 0.8;
inline Colour TOP_MOVE_BORDER_COLOR{0.0392156862745098, 0.7843137254901961, 0.9803921568627451, 1.0};
inline double CHILD_SCALE = 0.95;
inline double HINT_SCALE = 0.98;
inline double UNCERTAIN_HINT_SCALE = 0.7;

// Status, graph and move tree.
inline Colour ENGINE_DOWN_COLOR = colours::EVAL_NORMAL[1];
inline Colour ENGINE_BUSY_COLOR = colours::EVAL_NORMAL[2];
inline Colour ENGINE_READY_COLOR = colours::EVAL_NORMAL.back();
inline Colour ENGINE_PONDERING_COLOR = colours::YELLOW;
// Colour markup of principal variations in the information text.
inline std::string INFO_PV_COLOR = to_hexcol(colours::YELLOW);
inline Colour GRAPH_DOT_COLOR{0.85, 0.3, 0.3, 1};
inline Colour WINRATE_MARKER_COLOR{0.05, 0.7, 0.05, 1};
inline Colour SCORE_MARKER_COLOR{0.2, 0.6, 0.8, 1};
inline Colour POINTLOSS_MARKER_COLOR{0.7, 0.7, 0.05, 1};
inline Colour MOVE_TREE_LINE = colours::LIGHT_GREY;
inline Colour MOVE_TREE_CURRENT = colours::YELLOW;
inline Colour MOVE_TREE_SELECTED = colours::RED;
inline Colour MOVE_TREE_INSERT_NODE_PARENT = colours::GREEN;
inline Colour MOVE_TREE_INSERT_CURRENT = colours::ORANGE;
inline Colour MOVE_TREE_INSERT_OTHER = colours::LIGHT_ORANGE;
inline Colour MOVE_TREE_COLLAPSED = colours::LIGHT_GREY;
inline ByPlayer<Colour> MOVE_TREE_STONE_OUTLINE_COLORS{.B = colours::WHITE, .W = colours::BLACK};

// Key bindings.
inline KeyBinding KEY_AI_MOVE{"enter", "numpadenter"};
inline KeyBinding KEY_PASS = "p";
inline KeyBinding KEY_DEEPERANALYSIS_POPUP = "f2";
inline KeyBinding KEY_REPORT_POPUP = "f3";
inline KeyBinding KEY_TIMER_POPUP = "f5";
inline KeyBinding KEY_TEACHER_POPUP = "f6";
inline KeyBinding KEY_AI_POPUP = "f7";
inline KeyBinding KEY_CONFIG_POPUP = "f8";
inline KeyBinding KEY_CONTRIBUTE_POPUP = "f9";
inline KeyBinding KEY_TSUMEGO_FRAME = "f10";
inline KeyBinding KEY_NEW_GAME = "n";      // with Ctrl
inline KeyBinding KEY_SAVE_GAME = "s";     // with Ctrl
inline KeyBinding KEY_SAVE_GAME_AS = "d";  // with Ctrl
inline KeyBinding KEY_LOAD_GAME = "l";     // with Ctrl
inline KeyBinding KEY_SUBMIT_POPUP{"enter", "numpadenter"};
inline KeyBinding KEY_ANALYSIS_CONTROLS_SHOW_CHILDREN = "q";
inline KeyBinding KEY_ANALYSIS_CONTROLS_EVAL = "w";
inline KeyBinding KEY_ANALYSIS_CONTROLS_HINTS = "e";
inline KeyBinding KEY_ANALYSIS_CONTROLS_POLICY = "r";
inline KeyBinding KEY_ANALYSIS_CONTROLS_OWNERSHIP = "t";
inline KeyBinding KEY_ANALYZE_EXTRA_EXTRA = "a";
inline KeyBinding KEY_ANALYZE_EXTRA_EQUALIZE = "s";
inline KeyBinding KEY_ANALYZE_EXTRA_SWEEP = "d";
inline KeyBinding KEY_ANALYZE_EXTRA_ALTERNATIVE = "f";
inline KeyBinding KEY_SELECT_BOX = "g";
inline KeyBinding KEY_RESET_ANALYSIS = "h";
inline KeyBinding KEY_INSERT_MODE = "i";
inline KeyBinding KEY_SELFPLAY_TO_END = "l";
inline KeyBinding KEY_STOP_ANALYSIS = "escape";
inline KeyBinding KEY_TOGGLE_CONTINUOUS_ANALYSIS = "spacebar";
inline KeyBinding KEY_TOGGLE_MOVENUM = "m";
inline KeyBinding KEY_COPY = "c";   // with Ctrl
inline KeyBinding KEY_PASTE = "v";  // with Ctrl
inline KeyBinding KEY_NAV_BRANCH_DOWN = "down";
inline KeyBinding KEY_NAV_BRANCH_UP = "up";
inline KeyBinding KEY_NAV_NEXT{"right", "x"};
inline KeyBinding KEY_NAV_PREV{"left", "z"};
inline KeyBinding KEY_NAV_GAME_START = "home";
inline KeyBinding KEY_NAV_GAME_END = "end";
inline KeyBinding KEY_NAV_PREV_BRANCH = "b";
inline KeyBinding KEY_NAV_MISTAKE = "n";
inline KeyBinding KEY_MOVE_TREE_DELETE_SELECTED_NODE = "delete";  // with Ctrl
inline KeyBinding KEY_MOVE_TREE_MAKE_SELECTED_NODE_MAIN_BRANCH = "pageup";
inline KeyBinding KEY_MOVE_TREE_TOGGLE_SELECTED_NODE_COLLAPSE = "c";
inline KeyBinding KEY_PAUSE_TIMER{"pause", "break", "f15"};
inline KeyBinding KEY_TOGGLE_COORDINATES = "k";
inline KeyBinding KEY_ZEN{"`", "~", "f12"};
inline KeyBinding KEY_PAUSE_CONTRIBUTE = KEY_PAUSE_TIMER;
inline KeyBinding KEY_STOP_CONTRIBUTING = KEY_STOP_ANALYSIS;

}  // namespace Theme

// ------------------------------------------------------------------ access by name

// The names of every built-in constant and of every name an override added, sorted.
std::vector<std::string> theme_names();

// A constant's current value as JSON (colours as lists, bindings as a name or a list of
// names), or absent when no constant has that name.
std::optional<nlohmann::ordered_json> theme_value(std::string_view name);

// Sets a constant from JSON. A name that is not a built-in constant is added and kept as
// JSON, readable through theme_value. Throws ThemeError, naming the constant and the
// expected kind of value, when the value does not fit the built-in constant; the constant
// is then unchanged.
void set_theme_value(std::string_view name, const nlohmann::ordered_json& value);

// Reads every file named theme*.json in `folder` ("~" expanded), in sorted name order, and
// sets each member as a constant, printing "[{file}] Found theme override {k} = {v}" for
// each, v as JSON. A file that cannot be read, is not one JSON object or holds a value that
// does not fit its constant is skipped as a whole after printing
// "Failed to load theme file {file}: {reason}". Later files win. A missing folder is no error.
void apply_theme_overrides(const std::filesystem::path& folder,
                           const std::function<void(std::string_view)>& print);

// Every constant's value, to put the theme back as it was (tests, reloading a theme).
struct ThemeSnapshot {
  std::vector<std::pair<std::string, nlohmann::ordered_json>> values;
};
ThemeSnapshot theme_snapshot();
// Restores the values and forgets the names added since the snapshot.
void restore_theme(const ThemeSnapshot& snapshot);

}  // namespace dovella
