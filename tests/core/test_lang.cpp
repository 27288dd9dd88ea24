/*
 * Tests the translation layer: the binary .mo reader, the Lang object that switches languages, the
 * format_message template engine, rank labels, the shipped .po sources, and the separate
 * dovella-check-catalogues program. make_mo builds catalogues byte by byte, and Catalogues writes
 * them into the code/LC_MESSAGES/dovella.mo layout that Lang reads. read_po and placeholders parse
 * the sources so that compiled catalogues, language files and template fields can be compared.
 * Switching tests cover English fallback, the font chosen for each language, observers bound with
 * fbind, callbacks, failures, and lookups from other threads. Tests that change the program-wide
 * i18n() instance restore it to English when they end.
 */
#include "lang.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "test_support.h"
#include "utils.h"

namespace dovella {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

using Entries = std::vector<std::pair<std::string, std::string>>;

// A compiled catalogue as msgfmt lays it out (without the optional hash table).
std::string make_mo(Entries entries, bool big_endian = false, std::uint32_t revision = 0) {
  // The copy taken by value is sorted by original text, as in msgfmt output, so the header entry
  // with its empty id comes first.
  std::sort(entries.begin(), entries.end());
  // Writes the least significant byte first, then reverses all four bytes for a big-endian
  // catalogue.
  auto put32 = [big_endian](std::string& out, std::uint32_t v) {
    unsigned char b[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                          static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
    if (big_endian) std::reverse(b, b + 4);
    out.append(reinterpret_cast<const char*>(b), 4);
  };
  const auto n = static_cast<std::uint32_t>(entries.size());
  // The header is seven 4-byte fields (28 bytes), and each table holds n pairs of 8 bytes. For n =
  // 1 the originals table is at 28, the translations table at 36, and the strings at 44.
  const std::uint32_t originals = 28, translations = originals + 8 * n;
  std::uint32_t offset = translations + 8 * n;
  std::string head, tables_o, tables_t, strings;
  // One loop fills both tables from one shared strings buffer, so all originals come before all
  // translations, and each offset is the strings start plus the buffer length so far.
  for (auto [table, pick] : {std::pair{&tables_o, 0}, std::pair{&tables_t, 1}}) {
    for (const auto& e : entries) {
      const std::string& s = pick == 0 ? e.first : e.second;
      // The recorded length leaves out the terminating NUL that is appended after each string.
      put32(*table, static_cast<std::uint32_t>(s.size()));
      put32(*table, offset + static_cast<std::uint32_t>(strings.size()));
      strings += s;
      strings += '\0';
    }
  }
  // Header fields in order: magic number, revision, string count, offsets of the two tables, hash
  // table size (0), and hash table offset, which is set to where the strings begin.
  put32(head, 0x950412de);
  put32(head, revision);
  put32(head, n);
  put32(head, originals);
  put32(head, translations);
  put32(head, 0);
  put32(head, offset);
  return head + tables_o + tables_t + strings;
}

// Creates the missing folders and writes in binary mode so the catalogue bytes are stored
// unchanged.
void write_file(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

// A folder of catalogues laid out as the program ships them.
class Catalogues {
 public:
  // Places the catalogue under <code>/LC_MESSAGES/dovella.mo, the path Lang looks for under the
  // folder it is given.
  void add(const std::string& code, const Entries& entries) { add_raw(code, make_mo(entries)); }
  void add_raw(const std::string& code, const std::string& bytes) {
    write_file(dir_ / code / "LC_MESSAGES" / "dovella.mo", bytes);
  }
  const fs::path& path() const { return dir_.path(); }

 private:
  // Each Catalogues has its own temporary folder, so several can exist in one test without sharing
  // files.
  TempDir dir_;
};

// Reads a .po source: identifier -> text, with the usual escapes.
std::map<std::string, std::string> read_po(const fs::path& path) {
  // Returns key to text. The header entry (empty msgid) is left out, and a repeated key throws.
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::map<std::string, std::string> out;
  std::string line, id, text, *field = nullptr;
  bool in_entry = false;
  // Takes the text between the first and last quote on the line. \n and \t become a newline and a
  // tab; any other escaped character stands for itself, so "a\"b" gives a"b.
  auto unquote = [&path](std::string_view s) {
    auto open = s.find('"'), close = s.rfind('"');
    if (open == std::string_view::npos || close == open)
      throw std::runtime_error("bad line in " + path.string());
    std::string r;
    for (std::size_t i = open + 1; i < close; ++i) {
      if (s[i] != '\\') {
        r += s[i];
        continue;
      }
      char c = s[++i];
      r += c == 'n' ? '\n' : c == 't' ? '\t' : c;
    }
    return r;
  };
  // Stores the pending entry and resets all state. An entry with an empty id, such as the header,
  // is dropped.
  auto finish = [&] {
    if (in_entry && !id.empty()) {
      // emplace returns false for a key already present, which turns a duplicate msgid into an
      // error instead of a silent overwrite.
      if (!out.emplace(id, text).second) throw std::runtime_error("duplicate identifier " + id);
    }
    id.clear();
    text.clear();
    in_entry = false;
    field = nullptr;
  };
  while (std::getline(in, line)) {
    // Blank lines and # comment lines never end an entry; only the next msgid does.
    if (line.empty() || line[0] == '#') continue;
    // A new msgid closes the previous entry first, so its text is stored before id is overwritten.
    if (line.starts_with("msgid ")) {
      finish();
      in_entry = true;
      id = unquote(line);
      field = &id;
    } else if (line.starts_with("msgstr ")) {
      text = unquote(line);
      field = &text;
    } else if (line.starts_with("\"") && field) {
      *field += unquote(line);
    } else {
      // Any other line, msgctxt or msgid_plural included, is rejected instead of being ignored.
      throw std::runtime_error("unexpected line in " + path.string() + ": " + line);
    }
  }
  // The last entry has no msgid after it, so it is stored here.
  finish();
  return out;
}

// DOVELLA_SOURCE_DIR is supplied by the build; the tests read the sources, not installed copies.
fs::path po_source(const std::string& code) {
  return fs::path(DOVELLA_SOURCE_DIR) / "data" / "i18n" / "locales" / code / "LC_MESSAGES" / "dovella.po";
}

// The placeholder fields of a catalogue text, "name" or "name:suffix", in sorted order.
std::multiset<std::string> placeholders(const std::string& text) {
  // A multiset, so a field used twice counts twice and two texts match only when the repeats match
  // too.
  std::multiset<std::string> out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A doubled {{ is a literal brace and is skipped with both its characters; a stray } outside a
    // field is ignored.
    if (text[i] == '{' && i + 1 < text.size() && text[i + 1] == '{') {
      ++i;
    } else if (text[i] == '{') {
      // The whole field is kept together with its suffix, so "{probability:.2%}" gives
      // "probability:.2%". With no closing brace the rest of the text is taken and the scan stops.
      std::size_t close = text.find('}', i);
      out.insert(text.substr(i + 1, close - i - 1));
      if (close == std::string::npos) break;
      i = close;
    }
  }
  return out;
}

// ---------------------------------------------------------------------------------------
// Reading compiled catalogues

TEST(LangMoReader, ReadsBothByteOrdersSkippingHeaderAndUntranslatedEntries) {
  // Besides the plain entry this has the header, an untranslated entry and a plural entry whose
  // strings contain an embedded NUL.
  Entries entries = {
      {"", "Content-Type: text/plain; charset=UTF-8\n"},
      {"greeting", "こんにちは"},
      {"untranslated", ""},
      {std::string("stone\0stones", 12), std::string("石\0石たち", 13)},
  };
  for (bool big_endian : {false, true}) {
    SCOPED_TRACE(big_endian ? "big-endian" : "little-endian");
    MessageCatalogue catalogue = parse_mo(make_mo(entries, big_endian, big_endian ? 1 << 16 : 0));
    // Only the plain entry and the plural one remain. The plural entry is keyed by its singular
    // form, with the first translation as its text.
    EXPECT_EQ(catalogue, (MessageCatalogue{{"greeting", "こんにちは"}, {"stone", "石"}}));
  }
}

TEST(LangMoReader, RejectsMalformedCatalogues) {
  const std::string good = make_mo({{"a", "b"}});
  // Overwrites four bytes in little-endian order, which matches the byte order of good.
  auto with_u32_at = [&good](std::size_t pos, std::uint32_t v) {
    std::string bytes = good;
    for (int i = 0; i < 4; ++i) bytes[pos + i] = static_cast<char>(v >> (8 * i));
    return bytes;
  };
  // Field offsets used: 8 is the string count, 12 the originals table offset, 28 the first
  // original's length and 32 its offset.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"empty", ""},
      {"header cut short", good.substr(0, 20)},
      {"bad magic number", with_u32_at(0, 0x12345678)},
      {"unknown major revision", with_u32_at(4, 2u << 16)},
      {"string table beyond the end", with_u32_at(12, 0xfffffff0)},
      {"too many strings for the file", with_u32_at(8, 1000)},
      {"string beyond the end", with_u32_at(28 + 4, static_cast<std::uint32_t>(good.size()))},
      {"string longer than the file", with_u32_at(28, 0xffffffff)},
      {"strings cut off", good.substr(0, good.size() - 3)},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    EXPECT_THROW(parse_mo(bytes), MoFormatError);
  }
  // The unpatched catalogue still parses, so each failure above comes from its own change.
  EXPECT_NO_THROW(parse_mo(good));
}

// For every offered language, the installed compiled catalogue must hold exactly the keys and
// texts of its .po source.
TEST(LangMoReader, ReadsTheBuiltCataloguesExactlyAsTheirSources) {
  for (const auto& [language, native] : LANGUAGES) {
    const std::string code(language);
    SCOPED_TRACE(code);
    fs::path mo = find_package_resource("dovella/i18n/locales/" + code + "/LC_MESSAGES/dovella.mo");
    MessageCatalogue compiled = read_mo_file(mo);
    std::map<std::string, std::string> source = read_po(po_source(code));
    // Copies into a std::map so it compares directly with the result of read_po.
    std::map<std::string, std::string> read(compiled.begin(), compiled.end());
    EXPECT_EQ(read, source);
  }
}

// A missing catalogue file has to produce a runtime_error whose message contains the file name.
TEST(LangMoReader, MissingFileNamesIt) {
  TempDir dir;
  try {
    read_mo_file(dir / "nowhere.mo");
    FAIL() << "expected a failure";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("nowhere.mo"), std::string::npos) << e.what();
  }
}

// ---------------------------------------------------------------------------------------
// Switching languages

class LangSwitch : public ::testing::Test {
 protected:
  // English has both keys and Japanese only greeting, so farewell exercises the fallback to
  // English.
  void SetUp() override {
    catalogues.add("en", {{"greeting", "Hello"}, {"farewell", "Goodbye"}});
    catalogues.add("jp", {{"greeting", "こんにちは"}});
  }
  Catalogues catalogues;
};

TEST_F(LangSwitch, JapaneseFallsBackToEnglishForMissingKeysAndBack) {
  Lang lang(catalogues.path(), "Default.otf");
  // Before the first switch there is no language: keys come back unchanged and the font is the one
  // given to the constructor.
  EXPECT_EQ(lang.lang(), std::nullopt);
  EXPECT_EQ(lang.translate("greeting"), "greeting");
  EXPECT_EQ(lang.font_name(), "Default.otf");

  lang.switch_lang("jp");
  EXPECT_EQ(lang.lang(), "jp");
  EXPECT_EQ(lang.font_name(), "NotoSansJP-Regular.otf");
  EXPECT_EQ(lang.translate("greeting"), "こんにちは");
  // A key missing from the Japanese catalogue is looked up in English.
  EXPECT_EQ(lang.translate("farewell"), "Goodbye");
  // A key in no catalogue is returned as it is.
  EXPECT_EQ(lang.translate("no such key"), "no such key");
  // english() reads the English catalogue whatever language is active.
  EXPECT_EQ(lang.english("greeting"), "Hello");

  lang.switch_lang("en");
  EXPECT_EQ(lang.lang(), "en");
  EXPECT_EQ(lang.font_name(), "Default.otf");
  EXPECT_EQ(lang.translate("greeting"), "Hello");
}

TEST_F(LangSwitch, LanguageWithoutCatalogueShowsEnglishInItsFont) {
  Lang lang(catalogues.path(), "Default.otf");
  // Neither language has a catalogue, so both show English. Turkish still gets its own font, while
  // French has none and uses the default.
  for (const auto& [code, font] : {std::pair{"tr", "NotoSans-Regular.ttf"}, std::pair{"fr", "Default.otf"}}) {
    SCOPED_TRACE(code);
    lang.switch_lang(code);
    EXPECT_EQ(lang.lang(), code);
    EXPECT_EQ(lang.font_name(), font);
    EXPECT_EQ(lang.translate("greeting"), "Hello");
  }
}

TEST_F(LangSwitch, FailsWithoutAnyCatalogueAndKeepsTheCurrentLanguage) {
  Catalogues japanese_only;
  japanese_only.add("jp", {{"greeting", "こんにちは"}});
  Lang lang(japanese_only.path());
  // The switch succeeds because the requested language's own catalogue exists, even though English
  // is missing.
  lang.switch_lang("jp");  // English is missing, but the language itself is there
  EXPECT_EQ(lang.translate("greeting"), "こんにちは");
  try {
    // French has no catalogue and there is no English to fall back on, so the switch throws,
    // naming the code in quotes and the folder.
    lang.switch_lang("fr");
    FAIL() << "expected a failure";
  } catch (const std::runtime_error& e) {
    std::string message = e.what();
    EXPECT_NE(message.find("'fr'"), std::string::npos) << message;
    EXPECT_NE(message.find(japanese_only.path().string()), std::string::npos) << message;
  }
  // After the failure the previous language and its texts stay active.
  EXPECT_EQ(lang.lang(), "jp");
  EXPECT_EQ(lang.translate("greeting"), "こんにちは");
}

TEST_F(LangSwitch, MalformedCatalogueFailsTheSwitchAndChangesNothing) {
  // Text that is not a catalogue makes parse_mo throw, and that error reaches the caller of
  // switch_lang.
  catalogues.add_raw("ua", "not a catalogue at all, just text");
  Lang lang(catalogues.path());
  lang.switch_lang("jp");
  int runs = 0;
  lang.fbind([&runs](const Lang&) { ++runs; });
  EXPECT_THROW(lang.switch_lang("ua"), MoFormatError);
  EXPECT_EQ(lang.lang(), "jp");
  EXPECT_EQ(lang.font_name(), "NotoSansJP-Regular.otf");
  // The observer ran only when it was bound, so a failed switch notifies nobody.
  EXPECT_EQ(runs, 1);  // only the run at binding time
}

TEST_F(LangSwitch, DefaultFontFollowsTheThemeOnlyForLanguagesWithoutTheirOwn) {
  Lang lang(catalogues.path(), "Default.otf");
  // With no language active, the new default font applies at once.
  lang.set_default_font("/fonts/Themed.otf");
  EXPECT_EQ(lang.font_name(), "/fonts/Themed.otf");
  lang.switch_lang("jp");
  lang.set_default_font("/fonts/Other.otf");
  // A language with its own font keeps it when the default changes.
  EXPECT_EQ(lang.font_name(), "NotoSansJP-Regular.otf");
  lang.switch_lang("en");
  // Switching back to English picks up the default font set most recently.
  EXPECT_EQ(lang.font_name(), "/fonts/Other.otf");
}

// ---------------------------------------------------------------------------------------
// Observers and callbacks

TEST_F(LangSwitch, ObserversSeeTheNewLanguageAndSwitchingToTheCurrentOneRunsNothing) {
  Lang lang(catalogues.path(), "Default.otf");
  std::vector<std::pair<std::string, std::string>> seen;  // (text, font) per run
  // fbind runs the observer immediately, so a bound widget gets its text and font without waiting
  // for a switch.
  lang.fbind([&seen](const Lang& l) { seen.emplace_back(l.translate("greeting"), l.font_name()); });
  int callbacks = 0;
  // Callbacks run only on a switch, and by then the new language is already active.
  lang.add_callback([&callbacks](Lang& l) {
    ++callbacks;
    EXPECT_EQ(l.lang(), "jp");
  });
  ASSERT_EQ(seen.size(), 1u);  // bound widgets get their text and font at once
  EXPECT_EQ(seen[0], (std::pair<std::string, std::string>{"greeting", "Default.otf"}));

  lang.switch_lang("jp");
  // Switching to the language already active notifies neither observers nor callbacks, so the
  // counts stay at one switch.
  lang.switch_lang("jp");
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1], (std::pair<std::string, std::string>{"こんにちは", "NotoSansJP-Regular.otf"}));
  EXPECT_EQ(callbacks, 1);
}

TEST_F(LangSwitch, FailingObserversAndCallbacksDoNotStopTheOthers) {
  Lang lang(catalogues.path());
  std::vector<std::string> order;
  lang.fbind([&order](const Lang&) { order.push_back("first"); });
  int gone_runs = 0;
  bool gone = false;
  lang.fbind([&](const Lang&) {
    ++gone_runs;
    // gone is set only after all bindings are made, so the binding-time run succeeds and only the
    // switch throws WidgetGone.
    if (gone) throw WidgetGone();
  });
  lang.fbind([](const Lang& l) {
    // Throws only once a language is active, so binding succeeds and the switch logs the error.
    if (l.lang()) throw std::runtime_error("label exploded");
  });
  lang.fbind([&order](const Lang&) { order.push_back("last"); });
  lang.add_callback([](Lang&) { throw std::runtime_error("callback exploded"); });
  lang.add_callback([&order](Lang&) { order.push_back("callback"); });
  // Drops the entries written when the observers were bound, so order records only the switch.
  order.clear();
  gone = true;

  ::testing::internal::CaptureStderr();
  lang.switch_lang("jp");
  std::string err = ::testing::internal::GetCapturedStderr();
  // "first", "last" and "callback" are all there: a throwing observer or callback does not stop
  // the ones after it.
  EXPECT_EQ(order, (std::vector<std::string>{"first", "last", "callback"}));
  EXPECT_NE(err.find("Error in switching languages"), std::string::npos) << err;
  EXPECT_NE(err.find("label exploded"), std::string::npos) << err;
  EXPECT_NE(err.find("Failed callback on language change: callback exploded"), std::string::npos) << err;
  // A WidgetGone exception is not logged at all.
  EXPECT_EQ(err.find("widget"), std::string::npos) << "a vanished widget is skipped silently: " << err;

  // A vanished widget does not come back: it is not asked again.
  ::testing::internal::CaptureStderr();
  lang.switch_lang("en");
  ::testing::internal::GetCapturedStderr();
  // One run at binding and one on the first switch; after WidgetGone the observer is unbound and
  // the second switch skips it.
  EXPECT_EQ(gone_runs, 2);
}

TEST_F(LangSwitch, UnboundObserversAndRemovedCallbacksAreNotRun) {
  Lang lang(catalogues.path());
  int second_runs = 0, callback_runs = 0;
  Lang::Handle second = 0;
  // The first update destroys the second widget, as rebuilding a panel does.
  lang.fbind([&](const Lang& l) {
    // On a switch the first observer unbinds the second one. At binding lang() is empty, so
    // nothing is removed then.
    if (l.lang()) lang.funbind(second);
  });
  second = lang.fbind([&second_runs](const Lang&) { ++second_runs; });
  Lang::Handle callback = lang.add_callback([&callback_runs](Lang&) { ++callback_runs; });
  // remove_callback returns true the first time and false once the handle is gone.
  EXPECT_TRUE(lang.remove_callback(callback));
  EXPECT_FALSE(lang.remove_callback(callback));

  lang.switch_lang("jp");
  EXPECT_EQ(second_runs, 1);  // the run at binding time only
  EXPECT_EQ(callback_runs, 0);
  // funbind returns false for a handle that was already unbound while the switch was running.
  EXPECT_FALSE(lang.funbind(second));
}

// ---------------------------------------------------------------------------------------
// Lookups while the interface thread switches

TEST(LangConcurrency, LookupsDuringSwitchesSeeOneWholeCatalogue) {
  // Fifty keys whose English and Japanese texts differ, so a lookup that mixed the two catalogues
  // would give neither expected text.
  Catalogues catalogues;
  Entries en, jp;
  for (int i = 0; i < 50; ++i) {
    en.emplace_back("key" + std::to_string(i), "en" + std::to_string(i));
    jp.emplace_back("key" + std::to_string(i), "jp" + std::to_string(i));
  }
  catalogues.add("en", en);
  catalogues.add("jp", jp);
  Lang lang(catalogues.path());
  // English is active before the readers start, so lang() is never empty for them.
  lang.switch_lang("en");

  std::atomic<bool> stop = false;
  std::atomic<int> bad = 0;
  std::vector<std::jthread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&] {
      for (int n = 0; !stop; ++n) {
        std::string i = std::to_string(n % 50);
        std::string text = lang.translate("key" + i);
        // Each result must come whole from one catalogue; bad counts anything else.
        if (text != "en" + i && text != "jp" + i) ++bad;
        std::string formatted = lang.tr_format("key" + i, {});
        if (formatted != "en" + i && formatted != "jp" + i) ++bad;
        std::optional<std::string> code = lang.lang();
        std::string font = lang.font_name();
        // The code and the font are read in separate calls, so each is checked on its own, not
        // against the other.
        if (!code || (*code != "en" && *code != "jp") || font.empty()) ++bad;
      }
    });
  }
  // Two hundred switches while four readers keep looking up.
  for (int i = 0; i < 200; ++i) lang.switch_lang(i % 2 ? "en" : "jp");
  stop = true;
  // Clearing the vector destroys the jthreads, which joins them before bad is read.
  readers.clear();
  EXPECT_EQ(bad, 0);
}

// ---------------------------------------------------------------------------------------
// Message formatting

struct FormatCase {
  // In the failure cases expected holds a piece of the error message instead of the output.
  const char* templ;
  FormatArgs args;
  const char* expected;
};

TEST(FormatMessage, SuffixesAndPlainValues) {
  // Rounding follows the stored binary value: 2.25 is exact and goes to the even digit, while 0.35
  // is stored a little below the half and goes down. % multiplies by 100; 02x pads to two hex
  // digits but does not cut longer values (4095 gives fff). A plain double keeps ".0", bools print
  // as True and False, and {{ and }} are literal braces.
  const std::vector<FormatCase> cases = {
      {"{p:.1%}", {{"p", 0.1234}}, "12.3%"},
      {"{p:.2%}", {{"p", 0.0005}}, "0.05%"},
      {"{p:.2%}", {{"p", 1}}, "100.00%"},
      {"{p:+.1%}", {{"p", 0.05}}, "+5.0%"},
      {"{p:+.1%}", {{"p", -0.023}}, "-2.3%"},
      {"{x:.1f}", {{"x", 2.25}}, "2.2"},      // an exact half goes to the even digit
      {"{x:.1f}", {{"x", 0.35}}, "0.3"},      // 0.35 is stored a little below the half
      {"{x:.3f}", {{"x", 1.0005}}, "1.000"},  // rounding follows the stored binary value
      {"{x:.6f}", {{"x", 1.0 / 3}}, "0.333333"},
      {"{x:.1f}", {{"x", 5}}, "5.0"},
      {"{x:.2f}", {{"x", -0.001}}, "-0.00"},
      {"{x:+.1f}", {{"x", 3.14}}, "+3.1"},
      {"{c:02x}", {{"c", 10}}, "0a"},
      {"{c:02x}", {{"c", 0}}, "00"},
      {"{c:02x}", {{"c", 255}}, "ff"},
      {"{c:02x}", {{"c", 4095}}, "fff"},
      {"{n}", {{"n", 3}}, "3"},
      {"{n}", {{"n", std::size_t{12}}}, "12"},
      {"{n}", {{"n", -7LL}}, "-7"},
      {"{x}", {{"x", 3.0}}, "3.0"},
      {"{x}", {{"x", 0.5}}, "0.5"},
      {"{x}", {{"x", 6.25}}, "6.25"},
      {"{x}", {{"x", 0.1}}, "0.1"},
      {"{b} {c}", {{"b", true}, {"c", false}}, "True False"},
      {"{s}", {{"s", "D4"}}, "D4"},
      {"{s}", {{"s", std::string("黒")}}, "黒"},
      {"{{literal}} {a} and {a}}}", {{"a", 1}}, "{literal} 1 and 1}"},
      {"no placeholders", {}, "no placeholders"},
      {"{move}は{points_lost:.1f}目の損", {{"move", "Q16"}, {"points_lost", 2.66}}, "Q16は2.7目の損"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.templ);
    EXPECT_EQ(format_message(c.templ, c.args), c.expected);
  }
}

TEST(FormatMessage, MalformedTemplatesAndMismatchedValuesFail) {
  // Each template fails in its own way: a missing value, brace errors, an unknown suffix, or a
  // value of the wrong type for its suffix.
  const std::vector<FormatCase> cases = {
      {"{missing}", {{"other", 1}}, "no value"},
      {"{a", {{"a", 1}}, "unmatched"},
      {"a}", {{"a", 1}}, "single"},
      {"{}", {{"a", 1}}, "without a name"},
      {"{a{b}}", {{"a", 1}, {"b", 2}}, "unexpected"},
      {"{a:.1q}", {{"a", 1}}, "unknown format suffix"},
      {"{a:5}", {{"a", 1}}, "unknown format suffix"},
      {"{a:.f}", {{"a", 1}}, "unknown format suffix"},
      {"{a:.1f}", {{"a", "text"}}, "needs a number"},
      {"{a:02x}", {{"a", 2.5}}, "needs a whole number"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.templ);
    try {
      format_message(c.templ, c.args);
      ADD_FAILURE() << "expected a failure";
    } catch (const FormatError& e) {
      // Only part of the message is matched, so the test does not fix its exact wording.
      EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << e.what();
    }
  }
}

TEST(FormatTranslated, FallsBackToEnglishThenToTheUnformattedText) {
  Catalogues c;
  c.add("en", {{"greet", "Hello {name}"}, {"bad", "Broken {oops"}, {"count", "{n} stones"}});
  // The Japanese greeting uses {nam} instead of {name}, and both "bad" texts leave a brace open.
  c.add("jp", {{"greet", "こんにちは{nam}さん"}, {"bad", "壊れた{oops"}, {"count", "{n}個"}});
  Lang lang(c.path());
  std::vector<std::pair<std::string, double>> logged;
  // Collects each logged message with its level, so the fallback can be seen.
  lang.set_logger(Logger{[&logged](std::string_view m, double level) { logged.emplace_back(m, level); }});
  lang.switch_lang("jp");

  // A translation that formats cleanly logs nothing.
  EXPECT_EQ(lang.tr_format("count", {{"n", 3}}), "3個");
  EXPECT_TRUE(logged.empty());

  // The Japanese text fails to format with the given values, so the English text is formatted
  // instead and one debug message names the key.
  EXPECT_EQ(lang.tr_format("greet", {{"name", "Ana"}}), "Hello Ana");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_NE(logged[0].first.find("greet"), std::string::npos) << logged[0].first;
  EXPECT_EQ(logged[0].second, OUTPUT_DEBUG);

  // When the English text fails too, the translated text comes back unformatted.
  EXPECT_EQ(lang.tr_format("bad", {{"oops", 1}}), "壊れた{oops");
  // A key found in no catalogue is used as its own template: 0.25 formats as 0.2, the half going
  // to the even digit.
  EXPECT_EQ(lang.tr_format("not in any catalogue: {v:.1f}", {{"v", 0.25}}), "not in any catalogue: 0.2");
}

// ---------------------------------------------------------------------------------------
// Rank labels (through the program's instance, in English)

TEST(RankLabel, RoundsHalvesToEvenAndPicksDanOrKyu) {
  const std::vector<std::pair<std::optional<double>, std::string>> cases = {
      {-3, "4k"},
      {2, "2d"},
      {0.5, "0d"},
      {1.5, "2d"},
      {2.5, "2d"},
      {0.4, "1k"},
      {-0.5, "2k"},
      {0.49, "1k"},
      {0, "1k"},
      {9, "9d"},
      {-16.6, "18k"},
      {std::nullopt, "??k"},
      {std::numeric_limits<double>::quiet_NaN(), "??k"},
  };
  // rank_label goes through the program's instance, which must be in English for these suffixes.
  ASSERT_EQ(i18n().lang(), "en");
  for (const auto& [rank, expected] : cases) {
    SCOPED_TRACE(rank ? std::to_string(*rank) : "absent");
    EXPECT_EQ(rank_label(rank), expected);
  }
}

// ---------------------------------------------------------------------------------------
// The shipped catalogues

// Every key the program looks up. A key added to or removed from the catalogues must be
// added to or removed from this list too.
const std::vector<std::string> CATALOGUE_KEYS = {
    "All binaries downloaded",
    "All models downloaded",
    "Analyzing move...",
    "Built-in engine ready.",
    "Closed Panel",
    "Computer",
    "Connecting to remote KataGo failed",
    "Copied SGF to clipboard.",
    "Delete Node",
    "Engine died unexpectedly",
    "Engine missing DLL",
    "Engine not ready",
    "Engine silent",
    "Failed to import from clipboard",
    "Failed to load SGF",
    "Favorites",
    "Filename",
    "Info:AI thoughts",
    "Info:PV",
    "Info:best move",
    "Info:point loss",
    "Info:policy best",
    "Info:policy rank",
    "Info:score",
    "Info:teaching undo",
    "Info:top move",
    "Info:undo predicted PV",
    "Info:winrate",
    "Jigo",
    "Kata exe not found",
    "Kata exe not found in path",
    "KataGo engine ready.",
    "KataGo engine starting...",
    "KataGo is tuning settings for first startup, please wait.",
    "Last Load Dir",
    "Last Save Dir",
    "Libraries",
    "Load File",
    "Locations",
    "Make Main Branch",
    "New Game title",
    "No analysis available",
    "Ok",
    "Prune Branch",
    "Reconnected to remote KataGo.",
    "Reconnecting to remote KataGo",
    "Remote KataGo URL is empty",
    "Remote KataGo URL must start with ws:// or wss://",
    "Remote KataGo engine disconnected",
    "SGF start message",
    "Save File",
    "Starting Kata failed",
    "Toggle Collapse Branch",
    "aga",
    "ai settings",
    "ai strategy",
    "ai:antimirror",
    "ai:default",
    "ai:handicap",
    "ai:human",
    "ai:jigo",
    "ai:p:influence",
    "ai:p:local",
    "ai:p:pick",
    "ai:p:rank",
    "ai:p:tenuki",
    "ai:p:territory",
    "ai:p:weighted",
    "ai:policy",
    "ai:pro",
    "ai:scoreloss",
    "ai:settle",
    "ai:simple",
    "aihelp:antimirror",
    "aihelp:default",
    "aihelp:handicap",
    "aihelp:human",
    "aihelp:jigo",
    "aihelp:p:influence",
    "aihelp:p:local",
    "aihelp:p:pick",
    "aihelp:p:rank",
    "aihelp:p:tenuki",
    "aihelp:p:territory",
    "aihelp:p:weighted",
    "aihelp:policy",
    "aihelp:pro",
    "aihelp:scoreloss",
    "aihelp:settle",
    "aihelp:simple",
    "alternative analysis",
    "analysis:alternatives",
    "analysis:continuous",
    "analysis:dots",
    "analysis:equalize",
    "analysis:extra",
    "analysis:game",
    "analysis:insert",
    "analysis:nextmoves",
    "analysis:playtoend",
    "analysis:policy",
    "analysis:region",
    "analysis:region:start",
    "analysis:report",
    "analysis:reset",
    "analysis:stop",
    "analysis:sweep",
    "analysis:territory",
    "analysis:topmoves",
    "analysis:tsumegoframe",
    "board-game-end",
    "board-pass",
    "change engine suggestion",
    "chinese",
    "color B",
    "color W",
    "contribute create account",
    "contribute settings title",
    "contribute/config",
    "contribute/katago",
    "contribute/maxgames",
    "contribute/movespeed",
    "contribute/ownership",
    "contribute/password",
    "contribute/savepath",
    "contribute/savesgf",
    "contribute/username",
    "contribute:account",
    "contribute:games",
    "contribute:intro",
    "contribute:pausing",
    "contribute:resuming",
    "contribute:showing game",
    "contribute:status:games",
    "contribute:status:moves",
    "contribute:status:title",
    "contribute:stopping",
    "default katago option",
    "dot color",
    "download katago",
    "download models",
    "ending insert mode",
    "engine died popup opening message",
    "engine recovery",
    "engine recovery retry",
    "engine/_enable_ownership",
    "engine/allow_recovery",
    "engine/altcommand",
    "engine/config",
    "engine/fast_visits",
    "engine/humanlike_model",
    "engine/katago",
    "engine/max_time",
    "engine/max_visits",
    "engine/model",
    "engine/remote_url",
    "engine/wide_root_noise",
    "engine:custom",
    "engine:local",
    "engine:remote",
    "equalizing analysis",
    "estimated strength",
    "extra analysis",
    "feature not available",
    "finish inserting before navigating",
    "game re-analysis",
    "game/handicap",
    "game/komi",
    "game/rules",
    "game/setup_advantage",
    "game/setup_move",
    "game/size",
    "game:normal",
    "game:teach",
    "general settings title",
    "general/anim_pv_time",
    "general/debug_level",
    "go to engine help page",
    "gui-locked",
    "header:keystats",
    "header:num moves",
    "japanese",
    "katago binaries available",
    "komi",
    "korean",
    "link_here",
    "load sgf title",
    "loadsgf:fast",
    "loadsgf:rewind",
    "manual:action",
    "manual:confirm dialog",
    "manual:contents",
    "manual:find",
    "manual:key",
    "manual:menu bar",
    "manual:missing",
    "manual:no match",
    "manual:pause contributing",
    "manual:stop contributing",
    "manual:title",
    "menu:aimove",
    "menu:aisettings",
    "menu:branchdown",
    "menu:branchpoint",
    "menu:branchup",
    "menu:clocksettings",
    "menu:coordinates",
    "menu:copy",
    "menu:distributed",
    "menu:end",
    "menu:enginehelp",
    "menu:lang",
    "menu:load",
    "menu:mainline",
    "menu:manual",
    "menu:movenumbers",
    "menu:newgame",
    "menu:nextmistake",
    "menu:pass",
    "menu:paste",
    "menu:pausetimer",
    "menu:prevmistake",
    "menu:quit",
    "menu:redo",
    "menu:resign",
    "menu:rotate",
    "menu:save",
    "menu:saveas",
    "menu:settings",
    "menu:start",
    "menu:support",
    "menu:switchmode",
    "menu:teachsettings",
    "menu:undo",
    "menu:zen",
    "menubar:analysis",
    "menubar:edit",
    "menubar:file",
    "menubar:game",
    "menubar:help",
    "menubar:settings",
    "menubar:view",
    "mode:analyze",
    "mode:play",
    "models available",
    "move",
    "move range analysis",
    "move too fast",
    "new zealand",
    "newgame:edit",
    "newgame:name",
    "newgame:new",
    "newgame:opponent",
    "newgame:restart",
    "newgame:setup",
    "newgame:start",
    "newgame:youplay",
    "num undos",
    "player:ai",
    "player:human",
    "point loss threshold",
    "reanalysis:analyze",
    "reanalysis:from",
    "reanalysis:mistakes only",
    "reanalysis:move range",
    "reanalysis:to",
    "reanalysis:visits",
    "remote engine check url suggestion",
    "remote engine disconnected popup opening message",
    "report:all",
    "report:endgame",
    "report:midgame",
    "report:opening",
    "restarting engine",
    "ruleset",
    "save dots",
    "save sgf title",
    "savesgf:cancel",
    "savesgf:overwrite",
    "savesgf:replace",
    "settings:builtin engine",
    "settings:engine",
    "settings:general",
    "settings:hints",
    "setup game status message",
    "sgf written",
    "short color B",
    "short color W",
    "show dots",
    "start contributing",
    "starting insert mode",
    "stat:accuracy",
    "stat:aitop5",
    "stat:aitopmove",
    "stat:meanpointloss",
    "stats:pointslost",
    "stats:score",
    "stats:winrate",
    "stone_scoring",
    "strength:dan",
    "strength:kyu",
    "sweep analysis",
    "tab:details",
    "tab:info",
    "tab:notes",
    "tab:points",
    "tab:score",
    "tab:winrate",
    "teacher settings",
    "teaching undo message",
    "theme:normal",
    "theme:red-green-colourblind",
    "timer settings",
    "timer/byo_length",
    "timer/byo_periods",
    "timer/main_time",
    "timer/minimal_use",
    "timer/sound",
    "timer:paused",
    "top_move_delta_score",
    "top_move_delta_winrate",
    "top_move_nothing",
    "top_move_score",
    "top_move_visits",
    "top_move_winrate",
    "trainer/eval_on_show_last",
    "trainer/eval_show_ai",
    "trainer/extra_precision",
    "trainer/lock_ai",
    "trainer/low_visits",
    "trainer/save_analysis",
    "trainer/save_marks",
    "trainer/theme",
    "trainer/top_moves_show",
    "trainer/top_moves_show_secondary",
    "tromp-taylor",
    "tsumego:frame",
    "tsumego:ko",
    "tsumego:margin",
    "update settings",
    "wait-before-extra-analysis",
};

TEST(CatalogueSources, EnglishHoldsExactlyTheKeysAndEveryLanguageTheSamePlaceholders) {
  // Sorted and without repeats, so the list can be compared directly with the key order of the
  // std::map from read_po.
  ASSERT_TRUE(std::is_sorted(CATALOGUE_KEYS.begin(), CATALOGUE_KEYS.end()));
  ASSERT_EQ(std::adjacent_find(CATALOGUE_KEYS.begin(), CATALOGUE_KEYS.end()), CATALOGUE_KEYS.end());
  auto en = read_po(po_source("en"));
  std::vector<std::string> en_keys;
  for (const auto& [key, text] : en) en_keys.push_back(key);
  // The English source must hold exactly the listed keys, no more and no fewer.
  EXPECT_EQ(en_keys, CATALOGUE_KEYS);
  for (const auto& [key, text] : en) EXPECT_FALSE(text.empty()) << key;

  // Every language offered has a catalogue, and every catalogue is offered.
  std::set<std::string> offered, shipped;
  for (const auto& [code, name] : LANGUAGES) offered.emplace(code);
  // Three parent_path steps climb from the .po file to the locales folder, whose subfolders are
  // the language codes.
  for (const auto& folder : fs::directory_iterator(po_source("en").parent_path().parent_path().parent_path()))
    shipped.insert(folder.path().filename().string());
  EXPECT_EQ(shipped, offered);

  for (const std::string& code : offered) {
    if (code == "en") continue;
    auto other = read_po(po_source(code));
    std::vector<std::string> keys;
    for (const auto& [key, text] : other) keys.push_back(key);
    // Same keys as English, compared as a whole; missing keys are reported here once, not again
    // per key below.
    EXPECT_EQ(keys, en_keys) << code;
    for (const auto& [key, text] : en) {
      SCOPED_TRACE(code + ": " + key);
      auto it = other.find(key);
      // A key absent from this language was already reported by the comparison above.
      if (it == other.end()) continue;
      EXPECT_FALSE(it->second.empty());
      // Placeholders must match including their format suffixes and how many times each is used.
      EXPECT_EQ(placeholders(it->second), placeholders(text)) << it->second;
    }
  }
}

TEST(CatalogueSources, EveryTextFormatsWithItsOwnPlaceholders) {
  for (const auto& [language, native] : LANGUAGES) {
    const std::string code(language);
    for (const auto& [key, text] : read_po(po_source(code))) {
      SCOPED_TRACE(code + ": " + key);
      FormatArgs args;
      // Each value fits its suffix: an integer for x, a double for f or %, a string otherwise. The
      // name is the part before the colon.
      for (const std::string& field : placeholders(text)) {
        std::string name = field.substr(0, field.find(':'));
        if (field.ends_with("x")) {
          // insert_or_assign keeps one value for a field that appears more than once.
          args.insert_or_assign(name, 10);
        } else if (field.ends_with("f") || field.ends_with("%")) {
          args.insert_or_assign(name, 1.5);
        } else {
          args.insert_or_assign(name, "value");
        }
      }
      EXPECT_NO_THROW(format_message(text, args)) << text;
    }
  }
}

TEST(CatalogueSources, ShippedCataloguesServeTheProgramInBothLanguages) {
  // A Lang built without a folder uses the shipped catalogues.
  Lang lang;
  lang.switch_lang("en");
  // 3.14159 formatted with one decimal gives 3.1, which confirms the English text's points_lost
  // suffix.
  EXPECT_EQ(lang.tr_format("teaching undo message", {{"move", "D4"}, {"points_lost", 3.14159}}),
            "D4 lost 3.1 points and was taken back. Try again!");
  lang.switch_lang("jp");
  EXPECT_EQ(lang.translate("short color B"), "黒");
  EXPECT_EQ(lang.tr_format("move", {{"number", 23}}), "23手目");
  lang.switch_lang("en");
  EXPECT_EQ(lang.translate("short color B"), "B");

  // The program's instance, and the rank labels through it.
  struct Restore {
    ~Restore() { i18n().switch_lang("en"); }
  } restore;
  i18n().switch_lang("jp");
  EXPECT_EQ(_("strength:dan"), "段");
  // rank_label uses the active language's rank suffixes, here the Japanese ones.
  EXPECT_EQ(rank_label(-3), "4級");
  EXPECT_EQ(rank_label(2), "2段");
}

TEST(CatalogueSources, EachLanguageUsesItsOwnGoTermsAndRankSuffixes) {
  struct Case {
    const char* code;
    const char* komi;
    const char* kyu_4;
    const char* dan_2;
  };
  const Case cases[] = {
      {"cn", "贴目", "4级", "2段"}, {"tw", "貼目", "4級", "2段"}, {"ko", "덤", "4급", "2단"},
      {"de", "Komi", "4k", "2d"},   {"fr", "Komi", "4k", "2d"},   {"es", "Komi", "4k", "2d"},
      {"ru", "Коми", "4к", "2д"},   {"pt", "Komi", "4k", "2d"},
  };
  // The two extra languages are English and Japanese, which have their own tests; any other
  // language must have a case here.
  ASSERT_EQ(std::size(cases) + 2, std::size(LANGUAGES)) << "a language without a case here";
  struct Restore {
    ~Restore() { i18n().switch_lang("en"); }
  } restore;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    i18n().switch_lang(c.code);
    EXPECT_EQ(_("game/komi"), c.komi);
    EXPECT_EQ(rank_label(-3), c.kyu_4);
    EXPECT_EQ(rank_label(2), c.dan_2);
    // A text with placeholders comes out filled, never as the English fallback.
    const std::string move = tr_format("move", {{"number", 23}});
    EXPECT_NE(move.find("23"), std::string::npos) << move;
    // The filled text must not be the English fallback, which would mean the translation failed to
    // format.
    EXPECT_NE(move, "Move 23");
  }
}

// ---------------------------------------------------------------------------------------
// The build's check of the catalogues

class CatalogueCheck : public ::testing::Test {
 protected:
  // Writes <code>/LC_MESSAGES/dovella.po under the temporary folder and returns its path.
  fs::path catalogue(const std::string& code, const std::string& entries) {
    fs::path path = dir / code / "LC_MESSAGES" / "dovella.po";
    write_file(path, "msgid \"\"\nmsgstr \"Content-Type: text/plain; charset=UTF-8\\n\"\n\n" + entries);
    return path;
  }
  // Runs the built checker with the given catalogue paths and returns its exit status and stderr.
  test::ProcessResult check(const std::vector<fs::path>& catalogues) {
    std::vector<std::string> argv{(test::bin_dir() / "dovella-check-catalogues").string()};
    for (const fs::path& p : catalogues) argv.push_back(p.string());
    return test::run_process(argv);
  }

  TempDir dir;
  // The English sample has a comment line, a field with a format suffix, doubled braces, escaped
  // quotes and a continuation line, which exercise the checker's parsing.
  const std::string english =
      "# Rank suffix\nmsgid \"strength:dan\"\nmsgstr \"d\"\n\n"
      "msgid \"move\"\nmsgstr \"Move {number}\"\n\n"
      "msgid \"Info:policy rank\"\nmsgstr \"#{rank} ({probability:.2%}), {{literal}}\"\n\n"
      "msgid \"savesgf:overwrite\"\nmsgstr \"\\\"{file}\\\" exists.\\n\"\n\"Replace it?\"\n";
};

TEST_F(CatalogueCheck, PassesACompleteCatalogueAndFailsNamingTheLanguageAndKey) {
  const fs::path en = catalogue("en", english);
  // A valid French text may put placeholders in a different order, and its literal {{x}} differs
  // from English's {{literal}} without being counted as a field.
  const std::string good_rest =
      "msgid \"Info:policy rank\"\nmsgstr \"{probability:.2%} : n° {rank} {{x}}\"\n\n"
      "msgid \"savesgf:overwrite\"\nmsgstr \"« {file} » existe.\\nLe remplacer ?\"\n";
  const std::string dan = "msgid \"strength:dan\"\nmsgstr \"d\"\n\n";
  const std::string move = "msgid \"move\"\nmsgstr \"Coup {number}\"\n\n";

  // A complete catalogue gives status 0 and nothing on stderr.
  const test::ProcessResult good = check({en, catalogue("fr", dan + move + good_rest)});
  EXPECT_EQ(good.status, 0) << good.err;
  EXPECT_EQ(good.err, "");

  struct Case {
    const char* fault;
    std::string entries;
    std::string message;
  };
  const Case cases[] = {
      {"a key missing", dan + good_rest, "catalogue xx: lacks the key \"move\""},
      {"a key English lacks", dan + move + good_rest + "\nmsgid \"old key\"\nmsgstr \"Alt\"\n",
       "catalogue xx: has the key \"old key\" (line 16) that English lacks"},
      {"a placeholder lost", dan + "msgid \"move\"\nmsgstr \"Coup\"\n\n" + good_rest,
       "catalogue xx: key \"move\" (line 7) has the placeholders (none) where English has {number}"},
      {"a placeholder renamed", dan + "msgid \"move\"\nmsgstr \"Coup {numero}\"\n\n" + good_rest,
       "key \"move\" (line 7) has the placeholders {numero} where English has {number}"},
      {"a format suffix changed",
       dan + move + "msgid \"Info:policy rank\"\nmsgstr \"{rank} {probability:.1%} {{x}}\"\n",
       "key \"Info:policy rank\" (line 10) has the placeholders {probability:.1%} {rank} where English has "
       "{probability:.2%} {rank}"},
      {"an empty translation", dan + "msgid \"move\"\nmsgstr \"\"\n\n" + good_rest,
       "catalogue xx: key \"move\" (line 7) has no translation"},
      {"an unmatched brace", dan + "msgid \"move\"\nmsgstr \"Coup {number\"\n\n" + good_rest,
       "catalogue xx: key \"move\": unmatched \"{\""},
      {"a key twice", dan + move + good_rest + "\nmsgid \"move\"\nmsgstr \"Coup {number}\"\n",
       "dovella.po:16: the key \"move\" appears again (first on line 7)"},
      {"a broken line", dan + move + "msgid \"Info:policy rank\"\nmsgstr {rank}\n" + good_rest,
       "dovella.po:11: badly quoted string: msgstr {rank}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    // Each run checks English, a valid French file and the faulty xx file together.
    const test::ProcessResult result =
        check({en, catalogue("fr", dan + move + good_rest), catalogue("xx", c.entries)});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    // Only the faulty catalogue is reported; the valid French one must not appear in the errors.
    EXPECT_EQ(result.err.find("catalogue fr"), std::string::npos) << "only the faulty catalogue is named";
  }
}

}  // namespace
}  // namespace dovella
