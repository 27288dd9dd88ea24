#include "dovella_engine/patterns.h"

#include <array>
#include <bitset>
#include <string>
#include <vector>

namespace dovella::engine {
namespace {

// Rows top to bottom, the move in the middle. X and O are the two colours (either
// may be the mover), x is "not X", o is "not O", # the edge, ? anything.
constexpr const char* SHAPES[][3] = {
    {"XOX", "...", "???"},  // hane enclosing a stone
    {"XO.", "...", "?.?"},  // hane that leaves no cut
    {"XO?", "X..", "x.?"},  // bending round
    {".O.", "X..", "..."},  // diagonal attachment
    {"XO?", "O.o", "?o?"},  // unprotected cut
    {"XO?", "O.X", "???"},  // peeped cut
    {"?X?", "O.O", "ooo"},  // pushing between two stones
    {"OX?", "o.O", "???"},  // cutting a knight's move
    {"X.?", "O.?", "##?"},  // chasing along the edge
    {"OX?", "X.O", "###"},  // blocking a cut on the edge
    {"?X?", "x.O", "###"},  // blocking a connection on the edge
    {"?XO", "x.x", "###"},  // descending to the edge
    {"?OX", "X.O", "###"},  // cutting on the edge
};

// Values each pattern letter accepts, as Colour values.
std::vector<int> accepted(char ch) {
  switch (ch) {
    case 'X': return {BLACK};
    case 'O': return {WHITE};
    case 'x': return {EMPTY, WHITE, BORDER};
    case 'o': return {EMPTY, BLACK, BORDER};
    case '.': return {EMPTY};
    case '#': return {BORDER};
    default: return {EMPTY, BLACK, WHITE, BORDER};
  }
}

using Grid = std::array<std::string, 3>;

Grid rotate(const Grid& g) {
  Grid r{"...", "...", "..."};
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x) r[x][2 - y] = g[y][x];
  return r;
}

Grid mirror(const Grid& g) {
  Grid r = g;
  for (auto& row : r) std::swap(row[0], row[2]);
  return r;
}

Grid swap_colours(const Grid& g) {
  Grid r = g;
  for (auto& row : r)
    for (char& ch : row) {
      if (ch == 'X') ch = 'O';
      else if (ch == 'O') ch = 'X';
      else if (ch == 'x') ch = 'o';
      else if (ch == 'o') ch = 'x';
    }
  return r;
}

// Marks every neighbourhood code the grid matches, in neighbourhood()'s order.
void mark(const Grid& g, std::bitset<65536>& table) {
  const int cells[8][2] = {{0, 0}, {1, 0}, {2, 0}, {0, 1}, {2, 1}, {0, 2}, {1, 2}, {2, 2}};
  std::vector<std::uint16_t> codes{0};
  for (const auto& c : cells) {
    std::vector<std::uint16_t> next;
    for (std::uint16_t code : codes)
      for (int v : accepted(g[c[1]][c[0]])) next.push_back(static_cast<std::uint16_t>((code << 2) | v));
    codes = std::move(next);
  }
  for (std::uint16_t code : codes) table.set(code);
}

std::bitset<65536> build_table() {
  std::bitset<65536> table;
  for (const auto& shape : SHAPES) {
    Grid g{shape[0], shape[1], shape[2]};
    for (int colours = 0; colours < 2; ++colours, g = swap_colours(g)) {
      for (int flip = 0; flip < 2; ++flip, g = mirror(g)) {
        for (int turn = 0; turn < 4; ++turn, g = rotate(g)) mark(g, table);
      }
    }
  }
  return table;
}

}  // namespace

bool matches_shape(std::uint16_t neighbourhood_code) {
  static const std::bitset<65536> table = build_table();
  return table[neighbourhood_code];
}

}  // namespace dovella::engine
