// The tsumego frame of a corner problem, as the frame dialog's command builds it.
#include <benchmark/benchmark.h>

#include <string_view>

#include "tsumego_frame.h"

using namespace dovella;

namespace {

// A white group in the lower left corner of a 19x19 board, surrounded by Black; the frame turns
// the grid into its working orientation and back.
FrameGrid corner_problem() {
  constexpr std::string_view rows[] = {
      // bottom row first
      "..O.OX.............",  //
      ".OO.OX.............",  //
      "XXOOX..............",  //
      "..XX.X.............",  //
      ".X.................",  //
  };
  FrameGrid grid(19, std::vector<FrameCell>(19));
  for (std::size_t i = 0; i < std::size(rows); ++i)
    for (std::size_t j = 0; j < rows[i].size(); ++j)
      if (rows[i][j] != '.') grid[i][j] = FrameCell{true, rows[i][j] == 'X'};
  return grid;
}

void BM_TsumegoFrame(benchmark::State& state) {
  const FrameGrid problem = corner_problem();
  std::size_t placed = 0;
  for (auto _ : state) {
    TsumegoFrame frame = tsumego_frame(problem, 6.5, true, false, 2);
    placed = frame.black.size() + frame.white.size();
    benchmark::DoNotOptimize(frame);
  }
  state.counters["stones"] = static_cast<double>(placed);
}
BENCHMARK(BM_TsumegoFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
