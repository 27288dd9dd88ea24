#pragma once

// The engine's own playout board: a padded array with incremental chains, kept
// apart from the game model so that copying it is a memcpy and a move costs a few
// array writes. Nothing here allocates.

#include <array>
#include <cstdint>
#include <string>
#include <type_traits>

namespace dovella::engine {

// Small integers so they index arrays directly; opponent(c) is 3 - c.
enum Colour : std::uint8_t { EMPTY = 0, BLACK = 1, WHITE = 2, BORDER = 3 };

constexpr Colour opponent(Colour c) { return static_cast<Colour>(3 - c); }

// Index into the padded array. Index 0 is always a border point, so it doubles
// as the pass move and as "no point".
using Point = std::int16_t;
constexpr Point PASS = 0;
constexpr Point NO_POINT = 0;

constexpr int MIN_SIZE = 2;
constexpr int MAX_SIZE = 25;

struct Rules {
  // Multi-stone suicide removes the suiciding chain; single-stone suicide is
  // never legal because it would leave the position unchanged.
  bool allow_suicide = false;
};

class Board {
 public:
  static constexpr int MAX_STRIDE = MAX_SIZE + 2;
  static constexpr int MAX_POINTS = MAX_STRIDE * MAX_STRIDE;

  // Throws std::invalid_argument unless both sides are within 2..25.
  Board(int width, int height, Rules rules = {});

  int width() const { return width_; }
  int height() const { return height_; }
  const Rules& rules() const { return rules_; }

  // x counts from the left, y from the top row (the row printed first).
  Point point(int x, int y) const { return static_cast<Point>((y + 1) * stride_ + x + 1); }
  int x_of(Point p) const { return p % stride_ - 1; }
  int y_of(Point p) const { return p / stride_ - 1; }
  bool on_board(Point p) const { return p > 0 && p < MAX_POINTS && colour_[p] != BORDER; }

  Colour at(Point p) const { return static_cast<Colour>(colour_[p]); }
  Colour to_move() const { return to_move_; }
  void set_to_move(Colour c) { to_move_ = c; }

  // The point the given colour may not play on now because of simple ko.
  Point ko_point() const { return ko_point_; }
  Colour ko_colour() const { return ko_colour_; }
  void clear_ko() {
    ko_point_ = NO_POINT;
    ko_colour_ = EMPTY;
  }
  void set_rules(Rules rules) { rules_ = rules; }

  bool is_legal(Point p, Colour c) const;
  // Plays a legal move (PASS included); the caller checks legality first.
  // Returns the number of opponent stones captured.
  int play(Point p, Colour c);

  // True for an empty point surrounded by own stones or the edge whose diagonals
  // are not mostly the opponent's: a point playouts should not fill.
  bool is_eye_like(Point p, Colour c) const;

  // Exact liberty count of the chain through p (walks the chain).
  int liberties(Point p) const;
  int chain_size(Point p) const { return size_[head_[p]]; }
  Point chain_head(Point p) const { return head_[p]; }
  // The next stone of p's chain; following it from p comes back to p.
  Point next_stone(Point p) const { return next_[p]; }
  // Liberties of the chain that c playing p would form, counted up to two (2
  // means "two or more"), captures included. `stones` gets that chain's size.
  int liberties_after(Point p, Colour c, int* stones = nullptr) const;
  // A legal move whose chain would be left in atari.
  bool is_self_atari(Point p, Colour c) const { return liberties_after(p, c) == 1; }
  // O(1) from the pseudo-liberty sums: all pseudo-liberties are the same point.
  bool in_atari(Point p) const;
  // The single liberty of a chain in atari.
  Point atari_liberty(Point p) const;

  int captures(Colour c) const { return captures_[c]; }

  // Stones plus empty regions bordered by one colour only, minus komi; positive
  // when Black leads.
  double area_score(double komi) const;

  // Stones only, so positions compare equal whoever is to move.
  std::uint64_t hash() const { return hash_; }
  // Stones plus the side to move, for superko checks on situations.
  std::uint64_t hash_with_side() const { return to_move_ == WHITE ? hash_ ^ side_key() : hash_; }
  static std::uint64_t side_key();

  // Empty points in no particular order, for picking random playout moves.
  int empty_count() const { return empty_count_; }
  Point empty_point(int i) const { return empty_[i]; }

  // Rows top first, X for Black, O for White, . for empty, each ending in '\n'.
  std::string to_string() const;

  // Neighbour offsets in the padded array.
  int stride() const { return stride_; }

 private:
  void add_liberty(Point head, Point lib);
  void remove_liberty(Point head, Point lib);
  void merge_chains(Point a, Point b);
  int remove_chain(Point head);
  void add_empty(Point p);
  void remove_empty(Point p);

  int width_;
  int height_;
  int stride_;
  Rules rules_;
  Colour to_move_ = BLACK;
  Point ko_point_ = NO_POINT;
  Colour ko_colour_ = EMPTY;
  std::uint64_t hash_ = 0;
  std::array<int, 3> captures_{};
  int empty_count_ = 0;

  std::array<std::uint8_t, MAX_POINTS> colour_{};
  // Chains: a ring of stones through next_, each stone naming its head; the
  // counters below are meaningful at the head only.
  std::array<Point, MAX_POINTS> head_{};
  std::array<Point, MAX_POINTS> next_{};
  std::array<std::int16_t, MAX_POINTS> size_{};
  // Pseudo-liberties: one per (stone, empty neighbour) pair, with the sum and
  // sum of squares of their indices so a single true liberty shows in O(1).
  std::array<std::int16_t, MAX_POINTS> plibs_{};
  std::array<std::int32_t, MAX_POINTS> lib_sum_{};
  std::array<std::uint32_t, MAX_POINTS> lib_sum_sq_{};
  std::array<Point, MAX_SIZE * MAX_SIZE> empty_{};
  std::array<Point, MAX_POINTS> empty_index_{};
};

static_assert(std::is_trivially_copyable_v<Board>, "playouts copy boards with memcpy");

}  // namespace dovella::engine
