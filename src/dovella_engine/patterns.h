#pragma once

// 3x3 shape patterns around a candidate move: hane, cuts and edge shapes that
// are usually worth playing as an answer to a nearby move. The eight
// neighbours' colours form a 16-bit code looked up in a table built once, with
// all rotations, reflections and both colour assignments folded in.

#include <cstdint>

#include "dovella_engine/board.h"

namespace dovella::engine {

// Code of the eight neighbours of p (two bits each: empty, black, white, edge).
inline std::uint16_t neighbourhood(const Board& b, Point p) {
  const int s = b.stride();
  const int offs[8] = {-s - 1, -s, -s + 1, -1, 1, s - 1, s, s + 1};
  std::uint16_t code = 0;
  for (int d : offs) code = static_cast<std::uint16_t>((code << 2) | b.at(static_cast<Point>(p + d)));
  return code;
}

// True when an empty point's surroundings match one of the good shapes.
bool matches_shape(std::uint16_t neighbourhood_code);

inline bool matches_shape(const Board& b, Point p) { return matches_shape(neighbourhood(b, p)); }

}  // namespace dovella::engine
