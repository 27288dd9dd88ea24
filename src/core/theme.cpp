/*
 * Gives every theme constant a name and a JSON form. The registry pairs each name with get and
 * prepare functions built from a typed Codec, and names it does not know are kept as raw JSON in a
 * side map. apply_theme_overrides reads the theme*.json files of a folder in filename order. It
 * checks every member of a file before assigning any, so a file with one bad value changes
 * nothing, and a later file overrides an earlier one. theme_snapshot and restore_theme capture
 * every value and replay it through the same set_theme_value path.
 */
#include "theme.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "utils.h"

namespace dovella {

namespace fs = std::filesystem;
using ojson = nlohmann::ordered_json;

// Multiplies each of the first three channels by 255, rounds to the nearest whole number with an
// exact half going to the even one, clamps the result to 0..255, and writes two lower-case hex
// digits; alpha is not written. For example 0.5 x 255 = 127.5 has an odd floor of 127, so it
// rounds to 128 and gives "80". A channel of 1.0 gives "ff".
std::string to_hexcol(const Colour& colour) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out = "#";
  for (std::size_t i = 0; i < 3; ++i) {
    const double x = colour[i] * 255;
    const double below = std::floor(x);
    const double fraction = x - below;  // exact for values of this size
    double rounded = below;
    if (fraction > 0.5 || (fraction == 0.5 && std::fmod(below, 2) != 0)) rounded += 1;
    const int v = static_cast<int>(std::clamp(rounded, 0.0, 255.0));
    out += digits[v / 16];
    out += digits[v % 16];
  }
  return out;
}

namespace {

// ------------------------------------------------------------------ JSON <-> typed values

[[noreturn]] void expected(std::string_view what, const ojson& got) {
  // The message names what was expected and dumps the JSON that arrived instead.
  throw ThemeError("expected " + std::string(what) + ", got " + got.dump());
}

// Each specialisation reads (checks the JSON and converts it, or throws ThemeError) and writes
// (the inverse, used by get and by snapshots), so any value written can be read back.
template <class T>
struct Codec;

template <>
struct Codec<double> {
  static double read(const ojson& j) {
    // Whole JSON numbers pass as well, so 12 reads as 12.0.
    if (!j.is_number()) expected("a number", j);
    return j.get<double>();
  }
  static ojson write(double v) { return v; }
};

template <>
struct Codec<std::string> {
  static std::string read(const ojson& j) {
    if (!j.is_string()) expected("a text", j);
    return j.get<std::string>();
  }
  static ojson write(const std::string& v) { return v; }
};

template <>
struct Codec<std::vector<std::string>> {
  static std::vector<std::string> read(const ojson& j) {
    if (!j.is_array()) expected("a list of texts", j);
    std::vector<std::string> out;
    for (const auto& e : j) {
      // A wrong element reports the whole list, not just the element.
      if (!e.is_string()) expected("a list of texts", j);
      out.push_back(e.get<std::string>());
    }
    return out;
  }
  static ojson write(const std::vector<std::string>& v) { return v; }
};

template <>
struct Codec<Colour> {
  static Colour read(const ojson& j) {
    static constexpr std::string_view what =
        "a colour: a list of 3 or 4 numbers from 0 to 1 (red, green, blue, alpha)";
    // Needs three or four numbers. Each one must lie in 0..1, so 1.5 or a text element throws.
    if (!j.is_array() || (j.size() != 3 && j.size() != 4)) expected(what, j);
    double c[4] = {0, 0, 0, 1};
    for (std::size_t i = 0; i < j.size(); ++i) {
      if (!j[i].is_number()) expected(what, j);
      c[i] = j[i].get<double>();
      if (!(c[i] >= 0 && c[i] <= 1)) expected(what, j);
    }
    return j.size() == 3 ? Colour(c[0], c[1], c[2]) : Colour(c[0], c[1], c[2], c[3]);
  }
  static ojson write(const Colour& v) {
    ojson out = ojson::array();
    for (std::size_t i = 0; i < v.size(); ++i) out.push_back(v[i]);
    return out;
  }
};

template <class T>
struct Codec<ByPlayer<T>> {
  static ByPlayer<T> read(const ojson& j) {
    // Needs exactly the members "B" and "W"; an extra member is rejected even when both are
    // present.
    if (!j.is_object() || j.size() != 2 || !j.contains("B") || !j.contains("W"))
      expected("an object with the members \"B\" and \"W\"", j);
    try {
      return ByPlayer<T>{.B = Codec<T>::read(j["B"]), .W = Codec<T>::read(j["W"])};
    } catch (const ThemeError& e) {
      // Adds the whole object's text to the inner error, so the message points at the pair that
      // failed.
      throw ThemeError(std::string("in ") + j.dump() + ": " + e.what());
    }
  }
  static ojson write(const ByPlayer<T>& v) {
    return ojson{{"B", Codec<T>::write(v.B)}, {"W", Codec<T>::write(v.W)}};
  }
};

template <>
struct Codec<KeyBinding> {
  static KeyBinding read(const ojson& j) {
    static constexpr std::string_view what = "a key name or a list of key names";
    // A single name becomes a one-key binding, and write gives it back as a plain name, so its
    // form survives a round trip.
    if (j.is_string()) return KeyBinding(j.get<std::string>());
    if (!j.is_array()) expected(what, j);
    std::vector<std::string> keys;
    for (const auto& e : j) {
      if (!e.is_string()) expected(what, j);
      keys.push_back(e.get<std::string>());
    }
    return KeyBinding(std::move(keys));
  }
  // A single key reads back as a plain name.
  static ojson write(const KeyBinding& v) {
    if (v.keys().size() == 1) return v.keys().front();
    return v.keys();
  }
};

template <>
struct Codec<EvalColourSchemes> {
  static EvalColourSchemes read(const ojson& j) {
    if (!j.is_object()) expected("an object from scheme names to lists of colours", j);
    std::vector<EvalColourSchemes::Scheme> schemes;
    // ordered_json keeps the schemes in the file's order. A scheme whose list is empty is
    // rejected, while an empty object gives no schemes at all.
    for (const auto& [name, list] : j.items()) {
      if (!list.is_array() || list.empty())
        expected("a non-empty list of colours for the scheme \"" + name + "\"", list);
      std::vector<Colour> colours;
      try {
        for (const auto& c : list) colours.push_back(Codec<Colour>::read(c));
      } catch (const ThemeError& e) {
        // Adds the scheme name to the inner colour error.
        throw ThemeError("in the scheme \"" + name + "\": " + e.what());
      }
      schemes.emplace_back(name, std::move(colours));
    }
    return EvalColourSchemes(std::move(schemes));
  }
  static ojson write(const EvalColourSchemes& v) {
    ojson out = ojson::object();
    for (const auto& [name, colours] : v.schemes()) {
      ojson list = ojson::array();
      for (const auto& c : colours) list.push_back(Codec<Colour>::write(c));
      out[name] = std::move(list);
    }
    return out;
  }
};

// ------------------------------------------------------------------ the registry

// One constant reachable by name. `prepare` converts a value without touching the constant,
// so that a file is checked whole before any of it is applied; the returned action assigns.
struct Entry {
  // The constant's current value, encoded as JSON.
  std::function<ojson()> get;
  // Checks and converts without assigning. It returns the assignment, which runs later.
  std::function<std::function<void()>(const ojson&)> prepare;
};

// Both lambdas keep a reference to the variable, so the variable must outlive the registry.
template <class T>
Entry entry(T& variable) {
  return Entry{
      .get = [&variable] { return Codec<T>::write(variable); },
      .prepare = [&variable](const ojson& j) -> std::function<void()> {
        // The value is read at prepare time, so any ThemeError comes out before any assignment
        // runs.
        return [&variable, value = Codec<T>::read(j)] { variable = value; };
      },
  };
}

// A text constant that only knows a few values.
Entry choice(std::string& variable, std::vector<std::string> allowed) {
  // Keeps entry's get and replaces only prepare, adding the check against the allowed values.
  Entry e = entry(variable);
  e.prepare = [&variable, allowed = std::move(allowed)](const ojson& j) -> std::function<void()> {
    std::string value = Codec<std::string>::read(j);
    if (std::find(allowed.begin(), allowed.end(), value) == allowed.end()) {
      std::string names;
      // Builds the quoted list for the message; for the allowed values weak and all it gives:
      // "weak", "all".
      for (const auto& a : allowed) names += (names.empty() ? "\"" : ", \"") + a + "\"";
      expected("one of " + names, j);
    }
    return [&variable, value] { variable = value; };
  };
  return e;
}

// The macro keeps each name and its variable from drifting apart.
#define DOVELLA_THEME(name) \
  { #name, entry(Theme::name) }

// Built once, on first use. std::less<> lets find take a string_view without building a string.
const std::map<std::string, Entry, std::less<>>& registry() {
  static const std::map<std::string, Entry, std::less<>> entries = {
      DOVELLA_THEME(DEFAULT_FONT),
      DOVELLA_THEME(INPUT_FONT_SIZE),
      DOVELLA_THEME(DESC_FONT_SIZE),
      DOVELLA_THEME(NOTES_FONT_SIZE),

      DOVELLA_THEME(BACKGROUND_COLOR),
      DOVELLA_THEME(BOX_BACKGROUND_COLOR),
      DOVELLA_THEME(LIGHTER_BACKGROUND_COLOR),
      DOVELLA_THEME(SCROLLBAR_COLOR),
      DOVELLA_THEME(TEXT_COLOR),
      DOVELLA_THEME(SCORE_COLOR),
      DOVELLA_THEME(WINRATE_COLOR),
      DOVELLA_THEME(POINTLOSS_COLOR),
      DOVELLA_THEME(BUTTON_INACTIVE_COLOR),
      DOVELLA_THEME(BUTTON_BORDER_COLOR),
      DOVELLA_THEME(BUTTON_TEXT_COLOR),
      DOVELLA_THEME(PAUSE_ACTIVE_COLOR),
      DOVELLA_THEME(TIMER_TEXT_COLOR),
      DOVELLA_THEME(TIMER_TEXT_TIMEOUT_COLOR),
      DOVELLA_THEME(CIRCLE_TEXT_COLORS),
      DOVELLA_THEME(NOTES_TAB_FONT_COLOR),
      DOVELLA_THEME(INFO_TAB_FONT_COLOR),
      DOVELLA_THEME(ERROR_BORDER_COLOR),
      DOVELLA_THEME(MENU_ITEM_FONT_COLOR),
      DOVELLA_THEME(MENU_ITEM_SHORTCUT_COLOR),
      DOVELLA_THEME(PLAY_ANALYZE_TAB_COLOR),
      DOVELLA_THEME(INPUT_FONT_COLOR),
      DOVELLA_THEME(MISTAKE_BUTTON_COLOR),
      DOVELLA_THEME(STAT_WORSE_COLOR),
      DOVELLA_THEME(STAT_BETTER_COLOR),

      DOVELLA_THEME(RIGHT_PANEL_ASPECT_RATIO),
      DOVELLA_THEME(CONTROLS_PANEL_ASPECT_RATIO),
      DOVELLA_THEME(CONTROLS_PANEL_MIN_HEIGHT),
      DOVELLA_THEME(CONTROLS_PANEL_MAX_HEIGHT),
      DOVELLA_THEME(CP_SPACING),
      DOVELLA_THEME(CP_SMALL_SPACING),
      DOVELLA_THEME(CP_PADDING),

      DOVELLA_THEME(STONE_TEXTURE),
      DOVELLA_THEME(EVAL_DOT_TEXTURE),
      DOVELLA_THEME(LAST_MOVE_TEXTURE),
      DOVELLA_THEME(TOP_MOVE_TEXTURE),
      DOVELLA_THEME(BOARD_TEXTURE),
      DOVELLA_THEME(GRAPH_TEXTURE),
      DOVELLA_THEME(STONE_SOUNDS),
      DOVELLA_THEME(CAPTURING_SOUND),
      DOVELLA_THEME(COUNTDOWN_SOUND),
      DOVELLA_THEME(MINIMUM_TIME_PASSED_SOUND),
      DOVELLA_THEME(MISTAKE_SOUNDS),

      DOVELLA_THEME(EVAL_COLORS),

      DOVELLA_THEME(EVAL_DOT_MAX_SIZE),
      DOVELLA_THEME(EVAL_DOT_MIN_SIZE),
      DOVELLA_THEME(APPROX_BOARD_COLOR),
      DOVELLA_THEME(BOARD_COLOR_TINT),
      DOVELLA_THEME(INSERT_BOARD_COLOR_TINT),
      DOVELLA_THEME(BOARD_COLOR),
      DOVELLA_THEME(HINT_TEXT_COLOR),
      DOVELLA_THEME(REGION_BORDER_COLOR),
      DOVELLA_THEME(PASS_CIRCLE_COLOR),
      DOVELLA_THEME(PASS_CIRCLE_TEXT_COLOR),
      DOVELLA_THEME(STONE_COLORS),
      DOVELLA_THEME(NUMBER_COLOR),
      DOVELLA_THEME(NEXT_MOVE_DASH_CONTRAST_COLORS),
      DOVELLA_THEME(OUTLINE_COLORS),
      DOVELLA_THEME(PV_TEXT_COLORS),
      DOVELLA_THEME(LINE_COLOR),
      DOVELLA_THEME(STARPOINT_SIZE),
      DOVELLA_THEME(STONE_SIZE),
      DOVELLA_THEME(GHOST_ALPHA),
      DOVELLA_THEME(POLICY_ALPHA),
      DOVELLA_THEME(OWNERSHIP_COLORS),
      DOVELLA_THEME(OWNERSHIP_GAMMA),
      DOVELLA_THEME(STONE_MIN_ALPHA),
      {"TERRITORY_DISPLAY", choice(Theme::TERRITORY_DISPLAY, {"blended", "marks", "blocks", "shaded"})},
      DOVELLA_THEME(BLOCKS_THRESHOLD),
      {"STONE_MARKS", choice(Theme::STONE_MARKS, {"weak", "all"})},
      DOVELLA_THEME(MARK_SIZE),
      DOVELLA_THEME(HINTS_LO_ALPHA),
      DOVELLA_THEME(HINTS_ALPHA),
      DOVELLA_THEME(TOP_MOVE_BORDER_COLOR),
      DOVELLA_THEME(CHILD_SCALE),
      DOVELLA_THEME(HINT_SCALE),
      DOVELLA_THEME(UNCERTAIN_HINT_SCALE),

      DOVELLA_THEME(ENGINE_DOWN_COLOR),
      DOVELLA_THEME(ENGINE_BUSY_COLOR),
      DOVELLA_THEME(ENGINE_READY_COLOR),
      DOVELLA_THEME(ENGINE_PONDERING_COLOR),
      DOVELLA_THEME(INFO_PV_COLOR),
      DOVELLA_THEME(GRAPH_DOT_COLOR),
      DOVELLA_THEME(WINRATE_MARKER_COLOR),
      DOVELLA_THEME(SCORE_MARKER_COLOR),
      DOVELLA_THEME(POINTLOSS_MARKER_COLOR),
      DOVELLA_THEME(MOVE_TREE_LINE),
      DOVELLA_THEME(MOVE_TREE_CURRENT),
      DOVELLA_THEME(MOVE_TREE_SELECTED),
      DOVELLA_THEME(MOVE_TREE_INSERT_NODE_PARENT),
      DOVELLA_THEME(MOVE_TREE_INSERT_CURRENT),
      DOVELLA_THEME(MOVE_TREE_INSERT_OTHER),
      DOVELLA_THEME(MOVE_TREE_COLLAPSED),
      DOVELLA_THEME(MOVE_TREE_STONE_OUTLINE_COLORS),

      DOVELLA_THEME(KEY_AI_MOVE),
      DOVELLA_THEME(KEY_PASS),
      DOVELLA_THEME(KEY_DEEPERANALYSIS_POPUP),
      DOVELLA_THEME(KEY_REPORT_POPUP),
      DOVELLA_THEME(KEY_TIMER_POPUP),
      DOVELLA_THEME(KEY_TEACHER_POPUP),
      DOVELLA_THEME(KEY_AI_POPUP),
      DOVELLA_THEME(KEY_CONFIG_POPUP),
      DOVELLA_THEME(KEY_CONTRIBUTE_POPUP),
      DOVELLA_THEME(KEY_TSUMEGO_FRAME),
      DOVELLA_THEME(KEY_NEW_GAME),
      DOVELLA_THEME(KEY_SAVE_GAME),
      DOVELLA_THEME(KEY_SAVE_GAME_AS),
      DOVELLA_THEME(KEY_LOAD_GAME),
      DOVELLA_THEME(KEY_SUBMIT_POPUP),
      DOVELLA_THEME(KEY_ANALYSIS_CONTROLS_SHOW_CHILDREN),
      DOVELLA_THEME(KEY_ANALYSIS_CONTROLS_EVAL),
      DOVELLA_THEME(KEY_ANALYSIS_CONTROLS_HINTS),
      DOVELLA_THEME(KEY_ANALYSIS_CONTROLS_POLICY),
      DOVELLA_THEME(KEY_ANALYSIS_CONTROLS_OWNERSHIP),
      DOVELLA_THEME(KEY_ANALYZE_EXTRA_EXTRA),
      DOVELLA_THEME(KEY_ANALYZE_EXTRA_EQUALIZE),
      DOVELLA_THEME(KEY_ANALYZE_EXTRA_SWEEP),
      DOVELLA_THEME(KEY_ANALYZE_EXTRA_ALTERNATIVE),
      DOVELLA_THEME(KEY_SELECT_BOX),
      DOVELLA_THEME(KEY_RESET_ANALYSIS),
      DOVELLA_THEME(KEY_INSERT_MODE),
      DOVELLA_THEME(KEY_SELFPLAY_TO_END),
      DOVELLA_THEME(KEY_STOP_ANALYSIS),
      DOVELLA_THEME(KEY_TOGGLE_CONTINUOUS_ANALYSIS),
      DOVELLA_THEME(KEY_TOGGLE_MOVENUM),
      DOVELLA_THEME(KEY_COPY),
      DOVELLA_THEME(KEY_PASTE),
      DOVELLA_THEME(KEY_NAV_BRANCH_DOWN),
      DOVELLA_THEME(KEY_NAV_BRANCH_UP),
      DOVELLA_THEME(KEY_NAV_NEXT),
      DOVELLA_THEME(KEY_NAV_PREV),
      DOVELLA_THEME(KEY_NAV_GAME_START),
      DOVELLA_THEME(KEY_NAV_GAME_END),
      DOVELLA_THEME(KEY_NAV_PREV_BRANCH),
      DOVELLA_THEME(KEY_NAV_MISTAKE),
      DOVELLA_THEME(KEY_MOVE_TREE_DELETE_SELECTED_NODE),
      DOVELLA_THEME(KEY_MOVE_TREE_MAKE_SELECTED_NODE_MAIN_BRANCH),
      DOVELLA_THEME(KEY_MOVE_TREE_TOGGLE_SELECTED_NODE_COLLAPSE),
      DOVELLA_THEME(KEY_PAUSE_TIMER),
      DOVELLA_THEME(KEY_TOGGLE_COORDINATES),
      DOVELLA_THEME(KEY_ZEN),
      DOVELLA_THEME(KEY_PAUSE_CONTRIBUTE),
      DOVELLA_THEME(KEY_STOP_CONTRIBUTING),
  };
  return entries;
}

#undef DOVELLA_THEME

// Names that override files added; nothing built in reads them, layout files may.
std::map<std::string, ojson, std::less<>>& added_values() {
  // Filled only through prepare_value for names the registry lacks, so it never holds a registered
  // name.
  static std::map<std::string, ojson, std::less<>> values;
  return values;
}

// Checks a value against its constant and returns the assignment, or throws ThemeError.
std::function<void()> prepare_value(std::string_view name, const ojson& value) {
  const auto& entries = registry();
  if (auto it = entries.find(name); it != entries.end()) {
    try {
      return it->second.prepare(value);
    } catch (const ThemeError& e) {
      throw ThemeError(std::string(name) + ": " + e.what());
    }
  }
  // An unknown name is not an error: the raw JSON is stored when the assignment runs, and nothing
  // is checked.
  return [key = std::string(name), value] { added_values()[key] = value; };
}

std::string read_file(const fs::path& path) {
  // Each failure throws std::runtime_error with a short reason, which apply_theme_overrides adds
  // to its message.
  if (fs::is_directory(path)) throw std::runtime_error("it is a folder, not a file");
  // Binary mode reads the bytes unchanged for the JSON parser.
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error(std::strerror(errno));
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) throw std::runtime_error(std::strerror(errno));
  return text.str();
}

// nlohmann prefixes its messages with "[json.exception.parse_error.101] "; users need
// only the part after it.
std::string reason(const std::exception& e) {
  std::string_view text = e.what();
  if (text.starts_with("[json.exception.")) {
    if (auto end = text.find("] "); end != std::string_view::npos) text.remove_prefix(end + 2);
  }
  return std::string(text);
}

}  // namespace

// Registered names and added names, sorted together. No name appears twice, because added_values
// never holds a registered name.
std::vector<std::string> theme_names() {
  std::vector<std::string> names;
  for (const auto& [name, e] : registry()) names.push_back(name);
  for (const auto& [name, v] : added_values()) names.push_back(name);
  std::sort(names.begin(), names.end());
  return names;
}

std::optional<ojson> theme_value(std::string_view name) {
  const auto& entries = registry();
  // A registered name is encoded afresh from the variable's current value.
  if (auto it = entries.find(name); it != entries.end()) return it->second.get();
  const auto& added = added_values();
  if (auto it = added.find(name); it != added.end()) return it->second;
  return std::nullopt;
}

// Prepares first, so a value that does not read throws ThemeError and changes nothing.
void set_theme_value(std::string_view name, const ojson& value) { prepare_value(name, value)(); }

void apply_theme_overrides(const fs::path& folder, const std::function<void(std::string_view)>& print) {
  const fs::path dir = expand_user(folder.string());
  std::vector<fs::path> files;
  std::error_code ec;
  // The error_code form makes a missing or unreadable folder end the scan quietly. With no files
  // found, nothing is applied.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // Takes names like "theme.json" and "theme-dark.json"; any name with that prefix and suffix
    // counts.
    if (name.starts_with("theme") && name.ends_with(".json")) files.push_back(it->path());
  }
  // Sorting by filename fixes the order in which files are applied, so "theme-b.json" overrides
  // "theme-a.json" where both set a name.
  std::sort(files.begin(), files.end(), [](const fs::path& a, const fs::path& b) {
    return a.filename().string() < b.filename().string();
  });

  for (const auto& file : files) {
    std::vector<std::pair<std::string, ojson>> members;
    std::vector<std::function<void()>> assignments;
    // Reading, parsing and preparing every member happen before any assignment. Any exception
    // skips the whole file with one message, and nothing from that file is applied.
    try {
      const ojson data = ojson::parse(read_file(file));
      // The top level must be an object of name/value members.
      if (!data.is_object())
        throw ThemeError(std::string("expected one JSON object, found ") + data.type_name());
      for (const auto& [key, value] : data.items()) {
        assignments.push_back(prepare_value(key, value));
        members.emplace_back(key, value);
      }
    } catch (const std::exception& e) {
      print("Failed to load theme file " + file.string() + ": " + reason(e));
      continue;
    }
    // Assignments run in the file's member order, and each one is printed with its file and its
    // value.
    for (std::size_t i = 0; i < members.size(); ++i) {
      assignments[i]();
      std::string line = "[";
      line += file.string();
      line += "] Found theme override " + members[i].first + " = " + members[i].second.dump();
      print(line);
    }
  }
}

ThemeSnapshot theme_snapshot() {
  ThemeSnapshot snapshot;
  // Every name from theme_names has a value, so the optional always holds one here.
  for (const auto& name : theme_names()) snapshot.values.emplace_back(name, *theme_value(name));
  return snapshot;
}

void restore_theme(const ThemeSnapshot& snapshot) {
  // Cleared first, so names added after the snapshot disappear. Every value is then set again
  // through set_theme_value, the same path that loading uses.
  added_values().clear();
  for (const auto& [name, value] : snapshot.values) set_theme_value(name, value);
}

}  // namespace dovella
