// The board view: one full redraw of every layer of a reviewed 19x19 position.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QWindow>

#include <cstdlib>
#include <filesystem>
#include <random>

#include "badukpan.h"
#include "controller.h"
#include "controls_panel.h"
#include "main_window.h"
#include "score_graph_widget.h"
#include "bench_support.h"
#include "game_analysis.h"

namespace fs = std::filesystem;
using namespace dovella;

namespace {

class Host : public QuietGameHost {
 public:
  explicit Host(const fs::path& folder)
      : QuietGameHost(DovellaBase::Options{.force_package_config = false,
                                           .debug_level = -1,
                                           .args = {},
                                           .data_folder = folder,
                                           .package_config_file = std::nullopt}) {}
};

// 60 candidate moves on empty points, with ownership and policy for every point.
json sixty_hints(const Game& game, unsigned seed = 7) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  std::vector<std::vector<bool>> taken(19, std::vector<bool>(19, false));
  for (const Move& m : game.stones())
    if (m.coords) taken[m.coords->second][m.coords->first] = true;
  json infos = json::array();
  for (int y = 0, order = 0; y < 19 && order < 60; ++y)
    for (int x = 0; x < 19 && order < 60; ++x) {
      if (taken[y][x] || (x + 2 * y) % 3 != 0) continue;
      const std::string move = Move(Coords{x, y}).gtp();
      infos.push_back({{"move", move},
                       {"order", order++},
                       {"prior", 0.02},
                       {"pv", json::array({move})},
                       {"scoreLead", 2 + 3 * unit(random)},
                       {"visits", 400 - 5 * order + static_cast<int>(300 * (1 + unit(random)))},
                       {"winrate", 0.5 + unit(random) / 10}});
    }
  json ownership = json::array(), policy = json::array();
  for (int i = 0; i < 361; ++i) {
    ownership.push_back(unit(random));
    policy.push_back((1 + unit(random)) / 361);
  }
  policy.push_back(0.001);
  return {{"moveInfos", infos},
          {"ownership", ownership},
          {"policy", policy},
          {"rootInfo", {{"scoreLead", 2.0}, {"visits", 4000}, {"winrate", 0.55}}}};
}

void BM_FullBoardRedraw(benchmark::State& state) {
  const fs::path folder = fs::temp_directory_path() / ("dovella-bench-gui-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  Host host(folder);
  const fs::path file = folder / "analysed.sgf";
  bench::analysed_game()->write_sgf(file, bench::trainer_with_analysis());
  auto game = std::make_shared<Game>(host, Game::EngineRef{}, DovellaSGF().parse_file(file));
  game->wait_for_initial_analysis();
  host.game = game.get();
  game->redo(1000);
  game->current_node()->set_analysis(sixty_hints(*game));

  BadukPanWidget board;
  board.resize(1000, 800);  // the board part of the default window
  board.set_game(game);
  board.display().trainer = host.config("trainer");
  board.display().hints = true;
  board.display().ownership = true;
  // The policy map takes the place of the hints when both are on: one run each.
  board.display().policy = state.range(0) == 1;
  board.display().eval = true;
  board.display().show_move_num = true;
  board.show();
  for (int i = 0; i < 20 && !board.windowHandle()->isExposed(); ++i)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  board.draw_board();  // textures are made once; a redraw reuses them
  // A fresh answer before each hover redraw: labels the view has mostly not shown before.
  unsigned seed = 100;
  for (auto _ : state) {
    if (state.range(1) == 3) {
      state.PauseTiming();
      game->current_node()->set_analysis(sixty_hints(*game, seed++));
      state.ResumeTiming();
      board.draw_hover_contents();
      continue;
    }
    if (state.range(1) != 2) board.draw_board_contents();
    if (state.range(1) != 1) board.draw_hover_contents();
    if (state.range(1) == 0) board.repaint();  // the paint event into the window's backing store
  }
  fs::remove_all(folder);
}
// Second argument: 0 the whole redraw and composition, 1 the stones layer only, 2 the
// analysis (hover) layer only, 3 the hover layer after a new answer changed every label.
BENCHMARK(BM_FullBoardRedraw)
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({0, 2})
    ->Args({0, 3})
    ->Unit(benchmark::kMillisecond);

// The panel beside the board with a reviewed 300-move game: 0 a repaint of the whole panel
// (plates, graph, figures, comment, notes), 1 the evaluation update of a refresh with the
// graph laid out again, then the repaint.
void BM_PanelRepaint(benchmark::State& state) {
  const fs::path folder = fs::temp_directory_path() / ("dovella-bench-panel-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  const fs::path file = folder / "analysed.sgf";
  bench::analysed_game()->write_sgf(file, bench::trainer_with_analysis());
  {
    MainWindow window(DovellaBase::Options{.force_package_config = false,
                                           .debug_level = -1,
                                           .args = {},
                                           .data_folder = folder,
                                           .package_config_file = std::nullopt});
    window.resize(1300, 1000);
    window.show();
    window.gui().load_sgf_file(file);
    auto game = window.gui().game();
    game->wait_for_initial_analysis();
    game->redo(200);
    ControlsPanel* panel = window.controls();
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    panel->update_evaluation();
    panel->graph->update_graph();
    QImage image(panel->size() * panel->devicePixelRatio(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(panel->devicePixelRatio());
    panel->render(&image);
    state.counters["moves"] = static_cast<double>(panel->graph->line().snapshot().nodes.size() - 1);
    for (auto _ : state) {
      if (state.range(0) == 1) {
        panel->update_evaluation();
        panel->graph->update_graph();
      }
      panel->render(&image);
    }
  }
  fs::remove_all(folder);
}
BENCHMARK(BM_PanelRepaint)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
