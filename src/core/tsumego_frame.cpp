#include "tsumego_frame.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "game_analysis.h"

namespace dovella {

namespace {

int rows(const FrameGrid& grid) { return static_cast<int>(grid.size()); }
int columns(const FrameGrid& grid) { return grid.empty() ? 0 : static_cast<int>(grid.front().size()); }

FrameGrid transposed(const FrameGrid& grid) {
  FrameGrid out(static_cast<std::size_t>(columns(grid)), std::vector<FrameCell>(grid.size()));
  for (std::size_t i = 0; i < grid.size(); ++i)
    for (std::size_t j = 0; j < grid[i].size(); ++j) out[j][i] = grid[i][j];
  return out;
}

// Reverses the rows, the columns or both; each is its own inverse.
void reflect(FrameGrid& grid, bool flip_rows, bool flip_columns) {
  if (flip_rows) std::reverse(grid.begin(), grid.end());
  if (flip_columns)
    for (auto& row : grid) std::reverse(row.begin(), row.end());
}

// The problem's outermost stones (the first in row order on each side) and its extent, with
// sides near an edge moved onto the edge.
struct Extremes {
  GridPoint top, bottom, left, right;
  int imin, imax, jmin, jmax;
};

std::optional<Extremes> find_extremes(const FrameGrid& grid) {
  std::optional<Extremes> found;
  for (int i = 0; i < rows(grid); ++i)
    for (int j = 0; j < columns(grid); ++j) {
      if (!grid[i][j].stone) continue;
      const GridPoint p{i, j};
      if (!found) {
        found = Extremes{p, p, p, p, 0, 0, 0, 0};
        continue;
      }
      // Row order: i never decreases, so only a strictly larger i makes a new bottom.
      if (i > found->bottom.i) found->bottom = p;
      if (j < found->left.j) found->left = p;
      if (j > found->right.j) found->right = p;
    }
  if (!found) return found;
  const int isize = rows(grid), jsize = columns(grid);
  auto near_low = [](int k) { return k <= NEAR_TO_EDGE ? 0 : k; };
  auto near_high = [](int k, int size) { return k >= size - 1 - NEAR_TO_EDGE ? size - 1 : k; };
  found->imin = near_low(found->top.i);
  found->jmin = near_low(found->left.j);
  found->imax = near_high(found->bottom.i, isize);
  found->jmax = near_high(found->right.j, jsize);
  return found;
}

// How central a line is: largest in the middle of the board.
double height(int k, int size) { return size - std::abs(k - (size - 1) / 2.0); }

// The frame range: the problem's extent widened by the margin, inclusive.
struct FrameRange {
  int imin, imax, jmin, jmax;
  bool contains(int i, int j) const { return imin <= i && i <= imax && jmin <= j && j <= jmax; }
};

FrameCell placed(bool black, bool region = false) { return FrameCell{true, black, true, region}; }

void put_border(FrameGrid& grid, const FrameRange& range, bool black_attacks) {
  const int isize = rows(grid), jsize = columns(grid);
  auto put = [&](int i, int j) {
    if (i >= 0 && i < isize && j >= 0 && j < jsize) grid[i][j] = placed(black_attacks, true);
  };
  for (int i = range.imin; i <= range.imax; ++i) {
    put(i, range.jmin);
    put(i, range.jmax);
  }
  for (int j = range.jmin; j <= range.jmax; ++j) {
    put(range.imin, j);
    put(range.imax, j);
  }
}

// The defender's territory first in row order (far from the problem), then the attacker's, so
// that the attacker's wall stands in its own area. Away from the line between the two areas
// every other point stays empty, which gives both sides eyes to spare.
void put_outside(FrameGrid& grid, const FrameRange& range, bool black_attacks, double komi) {
  const int isize = rows(grid), jsize = columns(grid);
  const double offense_komi = black_attacks ? komi : -komi;
  const double defense_area = (isize * jsize - offense_komi - OFFENCE_TO_WIN) / 2;
  int count = 0;
  for (int i = 0; i < isize; ++i)
    for (int j = 0; j < jsize; ++j) {
      if (range.contains(i, j)) continue;
      ++count;
      const bool defender = count <= defense_area;
      const bool hole = (i + j) % 2 == 0 && std::abs(count - defense_area) > isize;
      grid[i][j] = hole ? FrameCell{} : placed(defender ? !black_attacks : black_attacks);
    }
}

template <std::size_t N>
void put_pattern(FrameGrid& grid, const FrameRange& range, const std::array<std::string_view, N>& pattern,
                 int top, int left, bool black_attacks) {
  const int isize = rows(grid), jsize = columns(grid);
  for (int r = 0; r < static_cast<int>(N); ++r)
    for (int c = 0; c < static_cast<int>(pattern[r].size()); ++c) {
      const int i = top + r, j = left + c;
      if (range.contains(i, j)) return;
      if (i < 0 || i >= isize || j < 0 || j >= jsize) continue;  // a board smaller than the pattern
      const char cell = pattern[r][c];
      grid[i][j] = cell == '.' ? FrameCell{} : placed(cell == 'X' ? black_attacks : !black_attacks);
    }
}

void put_ko_threat(FrameGrid& grid, const FrameRange& range, bool black_attacks, bool black_to_play,
                   bool ko) {
  const bool for_offense = ko != (black_attacks != black_to_play);
  if (for_offense) {
    const int width = static_cast<int>(OFFENSE_KO_THREAT.front().size());
    put_pattern(grid, range, OFFENSE_KO_THREAT, 0, columns(grid) - width, black_attacks);
  } else {
    const int depth = static_cast<int>(DEFENSE_KO_THREAT.size());
    put_pattern(grid, range, DEFENSE_KO_THREAT, rows(grid) - depth, 0, black_attacks);
  }
}

}  // namespace

FrameGrid tsumego_frame_stones(FrameGrid grid, double komi, bool black_to_play, bool ko, int margin) {
  const std::optional<Extremes> ex = find_extremes(grid);
  if (!ex) return grid;
  const int isize = rows(grid), jsize = columns(grid);

  // Into the one orientation the frame is built in, and back. Each turn leaves the problem at
  // least as far from the first row as before, so three turns at most get there.
  if (ex->imin < ex->jmin)
    return transposed(tsumego_frame_stones(transposed(grid), komi, black_to_play, ko, margin));
  const bool flip_rows = ex->imin < isize - ex->imax - 1;
  const bool flip_columns = ex->jmin < jsize - ex->jmax - 1;
  if (flip_rows || flip_columns) {
    reflect(grid, flip_rows, flip_columns);
    FrameGrid out = tsumego_frame_stones(std::move(grid), komi, black_to_play, ko, margin);
    reflect(out, flip_rows, flip_columns);
    return out;
  }

  // A wall farther out than the board is long falls off the board all the same.
  margin = std::clamp(margin, 1, std::max(isize, jsize));
  const FrameRange range{ex->imin - margin, ex->imax + margin, ex->jmin - margin, ex->jmax + margin};

  // The attacker is the side whose outermost stones lie nearer the middle of the board.
  double centrality = 0;
  for (const GridPoint& p : {ex->top, ex->bottom, ex->left, ex->right}) {
    const double sign = grid[p.i][p.j].black ? 1 : -1;
    centrality += sign * (height(p.i, isize) + height(p.j, jsize));
  }
  const bool black_attacks = centrality > 0;

  put_border(grid, range, black_attacks);
  put_outside(grid, range, black_attacks, komi);
  put_ko_threat(grid, range, black_attacks, black_to_play, ko);
  return grid;
}

TsumegoFrame tsumego_frame(const FrameGrid& colours, double komi, bool black_to_play, bool ko, int margin) {
  FrameGrid grid(colours.size());
  for (std::size_t i = 0; i < colours.size(); ++i)
    for (const FrameCell& cell : colours[i])
      grid[i].push_back(FrameCell{cell.stone, cell.stone && cell.black});
  grid = tsumego_frame_stones(std::move(grid), komi, black_to_play, ko, margin);

  TsumegoFrame out;
  std::optional<FrameRegion> marked;
  for (int i = 0; i < rows(grid); ++i)
    for (int j = 0; j < columns(grid); ++j) {
      const FrameCell& cell = grid[i][j];
      if (!cell.stone || !cell.frame) continue;
      (cell.black ? out.black : out.white).push_back({i, j});
      if (!cell.region) continue;
      if (!marked) marked = FrameRegion{i, i, j, j};
      marked->imin = std::min(marked->imin, i);
      marked->imax = std::max(marked->imax, i);
      marked->jmin = std::min(marked->jmin, j);
      marked->jmax = std::max(marked->jmax, j);
    }
  if (marked && marked->imax > marked->imin && marked->jmax > marked->jmin) out.region = marked;
  return out;
}

std::vector<std::string> dovella_sgf_from_ijs(const std::vector<GridPoint>& points, BoardSize board_size) {
  std::vector<std::string> out;
  out.reserve(points.size());
  for (const GridPoint& p : points) out.push_back(Move(Coords{p.j, p.i}).sgf(board_size));
  return out;
}

FramedPosition tsumego_frame_from_dovella_game(Game& game, double komi, bool black_to_play, bool ko,
                                               int margin) {
  auto lock = game.lock_tree();
  const BoardSize size = game.board_size();
  FrameGrid grid(static_cast<std::size_t>(size.second),
                 std::vector<FrameCell>(static_cast<std::size_t>(size.first)));
  for (const Move& stone : game.stones())
    if (stone.coords) {
      const auto [x, y] = *stone.coords;
      grid[y][x] = FrameCell{true, stone.player == "B"};
    }
  const TsumegoFrame frame = tsumego_frame(grid, komi, black_to_play, ko, margin);

  auto* node = static_cast<GameNode*>(game.current_node()->new_child());
  if (!frame.black.empty()) node->set_property("AB", dovella_sgf_from_ijs(frame.black, size));
  if (!frame.white.empty()) node->set_property("AW", dovella_sgf_from_ijs(frame.white, size));
  FramedPosition out{node, std::nullopt};
  if (const auto& r = frame.region)
    out.region_of_interest = std::array<int, 4>{r->jmin, r->jmax, r->imin, r->imax};
  return out;
}

}  // namespace dovella
