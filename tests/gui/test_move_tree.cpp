/*
 * Exercises the MoveTree widget on a small game tree: an 8-move main line plus a 3-move side
 * branch on row 1, shown in a 300×80 window. The fixture's draw helper sets the current node and
 * then waits for the deferred redraw, so every check of layout or pixels comes after it. Clicks
 * are sent to the canvas at layout coordinates. The tests cover drawing and partial repaints,
 * jumps and the right-click menu, branch switching, and centring the current node in a view too
 * small for the tree.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMouseEvent>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <vector>

#include "draw_kit.h"
#include "gui_support.h"
#include "lang.h"
#include "move_tree.h"

using namespace dovella;
using namespace dovella::Theme;

namespace {

// Returns the last node of the played line; the fixture keeps that node as the end of each line.
GameNode* line(GameNode* from, int count, int lane = 0) { return test::play_line(from, count, lane); }

// A small window holding the tree.
class Window : public QWidget {
 public:
  // Zero margins let the tree fill the window, and the small size forces scrolling once the tree
  // grows, which the scrolling test relies on.
  Window() {
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->addWidget(&tree);
    resize(300, 80);
  }
  MoveTree tree;
};

class MoveTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::gui_app();
    end = line(&root, 8);
    // The branch starts after move 2, so root, 8 main moves and 3 branch moves give the 12 nodes
    // counted in the first test.
    branch_end = line(root.child(0)->child(0), 3, 1);  // moves 3..5 on row 1
    window = std::make_unique<Window>();
    window->show();
  }
  MoveTree& tree() { return window->tree; }
  // Shows the tree at `current` once the redraw trigger has run.
  void draw(const GameNode* current) {
    tree().set_current_node(current);
    // set_current_node must only schedule the redraw. These ASSERTs leave just this helper on
    // failure, not the calling test.
    ASSERT_TRUE(tree().redraw_pending());
    ASSERT_TRUE(test::process_until([&] { return !tree().redraw_pending(); }, 5));
  }
  QPointF centre(const GameNode* node) {
    const auto* look = tree().layout().find(node);
    // EXPECT rather than ASSERT, so a node missing from the layout records a failure and yields
    // the origin instead of stopping the helper.
    EXPECT_NE(look, nullptr);
    return look ? QPointF(look->x, look->y) : QPointF();
  }
  // Only a release is sent, with no press; the tests show that the tree acts on the release alone.
  void release(QPointF at, Qt::MouseButton button) {
    QWidget* canvas = tree().canvas();
    QMouseEvent event(QEvent::MouseButtonRelease, at, canvas->mapToGlobal(at), button, Qt::NoButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(canvas, &event);
  }
  QRgb pixel(const QImage& image, QPointF at) { return image.pixel(at.toPoint()); }
  static QRgb rgb(const Colour& colour) { return to_qcolor(colour).rgb(); }
  // Inside the highlight square, outside the stone and its outline.
  QPointF corner() const { return {5, 5}; }

  GameNode root;
  GameNode* end = nullptr;
  GameNode* branch_end = nullptr;
  std::unique_ptr<Window> window;
};

TEST_F(MoveTreeTest, DrawsTheTreeWithTheCurrentNodeHighlighted) {
  // Two explicit redraw calls still draw nothing at once; the layout stays empty until the event
  // loop runs the trigger.
  tree().redraw();
  tree().redraw();
  EXPECT_TRUE(tree().layout().nodes.empty()) << "nothing is drawn before the trigger runs";
  draw(branch_end);
  const auto& layout = tree().layout();
  EXPECT_EQ(layout.nodes.size(), 12u);
  // The canvas takes the layout's extent rounded up, e.g. a width of 120.3 gives 121 pixels.
  EXPECT_EQ(tree().canvas()->size(), QSize(static_cast<int>(std::ceil(layout.width)),
                                           static_cast<int>(std::ceil(layout.height))));

  const QImage image = tree().render();
  ASSERT_EQ(image.size(), tree().canvas()->size());
  // branch_end is current and gets the current colour in its square; end, not current, shows plain
  // background there.
  EXPECT_EQ(pixel(image, centre(branch_end) + corner()), rgb(MOVE_TREE_CURRENT));
  EXPECT_EQ(pixel(image, centre(end) + corner()), rgb(BOX_BACKGROUND_COLOR));

  // A repaint of part of the canvas (what the view shows of a big tree) draws exactly that
  // part of the whole picture, stones and lines cut at its edges included (antialiased edges
  // may round one step differently).
  for (const QRect area : {QRect(7, 3, 40, 30), QRect(20, 0, 33, image.height())}) {
    const QImage part = tree().render(area);
    ASSERT_EQ(part.size(), area.size());
    const QImage whole = image.copy(area);
    // worst is the largest difference in any channel at any pixel between the partial and the full
    // render.
    int worst = 0;
    for (int y = 0; y < part.height(); ++y)
      for (int x = 0; x < part.width(); ++x) {
        const QRgb a = part.pixel(x, y), b = whole.pixel(x, y);
        for (int d : {qRed(a) - qRed(b), qGreen(a) - qGreen(b), qBlue(a) - qBlue(b), qAlpha(a) - qAlpha(b)})
          worst = std::max(worst, std::abs(d));
      }
    EXPECT_LE(worst, 2) << "area at " << area.x() << "," << area.y();
  }
}

TEST_F(MoveTreeTest, ClicksJumpAndRightClicksOpenTheEditingMenu) {
  std::vector<const GameNode*> jumps, deleted;
  tree().on_jump = [&](const GameNode* n) { jumps.push_back(n); };
  tree().on_delete = [&](const GameNode* n) { deleted.push_back(n); };
  draw(end);

  release(centre(branch_end), Qt::LeftButton);
  // Half a move size below end lies between the rows and hits no stone, so only the first release
  // records a jump.
  release(centre(end) + QPointF(0, tree().layout().move_size), Qt::LeftButton);  // between the rows
  EXPECT_EQ(jumps, std::vector<const GameNode*>{branch_end});

  release(centre(&root), Qt::RightButton);
  EXPECT_FALSE(tree().menu_open()) << "the root has no menu";
  EXPECT_EQ(tree().selected_node(), nullptr);
  // With nothing selected, selected_or_current falls back to the current node.
  EXPECT_EQ(tree().selected_or_current(), end);

  release(centre(branch_end), Qt::RightButton);
  ASSERT_TRUE(tree().menu_open());
  EXPECT_EQ(tree().selected_or_current(), branch_end);
  // The selection colour appears only after another deferred redraw, so the pixel check waits for
  // it.
  ASSERT_TRUE(test::process_until([&] { return !tree().redraw_pending(); }, 5));
  EXPECT_EQ(pixel(tree().render(), centre(branch_end) + corner()), rgb(MOVE_TREE_SELECTED));

  const auto actions = tree().menu()->actions();
  ASSERT_EQ(actions.size(), 4);
  // The first entry shows its shortcut after a tab.
  EXPECT_EQ(actions[0]->text(), QString::fromStdString(_("Delete Node")) + "\tCtrl+Del");
  EXPECT_EQ(actions[3]->text(), QString::fromStdString(_("Prune Branch")));
  actions[0]->trigger();
  EXPECT_EQ(deleted, std::vector<const GameNode*>{branch_end});

  // A release away from every stone closes the menu and drops the selection.
  release(QPointF(1, tree().layout().height - 1), Qt::LeftButton);
  EXPECT_FALSE(tree().menu_open());
  EXPECT_EQ(tree().selected_node(), nullptr);
  // The closing release does not count as a jump.
  EXPECT_EQ(jumps.size(), 1u);
}

TEST_F(MoveTreeTest, SwitchingBranchJumpsWithinTheColumn) {
  std::vector<const GameNode*> jumps;
  tree().on_jump = [&](const GameNode* n) { jumps.push_back(n); };
  // Move 5 of the main line shares its column with branch_end, the last of moves 3 to 5 on row 1.
  draw(root.child(0)->child(0)->child(0)->child(0)->child(0));  // move 5 of the main line
  EXPECT_EQ(tree().switch_branch(1), branch_end);
  // Only the step to row 1 finds a node; the step the other way returns nullptr and calls on_jump
  // no further.
  EXPECT_EQ(tree().switch_branch(-1), nullptr);
  EXPECT_EQ(jumps, std::vector<const GameNode*>{branch_end});
}

TEST_F(MoveTreeTest, TheCurrentNodeIsScrolledIntoTheMiddleAndTheWheelIsLeftToTheWindow) {
  // middle is move 68. Sixty more moves follow it, and seven further 60-move lanes hang off move
  // 1, making the tree far wider and taller than the 300×80 window.
  GameNode* middle = line(end, 60);
  line(middle, 60);
  for (int lane = 1; lane < 8; ++lane) line(root.child(0), 60, lane);  // rows below the view
  draw(middle);
  // The stone's centre is mapped from canvas to viewport coordinates to check that it sits within
  // one pixel of the view's horizontal middle.
  const QPoint in_view = tree().canvas()->mapTo(tree().viewport(), centre(middle).toPoint());
  EXPECT_NEAR(in_view.x(), tree().viewport()->width() / 2.0, 1);
  EXPECT_GT(tree().horizontalScrollBar()->value(), 0);

  // A wheel turn over the tree is refused, so that it travels on to the window.
  const int before = tree().verticalScrollBar()->value() + tree().horizontalScrollBar()->value();
  const QPointF at(10, 10);
  // One notch, −120, towards the user.
  QWheelEvent wheel(at, tree().viewport()->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(tree().viewport(), &wheel);
  EXPECT_FALSE(wheel.isAccepted());
  EXPECT_EQ(tree().verticalScrollBar()->value() + tree().horizontalScrollBar()->value(), before);
}

}  // namespace
