/*
 * Converts moves between GTP and SGF coordinate texts and board points whose y counts from the
 * bottom. The parsers throw MoveParseError for text they cannot map to a point, and gtp and sgf go
 * the other way for points that have a name.
 */
#include "sgf_parser/move.h"

#include <cctype>

namespace dovella {

std::string Move::gtp_column(int x) {
  if (x < 0 || x >= GTP_COORD_COUNT) throw MoveParseError("column " + std::to_string(x) + " has no GTP name");
  // Example: x = 30 gives i = 5, so letters 0 and 5, "AF"; the largest, 224, gives i = 199, so
  // letters 7 and 24, "HZ".
  if (x < 25) return std::string(1, GTP_LETTERS[x]);
  // Two-letter names: first letter A..H, second letter runs through the 25 letters.
  int i = x - 25;
  return std::string{GTP_LETTERS[i / 25], GTP_LETTERS[i % 25]};
}

Move Move::from_gtp(std::string_view text, std::string player) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Text containing "pass" in any case is a pass, before any coordinate check.
  if (lower.find("pass") != std::string::npos) return Move(std::nullopt, std::move(player));

  std::size_t i = 0;
  while (i < text.size() && std::isupper(static_cast<unsigned char>(text[i]))) ++i;
  std::size_t letters = i;
  while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
  if (letters == 0 || i == letters || letters > 2)
    throw MoveParseError("invalid GTP coordinate '" + std::string(text) + "'");

  int x = -1;
  if (letters == 1) {
    auto p = GTP_LETTERS.find(text[0]);
    if (p != std::string_view::npos) x = static_cast<int>(p);
  } else {
    auto p1 = GTP_LETTERS.find(text[0]);
    auto p2 = GTP_LETTERS.find(text[1]);
    // The first of two letters must be A..H, the range gtp_column produces up to HZ.
    if (p1 != std::string_view::npos && p1 < 8 && p2 != std::string_view::npos)
      x = 25 + static_cast<int>(p1) * 25 + static_cast<int>(p2);
  }
  if (x < 0) throw MoveParseError("invalid GTP coordinate '" + std::string(text) + "'");
  std::string digits(text.substr(letters, i - letters));
  // Capping the digits at six keeps std::stoi within int range.
  if (digits.size() > 6) throw MoveParseError("invalid GTP coordinate '" + std::string(text) + "'");
  int y = std::stoi(digits) - 1;
  return Move(Coords{x, y}, std::move(player));
}

Move Move::from_sgf(std::string_view text, BoardSize board_size, std::string player) {
  auto [width, height] = board_size;
  // "tt" is a pass only on boards up to 19x19; on larger boards t names a real column or row.
  if (text.empty() || (text == "tt" && width <= 19 && height <= 19))
    return Move(std::nullopt, std::move(player));
  if (text.size() < 2) throw MoveParseError("invalid SGF coordinate '" + std::string(text) + "'");
  auto px = SGF_COORD.find(text[0]);
  auto py = SGF_COORD.find(text[1]);
  if (px == std::string_view::npos || py == std::string_view::npos)
    throw MoveParseError("invalid SGF coordinate '" + std::string(text) + "'");
  // SGF rows count from the top, so on 19x19 "aa" becomes (0, 18).
  return Move(Coords{static_cast<int>(px), height - static_cast<int>(py) - 1}, std::move(player));
}

std::string Move::gtp() const {
  if (!coords) return "pass";
  return gtp_column(coords->first) + std::to_string(coords->second + 1);
}

std::string Move::sgf(BoardSize board_size) const {
  if (!coords) return "";
  // Flips y back to a row from the top; a point outside the 52 SGF letters throws instead of
  // writing a name.
  int row = board_size.second - coords->second - 1;
  auto [x, y] = *coords;
  if (x < 0 || x >= static_cast<int>(SGF_COORD.size()) || row < 0 ||
      row >= static_cast<int>(SGF_COORD.size()))
    throw MoveParseError("point (" + std::to_string(x) + "," + std::to_string(y) +
                         ") has no SGF name on this board");
  return std::string{SGF_COORD[static_cast<std::size_t>(x)], SGF_COORD[static_cast<std::size_t>(row)]};
}

std::string Move::to_string() const { return "Move(" + player + gtp() + ")"; }

}  // namespace dovella
