// The game report view with the real controller: the table built from games whose point
// losses are set by hand, the phase buttons, the players' plates, the refreshes while the
// engine works, and the table cells it is made of.
#include <QGridLayout>
#include <QImage>
#include <QPointer>

#include <gtest/gtest.h>

#include <array>
#include <numeric>

#include "ai/game_report.h"
#include "controller.h"
#include "engine/engine.h"
#include "game_report_view.h"
#include "gui_support.h"
#include "lang.h"
#include "main_window.h"
#include "widget_kit.h"

namespace dovella {
namespace {

using test::gui_app;
using test::process_until;

// Rows of the table: a header, the four key figures, a header, then the classes.
constexpr int ACCURACY_ROW = 1, MEAN_LOSS_ROW = 2, TOP_MOVE_ROW = 3, TOP5_ROW = 4;
constexpr int FIRST_CLASS_ROW = 6;
constexpr double MOVES_EPSILON = 0.000001;

// An engine answer with Black's lead and nothing else.
json answer(double lead) {
  return {{"rootInfo", {{"visits", 100}, {"winrate", 0.5}, {"scoreLead", lead}}},
          {"moveInfos", json::array()}};
}

// The nodes of the main line, root first.
std::vector<GameNode*> main_line(Game& game) {
  std::vector<GameNode*> line{game.root()};
  while (!line.back()->children().empty()) line.push_back(line.back()->child(0));
  return line;
}

// Analyses every node of the main line so that move i loses losses[i - 1] points.
void set_losses(Game& game, const std::vector<double>& losses) {
  auto line = main_line(game);
  ASSERT_EQ(line.size(), losses.size() + 1);
  double lead = 0;
  line[0]->set_analysis(answer(lead));
  for (std::size_t i = 1; i < line.size(); ++i) {
    lead -= (line[i]->player() == "B" ? 1 : -1) * losses[i - 1];
    line[i]->set_analysis(answer(lead));
  }
}

// A 9x9 game of `count` moves on the points of one colour of a checkerboard, so that no stone
// ever touches another.
std::unique_ptr<GameNode> spaced_game(int count) {
  auto root = DovellaSGF().parse_sgf("(;GM[1]FF[4]SZ[9])");
  GameNode* node = root.get();
  for (int p = 0, placed = 0; p < 81 && placed < count; ++p) {
    if ((p % 9 + p / 9) % 2) continue;
    node = node->play(Move(Coords{p % 9, p / 9}, node->next_player()));
    ++placed;
  }
  return root;
}

QWidget* shown_table(const GameReportPopup& popup) {
  return popup.stats->findChild<QWidget*>(QStringLiteral("report_table"), Qt::FindDirectChildrenOnly);
}

TableCellLabel* cell(const GameReportPopup& popup, int row, int column) {
  auto* grid = qobject_cast<QGridLayout*>(shown_table(popup)->layout());
  QLayoutItem* item = grid ? grid->itemAtPosition(row, column) : nullptr;
  return item ? qobject_cast<TableCellLabel*>(item->widget()) : nullptr;
}

TableStatLabel* bar(const GameReportPopup& popup, int row, int column) {
  return qobject_cast<TableStatLabel*>(cell(popup, row, column));
}

Colour class_colour(const std::string& scheme, int board_class) {
  const Colour& c = Theme::EVAL_COLORS.at(scheme)[static_cast<std::size_t>(board_class)];
  return {c.r() * 0.75, c.g() * 0.75, c.b() * 0.75, 1};
}

class GameReportViewTest : public ::testing::Test {
 protected:
  GameReportViewTest() : window(test::quiet_options(home.path())) {
    window.resize(1000, 700);
    window.show();
  }

  DovellaGui& gui() { return window.gui(); }
  std::shared_ptr<Game> game() { return gui().game(); }

  void load(std::unique_ptr<GameNode> tree) {
    gui().new_game(std::move(tree));
    game()->wait_for_initial_analysis();  // it clears every node's analysis first
  }
  void load(std::string_view sgf) { load(DovellaSGF().parse_sgf(sgf)); }

  // A popup whose first table is shown.
  std::unique_ptr<GameReportPopup> open(QSize size = {750, 750}) {
    auto popup = std::make_unique<GameReportPopup>(gui());
    popup->resize(size);
    popup->show();
    EXPECT_TRUE(process_until([&] { return shown_table(*popup) != nullptr; }, 5));
    return popup;
  }
  // Runs the event loop until the popup has put a new table in place of `old`. A refresh
  // deletes the old table, so the guard tells even when the new one takes its address.
  static bool replaced(const GameReportPopup& popup, const QPointer<QWidget>& old, double seconds = 5) {
    return process_until([&] { return old.isNull() && shown_table(popup); }, seconds);
  }

  QApplication& app = gui_app();
  test::TempDir home;
  MainWindow window;
};

constexpr std::string_view FOUR_MOVES = "(;GM[1]FF[4]SZ[9]PB[Ann]BR[3d]PW[Bob];B[ee];W[cc];B[gg];W[cg])";

TEST_F(GameReportViewTest, AGameWithoutAnalysisShowsEmptyFiguresAndZeroCounts) {
  load(FOUR_MOVES);
  auto popup = open();
  ASSERT_EQ(shown_table(*popup)->findChildren<TableCellLabel*>().size(), 3u * 12);
  EXPECT_EQ(cell(*popup, 0, 1)->text(), "Key statistics");
  EXPECT_EQ(cell(*popup, 5, 0)->text(), "Moves");
  EXPECT_EQ(cell(*popup, 5, 1)->text(), "Points lost");
  for (int row = ACCURACY_ROW; row <= TOP5_ROW; ++row)
    for (int column : {0, 2}) {
      SCOPED_TRACE(testing::Message() << "row " << row << " column " << column);
      ASSERT_NE(bar(*popup, row, column), nullptr);
      EXPECT_EQ(bar(*popup, row, column)->text(), "");
      EXPECT_EQ(bar(*popup, row, column)->value(), 0);
    }
  for (int row = FIRST_CLASS_ROW; row < FIRST_CLASS_ROW + 6; ++row)
    for (int column : {0, 2}) {
      SCOPED_TRACE(testing::Message() << "row " << row << " column " << column);
      EXPECT_EQ(bar(*popup, row, column)->text(), "0");
      EXPECT_EQ(bar(*popup, row, column)->bar_fraction(), 0);
      EXPECT_DOUBLE_EQ(bar(*popup, row, column)->scale(), MOVES_EPSILON);
    }

  // The plates name the players without a capture count.
  EXPECT_EQ(popup->player_infos.at("B")->label(), "Ann (3d)");
  EXPECT_EQ(popup->player_infos.at("W")->label(), "Bob");
  for (const char* bw : {"B", "W"}) EXPECT_FALSE(popup->player_infos.at(bw)->captures()) << bw;
}

TEST_F(GameReportViewTest, TheKeyFiguresAndTheClassCountsOfEachPlayer) {
  load(FOUR_MOVES);
  // Black loses 0 and 8 points, White 2 and 1.
  set_losses(*game(), {0, 2, 8, 1});
  auto popup = open();
  const GameReport report = game_report(*game(), {12, 6, 3, 1.5, 0.5, 0});

  EXPECT_EQ(bar(*popup, MEAN_LOSS_ROW, 0)->text(), "4.00");
  EXPECT_EQ(bar(*popup, MEAN_LOSS_ROW, 2)->text(), "1.50");
  EXPECT_EQ(bar(*popup, MEAN_LOSS_ROW, 0)->value(), 4);
  EXPECT_EQ(bar(*popup, MEAN_LOSS_ROW, 0)->scale(), 5);
  EXPECT_EQ(bar(*popup, ACCURACY_ROW, 2)->text(), qs(format_fixed(report.white.summary->accuracy, 1)));
  EXPECT_EQ(bar(*popup, ACCURACY_ROW, 0)->scale(), 100);
  EXPECT_EQ(bar(*popup, TOP_MOVE_ROW, 0)->text(),
            qs(format_fixed(100 * report.black.summary->ai_top_move, 1) + "%"));
  EXPECT_EQ(bar(*popup, TOP5_ROW, 2)->scale(), 1);
  // Bars grow outwards from the titles in the middle.
  for (int row = ACCURACY_ROW; row < FIRST_CLASS_ROW + 6; ++row) {
    if (row == FIRST_CLASS_ROW - 1) continue;
    EXPECT_EQ(bar(*popup, row, 0)->side(), "left") << row;
    EXPECT_EQ(bar(*popup, row, 2)->side(), "right") << row;
  }
  // White is the better player on both: fewer points lost, more accurate.
  for (int row : {ACCURACY_ROW, MEAN_LOSS_ROW}) {
    EXPECT_EQ(bar(*popup, row, 0)->bar_color(), Theme::STAT_WORSE_COLOR) << row;
    EXPECT_EQ(bar(*popup, row, 2)->bar_color(), Theme::STAT_BETTER_COLOR) << row;
  }

  // Black's 0 and 8 fall into "< 0.5" and "≥ 6", White's 2 and 1 into "≥ 1.5" and "≥ 0.5".
  const int black[] = {1, 0, 0, 0, 1, 0}, white[] = {0, 1, 1, 0, 0, 0};
  for (int entry = 0; entry < 6; ++entry) {
    SCOPED_TRACE(entry);
    EXPECT_EQ(bar(*popup, FIRST_CLASS_ROW + entry, 0)->text(), QString::number(black[entry]));
    EXPECT_EQ(bar(*popup, FIRST_CLASS_ROW + entry, 2)->text(), QString::number(white[entry]));
    EXPECT_EQ(bar(*popup, FIRST_CLASS_ROW + entry, 0)->value(), black[entry]);
    EXPECT_DOUBLE_EQ(bar(*popup, FIRST_CLASS_ROW + entry, 0)->scale(), 2 + MOVES_EPSILON);
  }
}

TEST_F(GameReportViewTest, LevelPlayersGetTheColourOfTheFiguresDirection) {
  load(FOUR_MOVES);
  // Both lose 2 and then 1 point.
  set_losses(*game(), {2, 2, 1, 1});
  auto popup = open();
  ASSERT_EQ(bar(*popup, ACCURACY_ROW, 0)->text(), bar(*popup, ACCURACY_ROW, 2)->text());
  ASSERT_EQ(bar(*popup, MEAN_LOSS_ROW, 0)->text(), "1.50");
  for (int column : {0, 2}) {
    EXPECT_EQ(bar(*popup, ACCURACY_ROW, column)->bar_color(), Theme::STAT_BETTER_COLOR) << column;
    EXPECT_EQ(bar(*popup, MEAN_LOSS_ROW, column)->bar_color(), Theme::STAT_WORSE_COLOR) << column;
  }
}

TEST_F(GameReportViewTest, ClassRowsRunFromTheBestToTheWorstInTheBoardsColours) {
  load(FOUR_MOVES);
  const char* labels[] = {"< 0.5", "≥ 0.5", "≥ 1.5", "≥ 3", "≥ 6", "≥ 12"};
  for (const std::string scheme : {"theme:normal", "theme:red-green-colourblind"}) {
    SCOPED_TRACE(scheme);
    gui().set_config("trainer/theme", scheme);
    auto popup = open();
    for (int entry = 0; entry < 6; ++entry) {
      SCOPED_TRACE(entry);
      // The board's classes count from the largest losses: the best row has the last colour.
      const Colour expected = class_colour(scheme, 5 - entry);
      TableCellLabel* label = cell(*popup, FIRST_CLASS_ROW + entry, 1);
      EXPECT_EQ(label->text(), QString::fromUtf8(labels[entry]));
      EXPECT_EQ(label->background_color(), expected);
      EXPECT_EQ(bar(*popup, FIRST_CLASS_ROW + entry, 0)->bar_color(), expected);
      EXPECT_EQ(bar(*popup, FIRST_CLASS_ROW + entry, 2)->bar_color(), expected);
    }
  }

  // Other thresholds give other rows.
  gui().set_config("trainer/eval_thresholds", json::array({5, 1, 0}));
  auto popup = open();
  EXPECT_EQ(cell(*popup, FIRST_CLASS_ROW, 1)->text(), "< 1");
  EXPECT_EQ(cell(*popup, FIRST_CLASS_ROW + 2, 1)->text(), QString::fromUtf8("≥ 5"));
  EXPECT_EQ(cell(*popup, FIRST_CLASS_ROW + 3, 1), nullptr);
}

TEST_F(GameReportViewTest, APhaseButtonLimitsTheCountsToThatPhase) {
  // On 9x9 the opening is moves 1 to 11, the middle game moves 12 to 32, the endgame the rest.
  // Black loses 1 point at move 3; White 4 at move 20 and 13 at move 40.
  load(spaced_game(40));
  std::vector<double> losses(40, 0);
  losses[2] = 1;
  losses[19] = 4;
  losses[39] = 13;
  set_losses(*game(), losses);
  auto popup = open();
  ASSERT_EQ(popup->phase_buttons.size(), report_phases().size());
  EXPECT_TRUE(popup->phase_buttons[0]->isChecked());
  EXPECT_EQ(popup->phase_buttons[1]->text(), "Opening");

  struct PhaseCase {
    std::size_t button;
    std::array<int, 6> black, white;
  };
  const PhaseCase cases[] = {
      {1, {5, 1, 0, 0, 0, 0}, {5, 0, 0, 0, 0, 0}},
      {2, {10, 0, 0, 0, 0, 0}, {10, 0, 0, 1, 0, 0}},
      {3, {4, 0, 0, 0, 0, 0}, {3, 0, 0, 0, 0, 1}},
      {0, {19, 1, 0, 0, 0, 0}, {18, 0, 0, 1, 0, 1}},
  };
  for (const PhaseCase& c : cases) {
    SCOPED_TRACE(report_phases()[c.button].name);
    QPointer<QWidget> old = shown_table(*popup);
    popup->phase_buttons[c.button]->click();
    ASSERT_TRUE(replaced(*popup, old));
    EXPECT_EQ(popup->depth_filter(), report_phases()[c.button].filter);
    for (std::size_t i = 0; i < popup->phase_buttons.size(); ++i)
      EXPECT_EQ(popup->phase_buttons[i]->isChecked(), i == c.button) << i;
    const int black_moves = std::accumulate(c.black.begin(), c.black.end(), 0);
    for (int entry = 0; entry < 6; ++entry) {
      EXPECT_EQ(bar(*popup, FIRST_CLASS_ROW + entry, 0)->text(), QString::number(c.black[entry])) << entry;
      EXPECT_EQ(bar(*popup, FIRST_CLASS_ROW + entry, 2)->text(), QString::number(c.white[entry])) << entry;
    }
    EXPECT_DOUBLE_EQ(bar(*popup, FIRST_CLASS_ROW, 0)->scale(), black_moves + MOVES_EPSILON);
  }

  // A phase set from outside shows on its button.
  QPointer<QWidget> old = shown_table(*popup);
  popup->set_depth_filter(report_phases()[3].filter);
  ASSERT_TRUE(replaced(*popup, old));
  EXPECT_TRUE(popup->phase_buttons[3]->isChecked());
  EXPECT_EQ(bar(*popup, FIRST_CLASS_ROW + 5, 2)->text(), "1");
}

TEST_F(GameReportViewTest, FollowsTheLanguage) {
  load(FOUR_MOVES);
  auto popup = open();
  struct EnglishAfterwards {
    ~EnglishAfterwards() {
      if (i18n().lang() != "en") i18n().switch_lang("en");
    }
  } english_afterwards;  // for the tests that follow, however this one ends
  QPointer<QWidget> old = shown_table(*popup);
  i18n().switch_lang("jp");
  ASSERT_TRUE(replaced(*popup, old));
  EXPECT_EQ(cell(*popup, 0, 1)->text(), QString::fromUtf8("主な統計"));
  EXPECT_EQ(cell(*popup, ACCURACY_ROW, 1)->text(), QString::fromUtf8("正確さ"));
  EXPECT_EQ(popup->phase_buttons[0]->text(), QString::fromUtf8("全体"));
}

// Every text fits its cell, at the dialog's size and at a smaller one.
TEST_F(GameReportViewTest, EveryTextFitsItsCell) {
  load(FOUR_MOVES);
  set_losses(*game(), {0, 2, 8, 1});
  for (QSize size : {QSize(750, 750), QSize(600, 600)}) {
    SCOPED_TRACE(size.width());
    auto popup = open(size);
    process_until([] { return false; }, 0.05);  // the layout settles
    const QRect inside = popup->rect();
    for (TableCellLabel* c : shown_table(*popup)->findChildren<TableCellLabel*>()) {
      SCOPED_TRACE(c->text().toStdString());
      const QRect box(c->mapTo(popup.get(), QPoint(0, 0)), c->size());
      EXPECT_TRUE(inside.contains(box))
          << box.x() << "," << box.y() << " " << box.width() << "x" << box.height();
      const QFontMetrics metrics(c->font());
      EXPECT_LE(metrics.horizontalAdvance(c->text()), c->width() - 2 * c->margin());
      EXPECT_LE(metrics.height(), c->height());
    }
    for (ToggleButton* button : popup->phase_buttons)
      EXPECT_LE(button->fontMetrics().horizontalAdvance(button->text()), button->width());
  }
}

// A stand-in for KataGo that reads the queries and never answers: busy until the test takes
// its queries away.
class BusyEngineTest : public GameReportViewTest {
 protected:
  BusyEngineTest() {
    gui().set_config("engine/backend", "custom");
    gui().set_config("engine/altcommand", "exec sleep 600");
    window.start();
  }
};

TEST_F(BusyEngineTest, RefreshesEverySecondWhileTheEngineWorks) {
  ASSERT_TRUE(process_until([&] { return game() != nullptr; }, 10));
  load(FOUR_MOVES);
  auto engine = gui().engine();
  ASSERT_TRUE(engine);
  ASSERT_TRUE(process_until([&] { return !engine->is_idle(); }, 10)) << "the new game asks for analysis";
  auto popup = open();

  // Answers arriving meanwhile show up without anybody asking.
  EXPECT_EQ(bar(*popup, MEAN_LOSS_ROW, 0)->text(), "");
  set_losses(*game(), {0, 2, 8, 1});
  ASSERT_TRUE(process_until([&] { return bar(*popup, MEAN_LOSS_ROW, 0)->text() == "4.00"; }, 10));
  QPointer<QWidget> old = shown_table(*popup);
  ASSERT_TRUE(replaced(*popup, old, 10)) << "still refreshing while the engine works";

  // A closed dialog stops following the engine; opened again, it catches up.
  popup->hide();
  old = shown_table(*popup);
  process_until([] { return false; }, 2.5);
  EXPECT_FALSE(old.isNull());
  popup->show();
  ASSERT_TRUE(replaced(*popup, old));

  // Once a refresh finds the engine idle, the refreshes stop.
  engine->withdraw_queries([](const GameNode*) { return true; });
  ASSERT_TRUE(engine->is_idle());
  old = shown_table(*popup);
  ASSERT_TRUE(replaced(*popup, old, 10));
  old = shown_table(*popup);
  process_until([] { return false; }, 2.5);
  ASSERT_TRUE(engine->is_idle()) << "nothing asked the engine for more meanwhile";
  EXPECT_FALSE(old.isNull());
}

// --- the table cells ---

QColor pixel(QWidget& widget, double x_fraction, double y_fraction) {
  const QImage image = widget.grab().toImage();
  return image.pixelColor(static_cast<int>(x_fraction * (image.width() - 1)),
                          static_cast<int>(y_fraction * (image.height() - 1)));
}

TEST(TableCells, DefaultsAndTheOutlineFacingAwayFromTheBar) {
  gui_app();
  TableCellLabel plain;
  EXPECT_EQ(plain.background_color().a(), 0);
  EXPECT_EQ(plain.line_width(), 0);
  EXPECT_TRUE(plain.outlines().empty());
  EXPECT_EQ(plain.outline_color(), Theme::LINE_COLOR);
  EXPECT_EQ(plain.outline_width(), 1.1);

  TableStatLabel stat;
  EXPECT_EQ(stat.side(), "right");
  EXPECT_EQ(stat.value(), 0);
  EXPECT_EQ(stat.scale(), 100);
  EXPECT_EQ(stat.bar_color(), Colour(0, 0, 0, 1));
  EXPECT_EQ(stat.outlines(), std::vector<std::string>{"left"});
  stat.set_side("left");
  EXPECT_EQ(stat.outlines(), std::vector<std::string>{"right"});
  // Outlines given by hand stay when the side changes.
  stat.set_outlines({"bottom"});
  stat.set_side("right");
  EXPECT_EQ(stat.outlines(), std::vector<std::string>{"bottom"});

  TableHeaderLabel header;
  EXPECT_EQ(header.outlines(), std::vector<std::string>{"bottom"});
}

TEST(TableCells, TheBarGrowsFromItsSideToValueOverScale) {
  gui_app();
  struct BarCase {
    std::string side;
    double value, scale;
    double covered;  // the share of the width the bar covers
  };
  const BarCase cases[] = {
      {"left", 25, 100, 0.25}, {"right", 25, 100, 0.25}, {"left", 3, 2, 1},
      {"right", 0, 100, 0},    {"left", -4, 100, 0},     {"left", 2, 0, 0},
  };
  const QColor bar_colour(200, 40, 40), background(20, 30, 120);
  for (const BarCase& c : cases) {
    SCOPED_TRACE(c.side + " " + std::to_string(c.value) + "/" + std::to_string(c.scale));
    TableStatLabel cell;
    cell.set_background_color(Colour(background.redF(), background.greenF(), background.blueF(), 1));
    cell.set_bar_color(Colour(bar_colour.redF(), bar_colour.greenF(), bar_colour.blueF(), 1));
    cell.set_outlines({});
    cell.set_side(c.side);
    cell.set_value(c.value);
    cell.set_scale(c.scale);
    cell.resize(200, 30);
    EXPECT_DOUBLE_EQ(cell.bar_fraction(), c.covered);
    // Sample just inside and just outside the bar's end, measured from its side.
    for (double from_side : {0.01, c.covered - 0.03, c.covered + 0.03, 0.99}) {
      if (from_side <= 0 || from_side >= 1) continue;
      const double x = c.side == "left" ? from_side : 1 - from_side;
      EXPECT_EQ(pixel(cell, x, 0.5), from_side < c.covered ? bar_colour : background) << from_side;
    }
  }
}

TEST(TableCells, OutlinesAndFrameAreDrawnInTheLineColour) {
  gui_app();
  TableHeaderLabel header;
  header.set_background_color(Colour(1, 1, 1, 1));
  header.set_outline_color(Colour(1, 0, 0, 1));
  header.set_outline_width(2);
  header.resize(100, 20);
  EXPECT_EQ(pixel(header, 0.5, 1), QColor(Qt::red)) << "bottom line";
  EXPECT_EQ(pixel(header, 0, 0.5), QColor(Qt::white)) << "no side line";

  TableStatLabel stat;  // side "right": the line on the left
  stat.set_background_color(Colour(1, 1, 1, 1));
  stat.set_outline_color(Colour(1, 0, 0, 1));
  stat.set_outline_width(2);
  stat.resize(100, 20);
  EXPECT_EQ(pixel(stat, 0, 0.5), QColor(Qt::red));
  EXPECT_EQ(pixel(stat, 1, 0.5), QColor(Qt::white));

  TableCellLabel framed;
  framed.set_background_color(Colour(1, 1, 1, 1));
  framed.set_outline_color(Colour(1, 0, 0, 1));
  framed.set_line_width(2);
  framed.resize(100, 20);
  for (auto [x, y] : {std::pair{0.0, 0.5}, {1.0, 0.5}, {0.5, 0.0}, {0.5, 1.0}})
    EXPECT_EQ(pixel(framed, x, y), QColor(Qt::red)) << x << "," << y;
  EXPECT_EQ(pixel(framed, 0.5, 0.5), QColor(Qt::white));
}

}  // namespace
}  // namespace dovella
