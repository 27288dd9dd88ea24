#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace dovella {

// (width, height) of a board.
using BoardSize = std::pair<int, int>;
// (x, y): x counts columns from the left edge, y rows from the bottom edge, both from 0.
using Coords = std::pair<int, int>;

// A move text that cannot be turned into a point (bad GTP or SGF coordinates).
class MoveParseError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// One stone played or placed, or a pass (no coordinates).
class Move {
 public:
  static constexpr std::string_view PLAYERS = "BW";
  static constexpr std::string_view GTP_LETTERS = "ABCDEFGHJKLMNOPQRSTUVWXYZ";
  static constexpr std::string_view SGF_COORD =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  static constexpr int GTP_COORD_COUNT = 225;

  std::optional<Coords> coords;
  std::string player = "B";  // "B", "W", or empty for points without a colour (AE)

  Move() = default;
  explicit Move(std::optional<Coords> c, std::string p = "B") : coords(c), player(std::move(p)) {}

  // The GTP column name for column index x (A..Z without I, then AA..HZ).
  static std::string gtp_column(int x);
  static Move from_gtp(std::string_view text, std::string player = "B");
  static Move from_sgf(std::string_view text, BoardSize board_size, std::string player = "B");
  static std::string opponent_player(std::string_view player) { return player == "B" ? "W" : "B"; }

  std::string gtp() const;
  std::string sgf(BoardSize board_size) const;
  bool is_pass() const { return !coords.has_value(); }
  std::string opponent() const { return opponent_player(player); }
  // "Move(BD4)", "Move(Wpass)"
  std::string to_string() const;

  bool operator==(const Move& other) const = default;
};

}  // namespace dovella

template <>
struct std::hash<dovella::Move> {
  std::size_t operator()(const dovella::Move& m) const noexcept {
    std::size_t h = std::hash<std::string>{}(m.player);
    std::size_t c = m.coords ? (static_cast<std::size_t>(m.coords->first) * 1031u +
                                static_cast<std::size_t>(m.coords->second) + 1u)
                             : 0u;
    return h ^ (c * 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2));
  }
};
