// The panel beside the board in the real window: the comment with its variations, the
// figures, the notes, both players, the clock, each mode's own toggles and panels, and the
// window in another language.
#include <QAbstractButton>
#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QRegularExpression>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QStackedWidget>

#include <gtest/gtest.h>

#include <fstream>

#include "badukpan.h"
#include "controller.h"
#include "controls_panel.h"
#include "gui_support.h"
#include "lang.h"
#include "main_window.h"
#include "move_tree.h"
#include "qt_view.h"
#include "score_graph_widget.h"
#include "timer_face.h"
#include "widget_kit.h"

namespace dovella {
namespace {

using test::gui_app;
using test::process_until;

// The predicate never holds, so process_until runs the event loop for the full time.
void process_for(double seconds) {
  process_until([] { return false; }, seconds);
}

// Answers for the positions before and after White's C7: D3 was best, and C7 lets Black's
// lead grow from 2 to 5 points.
json answer_before_reply() {
  return {{"rootInfo", {{"visits", 500}, {"winrate", 0.6}, {"scoreLead", 2.0}}},
          {"moveInfos", json::array({{{"move", "D3"}, {"order", 0}, {"visits", 300}, {"winrate", 0.4},
                                      {"scoreLead", -2.0}, {"pv", {"D3", "C3", "D2"}}},
                                     {{"move", "C7"}, {"order", 1}, {"visits", 100}, {"winrate", 0.3},
                                      {"scoreLead", 1.0}, {"pv", {"C7", "D3"}}}})}};
}
json answer_after_reply() {
  return {{"rootInfo", {{"visits", 500}, {"winrate", 0.7}, {"scoreLead", 5.0}}},
          {"moveInfos", json::array({{{"move", "G3"}, {"order", 0}, {"visits", 300}, {"winrate", 0.7},
                                      {"scoreLead", 5.0}, {"pv", {"G3"}}}})}};
}

// The application, temporary home and window are built in declaration order, so the window gets an
// existing home path.
class ControlsPanelTest : public ::testing::Test {
 protected:
  ControlsPanelTest() : window(test::quiet_options(home.path())) {
    window.resize(1200, 850);
    window.show();
  }
  ~ControlsPanelTest() override {
    // Later tests start in English.
    if (i18n().lang() != "en") i18n().switch_lang("en");
  }

  ControlsPanel& panel() { return *window.controls(); }
  std::shared_ptr<Game> game() { return window.gui().game(); }

  // A reviewed 9x9 game, at White's C7 with both positions analysed.
  void review() {
    window.gui().new_game(DovellaSGF().parse_sgf("(;GM[1]FF[4]SZ[9]KM[6.5]PB[Ann]BR[3d];B[ee];W[cc])"));
    auto g = game();
    g->wait_for_initial_analysis();  // it clears every node's analysis first
    g->redo(2);
    GameNode* reply = g->current_node();
    // The parent is the position after E5, whose answer lists D3 and C7; the reply holds the
    // position after C7.
    reply->parent()->set_analysis(answer_before_reply());
    reply->set_analysis(answer_after_reply());
    refresh();
  }
  // Redraws the panel from a state that names only the player to move.
  void refresh() {
    GuiState state;
    state.next_player = game()->current_node()->next_player();
    window.view().refresh(state);
  }

  QApplication& app = gui_app();
  test::TempDir home;
  MainWindow window;
};

TEST_F(ControlsPanelTest, TheCommentsVariationsShowOnTheBoardWhileHovered) {
  review();
  window.gui().set_play_analyze_mode(MODE_ANALYZE);
  process_for(0.1);
  const GameNode* reply = game()->current_node();
  EXPECT_EQ(panel().stats->score(), QString::fromStdString(*reply->format_score()));
  // C7 costs White 5 - 2 = 3 points: Black leads by 2.0 before it and by 5.0 after.
  EXPECT_EQ(panel().stats->points_lost(), "3.0");

  // The best line appears with the details only.
  panel().info_panel->set_option_state({{"details", false}});
  EXPECT_TRUE(panel().info->refs().empty());
  panel().info_panel->set_option_state({{"details", true}});
  ASSERT_EQ(panel().info->refs().size(), 1u) << panel().info->markup();
  // The ref is the colour of the player to move, W, followed by the line from the pv.
  EXPECT_EQ(panel().info->refs()[0], "WD3 C3 D2");
  EXPECT_TRUE(panel().info->toHtml().contains("<a href=\"ref:0\""));

  // Hovering a ref animates its line from the position before C7, where D3 was the alternative.
  panel().info->on_ref_hover("WD3 C3 D2");
  ASSERT_TRUE(window.board()->animating_pv());
  EXPECT_EQ(window.board()->animating_pv()->pv, (std::vector<std::string>{"D3", "C3", "D2"}));
  EXPECT_EQ(window.board()->animating_pv()->start, reply->parent()) << "played from before the move";
  // An empty ref ends the hover and stops the animation.
  panel().info->on_ref_hover("");
  EXPECT_FALSE(window.board()->animating_pv());

  // With the computer's view locked in play mode, the details stay hidden.
  window.gui().set_config("trainer/lock_ai", true);
  window.gui().set_play_analyze_mode(MODE_PLAY);
  process_for(0.1);
  // Redraws after the mode switch, so the panel reads the locked setting.
  refresh();
  EXPECT_TRUE(panel().info->refs().empty());
}

TEST_F(ControlsPanelTest, AgainstTheComputerThePanelDiscussesTheHumansOwnMove) {
  review();
  // Makes White the computer, so play mode shows the panel from Black's side.
  window.gui().update_player("W", PLAYER_AI, AI_DEFAULT);
  window.gui().set_play_analyze_mode(MODE_PLAY);  // a loaded game opens for analysis
  process_for(0.1);
  refresh();
  // Play mode: White (the computer) answered, so Black's E5 is under discussion.
  const GameNode* black_move = game()->current_node()->parent();
  ASSERT_EQ(window.gui().play_analyze_mode(), MODE_PLAY);
  EXPECT_TRUE(panel().info->markup().find("E5") != std::string::npos) << panel().info->markup();
  EXPECT_EQ(panel().stats->score(), QString::fromStdString(*black_move->format_score()));
  // Both plates: Ann with her rank from the file, the computer with its strength estimate.
  EXPECT_EQ(panel().players.at("B")->label(), "Ann (3d)");
  EXPECT_TRUE(panel().players.at("W")->label().startsWith(QString::fromStdString(_(AI_DEFAULT))));
  EXPECT_TRUE(panel().players.at("B")->active());
}

TEST_F(ControlsPanelTest, NotesFollowTheCurrentMoveAndTypingThereWritesThem) {
  review();
  // With focus in the note, the refresh below is a refresh while typing.
  panel().note->setFocus();
  panel().note->insertPlainText("a lovely shape");
  EXPECT_EQ(game()->current_node()->note, "a lovely shape");
  refresh();  // a refresh while typing keeps the text
  EXPECT_EQ(panel().note->toPlainText(), "a lovely shape");

  // Undo goes back to E5, whose note is empty; redo brings the note back, so each node keeps its
  // own note.
  game()->undo(1);
  refresh();
  EXPECT_EQ(panel().note->toPlainText(), "");
  game()->redo(1);
  refresh();
  EXPECT_EQ(panel().note->toPlainText(), "a lovely shape");
}

TEST_F(ControlsPanelTest, EachModeKeepsItsOwnTogglesAndPanels) {
  window.gui().new_game();
  window.start();
  ASSERT_EQ(panel().mode(), MODE_PLAY);
  // Play mode gets ownership on and the graph closed, analyze mode the opposite; each switch must
  // bring back that mode's own set.
  panel().action("ownership")->setChecked(true);
  panel().graph_panel->set_state("close");
  EXPECT_EQ(panel().timer_or_movetree->currentWidget(), panel().timer);

  panel().analyze_button->click();
  EXPECT_EQ(window.gui().play_analyze_mode(), MODE_ANALYZE);
  EXPECT_EQ(panel().timer_or_movetree->currentWidget(), panel().move_tree) << "the clock belongs to play mode";
  panel().action("ownership")->setChecked(false);
  panel().graph_panel->set_state("open");
  panel().info_panel->set_option_state({{"notes", false}});

  panel().play_button->click();
  EXPECT_TRUE(panel().action("ownership")->isChecked());
  EXPECT_EQ(panel().graph_panel->state(), "close");
  EXPECT_TRUE(panel().info_panel->option_state().at("notes"));
  panel().analyze_button->click();
  EXPECT_FALSE(panel().action("ownership")->isChecked());
  EXPECT_EQ(panel().graph_panel->state(), "open");
  EXPECT_FALSE(panel().info_panel->option_state().at("notes"));

  // Play mode's choices are saved under ui_state/play, with each panel stored as a list whose
  // first entry is its state.
  const json saved = window.gui().config("ui_state/play");
  EXPECT_EQ(saved["panels"]["graph_panel"][0], "close") << saved.dump();
  EXPECT_EQ(saved["analysis_controls"]["ownership"], true);
}

TEST_F(ControlsPanelTest, TheClockCountsByoYomiForTheHumanToMoveOnly) {
  // With no main time the clock is in byo-yomi at once: three periods of 30 seconds.
  window.gui().set_config("timer", json{{"main_time", 0}, {"byo_length", 30}, {"byo_periods", 3},
                                        {"minimal_use", 0}, {"sound", false}});
  window.gui().new_game();
  double now = 1000;
  // The panel reads time from this source, so think() advances it in half-second steps without
  // waiting.
  panel().clock_source = [&] { return now; };
  auto think = [&](double seconds) {
    for (double t = 0; t < seconds; t += 0.5) {
      now += 0.5;
      panel().update_timer();
    }
  };
  panel().update_timer();
  think(10);
  EXPECT_EQ(panel().timer->state().periods, 3) << "paused until started";
  EXPECT_NEAR(panel().timer->state().seconds, 30, 1e-9);

  panel().set_timer_paused(false);
  EXPECT_FALSE(window.board()->display().timer_paused);
  // Sixty-five seconds use up two whole periods and 5 seconds of the third, leaving 25 seconds in
  // 1 period.
  think(65);
  EXPECT_NEAR(panel().timer->state().seconds, 25, 0.6);
  EXPECT_EQ(panel().timer->state().periods, 1);
  EXPECT_EQ(window.gui().player_info("B").periods_used, 2);

  // A dialog that pauses the clock stops it.
  window.gui().issue("timer-popup");
  ASSERT_TRUE(process_until([&] { return panel().timer_paused(); }, 5));
}

// Every text a widget of the window shows, by widget, with the menus' titles and entries.
std::map<const QObject*, QString> visible_texts(MainWindow& window) {
  // Texts are keyed by the object that shows them, so both languages can be compared widget by
  // widget.
  std::map<const QObject*, QString> texts;
  for (QAbstractButton* b : window.findChildren<QAbstractButton*>())
    if (b->isVisible() && !b->text().isEmpty()) texts[b] = b->text();
  for (QLabel* l : window.findChildren<QLabel*>())
    if (l->isVisible() && !l->text().isEmpty()) texts[l] = l->text();
  for (QMenu* m : window.findChildren<QMenu*>()) {
    texts[m] = m->title();
    // Entries that open a submenu are skipped; the submenu is itself a QMenu child and adds its
    // own title.
    for (QAction* a : m->actions())
      if (!a->isSeparator() && !a->menu()) texts[a] = a->text();
  }
  return texts;
}

TEST_F(ControlsPanelTest, SwitchingTheLanguageTranslatesTheWholeWindowAtOnce) {
  review();
  process_for(0.1);
  const auto english = visible_texts(window);
  // More than 30 texts are needed for the comparison to cover the window.
  ASSERT_GT(english.size(), 30u);
  window.set_language("jp");
  EXPECT_EQ(window.gui().config("general/lang"), "jp");
  const auto japanese = visible_texts(window);
  // Every text changed except the languages' own names and signs without words (figures,
  // arrows).
  auto own_name = [](const QString& text) {
    for (const auto& [code, name] : LANGUAGES)
      if (text == QString::fromUtf8(name.data(), static_cast<int>(name.size()))) return true;
    return false;
  };
  for (const auto& [widget, text] : english) {
    // Skips each language's own name, which is the same in every language, and texts with no
    // letter; \p{L} matches any Unicode letter.
    if (own_name(text) || !text.contains(QRegularExpression("\\p{L}"))) continue;
    ASSERT_TRUE(japanese.contains(widget));
    EXPECT_NE(japanese.at(widget), text) << text.toStdString() << " stayed English";
  }
  EXPECT_EQ(panel().play_button->text(), QString::fromUtf8("対局"));
  EXPECT_TRUE(panel().info->markup().starts_with(tr_format("move", {{"number", 2}}))) << panel().info->markup();
  // An empty family means no such font was found, and then the application font is not checked.
  const QString japanese_font = font_family("NotoSansJP-Regular.otf");
  if (!japanese_font.isEmpty()) {
    EXPECT_EQ(QApplication::font().family(), japanese_font);
  }

  window.set_language("en");
  // Switching back must restore every text exactly, for the same set of widgets.
  EXPECT_EQ(visible_texts(window), english);
}

}  // namespace
}  // namespace dovella
