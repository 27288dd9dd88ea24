// What a person does on a first evening with the program, through the real window, controller
// and built-in engine: review a game record (hints, territory, policy, a variation under the
// pointer, a move of one's own, a jump back on the score graph), then play a whole game against
// the computer on a byo-yomi clock; then study a game (re-analyse it from the menu, read the
// report, edit its variations in the move tree) and frame a life-and-death problem; then set
// the program up to one's taste (language, teacher, opponent) and play a weaker computer
// opponent, correcting the komi afterwards, and open a record from the file browser. With DOVELLA_TOUR_DIR set, a picture of each step
// is saved there.
#include <QAction>
#include <QComboBox>
#include <QDialog>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QMouseEvent>
#include <QSpinBox>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>

#include "badukpan.h"
#include "controller.h"
#include "gui_support.h"
#include "lang.h"
#include "main_window.h"
#include "qt_view.h"
#include "controls_panel.h"
#include "engine/engine.h"
#include "ai_settings_popup.h"
#include "file_browser.h"
#include "game_file_dialogs.h"
#include "game_report_view.h"
#include "move_tree.h"
#include "score_graph_widget.h"
#include "settings_dialogs.h"
#include "timer_face.h"
#include "widget_kit.h"

namespace dovella {
namespace {

using test::gui_app;
using test::process_until;

class Tour : public ::testing::Test {
 protected:
  Tour() : window(test::quiet_options(home.path())) {
    window.gui().set_config("engine/max_visits", 40);
    window.gui().set_config("engine/fast_visits", 10);
    window.show();
    window.start();
    window.resize(1240, 880);
  }

  BadukPanWidget& board() { return *window.board(); }
  std::shared_ptr<Game> game() { return window.gui().game(); }
  GameNode* current() { return game()->current_node(); }

  // Lets pending redraws run, then saves the window (or a dialog) when pictures are asked for.
  void picture(const char* name, QWidget* what = nullptr) {
    process_until([] { return false; }, 0.3);
    if (const char* folder = std::getenv("DOVELLA_TOUR_DIR"))
      (what ? what : &window)->grab().save(QString::fromStdString(std::string(folder) + "/" + name + ".png"));
  }
  void key(int code, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : &window;
    for (auto type : {QEvent::KeyPress, QEvent::KeyRelease}) {
      QKeyEvent event(type, code, modifiers);
      QCoreApplication::sendEvent(target, &event);
    }
  }
  QDialog* open_dialog() {
    for (QDialog* d : window.findChildren<QDialog*>())
      if (d->isVisible()) return d;
    return nullptr;
  }
  // The settings form of that class once its dialog is up.
  template <class Form>
  Form* shown() {
    Form* form = nullptr;
    process_until([&] { return (form = window.findChild<Form*>()) != nullptr && form->isVisible(); }, 10);
    return form;
  }
  template <class Input>
  Input* input(QWidget* form, const std::string& setting) {
    for (Input* i : form->findChildren<Input*>())
      if (i->input_property == setting) return i;
    return nullptr;
  }
  // A click on a move of the move tree.
  void click_tree(const GameNode* node, Qt::MouseButton button = Qt::LeftButton) {
    MoveTree* tree = window.controls()->move_tree;
    const MoveTreeNodeLook* look = tree->layout().find(node);
    ASSERT_TRUE(look) << "move " << node->depth() << " is not in the tree";
    const QPointF at(look->x, look->y);
    for (auto type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
      QMouseEvent event(type, at, tree->canvas()->mapToGlobal(at), button,
                        type == QEvent::MouseButtonPress ? button : Qt::NoButton, Qt::NoModifier);
      QCoreApplication::sendEvent(tree->canvas(), &event);
    }
  }
  bool engine_idle() {
    auto engine = window.gui().engine();
    return engine && engine->is_idle();
  }
  // The line from the root along first children.
  std::vector<const GameNode*> main_line() {
    std::vector<const GameNode*> line;
    auto lock = game()->lock_tree();
    for (const GameNode* n = game()->root(); n; n = n->children().empty() ? nullptr : n->ordered_game_children().front())
      line.push_back(n);
    return line;
  }
  void click(int x, int y, Qt::MouseButton button = Qt::LeftButton) {
    const PixelPoint p = board().geometry().pos(x, y);
    const QPointF local(p.x, board().height() - p.y);
    for (auto type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
      QMouseEvent event(type, local, local, button, type == QEvent::MouseButtonPress ? button : Qt::NoButton,
                        Qt::NoModifier);
      QCoreApplication::sendEvent(&board(), &event);
    }
  }
  bool analysed_with_hints() {
    return current()->analysis_complete() && !current()->candidate_moves().empty();
  }

  QApplication& app = gui_app();
  test::TempDir home;
  MainWindow window;
};

TEST_F(Tour, ReviewAGameRecordThenPlayAWholeGameAgainstTheComputer) {
  ASSERT_TRUE(process_until([&] { return game() && !board().geometry().gridpos.empty(); }, 30));

  // A game record dropped on the window opens for review and gets analysed.
  QMimeData mime;
  mime.setUrls(
      {QUrl::fromLocalFile(QString::fromStdString(test::test_data("analyze/short_game.sgf").string()))});
  QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&window, &enter);
  QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&window, &drop);
  ASSERT_TRUE(process_until([&] { return game()->sgf_filename.has_value(); }, 10)) << window.view().status();
  // To move 12 with the move buttons, from wherever the record opened.
  for (int step = 0; step < 40 && current()->depth() != 12; ++step) {
    const int depth = current()->depth();
    window.controls()->action(depth > 12 ? "undo" : "redo")->trigger();
    ASSERT_TRUE(process_until([&] { return current()->depth() != depth; }, 10)) << "stuck at move " << depth;
  }
  ASSERT_EQ(current()->depth(), 12);
  ASSERT_TRUE(process_until([&] { return analysed_with_hints(); }, 60)) << "no analysis of move 12";
  window.controls()->action("hints")->setChecked(true);
  picture("1-review-hints");

  window.controls()->action("ownership")->setChecked(true);
  EXPECT_TRUE(board().display().ownership);
  picture("2-territory");
  window.controls()->action("policy")->setChecked(true);
  EXPECT_TRUE(board().display().policy);
  picture("3-policy");
  window.controls()->action("policy")->setChecked(false);
  // The hints, hidden under the policy, are only hoverable once they are painted again.
  process_until([] { return false; }, 0.3);

  // The pointer on the best hint shows its variation.
  const json best = current()->candidate_moves().front();
  const Move top = Move::from_gtp(best["move"].get<std::string>(), current()->next_player());
  ASSERT_TRUE(top.coords);
  board().on_mouse_pos(board().geometry().pos(top.coords->first, top.coords->second));
  ASSERT_TRUE(board().animating_pv());
  EXPECT_EQ(board().animating_pv()->pv.front(), top.gtp());
  picture("4-variation");

  // A click plays there, and the new position is analysed in turn.
  click(top.coords->first, top.coords->second);
  ASSERT_TRUE(process_until([&] { return current()->depth() == 13 && current()->move() == top; }, 10));
  EXPECT_TRUE(process_until([&] { return analysed_with_hints(); }, 60));
  picture("5-own-move");

  // The score graph: a click on move 6 of its line goes back there, and the later moves stay
  // drawn.
  ScoreGraph* graph = window.controls()->graph;
  ASSERT_TRUE(process_until([&] { return graph->layout().xs.size() > 13; }, 5));
  const double x = graph->layout().xs[6];
  for (auto type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
    const QPointF at(x, graph->height() / 2.0);
    QMouseEvent event(type, at, graph->mapToGlobal(at), Qt::LeftButton,
                      type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(graph, &event);
  }
  ASSERT_TRUE(process_until([&] { return current()->depth() == 6; }, 10));
  EXPECT_TRUE(process_until([&] { return graph->layout().highlighted_index == 6; }, 5));
  EXPECT_GT(graph->line().snapshot().nodes.size(), 13u);
  picture("6-graph-jump");

  // A new 9x9 game against the computer with byo-yomi of 3 x 30 seconds, set up in the new game
  // dialog: the person plays Black.
  window.gui().set_config("timer", json{{"main_time", 0}, {"byo_length", 30}, {"byo_periods", 3},
                                        {"minimal_use", 0}, {"sound", true}});
  double now = 0;
  window.controls()->clock_source = [&] { return now; };
  window.controls()->action("new_game")->trigger();
  ASSERT_TRUE(process_until([&] { return window.findChild<NewGamePopup*>() != nullptr; }, 5));
  auto* form = window.findChild<NewGamePopup*>();
  for (auto* input : form->findChildren<LabelledIntInput*>())
    if (input->input_property == "game/size") input->setText("9");
  form->player_setup["B"]->update_widget(std::string(PLAYER_HUMAN), std::string(PLAYING_NORMAL));
  form->player_setup["W"]->update_widget(std::string(PLAYER_AI), std::string(AI_DEFAULT));
  picture("7a-new-game", form->popup);
  key(Qt::Key_Return);
  ASSERT_TRUE(process_until(
      [&] {
        return game()->board_size() == BoardSize{9, 9} && current()->is_root();
      },
      10));
  ASSERT_TRUE(window.gui().player_info("W").ai());
  ASSERT_TRUE(window.gui().player_info("B").human());

  // The person starts the clock and thinks for 40 seconds over the first move: one period goes.
  EXPECT_TRUE(window.controls()->timer_paused()) << "the new game dialog paused the clock";
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QCoreApplication::sendEvent(window.controls()->timer, &press);
  ASSERT_FALSE(window.controls()->timer_paused());
  process_until([] { return false; }, 0.2);
  now += 40;
  ASSERT_TRUE(process_until([&] { return window.gui().player_info("B").periods_used == 1; }, 5));
  EXPECT_EQ(window.controls()->timer->state().periods, 2);
  EXPECT_NEAR(window.controls()->timer->state().seconds, 20, 0.5);
  picture("7-clock");

  // Black plays the engine's favourite point for twenty moves, then passes until the computer
  // passes too and the game ends.
  int black_moves = 0;
  while (!game()->end_result() && current()->depth() < 200) {
    ASSERT_TRUE(process_until([&] { return current()->next_player() == "B" || game()->end_result(); }, 60))
        << "the computer did not answer at move " << current()->depth();
    if (game()->end_result()) break;
    const int depth = current()->depth();
    std::optional<Move> choice;
    if (black_moves < 20 && process_until([&] { return analysed_with_hints(); }, 60)) {
      const Move m = Move::from_gtp(current()->candidate_moves().front()["move"].get<std::string>(), "B");
      if (m.coords) choice = m;
    }
    if (choice)
      click(choice->coords->first, choice->coords->second);
    else
      window.controls()->action("pass")->trigger();
    ++black_moves;
    ASSERT_TRUE(process_until([&] { return current()->depth() > depth; }, 10))
        << "Black's move was not played";
  }
  ASSERT_TRUE(game()->end_result()) << "no end after " << current()->depth() << " moves";
  EXPECT_GE(current()->depth(), 20);
  picture("8-game-over");
}

TEST_F(Tour, StudyAGameThenFrameALifeAndDeathProblem) {
  ASSERT_TRUE(process_until([&] { return game() && !board().geometry().gridpos.empty(); }, 30));
  window.gui().load_sgf_file(test::test_data("analyze/short_game.sgf").string());
  ASSERT_TRUE(process_until([&] { return game()->sgf_filename.has_value(); }, 10)) << window.view().status();
  window.controls()->analyze_button->click();
  ASSERT_TRUE(process_until([&] { return window.gui().play_analyze_mode() == MODE_ANALYZE; }, 5));
  window.board()->setFocus();

  // F2: the whole game again at 60 visits a move.
  key(Qt::Key_F2);
  ASSERT_TRUE(process_until([&] { return open_dialog() != nullptr; }, 10));
  QDialog* reanalysis = open_dialog();
  reanalysis->findChild<QSpinBox*>("visits")->setValue(60);
  picture("9-reanalyse", reanalysis);
  key(Qt::Key_Return);
  ASSERT_TRUE(process_until([&] { return !window.gui().popup_open(); }, 10));
  const std::vector<const GameNode*> line = main_line();
  ASSERT_GT(line.size(), 20u);
  EXPECT_TRUE(process_until(
      [&] {
        return std::all_of(line.begin(), line.end(), [](const GameNode* n) { return n->analysis_visits_requested >= 60; });
      },
      10));
  ASSERT_TRUE(process_until([&] { return engine_idle(); }, 120)) << "the re-analysis did not finish";

  // F3: the report of the game, every move judged.
  key(Qt::Key_F3);
  ASSERT_TRUE(process_until([&] { return open_dialog() != nullptr; }, 10));
  QDialog* report = open_dialog();
  auto* view = report->findChild<GameReportPopup*>();
  ASSERT_TRUE(view);
  auto accuracy_shown = [&] {
    for (auto* cell : view->stats->findChildren<TableStatLabel*>())
      if (cell->value() > 0 && !cell->text().isEmpty()) return true;
    return false;
  };
  EXPECT_TRUE(process_until(accuracy_shown, 10));
  picture("10-report", report);
  key(Qt::Key_F3);  // the same key closes it
  ASSERT_TRUE(process_until([&] { return !window.gui().popup_open(); }, 10));

  // The move tree: a click on move 5, a different move 6 on the board, made the main branch
  // from the tree's menu; then Ctrl+Delete removes the move played after it.
  ASSERT_TRUE(process_until([&] { return window.controls()->move_tree->layout().find(line[5]) != nullptr; }, 5));
  click_tree(line[5]);
  ASSERT_TRUE(process_until([&] { return current() == line[5]; }, 10));
  ASSERT_TRUE(process_until([&] { return current()->analysis_complete(); }, 60));
  click(0, 0);  // the corner point, empty on this board
  ASSERT_TRUE(process_until([&] { return current()->depth() == 6 && current()->parent() == line[5]; }, 10));
  const GameNode* variation = current();
  ASSERT_NE(variation, line[6]);
  ASSERT_TRUE(process_until([&] { return window.controls()->move_tree->layout().find(variation) != nullptr; }, 5));
  click_tree(variation, Qt::RightButton);
  ASSERT_TRUE(window.controls()->move_tree->menu_open());
  QAction* make_main = nullptr;
  for (QAction* a : window.controls()->move_tree->menu()->actions())
    if (a->text().startsWith("Make main line")) make_main = a;
  ASSERT_TRUE(make_main);
  make_main->trigger();
  window.controls()->move_tree->menu()->hide();
  EXPECT_TRUE(process_until([&] { return main_line().size() == 7 && main_line()[6] == variation; }, 10))
      << "the variation is the main line now";
  click(8, 0);
  ASSERT_TRUE(process_until([&] { return current()->depth() == 7; }, 10));
  picture("11-move-tree");
  window.board()->setFocus();
  key(Qt::Key_Delete, Qt::ControlModifier);
  EXPECT_TRUE(process_until([&] { return current() == variation && variation->children().empty(); }, 10));

  // A corner problem on an empty board: F10 frames it and the analysis keeps to the corner.
  window.gui().new_game(DovellaSGF().parse_sgf(
      "(;GM[1]FF[4]SZ[19]KM[6.5]PL[B]AB[pr][qr][rr][sr][oq][op]AW[qq][rq][sq][pq][qp][po])"));
  ASSERT_TRUE(process_until([&] { return current()->is_root() && game()->stones().size() == 12; }, 10));
  const GameNode* problem = current();
  window.board()->setFocus();
  key(Qt::Key_F10);
  ASSERT_TRUE(process_until([&] { return open_dialog() != nullptr; }, 10));
  picture("12-tsumego-dialog", open_dialog());
  key(Qt::Key_Return);
  ASSERT_TRUE(process_until([&] { return current()->parent() == problem; }, 10)) << "no framed position";
  EXPECT_GT(game()->stones().size(), 150u) << "the rest of the board is filled";
  EXPECT_TRUE(game()->region_of_interest().has_value());
  EXPECT_EQ(window.gui().play_analyze_mode(), MODE_ANALYZE);
  window.controls()->action("hints")->setChecked(true);
  EXPECT_TRUE(process_until([&] { return analysed_with_hints(); }, 60));
  picture("13-tsumego-frame");
}

TEST_F(Tour, SetTheProgramUpThenPlayAWeakerOpponent) {
  ASSERT_TRUE(process_until([&] { return game() && !board().geometry().gridpos.empty(); }, 30));
  auto closed = [&] { return process_until([&] { return !window.gui().popup_open(); }, 10); };

  // F8: the general settings, on the page of the engine in use; the window in Japanese.
  window.board()->setFocus();
  key(Qt::Key_F8);
  auto* settings = shown<ConfigPopup>();
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings->engine_tab(), "local");
  process_until([&] { return settings->model_files->count() > 1; }, 10);
  picture("14-general-settings", settings->popup);
  input<LabelledSpinner>(settings, "general/lang")->setCurrentIndex(1);
  key(Qt::Key_Return);
  ASSERT_TRUE(closed());
  EXPECT_TRUE(window.menuBar()->actions().front()->text().contains(QString::fromUtf8("ファイル")));
  picture("15-japanese");
  window.set_language("en");

  // F6: the teacher takes back only moves that lose five points or more.
  window.board()->setFocus();
  key(Qt::Key_F6);
  auto* teacher = shown<ConfigTeacherPopup>();
  ASSERT_TRUE(teacher);
  input<LabelledFloatInput>(teacher, "trainer/num_undo_prompts::2")->setText("0");
  picture("16-teacher", teacher->popup);
  key(Qt::Key_Return);
  ASSERT_TRUE(closed());
  EXPECT_EQ(window.gui().config("trainer/num_undo_prompts")[2], 0.0);

  // F9: the contribution dialog asks for an account before anything starts.
  window.board()->setFocus();
  key(Qt::Key_F9);
  auto* contribute = shown<ContributePopup>();
  ASSERT_TRUE(contribute);
  contribute->start_contributing();
  EXPECT_FALSE(contribute->error->text().isEmpty());
  picture("17-contribute", contribute->popup);
  contribute->popup->reject();
  ASSERT_TRUE(closed());

  // F7: the computer opponent that plays by rank, set to 5 kyu; the estimate follows the slider.
  window.board()->setFocus();
  key(Qt::Key_F7);
  auto* ai = shown<ConfigAIPopup>();
  ASSERT_TRUE(ai);
  EXPECT_EQ(ai->strategy(), "ai:p:rank") << "the default opponent is not one to set up";
  QLineEdit* kyu = input<LabelledSelectionSlider>(ai, "ai/ai:p:rank/kyu_rank")->text_box;
  kyu->setFocus();
  kyu->selectAll();
  QKeyEvent five(QEvent::KeyPress, Qt::Key_5, Qt::NoModifier, QStringLiteral("5"));
  QCoreApplication::sendEvent(kyu, &five);
  EXPECT_TRUE(process_until([&] { return ai->estimated_rank_label->text().contains("5k"); }, 5))
      << ai->estimated_rank_label->text().toStdString();
  picture("18-ai-settings", ai->popup);
  key(Qt::Key_Return);
  ASSERT_TRUE(closed());
  EXPECT_EQ(window.gui().config("ai/ai:p:rank")["kyu_rank"], 5);

  // A new 9x9 game against that opponent, from the new game dialog.
  window.controls()->action("new_game")->trigger();
  auto* new_game = shown<NewGamePopup>();
  ASSERT_TRUE(new_game);
  input<LabelledIntInput>(new_game, "game/size")->setText("9");
  new_game->player_setup["B"]->update_widget(std::string(PLAYER_HUMAN), std::string(PLAYING_NORMAL));
  new_game->player_setup["W"]->update_widget(std::string(PLAYER_AI), "ai:p:rank");
  key(Qt::Key_Return);
  ASSERT_TRUE(process_until([&] { return game()->board_size() == BoardSize{9, 9} && current()->is_root(); }, 10));
  ASSERT_EQ(window.gui().player_info("W").player_subtype, "ai:p:rank");
  EXPECT_EQ(rank_label(window.gui().player_info("W").calculated_rank), "5k");
  for (auto [x, y] : {std::pair{2, 2}, {6, 6}, {2, 6}}) {
    const int depth = current()->depth();
    ASSERT_TRUE(process_until([&] { return current()->next_player() == "B"; }, 60));
    click(x, y);
    ASSERT_TRUE(process_until([&] { return current()->depth() > depth + 1 || game()->end_result(); }, 60))
        << "the computer did not answer";
  }
  picture("19-weaker-opponent");

  // The komi was wrong: the new game dialog's edit mode corrects it, and the game is analysed
  // again with the new komi.
  window.controls()->action("new_game")->trigger();
  new_game = shown<NewGamePopup>();
  ASSERT_TRUE(new_game);
  new_game->set_mode("editgame");
  new_game->km->setText("7.5");
  picture("20-edit-komi", new_game->popup);
  const auto before = game();
  key(Qt::Key_Return);
  EXPECT_TRUE(process_until([&] { return game()->root()->komi() == 7.5; }, 10));
  EXPECT_EQ(game(), before) << "the same game, edited";

  // Ctrl+L: a game record from the program's own file browser, shown from its first move.
  test::TempDir records;
  std::filesystem::copy_file(test::test_data("analyze/short_game.sgf"), records / "short_game.sgf");
  window.board()->setFocus();
  key(Qt::Key_L, Qt::ControlModifier);
  auto* load = shown<LoadSGFPopup>();
  ASSERT_TRUE(load);
  load->filesel->set_folder(records.path());
  load->filesel->set_filename("short_game.sgf");
  picture("21-load", load->popup);
  key(Qt::Key_Return);
  ASSERT_TRUE(process_until([&] { return game() != before && game()->sgf_filename.has_value(); }, 10));
  EXPECT_EQ(window.gui().config("general/sgf_load"), records.path().string());
}

}  // namespace
}  // namespace dovella