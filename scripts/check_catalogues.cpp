// Build-time check of the message catalogues: every catalogue must hold exactly the keys of
// the English one, translate each of them, and keep the placeholders of each English text,
// so that no language shows a bare key or drops a value the program fills in.
//
//   dovella-check-catalogues en/LC_MESSAGES/dovella.po OTHER.po...
//
// Prints one line per problem, naming the language and the key, and exits with 1 when there
// is any; 2 when it cannot be run. Reads the .po sources as msgfmt writes them: comments,
// msgid, msgstr and continued strings; contexts and plural forms are not used by the program
// and are reported.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Entry {
  std::string text;
  int line = 0;
};

struct Catalogue {
  std::string language;
  std::map<std::string, Entry> entries;
};

class Checker {
 public:
  int problems() const { return problems_; }

  void report(const std::string& language, const std::string& message) {
    ++problems_;
    std::cerr << "catalogue " << language << ": " << message << '\n';
  }

  // The language is the folder above LC_MESSAGES, or else the file's own name.
  static std::string language_of(const fs::path& path) {
    const fs::path folder = path.parent_path();
    if (folder.filename() == "LC_MESSAGES") return folder.parent_path().filename().string();
    return path.stem().string();
  }

  std::optional<Catalogue> read(const fs::path& path) {
    Catalogue out{language_of(path), {}};
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      report(out.language, "cannot read " + path.string());
      return std::nullopt;
    }
    std::string line, id, text;
    std::string* field = nullptr;
    int line_number = 0, id_line = 0;
    bool in_entry = false;
    auto where = [&] { return path.string() + ":" + std::to_string(line_number) + ": "; };
    auto finish = [&] {
      if (in_entry && !id.empty()) {
        auto [it, added] = out.entries.try_emplace(id, Entry{text, id_line});
        if (!added)
          report(out.language, path.string() + ":" + std::to_string(id_line) + ": the key \"" + id +
                                   "\" appears again (first on line " + std::to_string(it->second.line) +
                                   ")");
      }
      id.clear();
      text.clear();
      in_entry = false;
      field = nullptr;
    };
    while (std::getline(in, line)) {
      ++line_number;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.empty() || line[0] == '#') continue;
      std::optional<std::string> value;
      if (line.starts_with("msgid ")) {
        finish();
        in_entry = true;
        id_line = line_number;
        field = &id;
        value = unquote(line.substr(6));
      } else if (line.starts_with("msgstr ") && in_entry && field == &id) {
        field = &text;
        value = unquote(line.substr(7));
      } else if (line.starts_with("\"") && field) {
        value = unquote(line);
      } else if (line.starts_with("msgctxt") || line.starts_with("msgid_plural") ||
                 line.starts_with("msgstr[")) {
        report(out.language, where() + "contexts and plural forms are not used: " + line);
        continue;
      } else {
        report(out.language, where() + "unexpected line: " + line);
        continue;
      }
      if (!value) {
        report(out.language, where() + "badly quoted string: " + line);
        continue;
      }
      *field += *value;
    }
    finish();
    return out;
  }

  // The placeholder fields of a text ("name" or "name:suffix"); "{{" and "}}" are literal
  // braces. An unmatched brace is reported.
  std::multiset<std::string> placeholders(const Catalogue& catalogue, const std::string& key,
                                          std::string_view text) {
    std::multiset<std::string> out;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if ((text[i] == '{' || text[i] == '}') && i + 1 < text.size() && text[i + 1] == text[i]) {
        ++i;
      } else if (text[i] == '{') {
        const std::size_t close = text.find_first_of("{}", i + 1);
        if (close == std::string_view::npos || text[close] != '}') {
          report(catalogue.language, "key \"" + key + "\": unmatched \"{\" in \"" + std::string(text) + "\"");
          return out;
        }
        out.insert(std::string(text.substr(i + 1, close - i - 1)));
        i = close;
      } else if (text[i] == '}') {
        report(catalogue.language, "key \"" + key + "\": unmatched \"}\" in \"" + std::string(text) + "\"");
        return out;
      }
    }
    return out;
  }

  using Fields = std::map<std::string, std::multiset<std::string>>;

  // The placeholders of every English key's text, each text checked once.
  Fields fields_of(const Catalogue& english) {
    Fields out;
    for (const auto& [key, entry] : english.entries) out[key] = placeholders(english, key, entry.text);
    return out;
  }

  void compare(const Fields& english_fields, const Catalogue& other) {
    for (const auto& [key, wanted] : english_fields) {
      auto it = other.entries.find(key);
      if (it == other.entries.end()) {
        report(other.language, "lacks the key \"" + key + "\"");
        continue;
      }
      if (it->second.text.empty()) {
        report(other.language,
               "key \"" + key + "\" (line " + std::to_string(it->second.line) + ") has no translation");
        continue;
      }
      const auto found = placeholders(other, key, it->second.text);
      if (wanted != found)
        report(other.language, "key \"" + key + "\" (line " + std::to_string(it->second.line) +
                                   ") has the placeholders " + list(found) + " where English has " +
                                   list(wanted));
    }
    for (const auto& [key, entry] : other.entries)
      if (!english_fields.contains(key))
        report(other.language,
               "has the key \"" + key + "\" (line " + std::to_string(entry.line) + ") that English lacks");
  }

 private:
  static std::string list(const std::multiset<std::string>& fields) {
    if (fields.empty()) return "(none)";
    std::string out;
    for (const std::string& f : fields) out += (out.empty() ? "{" : " {") + f + "}";
    return out;
  }

  // A quoted .po string with its escapes resolved; absent when it is not one.
  static std::optional<std::string> unquote(std::string_view s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    if (s.size() < 2 || s.front() != '"' || s.back() != '"') return std::nullopt;
    s = s.substr(1, s.size() - 2);
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
      if (s[i] == '"') return std::nullopt;
      if (s[i] != '\\') {
        out += s[i];
        continue;
      }
      if (++i == s.size()) return std::nullopt;
      switch (s[i]) {
        case 'n':
          out += '\n';
          break;
        case 't':
          out += '\t';
          break;
        case 'r':
          out += '\r';
          break;
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        default:
          return std::nullopt;
      }
    }
    return out;
  }

  int problems_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: " << argv[0] << " ENGLISH.po [OTHER.po...]\n";
    return 2;
  }
  Checker checker;
  const std::optional<Catalogue> english = checker.read(argv[1]);
  if (english && english->entries.empty()) checker.report(english->language, "has no entries");
  const Checker::Fields english_fields = english ? checker.fields_of(*english) : Checker::Fields{};
  for (int i = 2; i < argc; ++i)
    if (const std::optional<Catalogue> other = checker.read(argv[i]); other && english)
      checker.compare(english_fields, *other);
  if (checker.problems() > 0) {
    std::cerr << checker.problems() << " problem(s) in the message catalogues\n";
    return 1;
  }
  return 0;
}
