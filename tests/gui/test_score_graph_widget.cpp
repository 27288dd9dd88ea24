/*
 * Exercises the ScoreGraph widget on a parsed 30-move game whose nodes carry analysis with
 * straight-line score and win-rate curves, with move 20 highlighted. Tests read positions from the
 * widget's layout and compare rendered pixels against theme colours. Helpers work in graph
 * coordinates with y pointing up and flip them into widget or image rows. SetUp calls
 * initialize_from_game, then update_value, then update_graph, so the layout is ready before each
 * test body runs.
 */
#include <gtest/gtest.h>

#include <QMouseEvent>
#include <QWheelEvent>

#include <cmath>
#include <cstdlib>
#include <thread>

#include "draw_kit.h"
#include "gui_support.h"
#include "lang.h"
#include "score_graph_widget.h"

namespace dovella {
namespace {

using test::gui_app;
using test::process_until;

// Thirty moves plus the root give the 31 x positions checked in the first test.
constexpr std::size_t MOVES = 30;

class ScoreGraphWidget : public testing::Test {
 protected:
  void SetUp() override {
    i18n().switch_lang("en");
    std::string sgf = "(;GM[1]FF[4]SZ[19]";
    for (std::size_t i = 0; i < MOVES; ++i)
      sgf += std::string(";") + (i % 2 ? "W" : "B") + "[" + char('a' + i % 19) + char('a' + i / 19) + "]";
    root = DovellaSGF().parse_sgf(sgf + ")");
    // Follows first children from the root, so nodes[0] is the root and nodes[30] is the last
    // move.
    for (GameNode* n = root.get(); n; n = n->children().empty() ? nullptr : n->child(0)) nodes.push_back(n);
    // The score climbs from W+10 to B+10; Black's win rate falls from 80% to 20%.
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      // t runs from 0 to 1; at i=15, t=0.5 gives a score lead of 0 and a win rate of 0.5.
      const double t = static_cast<double>(i) / MOVES;
      nodes[i]->set_analysis(
          {{"rootInfo", {{"scoreLead", -10 + 20 * t}, {"winrate", 0.8 - 0.6 * t}, {"visits", 50}}},
           {"moveInfos", json::array()}});
    }
    graph.resize(400, 200);
    graph.on_jump = [this](const GameNode* node) { jumps.push_back(node); };
    graph.initialize_from_game(root.get());
    // The first test reads highlighted_index 20 without processing events, so update_graph lays
    // out at once.
    graph.update_value(nodes[20]);
    graph.update_graph();
  }

  // The pixel at a graph position (y up).
  static QColor pixel(const QImage& image, double x, double y) {
    // Scales by the device pixel ratio and flips y against the logical height: with ratio 1 and
    // height 200, y=190 reads row 10.
    const double dpr = image.devicePixelRatio();
    return image.pixelColor(static_cast<int>(std::floor(x * dpr)),
                            static_cast<int>(std::floor((image.height() / dpr - y) * dpr)));
  }
  // Takes the largest single-channel gap; it is compared with TOLERANCE to allow for antialiased
  // edges.
  static int distance(const QColor& a, const Colour& b) {
    const QColor c = to_qcolor(b);
    return std::max(
        {std::abs(a.red() - c.red()), std::abs(a.green() - c.green()), std::abs(a.blue() - c.blue())});
  }
  // Whether a pixel within `radius` of a graph position has nearly the colour.
  static bool colour_near(const QImage& image, double x, double y, const Colour& colour, int radius = 1) {
    // Scans a (2·radius+1)² square; radius 0 checks the one pixel.
    for (int dx = -radius; dx <= radius; ++dx)
      for (int dy = -radius; dy <= radius; ++dy)
        if (distance(pixel(image, x + dx, y + dy), colour) <= TOLERANCE) return true;
    return false;
  }
  // Whether any pixel of the image has nearly the colour.
  static bool colour_anywhere(const QImage& image, const Colour& colour) {
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x)
        if (distance(image.pixelColor(x, y), colour) <= TOLERANCE) return true;
    return false;
  }
  static constexpr int TOLERANCE = 24;

  void send(QEvent::Type type, double x, double y, Qt::MouseButton button = Qt::LeftButton) {
    // Flips y into widget rows: y=100 in the 200-high graph is row 100, while y=−20 is row 220,
    // below the widget. A move carries no button and a release holds none.
    const QPointF local(x, graph.height() - y);
    QMouseEvent event(type, local, graph.mapToGlobal(local),
                      type == QEvent::MouseMove ? Qt::NoButton : button,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : button, Qt::NoModifier);
    QCoreApplication::sendEvent(&graph, &event);
  }
  double x_of(std::size_t index) const { return graph.layout().xs[index]; }

  // Declared before graph, so the application exists when the widget is built.
  QApplication& app = gui_app();  // before any widget
  std::unique_ptr<GameNode> root;
  std::vector<GameNode*> nodes;
  ScoreGraph graph;
  std::vector<const GameNode*> jumps;
};

TEST_F(ScoreGraphWidget, DrawsTheShownCurvesWithTheirDotsAndLabels) {
  const GraphLayout& layout = graph.layout();
  // One x position per node, root included.
  ASSERT_EQ(layout.xs.size(), MOVES + 1);
  ASSERT_EQ(layout.highlighted_index, 20u);
  QImage image = graph.render();
  // Both default curves along their course, away from where they cross.
  for (std::size_t i : {3u, 8u, 24u, 28u}) {
    EXPECT_TRUE(colour_near(image, x_of(i), *layout.score.ys[i], Theme::SCORE_COLOR)) << i;
    EXPECT_TRUE(colour_near(image, x_of(i), *layout.winrate.ys[i], Theme::WINRATE_COLOR)) << i;
  }
  EXPECT_TRUE(colour_near(image, layout.score.dot.x, layout.score.dot.y, Theme::GRAPH_DOT_COLOR, 0));
  EXPECT_TRUE(colour_near(image, layout.winrate.dot.x, layout.winrate.dot.y, Theme::GRAPH_DOT_COLOR, 0));
  // The points-lost series is hidden by default, so no dot is drawn at its position.
  EXPECT_FALSE(colour_near(image, layout.pointloss.dot.x, layout.pointloss.dot.y, Theme::GRAPH_DOT_COLOR, 0));
  // Score labels on the right, win-rate labels on the left; points lost is hidden.
  EXPECT_TRUE(colour_anywhere(image.copy(340, 0, 60, 30), Theme::SCORE_MARKER_COLOR));
  EXPECT_TRUE(colour_anywhere(image.copy(0, 170, 60, 30), Theme::WINRATE_MARKER_COLOR));
  EXPECT_FALSE(colour_anywhere(image, Theme::POINTLOSS_COLOR));
  EXPECT_FALSE(colour_anywhere(image, Theme::POINTLOSS_MARKER_COLOR));

  // The score curve, its labels and its dot disappear, and "points" brings in the points-lost
  // series. The layout reference is the same object, re-read after the change.
  graph.show_graphs({"winrate", "points"});
  image = graph.render();
  EXPECT_FALSE(colour_anywhere(image, Theme::SCORE_COLOR));
  EXPECT_FALSE(colour_anywhere(image, Theme::SCORE_MARKER_COLOR));
  EXPECT_FALSE(colour_near(image, layout.score.dot.x, layout.score.dot.y, Theme::GRAPH_DOT_COLOR, 0));
  EXPECT_TRUE(colour_near(image, x_of(24), *layout.winrate.ys[24], Theme::WINRATE_COLOR));
  EXPECT_TRUE(colour_anywhere(image, Theme::POINTLOSS_COLOR));
  EXPECT_TRUE(colour_anywhere(image.copy(0, 0, 120, 30), Theme::POINTLOSS_MARKER_COLOR));
  EXPECT_TRUE(colour_near(image, layout.pointloss.dot.x, layout.pointloss.dot.y, Theme::GRAPH_DOT_COLOR, 0));
}

TEST_F(ScoreGraphWidget, DragMovesTheCursorAndOnlyAReleaseInsideJumps) {
  // The cursor takes the node whose column the pointer is in: one pixel right of move 3 gives move
  // 3, and one pixel left of move 5 gives move 5.
  send(QEvent::MouseButtonPress, x_of(3) + 1, 100);
  EXPECT_EQ(graph.navigate_move().node, nodes[3]);
  send(QEvent::MouseMove, x_of(5) - 1, 60);
  ASSERT_EQ(graph.navigate_move().node, nodes[5]);
  EXPECT_TRUE(jumps.empty());
  // The cursor and the dots follow the drag.
  const QImage image = graph.render();
  // The grey cursor line reaches y=190, near the top of the graph.
  EXPECT_TRUE(colour_near(image, x_of(5), 190, colours::GREY));
  EXPECT_TRUE(colour_near(image, x_of(5), *graph.layout().score.ys[5], Theme::GRAPH_DOT_COLOR, 0));
  EXPECT_FALSE(
      colour_near(image, graph.layout().score.dot.x, graph.layout().score.dot.y, Theme::GRAPH_DOT_COLOR, 0));
  send(QEvent::MouseButtonRelease, x_of(5) - 1, 60);
  EXPECT_EQ(jumps, (std::vector<const GameNode*>{nodes[5]}));
  // The release inside both jumps and resets the cursor to its default.
  EXPECT_EQ(graph.navigate_move(), GraphCursor{});

  // Any button navigates; dragging out of the graph clears the cursor and the release there
  // changes nothing.
  jumps.clear();
  send(QEvent::MouseButtonPress, x_of(7), 100, Qt::RightButton);
  EXPECT_EQ(graph.navigate_move().node, nodes[7]);
  // y=−20 is below the graph, so the cursor clears, and the later release there finds no node to
  // jump to.
  send(QEvent::MouseMove, x_of(7), -20, Qt::RightButton);
  EXPECT_EQ(graph.navigate_move().node, nullptr);
  send(QEvent::MouseButtonRelease, x_of(7), -20, Qt::RightButton);
  // Pressed inside but released outside.
  send(QEvent::MouseButtonPress, x_of(7), 100);
  // x=500 is past the 400-pixel width.
  send(QEvent::MouseButtonRelease, 500, 100);
  EXPECT_TRUE(jumps.empty());

  // A wheel turn clears the cursor too.
  send(QEvent::MouseButtonPress, x_of(9), 100);
  const QPointF local(x_of(9), 100);
  QWheelEvent wheel(local, graph.mapToGlobal(local), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                    Qt::NoScrollPhase, false);
  QCoreApplication::sendEvent(&graph, &wheel);
  EXPECT_EQ(graph.navigate_move().node, nullptr);
  // The wheel has already cleared the cursor, so this release jumps nowhere.
  send(QEvent::MouseButtonRelease, x_of(9), 100);
  EXPECT_TRUE(jumps.empty());

  // An empty graph has nothing to navigate.
  ScoreGraph empty;
  empty.resize(400, 200);
  const QPointF at(50, 50);
  QMouseEvent press(QEvent::MouseButtonPress, at, empty.mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QCoreApplication::sendEvent(&empty, &press);
  EXPECT_EQ(empty.navigate_move(), GraphCursor{});
}

TEST_F(ScoreGraphWidget, UpdatesAreLaidOutOnceTheTriggerFires) {
  graph.update_value(nodes[25]);
  EXPECT_TRUE(graph.redraw_pending());
  // update_value only schedules the layout; until events run, the old index 20 stays.
  EXPECT_EQ(graph.layout().highlighted_index, 20u);  // not yet
  EXPECT_TRUE(process_until([&] { return graph.layout().highlighted_index == 25; }, 5));
  EXPECT_FALSE(graph.redraw_pending());

  // From an engine's thread the pull reaches the interface thread.
  std::thread([&] { graph.update_value(nodes[27]); }).join();
  EXPECT_TRUE(process_until([&] { return graph.layout().highlighted_index == 27; }, 5));

  // A resize lays out at once.
  graph.update_value(nodes[2]);
  // The resize and render lay out at once, without processing events; the last node's x equals the
  // new width, 200.
  graph.resize(200, 100);
  graph.render();
  EXPECT_EQ(graph.layout().highlighted_index, 2u);
  EXPECT_DOUBLE_EQ(graph.layout().xs.back(), 200);
}

}  // namespace
}  // namespace dovella
