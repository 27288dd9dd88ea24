/*
 * Reads compiled message catalogues into maps, fills brace placeholders in message templates, and
 * keeps the current language as an immutable State snapshot that readers copy under a short lock.
 * switch_lang reads the English catalogue and the requested one before changing anything, then
 * merges them so the language's own texts override English. It then publishes the new snapshot and
 * only afterwards runs the bound observers and callbacks, working from copies of their tables with
 * no lock held. translate, english and tr_format each read one snapshot, so a concurrent switch
 * never mixes catalogues within one call.
 */
#include "lang.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <iterator>
#include <system_error>
#include <utility>

namespace fs = std::filesystem;

namespace dovella {

// ---------------------------------------------------------------------------------------
// Compiled catalogues

namespace {

constexpr std::uint32_t MO_MAGIC = 0x950412de;
constexpr std::string_view ENGLISH = "en";

// Views the catalogue bytes without copying: the string_views it returns point into the caller's
// data, so parse_mo copies each kept entry into a std::string before that data goes away.
class MoReader {
 public:
  explicit MoReader(std::string_view data) : data_(data) {
    // Requires a full 28-byte header before any word is read, although the constructor itself
    // reads only the words at offsets 0 to 16.
    if (data_.size() < 28) throw MoFormatError("message catalogue too short for its header");
    // The first word is tried in both byte orders; whichever matches MO_MAGIC fixes the order used
    // for every later word through u32.
    std::uint32_t little = u32_at(0, false);
    if (little == MO_MAGIC) {
      big_endian_ = false;
    } else if (u32_at(0, true) == MO_MAGIC) {
      big_endian_ = true;
    } else {
      throw MoFormatError("not a compiled message catalogue (bad magic number)");
    }
    // Major revisions 0 and 1 share the layout read here; later ones may not.
    if ((u32(4) >> 16) > 1) throw MoFormatError("unsupported message catalogue revision");
    // Word 8 is the entry count, and words 12 and 16 are the offsets of the original and
    // translation tables, whose 8-byte entries hold a length and then an offset.
    count_ = u32(8);
    originals_ = u32(12);
    translations_ = u32(16);
    // Summed in 64 bits so a large count cannot wrap: count 3 with a table at 28 needs the file to
    // reach byte 52. The strings themselves are checked later, one at a time, in string_at.
    for (std::uint64_t table : {originals_, translations_}) {
      if (table + std::uint64_t{8} * count_ > data_.size()) {
        throw MoFormatError("message catalogue string table lies outside the file");
      }
    }
  }

  std::uint32_t count() const { return count_; }
  std::string_view original(std::uint32_t i) const { return string_at(originals_, i); }
  std::string_view translation(std::uint32_t i) const { return string_at(translations_, i); }

 private:
  // pos is 64-bit, so pos + 4 cannot overflow for any offset built from 32-bit fields.
  std::uint32_t u32_at(std::uint64_t pos, bool big_endian) const {
    if (pos + 4 > data_.size()) throw MoFormatError("message catalogue truncated");
    const auto* p = reinterpret_cast<const unsigned char*>(data_.data() + pos);
    if (big_endian) {
      return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 |
             std::uint32_t{p[3]};
    }
    // Little-endian: byte 0 is the least significant, so the bytes 01 02 03 04 read as 0x04030201.
    return std::uint32_t{p[3]} << 24 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 |
           std::uint32_t{p[0]};
  }
  std::uint32_t u32(std::uint64_t pos) const { return u32_at(pos, big_endian_); }

  // Entry i sits at table + 8*i and is re-read on every call. Exactly length bytes are taken, so
  // any terminator after the string is excluded, and a string reaching past the end throws instead
  // of coming back short.
  std::string_view string_at(std::uint64_t table, std::uint32_t i) const {
    std::uint64_t entry = table + std::uint64_t{8} * i;
    std::uint64_t length = u32(entry);
    std::uint64_t offset = u32(entry + 4);
    if (offset + length > data_.size()) {
      throw MoFormatError("message catalogue string lies outside the file");
    }
    return data_.substr(offset, length);
  }

  std::string_view data_;
  bool big_endian_ = false;
  std::uint32_t count_ = 0;
  std::uint32_t originals_ = 0;
  std::uint32_t translations_ = 0;
};

// Plural entries hold their forms separated by NUL; the first is the singular.
std::string_view first_form(std::string_view text) { return text.substr(0, text.find('\0')); }

// Rejects codes that could leave locale_dir_ once joined into a path: empty, "." or "..", or
// anything containing a slash or backslash. Any other character passes.
bool valid_language_code(std::string_view code) {
  if (code.empty() || code == "." || code == "..") return false;
  return code.find_first_of("/\\") == std::string_view::npos;
}

}  // namespace

MessageCatalogue parse_mo(std::string_view data) {
  MoReader reader(data);
  MessageCatalogue catalogue;
  for (std::uint32_t i = 0; i < reader.count(); ++i) {
    std::string_view id = first_form(reader.original(i));
    std::string_view text = first_form(reader.translation(i));
    // The empty identifier is the header; an empty text means "not translated".
    if (id.empty() || text.empty()) continue;
    // emplace keeps an existing key, so if an identifier repeats, its first translation wins.
    catalogue.emplace(std::string(id), std::string(text));
  }
  return catalogue;
}

MessageCatalogue read_mo_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("Cannot read message catalogue " + path.string());
  // The whole file is read into memory; it lives while parse_mo runs, and the result holds its own
  // copies.
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // bad() reports a real read error; reaching the end of the file only sets eof and fail.
  if (in.bad()) throw std::runtime_error("Cannot read message catalogue " + path.string());
  try {
    return parse_mo(data);
  } catch (const MoFormatError& e) {
    // Rethrown with the path in front so the message names the file; other exceptions pass through
    // unchanged.
    throw MoFormatError(path.string() + ": " + e.what());
  }
}

// ---------------------------------------------------------------------------------------
// Message formatting

namespace {

// to_chars ignores the C locale, so the decimal point is always '.'. Text longer than 512
// characters makes it report an error, which becomes a FormatError.
std::string fixed(double value, int precision) {
  char buf[512];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, precision);
  if (ec != std::errc()) throw FormatError("number too long to format");
  return std::string(buf, end);
}

std::string quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

std::string plain(const FormatArg::Value& value) {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, bool>) {
          return v ? "True" : "False";
        } else if constexpr (std::is_same_v<T, long long>) {
          return std::to_string(v);
        } else if constexpr (std::is_same_v<T, double>) {
          return format_float(v);
        } else {
          return v;
        }
      },
      value);
}

std::optional<long long> as_integer(const FormatArg::Value& value) {
  if (const auto* i = std::get_if<long long>(&value)) return *i;
  if (const auto* b = std::get_if<bool>(&value)) return *b ? 1 : 0;
  return std::nullopt;
}

// Accepts every numeric alternative, bool included; only strings give nullopt.
std::optional<double> as_real(const FormatArg::Value& value) {
  if (const auto* d = std::get_if<double>(&value)) return *d;
  if (auto i = as_integer(value)) return static_cast<double>(*i);
  return std::nullopt;
}

// Formats the magnitude in lower-case hex and zero-pads until sign plus digits reach two
// characters: 5 gives 05, 255 gives ff, -5 gives -5. Negating in unsigned arithmetic also covers
// the most negative long long.
std::string hex2(long long value) {
  unsigned long long magnitude =
      value < 0 ? 0ULL - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
  char buf[32];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, magnitude, 16);
  std::string digits(buf, end);
  std::string sign = value < 0 ? "-" : "";
  // The width of two counts the sign, as in the usual format mini-language.
  while (sign.size() + digits.size() < 2) digits.insert(digits.begin(), '0');
  return sign + digits;
}

// Accepts only an empty spec, 02x, or an optional '+', then '.', one or two digits and 'f' or '%'.
// For example '+.1%' on 0.123 gives rest '.1%', precision 1 and fixed(12.3, 1) + '%', which is
// '12.3%', and then '+12.3%'.
std::string format_value(std::string_view name, const FormatArg::Value& value, std::string_view spec) {
  if (spec.empty()) return plain(value);
  if (spec == "02x") {
    auto integer = as_integer(value);
    if (!integer) throw FormatError("placeholder " + quoted(name) + " needs a whole number for :02x");
    return hex2(*integer);
  }
  std::string_view rest = spec;
  bool plus = rest.starts_with('+');
  if (plus) rest.remove_prefix(1);
  int precision = -1;
  char type = 0;
  // Lengths 3 and 4 allow one or two precision digits ('.2f', '.10f'). from_chars must consume
  // every digit, otherwise precision stays -1 and the check below throws.
  if (rest.size() >= 3 && rest.size() <= 4 && rest.front() == '.') {
    type = rest.back();
    std::string_view digits = rest.substr(1, rest.size() - 2);
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), precision);
    if (ec != std::errc() || end != digits.data() + digits.size()) precision = -1;
  }
  if (precision < 0 || (type != 'f' && type != '%')) {
    throw FormatError("unknown format suffix " + quoted(spec) + " for placeholder " + quoted(name));
  }
  auto real = as_real(value);
  if (!real) throw FormatError("placeholder " + quoted(name) + " needs a number for :" + std::string(spec));
  std::string text = type == '%' ? fixed(*real * 100, precision) + "%" : fixed(*real, precision);
  // Negative text already starts with '-', so '+' goes only on zero or positive text; -0.0001 with
  // .2f stays '-0.00'.
  if (plus && !text.starts_with('-')) text.insert(text.begin(), '+');
  return text;
}

}  // namespace

// Scans left to right, copying text up to each brace, turning a doubled brace into one literal,
// and otherwise reading a placeholder up to the next '}'. For example 'Won by {n:.1f}}}' with n =
// 2.5 gives 'Won by ', then '2.5', then '}'.
std::string format_message(std::string_view templ, const FormatArgs& args) {
  std::string out;
  out.reserve(templ.size() + 16);
  std::size_t i = 0;
  while (i < templ.size()) {
    std::size_t brace = templ.find_first_of("{}", i);
    out.append(templ.substr(i, brace == std::string_view::npos ? std::string_view::npos : brace - i));
    if (brace == std::string_view::npos) break;
    char c = templ[brace];
    // Tested before the single-'}' error, so '}}' is a literal and not a failure.
    if (brace + 1 < templ.size() && templ[brace + 1] == c) {
      out += c;
      i = brace + 2;
      continue;
    }
    if (c == '}') throw FormatError("single '}' in " + quoted(templ));
    // Placeholders cannot nest: the first '}' ends the field, and a '{' inside it is an error.
    std::size_t close = templ.find('}', brace + 1);
    if (close == std::string_view::npos) throw FormatError("unmatched '{' in " + quoted(templ));
    std::string_view field = templ.substr(brace + 1, close - brace - 1);
    if (field.find('{') != std::string_view::npos) {
      throw FormatError("unexpected '{' inside a placeholder in " + quoted(templ));
    }
    // The name ends at the first colon and the rest is the spec, so a name cannot contain ':'.
    std::size_t colon = field.find(':');
    std::string_view name = field.substr(0, colon);
    std::string_view spec = colon == std::string_view::npos ? std::string_view() : field.substr(colon + 1);
    if (name.empty()) throw FormatError("placeholder without a name in " + quoted(templ));
    // std::less<> allows the lookup by string_view without building a std::string.
    auto it = args.find(name);
    if (it == args.end()) throw FormatError("no value for placeholder " + quoted(name));
    out += format_value(name, it->second.value(), spec);
    i = close + 1;
  }
  return out;
}

// ---------------------------------------------------------------------------------------
// Lang

// Each language written in Chinese characters or Hangul has the regional design of its own
// script, whatever font a theme makes the default.
const std::map<std::string, std::string, std::less<>> Lang::FONTS = {
    {"jp", "NotoSansJP-Regular.otf"},    {"cn", "NotoSansCJKsc-Regular.otf"},
    {"tw", "NotoSansCJKtc-Regular.otf"}, {"ko", "NotoSansCJKkr-Regular.otf"},
    {"tr", "NotoSans-Regular.ttf"},      {"ua", "NotoSans-Regular.ttf"},
};

// Starts with no language, the default font and one shared empty map for both catalogues, so
// translate and tr_format return keys before the first switch and never see a null catalogue.
Lang::Lang(fs::path locale_dir, std::string default_font)
    : locale_dir_(std::move(locale_dir)), default_font_(std::move(default_font)) {
  auto empty = std::make_shared<const MessageCatalogue>();
  publish(std::make_shared<const State>(State{std::nullopt, default_font_, empty, empty}));
}

fs::path Lang::default_locale_dir() { return find_package_resource("dovella/i18n/locales"); }

std::optional<std::string> Lang::lang() const { return state()->lang; }

std::string Lang::font_name() const { return state()->font_name; }

// Reads default_font_, which set_default_font replaces under mutex_, so callers hold that lock.
std::string Lang::font_for(std::string_view language) const {
  auto it = FONTS.find(language);
  return it != FONTS.end() ? it->second : default_font_;
}

// Runs under mutex_, which orders it against switch_lang's publish. A new snapshot goes out only
// when the visible font changes; for example, with 'jp' current its own font stays and nothing is
// published. Observers are not run.
void Lang::set_default_font(std::string font) {
  std::lock_guard lock(mutex_);
  default_font_ = std::move(font);
  auto current = state();
  std::string font_name = current->lang ? font_for(*current->lang) : default_font_;
  if (font_name != current->font_name) {
    State next = *current;
    next.font_name = std::move(font_name);
    publish(std::make_shared<const State>(std::move(next)));
  }
}

namespace {

std::string lookup(const MessageCatalogue& catalogue, std::string_view key) {
  auto it = catalogue.find(key);
  // A missing key yields the key itself, so an untranslated text shows its identifier.
  return it != catalogue.end() ? it->second : std::string(key);
}

}  // namespace

// The copied snapshot keeps its catalogue alive for the lookup even if a switch publishes a new
// one meanwhile.
std::string Lang::translate(std::string_view key) const { return lookup(*state()->messages, key); }

std::string Lang::english(std::string_view key) const { return lookup(*state()->english, key); }

std::string Lang::tr_format(std::string_view key, const FormatArgs& args) const {
  // One snapshot serves both lookups, so the English fallback comes from the same switch as the
  // translation.
  auto current = state();
  std::string text = lookup(*current->messages, key);
  try {
    return format_message(text, args);
  } catch (const std::exception& e) {
    Logger logger;
    {
      std::lock_guard lock(mutex_);
      // The logger is copied under mutex_ and called after the lock is released, so a logger that
      // uses this Lang does not wait on mutex_.
      logger = logger_;
    }
    try {
      logger("Catalogue text of '" + std::string(key) + "' (" + current->lang.value_or("no language") +
                 ") cannot be formatted: " + e.what() + "; using the English text",
             OUTPUT_DEBUG);
    } catch (...) {
      // A broken log sink must not turn a display text into a failure.
    }
  }
  // Reached only when the translation failed to format; if the English template fails as well, the
  // raw translation is returned, braces and all.
  try {
    return format_message(lookup(*current->english, key), args);
  } catch (const std::exception&) {
    return text;
  }
}

void Lang::switch_lang(std::string_view language) {
  // Comparing first skips reloading the files and rerunning every observer.
  if (auto current = lang(); current && *current == language) return;

  // Returns null for an unusable code or when no regular file exists; a file that exists but is
  // unreadable or malformed throws and aborts the whole switch.
  auto load = [this](std::string_view code) -> std::shared_ptr<const MessageCatalogue> {
    if (!valid_language_code(code)) return nullptr;
    fs::path path = locale_dir_ / std::string(code) / "LC_MESSAGES" / (std::string(MESSAGE_DOMAIN) + ".mo");
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return nullptr;
    return std::make_shared<const MessageCatalogue>(read_mo_file(path));
  };
  // Both are read before anything changes, so a failed switch leaves the old language.
  std::shared_ptr<const MessageCatalogue> english = load(ENGLISH);
  // For English the same catalogue object serves both roles, and the own != english test below
  // then skips merging.
  std::shared_ptr<const MessageCatalogue> own = language == ENGLISH ? english : load(language);
  if (!own && !english) {
    throw std::runtime_error("No message catalogue for language '" + std::string(language) +
                             "' nor for English in " + locale_dir_.string());
  }
  // Merge example: English {a: A, b: B} with own {b: Bé} gives {a: A, b: Bé}; keys missing from
  // both fall back to the key in lookup.
  std::shared_ptr<const MessageCatalogue> messages = own ? own : english;
  if (own && english && own != english) {
    auto merged = std::make_shared<MessageCatalogue>(*english);
    for (const auto& [key, text] : *own) merged->insert_or_assign(key, text);
    messages = std::move(merged);
  }
  // A language can load without English; english() and the fallback in tr_format then see an empty
  // map rather than null.
  if (!english) english = std::make_shared<const MessageCatalogue>();

  {
    // Under mutex_, so this cannot interleave with set_default_font reading the previous snapshot.
    // lang records the requested code even when English stands in for its missing catalogue.
    std::lock_guard lock(mutex_);
    publish(std::make_shared<const State>(
        State{std::string(language), font_for(language), std::move(messages), std::move(english)}));
  }

  // Observers may bind or unbind (widgets get built or destroyed) while they run, so work
  // on a copy and skip entries removed meanwhile.
  std::vector<std::pair<Handle, std::shared_ptr<const Update>>> observers;
  std::vector<std::pair<Handle, std::shared_ptr<const Callback>>> callbacks;
  {
    std::lock_guard lock(mutex_);
    // The copied shared_ptrs keep each function alive while it runs, even if it is unbound
    // meanwhile.
    observers.assign(observers_.begin(), observers_.end());
    callbacks.assign(callbacks_.begin(), callbacks_.end());
  }
  for (const auto& [handle, update] : observers) {
    {
      std::lock_guard lock(mutex_);
      // The lock is held only for this membership check, so a running observer may call fbind or
      // funbind; observers bound during the loop are not in the copy.
      if (!observers_.contains(handle)) continue;
    }
    try {
      (*update)(*this);
    } catch (const WidgetGone&) {
      // A destroyed widget never comes back: forget its binding.
      funbind(handle);
    } catch (const std::exception& e) {
      std::cerr << "Error in switching languages: " << e.what() << std::endl;
    } catch (...) {
      std::cerr << "Error in switching languages: unknown error" << std::endl;
    }
  }
  // Callbacks run only after every observer has had its turn.
  for (const auto& [handle, callback] : callbacks) {
    {
      std::lock_guard lock(mutex_);
      if (!callbacks_.contains(handle)) continue;
    }
    try {
      (*callback)(*this);
    } catch (const std::exception& e) {
      std::cerr << "Failed callback on language change: " << e.what() << std::endl;
    } catch (...) {
      std::cerr << "Failed callback on language change: unknown error" << std::endl;
    }
  }
}

// The update runs before registration and without mutex_, so it may use this Lang. On WidgetGone a
// fresh handle is returned but never stored, so funbind on it returns false. Other failures are
// printed and the observer is still registered.
Lang::Handle Lang::fbind(Update update) {
  auto shared = std::make_shared<const Update>(std::move(update));
  try {
    (*shared)(*this);
  } catch (const WidgetGone&) {
    std::lock_guard lock(mutex_);
    return next_handle_++;
  } catch (const std::exception& e) {
    std::cerr << "Error in setting the font of a bound widget: " << e.what() << std::endl;
  } catch (...) {
    std::cerr << "Error in setting the font of a bound widget: unknown error" << std::endl;
  }
  std::lock_guard lock(mutex_);
  Handle handle = next_handle_++;
  observers_.emplace(handle, std::move(shared));
  return handle;
}

bool Lang::funbind(Handle handle) {
  std::lock_guard lock(mutex_);
  return observers_.erase(handle) > 0;
}

Lang::Handle Lang::add_callback(Callback callback) {
  std::lock_guard lock(mutex_);
  // Observers and callbacks draw from one counter, so no handle names both.
  Handle handle = next_handle_++;
  callbacks_.emplace(handle, std::make_shared<const Callback>(std::move(callback)));
  return handle;
}

bool Lang::remove_callback(Handle handle) {
  std::lock_guard lock(mutex_);
  return callbacks_.erase(handle) > 0;
}

void Lang::set_logger(Logger logger) {
  std::lock_guard lock(mutex_);
  logger_ = std::move(logger);
}

// ---------------------------------------------------------------------------------------
// The program's instance and rank labels

Lang& i18n() {
  // A function-local static is initialised once, and the first switch runs inside that
  // initialisation; if it throws, the instance keeps its empty starting snapshot and shows keys.
  static Lang& instance = []() -> Lang& {
    static Lang lang;
    try {
      lang.switch_lang(DEFAULT_LANGUAGE);
    } catch (const std::exception& e) {
      std::cerr << "Texts show as their keys: " << e.what() << std::endl;
    }
    return lang;
  }();
  return instance;
}

std::string rank_label(std::optional<double> rank) {
  // Absent, NaN and infinite ranks all give the unknown label.
  if (!rank || !std::isfinite(*rank)) return "??k";
  // nearbyint in the default rounding mode sends exact halves to the even neighbour.
  if (*rank >= 0.5) return fixed(std::nearbyint(*rank), 0) + _("strength:dan");
  // For example 2.4 gives 2 with the dan suffix, 0.4 gives 1 - 0.4 = 0.6, shown as 1 kyu, and -3
  // gives 4 kyu.
  return fixed(std::nearbyint(1 - *rank), 0) + _("strength:kyu");
}

}  // namespace dovella
