#include <gtest/gtest.h>

#include <QMouseEvent>

#include <cmath>

#include "badukpan.h"
#include "gui_support.h"

namespace dovella {
namespace {

using test::game_from_sgf;
using test::gui_app;
using test::GuiTestHost;

// Black E5 and G7, White C7; White to move.
constexpr std::string_view SGF = "(;GM[1]FF[4]SZ[9]KM[6.5];B[ee];W[cc];B[gc])";

// 9x9 lists, top row first.
std::vector<double> board_list(double lower_half, double upper_half) {
  std::vector<double> values;
  for (int row = 0; row < 9; ++row)
    for (int x = 0; x < 9; ++x) values.push_back(8 - row < 4 ? lower_half : upper_half);
  return values;
}

// An answer for the position after the last move: a best move at D3 (no loss), a 9-point
// mistake at J1, a barely searched move at A9; Black owns the lower half, White the upper.
json fabricated_analysis() {
  json answer = {{"rootInfo", {{"visits", 500}, {"winrate", 0.6}, {"scoreLead", 2.0}}},
                 {"moveInfos",
                  json::array({{{"move", "D3"}, {"order", 0}, {"visits", 300}, {"winrate", 0.4}, {"scoreLead", 2.0},
                                {"pv", {"D3", "C3", "D2"}}},
                               {{"move", "J1"}, {"order", 1}, {"visits", 100}, {"winrate", 0.2}, {"scoreLead", 11.0},
                                {"pv", {"J1", "H2"}}},
                               {{"move", "A9"}, {"order", 2}, {"visits", 3}, {"winrate", 0.3}, {"scoreLead", 4.0},
                                {"pv", {"A9"}}}})}};
  answer["ownership"] = board_list(0.9, -0.9);
  std::vector<double> policy = board_list(0.001, 0.001);
  policy[(8 - 2) * 9 + 3] = 0.5;  // D3
  policy.push_back(0.01);         // pass
  answer["policy"] = policy;
  return answer;
}

class BadukPanTest : public testing::Test {
 protected:
  void SetUp() override {
    game = game_from_sgf(host, SGF);
    game->current_node()->set_analysis(fabricated_analysis());
    widget.resize(500, 500);
    widget.set_game(game);
    widget.display().trainer = {{"eval_thresholds", {12, 6, 3, 1.5, 0.5, 0}},
                                {"show_dots", {true, true, true, true, true, true}},
                                {"low_visits", 25},
                                {"top_moves_show", "top_move_delta_score"},
                                {"top_moves_show_secondary", "top_move_visits"}};
    BoardHooks hooks;
    hooks.command = [this](std::string_view command, json args) { commands.emplace_back(command, args); };
    hooks.set_status = [this](const std::string& message, double) { statuses.push_back(message); };
    hooks.update_state = [this] { ++state_updates; };
    hooks.show_info = [this](GameNode* node, const std::string&) { info_node = node; };
    // The controller queues these; here they are applied at once.
    hooks.jump_to = [this](const GameNode* node) { jumps.push_back(node); };
    hooks.add_variation = [this](const GameNode* start, std::vector<std::string> moves) {
      game->add_variation(const_cast<GameNode*>(start), moves);
    };
    hooks.set_region_of_interest = [this](const std::array<int, 4>& corners) {
      game->set_region_of_interest(corners);
    };
    widget.set_hooks(hooks);
  }

  QImage render() {
    widget.draw_board();
    widget.draw_board_contents();
    widget.draw_hover_contents();
    return widget.render_layers();
  }
  // The pixel a board point is drawn at, nudged by (dx, dy) pixels (y up).
  QColor pixel(const QImage& image, int x, int y, double dx = 0, double dy = 0) {
    return test::board_pixel(widget, image, x, y, dx, dy);
  }
  void send(QEvent::Type type, int x, int y, Qt::MouseButton button = Qt::LeftButton) {
    const PixelPoint p = widget.geometry().pos(x, y);
    const QPointF local(p.x, widget.height() - p.y);
    QMouseEvent event(type, local, local, button, type == QEvent::MouseButtonRelease ? Qt::NoButton : button,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(&widget, &event);
  }
  void click(int x, int y) {
    send(QEvent::MouseButtonPress, x, y);
    send(QEvent::MouseButtonRelease, x, y);
  }

  QApplication& app = gui_app();  // before any widget
  GuiTestHost host;
  std::shared_ptr<Game> game;
  BadukPanWidget widget;
  std::vector<std::pair<std::string, json>> commands;
  std::vector<std::string> statuses;
  int state_updates = 0;
  GameNode* info_node = nullptr;
  std::vector<const GameNode*> jumps;
};

bool dark(const QColor& c) { return c.red() < 90 && c.green() < 90 && c.blue() < 90; }
bool light(const QColor& c) { return c.red() > 190 && c.green() > 190 && c.blue() > 190; }
bool wood(const QColor& c) { return c.red() > 150 && c.red() > c.green() && c.green() > c.blue() + 20; }

TEST_F(BadukPanTest, DrawsStonesHintsAndTerritoryWhereTheyBelong) {
  widget.display().ownership = true;
  const QImage image = render();
  const double off = widget.geometry().stone_size * 0.55;  // beside the last-move mark and dots
  EXPECT_TRUE(dark(pixel(image, 4, 4, off, 0))) << pixel(image, 4, 4, off, 0).name().toStdString();
  EXPECT_TRUE(light(pixel(image, 2, 6, off, 0))) << pixel(image, 2, 6, off, 0).name().toStdString();

  // The best hint (D3) in the no-loss green, the 9-point mistake (J1) in a red class.
  const double ring = widget.geometry().stone_size * 0.5;  // diagonally off the lines
  const QColor best = pixel(image, 3, 2, ring, ring);
  EXPECT_GT(best.green(), best.red()) << best.name().toStdString();
  const QColor mistake = pixel(image, 8, 0, -ring, ring);
  EXPECT_GT(mistake.red(), mistake.green() + 60) << mistake.name().toStdString();

  // Territory: Black's lower half darkened, White's upper half lightened, against plain wood.
  widget.display().ownership = false;
  widget.display().hints = false;
  const QImage plain = render();
  EXPECT_TRUE(wood(pixel(plain, 1, 1, 3, 3)));
  EXPECT_LT(pixel(image, 1, 1, 3, 3).lightness(), pixel(plain, 1, 1, 3, 3).lightness() - 40);
  EXPECT_GT(pixel(image, 7, 7, 3, 3).lightness(), pixel(plain, 7, 7, 3, 3).lightness() + 20);
  // Without hints D3 is bare board.
  EXPECT_TRUE(wood(pixel(plain, 3, 2, ring, ring)));
}

TEST_F(BadukPanTest, UncertainHintsAreSmallerAndHintsGiveWayToThePolicy) {
  render();
  // The three hints are hoverable; A9 has 3 visits, under the threshold, so it is drawn
  // smaller: its edge area stays wood.
  EXPECT_EQ(widget.active_pv_moves().size(), 3u);
  const QImage image = widget.render_layers();
  const double rim = widget.geometry().stone_size * 0.85 / std::sqrt(2.0);  // diagonally off the lines
  EXPECT_TRUE(wood(pixel(image, 0, 8, rim, -rim)));
  EXPECT_FALSE(wood(pixel(image, 3, 2, rim, -rim)));

  widget.display().policy = true;
  render();
  EXPECT_TRUE(widget.active_pv_moves().empty());
  ASSERT_TRUE(widget.pass_policy_colour());  // pass policy 0.01
}

TEST_F(BadukPanTest, AClickOnAnEmptyPointPlaysThere) {
  render();
  click(2, 3);
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0].first, "play");
  EXPECT_EQ(commands[0].second, json::array({json::array({2, 3})}));
  EXPECT_FALSE(widget.ghost_stone);

  // The same after a quarter turn: the click lands on the point drawn there.
  widget.rotate_gridpos();
  render();
  click(7, 1);
  ASSERT_EQ(commands.size(), 2u);
  EXPECT_EQ(commands[1].second, json::array({json::array({7, 1})}));
}

TEST_F(BadukPanTest, AClickOnAStoneShowsItsCommentAndADoubleTapGoesBackBeforeIt) {
  render();
  click(4, 4);  // Black's first move
  EXPECT_TRUE(commands.empty());
  ASSERT_NE(info_node, nullptr);
  EXPECT_EQ(info_node->move()->gtp(), "E5");

  send(QEvent::MouseButtonPress, 4, 4);
  send(QEvent::MouseButtonRelease, 4, 4);
  send(QEvent::MouseButtonDblClick, 4, 4);
  send(QEvent::MouseButtonRelease, 4, 4);
  // The board asks for the jump; it never changes the game itself.
  ASSERT_EQ(jumps.size(), 1u);
  EXPECT_TRUE(jumps[0]->is_root());
  EXPECT_FALSE(game->current_node()->is_root());
}

TEST_F(BadukPanTest, MoveTooFastBlocksTheClickInByoYomi) {
  render();
  widget.display().play_mode = true;
  widget.display().timer_paused = false;
  widget.display().timer = {{"main_time", 0}, {"minimal_use", 5}};
  click(2, 3);
  EXPECT_TRUE(commands.empty());
  EXPECT_EQ(statuses.size(), 1u);
  widget.display().timer_paused = true;
  click(2, 3);
  EXPECT_EQ(commands.size(), 1u);
}

TEST_F(BadukPanTest, ADragSelectsTheRegionOfInterest) {
  render();
  widget.start_region_selection();
  send(QEvent::MouseButtonPress, 5, 6);
  send(QEvent::MouseMove, 1, 2);
  EXPECT_EQ(widget.region_of_interest, (std::vector<int>{5, 1, 6, 2}));
  send(QEvent::MouseButtonRelease, 1, 2);
  EXPECT_FALSE(widget.selecting_region_of_interest);
  EXPECT_EQ(game->region_of_interest(), (std::array<int, 4>{1, 5, 2, 6}));
  EXPECT_TRUE(commands.empty());

  // A single point clears it again.
  widget.start_region_selection();
  click(3, 3);
  EXPECT_FALSE(game->region_of_interest());
}

TEST_F(BadukPanTest, HoveringAHintShowsItsVariationUntilThePointerLeaves) {
  render();
  auto hover = [&](double x, double y) { widget.on_mouse_pos(PixelPoint{x, y}); };
  const PixelPoint d3 = widget.geometry().pos(3, 2), j1 = widget.geometry().pos(8, 0);
  hover(d3.x, d3.y);
  ASSERT_TRUE(widget.animating_pv());
  EXPECT_EQ(widget.animating_pv()->pv, (std::vector<std::string>{"D3", "C3", "D2"}));
  hover(j1.x, j1.y);
  ASSERT_TRUE(widget.animating_pv());
  EXPECT_EQ(widget.animating_pv()->pv.front(), "J1");
  const PixelPoint empty = widget.geometry().pos(6, 4);
  hover(empty.x, empty.y);
  EXPECT_FALSE(widget.animating_pv());

  // Stepping by hand, then drawing the variation's first stone on C3 (Black's reply).
  hover(d3.x, d3.y);
  widget.adjust_animate_pv_index(1);
  widget.adjust_animate_pv_index(-5);
  EXPECT_EQ(widget.get_animate_pv_index(), 0);
  widget.adjust_animate_pv_index(1);
  widget.draw_hover_contents();
  const QImage image = widget.render_layers();
  EXPECT_TRUE(dark(pixel(image, 2, 2, widget.geometry().stone_size * 0.55, 0)));

  // A middle click writes the variation up to the step shown into the tree and keeps showing it.
  GameNode* current = game->current_node();
  const std::size_t children = current->children().size();
  send(QEvent::MouseButtonPress, 6, 4, Qt::MiddleButton);
  send(QEvent::MouseButtonRelease, 6, 4, Qt::MiddleButton);
  EXPECT_EQ(game->current_node(), current);
  ASSERT_EQ(current->children().size(), children + 1);
  GameNode* first = current->child(children);
  EXPECT_EQ(first->move()->gtp(), "D3");
  ASSERT_EQ(first->children().size(), 1u);
  EXPECT_EQ(first->child(0)->move()->gtp(), "C3");
  EXPECT_TRUE(first->child(0)->children().empty());
  EXPECT_TRUE(widget.animating_pv());
}

}  // namespace
}  // namespace dovella

namespace dovella {
namespace {
// Writes the reviewed position to $DOVELLA_BOARD_PNG for a look by eye.
TEST_F(BadukPanTest, SavesAPictureWhenAsked) {
  const char* path = std::getenv("DOVELLA_BOARD_PNG");
  if (!path) GTEST_SKIP() << "set DOVELLA_BOARD_PNG to save the picture";
  widget.display().ownership = true;
  widget.display().show_move_num = false;
  widget.resize(900, 900);
  render();
  widget.set_animating_pv(std::vector<std::string>{"D3", "C3", "D2"}, game->current_node());
  widget.adjust_animate_pv_index(0);
  widget.draw_hover_contents();
  ASSERT_TRUE(widget.render_layers().save(path));
}
}  // namespace
}  // namespace dovella

#include "badukpan_controls.h"

namespace dovella {
namespace {

TEST_F(BadukPanTest, TwoPassesShowTheGameEndDiscAndPauseTheTimer) {
  game->play(Move(std::nullopt, "W"));
  game->play(Move(std::nullopt, "B"));
  int pauses = 0;
  BoardHooks hooks;
  hooks.pause_timer = [&] { ++pauses; };
  widget.set_hooks(hooks);
  widget.rotate_gridpos();  // the disc stays in the unrotated middle
  const QImage image = render();
  const QColor middle = image.pixelColor(image.width() / 2 + 3, image.height() / 2 + 25);
  EXPECT_GT(middle.red(), middle.green() + 40) << middle.name().toStdString();
  EXPECT_GT(middle.blue(), middle.green() + 20) << middle.name().toStdString();
  EXPECT_GE(pauses, 1);
}

TEST(BadukPanControlsTest, TheStatusLightShowsTheEngineState) {
  gui_app();
  BadukPanControls controls;
  controls.resize(400, 40);
  auto light = [&] {
    const QImage image = controls.grab().toImage();
    return image.pixelColor(image.width() - static_cast<int>(Theme::CP_SPACING) - 17, image.height() / 2 + 4);
  };
  const QColor down = light();
  EXPECT_GT(down.red(), 150) << down.name().toStdString();
  EXPECT_LT(down.green(), 60);
  controls.set_engine_status(Theme::ENGINE_READY_COLOR, -1, 0);
  const QColor ready = light();
  EXPECT_GT(ready.green(), ready.red() + 60) << ready.name().toStdString();
}

}  // namespace
}  // namespace dovella
