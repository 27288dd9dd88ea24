#pragma once

#include <QApplication>
#include <QColor>
#include <QImage>
#include <QUrl>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dovella_app.h"
#include "game_analysis.h"
#include "test_support.h"

namespace dovella {
class BadukPanWidget;
}

namespace dovella::test {

// The one application object of the test program (the program's own, which reports failures
// of event handlers), on the offscreen platform so that the tests run without a display.
DovellaApplication& gui_app();

// The colour `image` (the board's layers) shows at board point (x, y), nudged by (dx, dy)
// pixels (y up); an invalid colour before the board is laid out.
QColor board_pixel(const BadukPanWidget& board, const QImage& image, int x, int y, double dx = 0, double dy = 0);

// Runs the event loop until `done` holds or `seconds` have passed; returns `done()`.
bool process_until(const std::function<bool()>& done, double seconds);

// The game's side of the controller, recording what the game asks of it.
class GuiTestHost : public GameHost {
 public:
  GuiTestHost();
  void set_status(const std::string& message, double level, const GameNode*) override {
    statuses.emplace_back(message, level);
  }
  void set_insert_marker(const GameNode*) override {}
  void redraw_move_tree() override {}
  void update_state(bool) override { ++state_updates; }
  const BaseGame* current_game() const override { return game; }

  std::vector<std::pair<std::string, double>> statuses;
  int state_updates = 0;
  const BaseGame* game = nullptr;
};

// Stands in for the system's web browser: QDesktopServices::setUrlHandler(scheme, &catcher,
// "open") collects the addresses the program opens.
class UrlCatcher : public QObject {
  Q_OBJECT

 public:
  std::vector<std::string> opened;

 public slots:
  void open(const QUrl& url) { opened.push_back(url.toString().toStdString()); }
};

// A game without an engine read from SGF text, positioned at the end of its main line.
std::shared_ptr<Game> game_from_sgf(GuiTestHost& host, std::string_view sgf, bool to_end = true);

}  // namespace dovella::test
