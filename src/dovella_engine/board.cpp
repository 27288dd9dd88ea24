/*
 * Implements the padded playout board that the header declares. The constructor marks every cell
 * as border and then opens the real points, listing each one in the empty list. `play` places a
 * stone as a one-stone chain and updates the pseudo-liberty counters of its neighbours. It then
 * merges own chains, removes opponent chains left without pseudo-liberties, and finally handles
 * suicide or records simple ko. Chains are rings linked through `next_`, with their counters kept
 * at the head. `hash_` is kept current by XOR-ing compile-time Zobrist keys whenever a stone
 * appears or disappears.
 */
#include "dovella_engine/board.h"

#include <algorithm>
#include <bitset>
#include <stdexcept>

namespace dovella::engine {

namespace {

// Well-known splitmix64 step: it advances `state` by a fixed increment and scrambles the result.
// Being constexpr lets `make_keys` run during compilation.
constexpr std::uint64_t splitmix64(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

// Indexed [colour][padded point]; `make_keys` fills only the BLACK and WHITE rows, and those are
// the only rows `play` and `remove_chain` read.
struct ZobristKeys {
  std::array<std::array<std::uint64_t, Board::MAX_POINTS>, 3> stone{};
  std::uint64_t side = 0;
};

// Fixed at compile time so hashes agree across runs and threads.
constexpr ZobristKeys make_keys() {
  ZobristKeys keys;
  // The draw order (Black row, then White row, then the side key) decides which key each entry
  // receives.
  std::uint64_t state = 0x446F76656C6C61ULL;
  for (int c = BLACK; c <= WHITE; ++c) {
    for (auto& k : keys.stone[c]) k = splitmix64(state);
  }
  keys.side = splitmix64(state);
  return keys;
}

constexpr ZobristKeys KEYS = make_keys();

}  // namespace

std::uint64_t Board::side_key() { return KEYS.side; }

// The stride adds one border column on each side. For width 19 the stride is 21, so `point(0,0)` =
// 1*21 + 0 + 1 = 22.
Board::Board(int width, int height, Rules rules)
    : width_(width), height_(height), stride_(width + 2), rules_(rules) {
  if (width < MIN_SIZE || width > MAX_SIZE || height < MIN_SIZE || height > MAX_SIZE) {
    throw std::invalid_argument("board size must be between 2 and 25, got " + std::to_string(width) + "x" +
                                std::to_string(height));
  }
  // The arrays are sized for 25x25, so on smaller boards the unused cells stay BORDER, and so does
  // index 0 (PASS/NO_POINT).
  colour_.fill(BORDER);
  for (int y = 0; y < height_; ++y) {
    for (int x = 0; x < width_; ++x) {
      Point p = point(x, y);
      colour_[p] = EMPTY;
      add_empty(p);
    }
  }
}

// Records the slot so `remove_empty` can locate p in O(1).
void Board::add_empty(Point p) {
  empty_index_[p] = static_cast<Point>(empty_count_);
  empty_[empty_count_++] = p;
}

// Swap-remove: the last entry moves into p's slot. Example: empty_=[a,b,c]; removing a gives [c,b]
// with c's index set to 0. If p is the last entry it simply writes itself back. The list order is
// not preserved.
void Board::remove_empty(Point p) {
  Point last = empty_[--empty_count_];
  Point idx = empty_index_[p];
  empty_[idx] = last;
  empty_index_[last] = idx;
}

// Pseudo-liberties count (stone, empty neighbour) pairs, so an empty point touching two stones of
// one chain adds 2 here.
void Board::add_liberty(Point head, Point lib) {
  plibs_[head]++;
  lib_sum_[head] += lib;
  lib_sum_sq_[head] += static_cast<std::uint32_t>(lib) * static_cast<std::uint32_t>(lib);
}

void Board::remove_liberty(Point head, Point lib) {
  plibs_[head]--;
  lib_sum_[head] -= lib;
  lib_sum_sq_[head] -= static_cast<std::uint32_t>(lib) * static_cast<std::uint32_t>(lib);
}

// (Σl)² = n·Σl² holds exactly when all n values are equal. Example: libs {40,40}: 80² = 6400 =
// 2·3200, so true. Libs {40,41}: 6561 ≠ 2·3281 = 6562, so false. The 64-bit products avoid
// overflow.
bool Board::in_atari(Point p) const {
  Point h = head_[p];
  std::int64_t n = plibs_[h];
  std::int64_t sum = lib_sum_[h];
  return n > 0 && sum * sum == n * static_cast<std::int64_t>(lib_sum_sq_[h]);
}

// When every pseudo-liberty is the same point, their mean is that point: three copies of 45 sum to
// 135, and 135/3 = 45. Precondition: the chain is in atari, otherwise `plibs_` may be 0.
Point Board::atari_liberty(Point p) const {
  Point h = head_[p];
  return static_cast<Point>(lib_sum_[h] / plibs_[h]);
}

// The checks run in order: pass, then occupied/off-board, then simple ko, then neighbours. Any
// empty neighbour, any own chain with a spare liberty, or any opponent chain that would be
// captured makes the move legal.
bool Board::is_legal(Point p, Colour c) const {
  if (p == PASS) return true;
  if (!on_board(p) || colour_[p] != EMPTY) return false;
  if (p == ko_point_ && c == ko_colour_) return false;
  const int offs[4] = {1, -1, stride_, -stride_};
  bool joins_own = false;
  for (int d : offs) {
    Point n = static_cast<Point>(p + d);
    std::uint8_t nc = colour_[n];
    if (nc == EMPTY) return true;
    if (nc == BORDER) continue;
    // A neighbour chain in atari has p as its only liberty.
    bool atari = in_atari(n);
    if (nc == c) {
      if (!atari) return true;
      joins_own = true;
    } else if (atari) {
      return true;
    }
  }
  // Reaching here means no neighbour supplies a liberty. With no own chain involved, this is
  // single-stone suicide, which is always illegal.
  return rules_.allow_suicide && joins_own;
}

// Union by size: only the smaller chain's head pointers are rewritten. Swapping the heads' `next_`
// splices the rings: a→a2→a and b→b2→b become a→b2→b→a2→a. Pseudo-liberties shared by both chains
// stay double-counted, as intended.
void Board::merge_chains(Point a, Point b) {
  Point ha = head_[a];
  Point hb = head_[b];
  if (ha == hb) return;
  if (size_[ha] < size_[hb]) std::swap(ha, hb);
  // Relabel the smaller chain, then splice the two rings.
  Point s = hb;
  do {
    head_[s] = ha;
    s = next_[s];
  } while (s != hb);
  std::swap(next_[ha], next_[hb]);
  size_[ha] = static_cast<std::int16_t>(size_[ha] + size_[hb]);
  plibs_[ha] = static_cast<std::int16_t>(plibs_[ha] + plibs_[hb]);
  lib_sum_[ha] += lib_sum_[hb];
  lib_sum_sq_[ha] += lib_sum_sq_[hb];
}

// Returns the number of stones removed. Each stone's colour is cleared, its key XOR-ed out of the
// hash, and its point put back in the empty list.
int Board::remove_chain(Point head) {
  const int offs[4] = {1, -1, stride_, -stride_};
  int removed = 0;
  Point s = head;
  do {
    hash_ ^= KEYS.stone[colour_[s]][s];
    colour_[s] = EMPTY;
    add_empty(s);
    ++removed;
    s = next_[s];
  } while (s != head);
  // Second pass once every stone is gone, so only surviving chains gain liberties.
  s = head;
  do {
    for (int d : offs) {
      Point n = static_cast<Point>(s + d);
      std::uint8_t nc = colour_[n];
      // The neighbour may be a stone of the capturing chain; it gains one pseudo-liberty per
      // adjacent removed stone.
      if (nc == BLACK || nc == WHITE) add_liberty(head_[n], s);
    }
    Point next = next_[s];
    // Resetting these makes removed points read as belonging to no chain.
    head_[s] = NO_POINT;
    next_[s] = NO_POINT;
    s = next;
  } while (s != head);
  return removed;
}

int Board::play(Point p, Colour c) {
  // Any earlier ko ban expires on every move, passes included.
  ko_point_ = NO_POINT;
  ko_colour_ = EMPTY;
  to_move_ = opponent(c);
  if (p == PASS) return 0;

  const int offs[4] = {1, -1, stride_, -stride_};
  colour_[p] = c;
  hash_ ^= KEYS.stone[c][p];
  remove_empty(p);
  head_[p] = p;
  next_[p] = p;
  size_[p] = 1;
  // These counters are reset because p may still hold stale values from an earlier chain it
  // headed.
  plibs_[p] = 0;
  lib_sum_[p] = 0;
  lib_sum_sq_[p] = 0;

  for (int d : offs) {
    Point n = static_cast<Point>(p + d);
    std::uint8_t nc = colour_[n];
    if (nc == EMPTY) {
      add_liberty(p, n);
    } else if (nc != BORDER) {
      // This runs before merging, so own neighbour chains already lost p as a liberty before their
      // counters are summed into the merged chain.
      remove_liberty(head_[n], p);
    }
  }
  for (int d : offs) {
    Point n = static_cast<Point>(p + d);
    // Two sides can touch the same chain; the second merge returns early because the heads match.
    if (colour_[n] == c) merge_chains(p, n);
  }

  const Colour opp = opponent(c);
  int captured = 0;
  Point last_captured = NO_POINT;
  for (int d : offs) {
    Point n = static_cast<Point>(p + d);
    // Once a chain is removed its stones are EMPTY, so a chain reached again from another side of
    // p is not removed twice.
    if (colour_[n] == opp && plibs_[head_[n]] == 0) {
      last_captured = n;
      captured += remove_chain(head_[n]);
    }
  }
  captures_[c] += captured;

  Point h = head_[p];
  if (plibs_[h] == 0) {
    // Only reachable for multi-stone suicide, which legality admits when allowed.
    captures_[opp] += remove_chain(h);
  } else if (captured == 1 && size_[h] == 1 && plibs_[h] == 1) {
    // A lone stone with its only liberty at the capture: the opponent could retake.
    ko_point_ = last_captured;
    ko_colour_ = opp;
  }
  return captured;
}

// All four orthogonal neighbours must be own stones or border; after that only the diagonals
// decide.
bool Board::is_eye_like(Point p, Colour c) const {
  if (!on_board(p) || colour_[p] != EMPTY) return false;
  const int offs[4] = {1, -1, stride_, -stride_};
  for (int d : offs) {
    std::uint8_t nc = colour_[p + d];
    if (nc != c && nc != BORDER) return false;
  }
  const int diags[4] = {stride_ + 1, stride_ - 1, -stride_ + 1, -stride_ - 1};
  int opp = 0;
  bool edge = false;
  for (int d : diags) {
    std::uint8_t nc = colour_[p + d];
    if (nc == BORDER) {
      edge = true;
    } else if (nc == opponent(c)) {
      ++opp;
    }
  }
  // On the edge one hostile diagonal already makes the eye false; inside, two.
  return opp < (edge ? 1 : 2);
}

// Counts exact liberties; the bitset stops a liberty shared by several stones from being counted
// twice. Empty and border points return 0.
int Board::liberties(Point p) const {
  if (colour_[p] != BLACK && colour_[p] != WHITE) return 0;
  const int offs[4] = {1, -1, stride_, -stride_};
  std::bitset<MAX_POINTS> seen;
  int count = 0;
  Point h = head_[p];
  Point s = h;
  do {
    for (int d : offs) {
      Point n = static_cast<Point>(s + d);
      if (colour_[n] == EMPTY && !seen[n]) {
        seen[n] = true;
        ++count;
      }
    }
    s = next_[s];
  } while (s != h);
  return count;
}

// Works without modifying the board. `found` holds at most two distinct liberties, and p itself
// never counts because it would hold the new stone.
int Board::liberties_after(Point p, Colour c, int* stones) const {
  const int offs[4] = {1, -1, stride_, -stride_};
  Point found[2] = {NO_POINT, NO_POINT};
  int count = 0;
  // Adds a liberty unless already known; true once there are two.
  const auto add = [&](Point l) {
    if (l == p || (count > 0 && found[0] == l)) return false;
    found[count++] = l;
    return count == 2;
  };
  // Most points have two empty neighbours: no chain needs walking then.
  if (!stones) {
    int empty = 0;
    for (int d : offs) empty += colour_[p + d] == EMPTY;
    if (empty >= 2) return 2;
  }
  int size = 1;
  Point joined[4] = {NO_POINT, NO_POINT, NO_POINT, NO_POINT};
  for (int k = 0; k < 4; ++k) {
    const Point n = static_cast<Point>(p + offs[k]);
    const std::uint8_t nc = colour_[n];
    if (nc == EMPTY) {
      if (add(n)) return 2;
    } else if (nc == opponent(c)) {
      // A capture frees the captured stone's point next to p.
      if (in_atari(n) && add(n)) return 2;
    } else if (nc == c) {
      const Point h = head_[n];
      // Stops a chain touching p on two sides from being counted and walked twice.
      if (std::find(joined, joined + 4, h) != joined + 4) continue;
      joined[k] = h;
      size += size_[h];
      Point s = h;
      do {
        for (int d : offs) {
          const Point l = static_cast<Point>(s + d);
          if (colour_[l] == EMPTY && add(l)) return 2;
        }
        s = next_[s];
      } while (s != h);
    }
  }
  if (stones) *stones = size;
  return count;
}

// Each unseen empty point starts a flood fill that uses an explicit stack sized for the largest
// board. Stones count for their colour directly.
double Board::area_score(double komi) const {
  const int offs[4] = {1, -1, stride_, -stride_};
  std::bitset<MAX_POINTS> seen;
  std::array<Point, MAX_SIZE * MAX_SIZE> stack{};
  int black = 0;
  int white = 0;
  for (int y = 0; y < height_; ++y) {
    for (int x = 0; x < width_; ++x) {
      Point p = point(x, y);
      if (colour_[p] == BLACK) {
        ++black;
      } else if (colour_[p] == WHITE) {
        ++white;
      } else if (!seen[p]) {
        int region = 0;
        unsigned touches = 0;  // bit per bordering colour
        int top = 0;
        stack[top++] = p;
        seen[p] = true;
        while (top > 0) {
          Point q = stack[--top];
          ++region;
          for (int d : offs) {
            Point n = static_cast<Point>(q + d);
            std::uint8_t nc = colour_[n];
            if (nc == EMPTY && !seen[n]) {
              seen[n] = true;
              stack[top++] = n;
            } else if (nc == BLACK || nc == WHITE) {
              // BLACK sets bit 2 and WHITE sets bit 4. A region counts only if exactly one of
              // these bits is set.
              touches |= 1u << nc;
            }
          }
        }
        // Regions touching both colours, or no stones at all, score for nobody. On an empty board
        // the result is therefore -komi.
        if (touches == (1u << BLACK)) black += region;
        if (touches == (1u << WHITE)) white += region;
      }
    }
  }
  return black - white - komi;
}

std::string Board::to_string() const {
  std::string out;
  // Reserves one character per point plus one newline per row.
  out.reserve(static_cast<std::size_t>((width_ + 1) * height_));
  for (int y = 0; y < height_; ++y) {
    for (int x = 0; x < width_; ++x) {
      std::uint8_t c = colour_[point(x, y)];
      out += c == BLACK ? 'X' : c == WHITE ? 'O' : '.';
    }
    out += '\n';
  }
  return out;
}

}  // namespace dovella::engine
