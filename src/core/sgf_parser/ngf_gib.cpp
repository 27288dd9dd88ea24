// Readers for the NGF and GIB records written by two Go servers. Both formats hold one game
// without variations, so each builds a root with the game information and a single line of
// moves below it.

#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "errors.h"
#include "sgf_parser/sgf.h"
#include "text.h"
#include "utils.h"

namespace dovella {

namespace {

constexpr int MAX_HANDICAP = 9;
constexpr int GIB_BOARD_SIZE = 19;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::vector<std::string_view> split_lines(std::string_view text) { return text::split(text, '\n'); }

// SGF names columns and rows with 52 letters, so no larger board can be written down.
void check_board_size(int size) {
  if (size < 1 || size > static_cast<int>(Move::SGF_COORD.size()))
    throw ParseError("Board size " + std::to_string(size) + " out of range");
}

void check_handicap(int handicap) {
  if (handicap < 0 || handicap > MAX_HANDICAP)
    throw ParseError("Handicap " + std::to_string(handicap) + " out of range");
}

// One stone is no handicap to place: black simply moves first.
void set_handicap(SGFNode& root, int handicap) {
  if (handicap < 2) return;
  root.set_property("HA", handicap);
  root.place_handicap_stones(handicap, /*tygem=*/true);
}

// ---------------------------------------------------------------------------------------------
// NGF

struct NgfHeader {
  int size = 19;
  int handicap = 0;
  std::string white;
  std::string black;
  std::string date;
  double komi = 0.0;
};

std::optional<std::string_view> first_word(std::string_view line) {
  auto words = text::split_whitespace(line);
  if (words.empty()) return std::nullopt;
  return words.front();
}

// The header lines read all or nothing: one unreadable line means the layout is not the one
// we know, so none of the others can be trusted either.
std::optional<NgfHeader> read_ngf_header(const std::vector<std::string_view>& lines) {
  if (lines.size() < 9) return std::nullopt;
  NgfHeader h;
  auto size = text::parse_int(lines[1]);
  auto white = first_word(lines[2]);
  auto black = first_word(lines[3]);
  auto handicap = text::parse_int(lines[5]);
  auto komi = text::parse_double(lines[7]);
  if (!size || !white || !black || !handicap || !komi) return std::nullopt;
  h.size = *size;
  h.white = std::string(*white);
  h.black = std::string(*black);
  h.handicap = *handicap;
  h.komi = *komi;
  h.date = std::string(text::utf8_prefix(lines[8], 8));
  return h;
}

bool is_ngf_date(std::string_view date) {
  if (date.size() != 8) return false;
  for (char c : date)
    if (!is_digit(c)) return false;
  return true;
}

// NGF shifts each SGF letter one up ("a" is written "b"); "aa" is a pass.
std::string ngf_point(std::string_view letters) {
  std::string point = text::to_lower(letters);
  if (point == "aa") return "";
  for (char& c : point) c = static_cast<char>(c - 1);
  return point;
}

// ---------------------------------------------------------------------------------------------
// GIB

// The value of a header line such as \[GAMEBLACKNAME=value\], when the line has that key.
std::optional<std::string_view> header_value(std::string_view line, std::string_view key) {
  const std::string prefix = "\\[" + std::string(key) + "=";
  constexpr std::string_view suffix = "\\]";
  if (line.size() < prefix.size() + suffix.size() || !line.starts_with(prefix) ||
      !line.ends_with(suffix))
    return std::nullopt;
  return line.substr(prefix.size(), line.size() - prefix.size() - suffix.size());
}

// The whole number right after `prefix` and followed by `terminator`, at the first place in the
// line where that shape occurs.
std::optional<int> number_between(std::string_view line, std::string_view prefix, char terminator) {
  for (std::size_t pos = line.find(prefix); pos != std::string_view::npos;
       pos = line.find(prefix, pos + 1)) {
    std::size_t begin = pos + prefix.size();
    std::size_t end = begin;
    if (end < line.size() && line[end] == '-') ++end;
    std::size_t digits = end;
    while (end < line.size() && is_digit(line[end])) ++end;
    if (end == digits || end >= line.size() || line[end] != terminator) continue;
    if (auto value = text::parse_int(line.substr(begin, end - begin))) return value;
  }
  return std::nullopt;
}

// "C2020:06:29" somewhere in the game tag gives 2020-06-29.
std::optional<std::string> gib_tag_date(std::string_view line) {
  constexpr std::string_view shape = "C0000:00:00";
  for (std::size_t pos = line.find('C'); pos != std::string_view::npos;
       pos = line.find('C', pos + 1)) {
    if (line.size() - pos < shape.size()) break;
    bool match = true;
    for (std::size_t i = 1; i < shape.size() && match; ++i)
      match = shape[i] == '0' ? is_digit(line[pos + i]) : line[pos + i] == shape[i];
    if (match)
      return std::string(line.substr(pos + 1, 4)) + "-" + std::string(line.substr(pos + 6, 2)) +
             "-" + std::string(line.substr(pos + 9, 2));
  }
  return std::nullopt;
}

std::optional<std::string> gib_result(int code, int margin) {
  switch (code) {
    case 0:
      return "B+" + format_float(margin / 10.0);
    case 1:
      return "W+" + format_float(margin / 10.0);
    case 3:
      return "B+R";
    case 4:
      return "W+R";
    case 7:
      return "B+T";
    case 8:
      return "W+T";
    default:
      return std::nullopt;
  }
}

// "Menskit (4D)" -> name Menskit, rank 4D; anything not of that shape is all name.
void set_gib_player(SGFNode& root, std::string_view field, std::string_view name_id,
                    std::string_view rank_id) {
  std::string_view name = field;
  std::string_view rank;
  auto parts = text::split(field, '(');
  if (parts.size() == 2 && parts[1].ends_with(')')) {
    name = text::trim(parts[0]);
    rank = parts[1].substr(0, parts[1].size() - 1);
  }
  if (!name.empty()) root.set_property(name_id, std::string(name));
  if (!rank.empty()) root.set_property(rank_id, std::string(rank));
}

void set_gib_komi(SGFNode& root, int tenths) {
  if (tenths != 0) root.set_property("KM", tenths / 10.0);
}

int gib_number(std::string_view field, std::string_view line) {
  if (auto value = text::parse_int(field)) return *value;
  throw ParseError("Bad number '" + std::string(field) + "' on line " + std::string(line));
}

}  // namespace

std::unique_ptr<SGFNode> SGF::parse_ngf(std::string_view text) const {
  const std::vector<std::string_view> lines = split_lines(text::trim(text));
  NgfHeader header = read_ngf_header(lines).value_or(NgfHeader{});
  // Even games listed with a whole komi were played with the half point that avoids jigo;
  // this holds for the default header too.
  if (header.handicap == 0 && std::trunc(header.komi) == header.komi) header.komi += 0.5;

  std::string result;
  if (lines.size() > 10) {
    if (lines[10].find("hite win") != std::string_view::npos)
      result = "W+";
    else if (lines[10].find("lack win") != std::string_view::npos)
      result = "B+";
  }

  check_handicap(header.handicap);
  check_board_size(header.size);

  std::unique_ptr<SGFNode> root = new_root();
  root->set_property("SZ", header.size);
  set_handicap(*root, header.handicap);
  if (header.komi != 0.0) root->set_property("KM", header.komi);
  if (is_ngf_date(header.date))
    root->set_property("DT", header.date.substr(0, 4) + "-" + header.date.substr(4, 2) + "-" +
                                 header.date.substr(6, 2));
  if (!header.white.empty()) root->set_property("PW", header.white);
  if (!header.black.empty()) root->set_property("PB", header.black);
  if (!result.empty()) root->set_property("RE", result);

  SGFNode* current = root.get();
  for (std::string_view raw : lines) {
    const std::string line = text::to_upper(text::trim(raw));
    if (line.size() < 7 || !line.starts_with("PM") || (line[4] != 'B' && line[4] != 'W')) continue;
    current = current->new_child();
    current->set_property(std::string(1, line[4]), ngf_point(std::string_view(line).substr(5, 2)));
  }
  if (current == root.get()) throw ParseError("Found no moves");
  return root;
}

std::unique_ptr<SGFNode> SGF::parse_gib(std::string_view text) const {
  std::unique_ptr<SGFNode> root = new_root();
  SGFNode* current = root.get();

  for (std::string_view raw : split_lines(text)) {
    const std::string_view line = text::trim(raw);

    if (auto black = header_value(line, "GAMEBLACKNAME")) set_gib_player(*root, *black, "PB", "BR");
    if (auto white = header_value(line, "GAMEWHITENAME")) set_gib_player(*root, *white, "PW", "WR");

    if (line.starts_with("\\[GAMEINFOMAIN=")) {
      auto code = number_between(line, "GRLT:", ',');
      auto margin = number_between(line, "ZIPSU:", ',');
      if (code && margin) {
        if (auto result = gib_result(*code, *margin)) {
          root->set_property("RE", *result);
          if (auto komi = number_between(line, "GONGJE:", ',')) set_gib_komi(*root, *komi);
        }
      }
    }

    // The tag repeats the game information in short form; it fills what the main info lacks.
    if (line.starts_with("\\[GAMETAG=")) {
      if (!root->has_property("DT"))
        if (auto date = gib_tag_date(line)) root->set_property("DT", *date);
      if (!root->has_property("RE")) {
        auto code = number_between(line, ",W", ',');
        auto margin = number_between(line, ",Z", ',');
        if (code && margin)
          if (auto result = gib_result(*code, *margin)) root->set_property("RE", *result);
      }
      if (!root->has_property("KM"))
        if (auto komi = number_between(line, ",G", ',')) set_gib_komi(*root, *komi);
    }

    if (line.starts_with("INI")) {
      if (current != root.get()) throw ParseError("Node is not root");
      auto fields = text::split_whitespace(line);
      if (fields.size() < 4) continue;
      auto handicap = text::parse_int(fields[3]);
      if (!handicap) continue;
      check_handicap(*handicap);
      set_handicap(*root, *handicap);
    }

    if (line.starts_with("STO")) {
      auto fields = text::split_whitespace(line);
      if (fields.size() < 6) continue;
      const std::string player = fields[3] == "1" ? "B" : "W";
      const int x = gib_number(fields[4], line);
      // Rows count from the top. Wide arithmetic, so that any row in the file flips safely.
      const long long y = GIB_BOARD_SIZE - 1 - static_cast<long long>(gib_number(fields[5], line));
      if (x < 0 || x >= GIB_BOARD_SIZE || y < 0 || y >= GIB_BOARD_SIZE)
        throw ParseError("Coordinates for move (" + std::to_string(x) + "," + std::to_string(y) +
                         ") out of range on line " + std::string(line));
      current = current->new_child(Move(Coords{x, static_cast<int>(y)}, player));
    }
  }
  if (current == root.get()) throw ParseError("No valid nodes found");
  return root;
}

}  // namespace dovella
