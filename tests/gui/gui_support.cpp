#include "gui_support.h"

#include "badukpan.h"

#include <chrono>
#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__)
// Fontconfig keeps its configuration until the process ends; that is not ours to free.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\n"; }
#endif

namespace dovella::test {

DovellaApplication& gui_app() {
  static int argc = 1;
  static char name[] = "dovella_gui_tests";
  static char* argv[] = {name, nullptr};
  static DovellaApplication* app = [] {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    auto* created = new DovellaApplication(argc, argv);  // lives until the program ends, as Qt expects
    created->apply_theme_palette();
    return created;
  }();
  return *app;
}

bool process_until(const std::function<bool()>& done, double seconds) {
  return wait_until(done, std::chrono::milliseconds(static_cast<long long>(seconds * 1000)),
                    [] { QCoreApplication::processEvents(QEventLoop::AllEvents, 20); });
}

namespace {
// The user data folder of every test host: settings written there never reach ~/.dovella.
const std::filesystem::path& data_folder() {
  static TempDir folder;
  return folder.path();
}
}  // namespace

GuiTestHost::GuiTestHost() : GameHost(test::quiet_options(data_folder())) {}

std::shared_ptr<Game> game_from_sgf(GuiTestHost& host, std::string_view sgf, bool to_end) {
  auto game = std::make_shared<Game>(host, Game::EngineRef{}, DovellaSGF().parse_sgf(sgf));
  game->wait_for_initial_analysis();  // it clears every node's analysis first
  host.game = game.get();
  if (to_end) game->redo(1000);
  return game;
}

QColor board_pixel(const BadukPanWidget& board, const QImage& image, int x, int y, double dx, double dy) {
  const BoardGeometry& g = board.geometry();
  if (!g.valid()) return QColor();
  const PixelPoint p = g.pos(x, y);
  const double dpr = image.devicePixelRatio();
  return image.pixelColor(static_cast<int>((p.x + dx) * dpr), static_cast<int>((board.height() - p.y - dy) * dpr));
}

}  // namespace dovella::test
