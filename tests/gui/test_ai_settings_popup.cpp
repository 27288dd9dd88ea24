// The AI settings dialog: the slider input of options with offered values, the strategy it
// opens on, the options it lays out per strategy, the live strength estimate, and what
// confirming stores and recomputes.
#include <QCheckBox>
#include <QDialog>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>

#include <gtest/gtest.h>

#include <fstream>

#include "ai_settings_popup.h"
#include "constants.h"
#include "controller.h"
#include "controls_panel.h"
#include "gui_support.h"
#include "lang.h"
#include "main_window.h"
#include "quick_config.h"
#include "widget_kit.h"

namespace dovella {
namespace {

using test::gui_app;
using test::process_until;
using json = nlohmann::ordered_json;

// Sends one key press per character, with key code 0 and the character as the event's text, so a
// line edit takes it as typed input. No release events follow, and sendEvent delivers each press
// before returning, so checks can come right after the call.
void type_into(QWidget* target, const QString& text) {
  for (QChar c : text) {
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
    QCoreApplication::sendEvent(target, &press);
  }
}

// A press with a key code and no text, for navigation keys such as End on a slider. Like
// type_into, it is handled before the call returns.
void press_key(QWidget* target, int key) {
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
  QCoreApplication::sendEvent(target, &press);
}

// --- the slider input, alone ---

class SelectionSliderInputTest : public ::testing::Test {
 protected:
  // Members initialise in declaration order, so the application exists before `input` below is
  // built; Qt needs a QApplication before any widget.
  QApplication& app = gui_app();
  // Three offered values, 0.25, 0.3 and 0.35, with empty labels; the property path is what a parse
  // error quotes back.
  LabelledSelectionSlider input{"ai/ai:scoreloss/strength", {{0.25, ""}, {0.3, ""}, {0.35, ""}}};
};

TEST_F(SelectionSliderInputTest, ReadsTheBoxWhenItHoldsANumberElseTheSlidersEntry) {
  // A stored value between entries: the slider goes to the nearest, the box keeps the value.
  input.set_input_value(0.33);
  // 0.33 lies 0.02 from 0.35 and 0.03 from 0.3, so the slider moves to 0.35. The box still holds
  // 0.33, and input_value reads the box.
  EXPECT_DOUBLE_EQ(input.slider->value(), 0.35);
  EXPECT_EQ(input.raw_input_value().toStdString(), "0.33");
  EXPECT_EQ(input.input_value(), 0.33);

  input.set_input_value(0.25);
  // A value that equals an entry selects that entry; 0.25 is the first one.
  EXPECT_EQ(input.slider->index(), 0u);

  // With the box empty, input_value falls back to the slider's entry, and index 1 holds 0.3.
  input.text_box->clear();
  input.slider->set_index(1);
  EXPECT_EQ(input.input_value(), 0.3);
}

TEST_F(SelectionSliderInputTest, TextThatIsNoNumberFailsWithTheFieldsDescription) {
  input.text_box->setText("x1");
  try {
    // Text that is not a number must throw rather than give a default; FAIL runs only if nothing
    // is thrown.
    input.input_value();
    FAIL() << "no parse error";
  } catch (const InputParseError& e) {
    // The message quotes the text, the property path and the widget's class, then the conversion
    // error in the same wording.
    EXPECT_STREQ(
        e.what(),
        "Could not parse value 'x1' for ai/ai:scoreloss/strength (LabelledSelectionSlider): could not "
        "convert string to float: 'x1'");
    // The error carries the widget that failed, so the caller can point at that field.
    EXPECT_EQ(e.widget, &input);
  }
}

// --- the dialog ---

class AISettingsPopupTest : public ::testing::Test {
 protected:
  // `home` is declared before `window`, so the folder exists when quiet_options reads its path.
  // Settings written by the window go there, and new_game gives the controller a game before any
  // dialog opens.
  AISettingsPopupTest() : window(test::quiet_options(home.path())) {
    window.show();
    window.gui().new_game();
  }
  // Reads config.json from disk rather than the in-memory config, so a test sees what confirming
  // actually saved.
  json saved_config() const {
    std::ifstream in(home / "config.json");
    return json::parse(in);
  }
  QWidget* cell(ConfigAIPopup& form, int row, int column) {
    // itemAtPosition gives null for an empty cell, and cell passes that on as a null widget so
    // callers can test for empty rows.
    QLayoutItem* item = form.options_grid->itemAtPosition(row, column);
    return item ? item->widget() : nullptr;
  }
  template <class Input>
  Input* option(ConfigAIPopup& form, const std::string& name) {
    // Matches on the full property path under the dialog's current strategy, so the same option
    // name under another strategy is not found; gives null when there is no match.
    for (Input* input : form.findChildren<Input*>())
      if (input->input_property == "ai/" + form.strategy() + "/" + name) return input;
    return nullptr;
  }

  QApplication& app = gui_app();
  test::TempDir home;
  MainWindow window;
};

TEST_F(AISettingsPopupTest, OpensOnAStrategyAPlayerUsesOtherThanTheDefault) {
  struct Case {
    std::string_view black;  // an AI strategy, or empty for a person
    std::string_view white;
    std::string_view shown;
  };
  // With no AI, or only the default, the dialog opens on AI_RANK. Otherwise it opens on a strategy
  // other than the default; when both players have one, Black's is shown (AI_PICK over AI_LOCAL).
  const Case cases[] = {
      {"", "", AI_RANK},
      {AI_DEFAULT, AI_DEFAULT, AI_RANK},
      {AI_WEIGHTED, "", AI_WEIGHTED},
      {AI_DEFAULT, AI_JIGO, AI_JIGO},
      {AI_PICK, AI_LOCAL, AI_PICK},
  };
  for (const Case& c : cases) {
    for (auto [bw, strategy] : {std::pair{"B", c.black}, {"W", c.white}}) {
      // Calling update_player with only the side makes that player a person.
      if (strategy.empty())
        window.gui().update_player(bw);
      else
        window.gui().update_player(bw, PLAYER_AI, strategy);
    }
    ConfigAIPopup form(window.gui());
    EXPECT_EQ(form.strategy(), c.shown) << c.black << " / " << c.white;
    EXPECT_EQ(form.ai_select->currentText().toStdString(), _(c.shown));
    std::string help_key(c.shown);
    // Replaces the first three characters of the strategy with "aihelp:", so a strategy such as
    // ai:p:rank gives the key aihelp:p:rank.
    help_key.replace(0, 3, "aihelp:");
    EXPECT_EQ(form.help_label->text().toStdString(), _(help_key));
  }
}

TEST_F(AISettingsPopupTest, LaysOutKeyOptionsFirstWithAWidgetForEachKindOfValue) {
  enum Kind { CHECK_BOX, SLIDER, NUMBER };
  struct Row {
    std::string name;
    Kind kind;
  };
  struct Case {
    std::string_view strategy;
    std::vector<Row> rows;
  };
  // Expected rows, top to bottom. The key options pick_frac, pick_n and automatic come first and
  // in bold; AI_DEFAULT has no options, so all its rows must be empty.
  const Case cases[] = {
      {AI_LOCAL,
       {{"pick_frac", SLIDER},
        {"pick_n", SLIDER},
        {"endgame", SLIDER},
        {"pick_override", SLIDER},
        {"stddev", SLIDER}}},
      {AI_HANDICAP, {{"automatic", CHECK_BOX}, {"pda", SLIDER}}},
      {AI_JIGO, {{"target_score", NUMBER}}},
      {AI_DEFAULT, {}},
  };
  // A single form serves every case, so each strategy switch must lay the grid out again in place.
  ConfigAIPopup form(window.gui());
  int grid_height = -1;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.strategy));
    // Setting the selector's value switches the strategy as a user's choice would.
    form.ai_select->set_input_value(std::string(c.strategy));
    // Each widget must show the value stored for its option under this strategy.
    const json stored = window.gui().config("ai/" + std::string(c.strategy));
    int row = 0;
    for (const Row& expected : c.rows) {
      SCOPED_TRACE(expected.name);
      auto* label = qobject_cast<QLabel*>(cell(form, row, 0));
      ASSERT_TRUE(label);
      EXPECT_EQ(label->text().toStdString(), expected.name);
      const bool key =
          expected.name == "pick_frac" || expected.name == "pick_n" || expected.name == "automatic";
      EXPECT_EQ(label->font().bold(), key);
      QWidget* widget = cell(form, row, 1);
      auto* input = dynamic_cast<ConfigInput*>(widget);
      ASSERT_TRUE(input);
      EXPECT_EQ(input->input_property, "ai/" + std::string(c.strategy) + "/" + expected.name);
      EXPECT_EQ(input->input_value(), stored[expected.name]);
      switch (expected.kind) {
        case CHECK_BOX:
          EXPECT_TRUE(qobject_cast<LabelledCheckBox*>(widget));
          break;
        case SLIDER: {
          auto* slider = qobject_cast<LabelledSelectionSlider*>(widget);
          ASSERT_TRUE(slider);
          // A slider is flagged as a key option exactly when its label is bold.
          EXPECT_EQ(slider->key_option, key);
          break;
        }
        case NUMBER:
          EXPECT_TRUE(qobject_cast<LabelledFloatInput*>(widget));
          break;
      }
      ++row;
    }
    // Empty cells fill the rows up to the most options a strategy has, so the grid keeps
    // its height from one strategy to the next.
    EXPECT_EQ(form.options_grid->count(), 2 * form.max_options);
    // The rows after the strategy's own options hold no input widget.
    for (; row < form.max_options; ++row) EXPECT_FALSE(dynamic_cast<ConfigInput*>(cell(form, row, 1)));
    const int height = form.options_grid->sizeHint().height();
    // grid_height starts at -1, so the first strategy only records its height and each later one
    // is compared with it.
    if (grid_height >= 0) {
      EXPECT_EQ(height, grid_height);
    }
    grid_height = height;
  }
}

TEST_F(AISettingsPopupTest, SliderLabelsTranslateTheirBracketedKeys) {
  // Giving Black the human strategy makes the dialog open on it, so its human_kyu_rank slider
  // exists.
  window.gui().update_player("B", PLAYER_AI, AI_HUMAN);
  ConfigAIPopup form(window.gui());
  auto* rank = option<LabelledSelectionSlider>(form, "human_kyu_rank");
  ASSERT_TRUE(rank);
  const auto& values = rank->values();
  ASSERT_EQ(values.size(), 29u);
  // The entry with value 20 reads 20 kyu and the last, -8, reads 9 dan; the bracketed keys in the
  // labels come out translated.
  EXPECT_EQ(values.front(), (SelectionSlider::Entry{20.0, "20" + _("strength:kyu")}));
  EXPECT_EQ(values.back(), (SelectionSlider::Entry{-8.0, "9" + _("strength:dan")}));

  form.ai_select->set_input_value(std::string(AI_HANDICAP));
  auto* advantage = option<LabelledSelectionSlider>(form, "pda");
  ASSERT_TRUE(advantage);
  // Handicap advantage labels are not translation keys; the first one reads W+3.0.
  EXPECT_EQ(advantage->values().front().second, "W+3.0");
}

TEST_F(AISettingsPopupTest, TheEstimateFollowsTheOptionsAndShowsQuestionMarksForUnreadableText) {
  ConfigAIPopup form(window.gui());
  ASSERT_EQ(form.strategy(), AI_RANK);
  // Both preconditions pin the starting estimate: the dialog is on AI_RANK with a stored kyu_rank
  // of 4.
  ASSERT_EQ(window.gui().config("ai/ai:p:rank")["kyu_rank"], 4);
  EXPECT_EQ(form.estimated_rank_label->text().toStdString(), "4" + _("strength:kyu"));

  auto* rank = option<LabelledSelectionSlider>(form, "kyu_rank");
  ASSERT_TRUE(rank);
  // End moves to the last entry, -2, which is estimated as 3 dan.
  press_key(rank->slider, Qt::Key_End);  // the strongest entry
  EXPECT_EQ(rank->raw_input_value().toStdString(), "-2");
  EXPECT_EQ(form.estimated_rank_label->text().toStdString(), "3" + _("strength:dan"));

  type_into(rank->text_box, "x");
  EXPECT_EQ(form.estimated_rank_label->text().toStdString(), "??");

  // A strategy estimated from a calibration curve, between its points.
  form.ai_select->set_input_value(std::string(AI_WEIGHTED));
  auto* weaken = option<LabelledSelectionSlider>(form, "weaken_fac");
  ASSERT_TRUE(weaken);
  // The estimate from the stored weaken_fac, kept so the test can check that typing changes it.
  const QString stored = form.estimated_rank_label->text();
  // The box is cleared first so the typed text replaces the stored value.
  weaken->text_box->clear();
  type_into(weaken->text_box, "1.0");
  EXPECT_EQ(form.estimated_rank_label->text().toStdString(), "3" + _("strength:dan"));
  EXPECT_NE(form.estimated_rank_label->text(), stored);
}

TEST_F(AISettingsPopupTest, ConfirmingStoresTheOptionsAndRecomputesThePlayersRanks) {
  window.gui().update_player("B", PLAYER_AI, AI_RANK);
  // The command goes through the controller, so the dialog appears later; the wait below both
  // finds it and keeps the pointer.
  window.gui().issue("ai-popup");
  ConfigAIPopup* form = nullptr;
  ASSERT_TRUE(
      process_until([&] { return (form = window.findChild<ConfigAIPopup*>()) && form->isVisible(); }, 5));
  ASSERT_TRUE(form->popup);
  EXPECT_EQ(form->popup->windowTitle().toStdString(), _("ai settings"));
  // The dialog is 750 by 750, reduced to fit within the window.
  EXPECT_EQ(form->popup->size(), QSize(750, 750).boundedTo(window.size()));
  EXPECT_EQ(window.gui().popup_open(), "ai_popup");

  auto* rank = option<LabelledSelectionSlider>(*form, "kyu_rank");
  ASSERT_TRUE(rank);
  rank->text_box->clear();
  type_into(rank->text_box, "10");
  auto* plate = window.controls()->players["B"];
  // Typing alone stores nothing; the player's plate shows the new rank only after confirming.
  EXPECT_FALSE(plate->label().contains("10" + qs(_("strength:kyu"))));
  form->confirm();

  EXPECT_FALSE(form->error_label->isVisible());
  // Confirming writes the typed value to disk as the number 10.
  EXPECT_EQ(saved_config()["ai"]["ai:p:rank"]["kyu_rank"], 10);
  // Only Black, set to this strategy, gets a recomputed rank; the value 10 kyu gives -9. White
  // gets none.
  EXPECT_EQ(window.gui().player_info("B").calculated_rank, -9);
  EXPECT_FALSE(window.gui().player_info("W").calculated_rank.has_value());
  // The plate is redrawn later, so the test waits for it.
  EXPECT_TRUE(process_until([&] { return plate->label().contains("10" + qs(_("strength:kyu"))); }, 5))
      << plate->label().toStdString();
  // Confirming also closes the dialog, which clears the open-popup marker.
  EXPECT_TRUE(process_until([&] { return !window.gui().popup_open(); }, 5));
}

}  // namespace
}  // namespace dovella
