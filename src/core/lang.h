#pragma once

#include <concepts>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "utils.h"

// Localisation: compiled message catalogues, the current language with its font, the
// message formatting of placeholders in braces, and the rank label shown for players.
namespace dovella {

inline constexpr std::string_view DEFAULT_LANGUAGE = "en";
// The theme's default font; languages without an entry in Lang::FONTS use it.
inline constexpr std::string_view DEFAULT_FONT_NAME = "NotoSansCJKsc-Regular.otf";
// The message domain: catalogues are <folder>/<language>/LC_MESSAGES/dovella.mo.
inline constexpr std::string_view MESSAGE_DOMAIN = "dovella";
// The languages offered, by catalogue code, each with its name in its own language.
inline constexpr std::pair<std::string_view, std::string_view> LANGUAGES[] = {
    {"en", "English"}, {"jp", "日本語"},   {"cn", "简体中文"}, {"tw", "繁體中文"}, {"ko", "한국어"},
    {"de", "Deutsch"}, {"fr", "Français"}, {"es", "Español"},  {"ru", "Русский"},  {"pt", "Português"}};

// Message identifier -> translated text.
using MessageCatalogue = std::map<std::string, std::string, std::less<>>;

// A compiled catalogue that is truncated, has a bad magic number or points outside itself.
class MoFormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reads the bytes of a GNU MO file of either byte order. Entries without a translation
// and the header entry are left out; for plural entries only the singular counts.
MessageCatalogue parse_mo(std::string_view data);
// Throws std::runtime_error naming the file when it cannot be read, MoFormatError when
// its content is malformed.
MessageCatalogue read_mo_file(const std::filesystem::path& path);

// One value for a placeholder. Whole numbers of any integer type, reals, texts and truth
// values; char pointers are text, never truth values.
class FormatArg {
 public:
  using Value = std::variant<long long, double, std::string, bool>;

  FormatArg(bool value) : value_(value) {}
  template <std::integral T>
  requires(!std::same_as<T, bool>) FormatArg(T value) : value_(static_cast<long long>(value)) {}
  template <std::floating_point T>
  FormatArg(T value) : value_(static_cast<double>(value)) {}
  FormatArg(std::string value) : value_(std::move(value)) {}
  FormatArg(std::string_view value) : value_(std::string(value)) {}
  FormatArg(const char* value) : value_(std::string(value)) {}

  const Value& value() const { return value_; }

 private:
  Value value_;
};

using FormatArgs = std::map<std::string, FormatArg, std::less<>>;

// A template that names a placeholder the arguments lack, has an unknown format suffix,
// a suffix that does not suit the value, or an unmatched brace.
class FormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Fills "{name}" and "{name:suffix}" placeholders; "{{" and "}}" are literal braces.
// Suffixes: ".N%" and "+.N%" (value times 100, N decimals, "%"; "+" always shows the
// sign), ".Nf" and "+.Nf" (fixed point), "02x" (two lower-case hexadecimal digits at
// least). Without a suffix, integers print as they are, reals in their shortest exact
// form (3.0, 0.5) and truth values as True or False. Independent of the C locale.
std::string format_message(std::string_view templ, const FormatArgs& args = {});

// Thrown by an observer's update when the widget it served no longer exists; the switch
// skips it silently.
class WidgetGone : public std::runtime_error {
 public:
  WidgetGone() : std::runtime_error("widget no longer exists") {}
};

class Lang {
 public:
  // Language code -> font file; other languages use the default font.
  static const std::map<std::string, std::string, std::less<>> FONTS;

  // Runs on every switch (and once when bound) on the interface thread: re-translates one
  // bound widget and sets its font from font_name().
  using Update = std::function<void(const Lang&)>;
  using Callback = std::function<void(Lang&)>;
  using Handle = std::uint64_t;

  explicit Lang(std::filesystem::path locale_dir = default_locale_dir(),
                std::string default_font = std::string(DEFAULT_FONT_NAME));
  Lang(const Lang&) = delete;
  Lang& operator=(const Lang&) = delete;

  static std::filesystem::path default_locale_dir();

  // Absent before the first successful switch.
  std::optional<std::string> lang() const;
  std::string font_name() const;
  const std::filesystem::path& locale_dir() const { return locale_dir_; }
  // Replaces the theme's default font; the current font follows when the current
  // language has no font of its own.
  void set_default_font(std::string font);

  // The text of the key in the current catalogue, or the key itself. Safe from any thread.
  std::string translate(std::string_view key) const;
  // The English catalogue's text of the key, or the key itself.
  std::string english(std::string_view key) const;
  // Translates and fills the placeholders. A translation that names a placeholder the
  // caller did not give (or is otherwise malformed) falls back to the English text, and
  // that failing too, to the unformatted translation: never throws.
  std::string tr_format(std::string_view key, const FormatArgs& args) const;

  // Switching to the current language does nothing. Loads the catalogue of the language
  // with English answering the keys it lacks (English alone when the language has none),
  // publishes it, then runs every observer and every callback. An observer whose widget is
  // gone (WidgetGone) is dropped silently; any other failure of an observer or callback is
  // printed on standard error and the next one runs. Throws std::runtime_error, leaving
  // everything as it was, when neither catalogue exists or one is malformed.
  // Interface thread only.
  void switch_lang(std::string_view language);

  // Registers an observer and runs it once at once, so a widget gets the current font as
  // soon as it is bound. A widget already gone is not registered.
  Handle fbind(Update update);
  bool funbind(Handle handle);
  Handle add_callback(Callback callback);
  bool remove_callback(Handle handle);

  // Where tr_format reports catalogue texts that cannot be formatted (debug level).
  void set_logger(Logger logger);

 private:
  struct State {
    std::optional<std::string> lang;
    std::string font_name;
    std::shared_ptr<const MessageCatalogue> messages;
    std::shared_ptr<const MessageCatalogue> english;
  };

  // Readers copy the pointer under state_mutex_ and then use the immutable snapshot
  // without any lock. (libstdc++ 12's std::atomic<std::shared_ptr> is not used: its load
  // releases its internal lock with a relaxed store, which leaves the read of the pointer
  // unordered with the next swap.)
  std::shared_ptr<const State> state() const {
    std::lock_guard lock(state_mutex_);
    return state_;
  }
  void publish(std::shared_ptr<const State> state) {
    std::lock_guard lock(state_mutex_);
    state_.swap(state);  // the old snapshot is freed outside the lock, or by its last reader
  }
  // Needs mutex_ held.
  std::string font_for(std::string_view language) const;

  std::filesystem::path locale_dir_;
  // Guards default_font_, the observer and callback tables, the handle counter and
  // serialises writers of state_; never held while observers or callbacks run. Taken
  // before state_mutex_ when both are needed.
  mutable std::mutex mutex_;
  std::string default_font_;
  mutable std::mutex state_mutex_;
  std::shared_ptr<const State> state_;
  std::map<Handle, std::shared_ptr<const Update>> observers_;
  std::map<Handle, std::shared_ptr<const Callback>> callbacks_;
  Handle next_handle_ = 1;
  Logger logger_;
};

// The program's one instance, switched to DEFAULT_LANGUAGE when first used. A missing
// English catalogue leaves it showing keys, after a message on standard error.
Lang& i18n();

// The translation of a key in the current language.
inline std::string _(std::string_view key) { return i18n().translate(key); }
inline std::string tr_format(std::string_view key, const FormatArgs& args) {
  return i18n().tr_format(key, args);
}

// The short text of a rank on the dan scale: "??k" when absent (or not a number);
// from 0.5 up the rank with the translated dan suffix, below it 1 - rank with the kyu
// suffix, both rounded as fixed-point text without decimals (halves to the even
// neighbour: 0.5 gives 0, 2.5 gives 2).
std::string rank_label(std::optional<double> rank);

}  // namespace dovella
