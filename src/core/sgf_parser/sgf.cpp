#include "sgf_parser/sgf.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "sgf_parser/encoding.h"
#include "text.h"

namespace dovella {

namespace {

bool is_word_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

[[noreturn]] void unexpected_character(std::string_view text, std::size_t pos) {
  throw ParseError("Parse Error: unexpected character at " +
                   std::string(text::utf8_prefix(text.substr(pos), 25)));
}

// Reads one bracketed value starting at text[pos] == '[' and appends it, unescaped, to
// `values`. Returns false when the value never closes.
bool read_value(std::string_view text, std::size_t& pos, PropertyValues& values) {
  const std::size_t start = pos + 1;
  const std::size_t n = text.size();
  std::size_t i = start;
  while (i < n && text[i] != ']' && text[i] != '\\') ++i;
  if (i >= n) return false;
  if (text[i] == ']') {
    values.emplace_back(text.data() + start, i - start);
    pos = i + 1;
    return true;
  }
  // Escapes present: "\]" and "\\" lose their backslash, every other pair stays as it is.
  std::string value(text.substr(start, i - start));
  while (i < n) {
    char c = text[i];
    if (c == ']') {
      values.emplace_back(std::move(value));
      pos = i + 1;
      return true;
    }
    if (c == '\\') {
      if (i + 1 >= n) return false;
      char next = text[i + 1];
      if (next != ']' && next != '\\') value.push_back('\\');
      value.push_back(next);
      i += 2;
    } else {
      value.push_back(c);
      ++i;
    }
  }
  return false;
}

// Records written by the foxwq client carry a komi that does not match the game.
void correct_fox_komi(SGFNode& root) {
  const PropertyValues* ap = root.find_property("AP");
  if (!ap) return;
  bool fox = false;
  for (const auto& v : *ap) fox = fox || v == "foxwq";
  if (!fox) return;
  double komi;
  if (root.handicap() >= 1) {
    komi = 0.5;
  } else {
    std::string rules = text::to_lower(root.get_property("RU", ""));
    komi = (rules == "chinese" || rules == "cn") ? 7.5 : 6.5;
  }
  root.set_property("KM", komi);
}

}  // namespace

std::unique_ptr<SGFNode> SGF::parse_sgf(std::string_view input) const {
  // Only the stretch from the first "(;" to the last ")" after it is read.
  std::string_view text = input;
  if (auto open = input.find("(;"); open != std::string_view::npos) {
    auto close = input.rfind(')');
    if (close != std::string_view::npos && close > open) text = input.substr(open, close - open + 1);
  }
  auto first = text.find('(');
  if (first == std::string_view::npos)
    throw ParseError("Parse error: Expected '(' at start, found " + std::string(text::utf8_prefix(text, 50)));

  // The last non-blank character decides whether a ";" is the final empty node before ")".
  std::size_t last = text.size();
  while (last > 0 && text::is_space(text[last - 1])) --last;
  const std::size_t last_index = last == 0 ? 0 : last - 1;

  std::unique_ptr<SGFNode> root = new_root();
  SGFNode* current = root.get();
  // Variations are read with an explicit stack, so that deeply nested records cannot exhaust
  // the call stack.
  std::vector<SGFNode*> open_branches;
  // Whether the text gave the current node a property, including ones a node kind keeps
  // outside its property list (a comment-only node is still a node).
  bool current_read = false;
  std::size_t pos = first + 1;
  const std::size_t n = text.size();
  for (;;) {
    while (pos < n && text::is_space(text[pos])) ++pos;
    if (pos >= n) throw ParseError("Parse Error: expected ')' at end of input.");
    char c = text[pos];
    if (c == ')') {
      ++pos;
      if (open_branches.empty()) break;
      current = open_branches.back();
      open_branches.pop_back();
    } else if (c == '(') {
      ++pos;
      open_branches.push_back(current);
      current = current->add_child(current->make_node());
      current_read = false;
    } else if (c == ';') {
      ++pos;
      std::size_t next = pos;
      while (next < n && text::is_space(text[next])) ++next;
      bool only_close_follows = next == last_index && text[next] == ')';
      if ((current_read || !current->empty()) && !only_close_follows) {
        current = current->add_child(current->make_node());
        current_read = false;
      }
    } else if (is_word_char(c)) {
      std::size_t token_start = pos;
      while (pos < n && is_word_char(text[pos])) ++pos;
      std::string_view id = text.substr(token_start, pos - token_start);
      PropertyValues values;
      for (;;) {
        std::size_t p = pos;
        while (p < n && text::is_space(text[p])) ++p;
        if (p >= n || text[p] != '[') break;
        if (!read_value(text, p, values)) unexpected_character(text, token_start);
        pos = p;
      }
      if (values.empty()) unexpected_character(text, token_start);
      current->add_list_property(id, std::move(values));
      current_read = true;
    } else {
      unexpected_character(text, pos);
    }
  }
  correct_fox_komi(*root);
  return root;
}

std::unique_ptr<SGFNode> SGF::parse_file(const std::filesystem::path& path,
                                         const std::optional<std::string>& encoding) const {
  // One open, one size query and whole-file reads: batch commands read thousands of files.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("Could not open " + path.string() + ": " + std::strerror(errno));
  struct stat info {};
  std::string bytes;
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) bytes.resize(static_cast<std::size_t>(info.st_size) + 1);
  if (bytes.empty()) bytes.resize(64 * 1024);
  std::size_t used = 0;
  for (;;) {
    if (used == bytes.size()) bytes.resize(bytes.size() * 2);
    const ssize_t got = ::read(fd, bytes.data() + used, bytes.size() - used);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      ::close(fd);
      throw std::runtime_error("Could not read " + path.string());
    }
    if (got == 0) break;
    used += static_cast<std::size_t>(got);
  }
  ::close(fd);
  bytes.resize(used);
  return parse_bytes(path.filename().string(), bytes, encoding);
}

std::unique_ptr<SGFNode> SGF::parse_bytes(std::string_view name, const std::string& bytes,
                                          const std::optional<std::string>& encoding) const {
  bool gib = text::ends_with_ci(name, ".gib");
  bool ngf = text::ends_with_ci(name, ".ngf");
  std::string chosen;
  if (encoding) {
    chosen = *encoding;
  } else if (gib || ngf || bytes.find("AP[foxwq]") != std::string::npos) {
    chosen = "UTF-8";
  } else {
    chosen = declared_sgf_encoding(bytes);
    if (chosen.empty()) chosen = detect_encoding(bytes);
  }
  std::string decoded = decode_to_utf8(bytes, chosen);

  if (ngf) return parse_ngf(decoded);
  if (gib) return parse_gib(decoded);
  return parse_sgf(decoded);
}

}  // namespace dovella
