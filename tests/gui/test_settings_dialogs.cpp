// The settings dialogs in the real window: each opens from its key, shows the configuration,
// writes what was changed to the file on confirming, and refuses a value it cannot read.
#include <QDialog>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>

#include <gtest/gtest.h>

#include <fstream>

#include "badukpan.h"
#include "controller.h"
#include "gui_support.h"
#include "main_window.h"
#include "quick_config.h"
#include "settings_dialogs.h"
#include "theme.h"

namespace dovella {
namespace {

using test::gui_app;
using test::process_until;
using json = nlohmann::ordered_json;

class SettingsDialogsTest : public ::testing::Test {
 protected:
  SettingsDialogsTest() : window(test::quiet_options(home.path())) {
    window.show();
    window.gui().new_game();
  }
  json saved_config() const {
    std::ifstream in(home / "config.json");
    return json::parse(in);
  }
  // Opens a dialog with its key and returns its form.
  template <class Form>
  Form* open(int key) {
    window.board()->setFocus();
    for (auto type : {QEvent::KeyPress, QEvent::KeyRelease}) {
      QKeyEvent event(type, key, Qt::NoModifier);
      QCoreApplication::sendEvent(window.board(), &event);
    }
    Form* form = nullptr;
    process_until([&] { return (form = window.findChild<Form*>()) != nullptr && form->isVisible(); }, 5);
    return form;
  }
  template <class Input>
  Input* field(QWidget* form, const std::string& setting) {
    for (Input* input : form->findChildren<Input*>())
      if (input->input_property == setting) return input;
    return nullptr;
  }
  void press_enter() {
    QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : &window;
    for (auto type : {QEvent::KeyPress, QEvent::KeyRelease}) {
      QKeyEvent event(type, Qt::Key_Return, Qt::NoModifier);
      QCoreApplication::sendEvent(target, &event);
    }
  }

  QApplication& app = gui_app();
  test::TempDir home;
  MainWindow window;
};

TEST_F(SettingsDialogsTest, TheTimerDialogWritesTheFileAndStartsTheClockAfresh) {
  window.gui().set_periods_used("B", 2);
  auto* form = open<ConfigTimerPopup>(Qt::Key_F5);
  ASSERT_TRUE(form);
  EXPECT_EQ(window.gui().popup_open(), "timer_popup");
  auto* periods = field<LabelledIntInput>(form, "timer/byo_periods");
  ASSERT_TRUE(periods);
  EXPECT_EQ(periods->text().toStdString(), window.gui().config("timer/byo_periods").dump());

  // A value that cannot be read stops the confirm before anything is stored.
  auto* main_time = field<LabelledFloatInput>(form, "timer/main_time");
  main_time->setText("1e");
  form->confirm();
  EXPECT_TRUE(form->error_label->isVisible());
  EXPECT_EQ(form->error_label->text().toStdString(),
            "Could not parse value '1e' for timer/main_time (LabelledFloatInput): could not convert string to float: '1e'");
  EXPECT_TRUE(form->isVisible());

  main_time->setText("7.5");
  periods->setText("4");
  press_enter();
  ASSERT_TRUE(process_until([&] { return !window.gui().popup_open(); }, 5));
  EXPECT_EQ(saved_config()["timer"]["main_time"], 7.5);
  EXPECT_EQ(saved_config()["timer"]["byo_periods"], 4);
  EXPECT_EQ(window.gui().player_info("B").periods_used, 0);
}

TEST_F(SettingsDialogsTest, ConfirmingWithoutChangesStoresNothingButSavesAndCloses) {
  auto* form = open<ConfigTimerPopup>(Qt::Key_F5);
  ASSERT_TRUE(form);
  std::filesystem::remove(home / "config.json");
  EXPECT_TRUE(form->update_config().empty());
  EXPECT_TRUE(std::filesystem::exists(home / "config.json"));
  EXPECT_TRUE(process_until([&] { return !window.gui().popup_open(); }, 5));
}

TEST_F(SettingsDialogsTest, TheTeacherDialogHasOneRowPerClassAndFollowsTheTheme) {
  auto* form = open<ConfigTeacherPopup>(Qt::Key_F6);
  ASSERT_TRUE(form);
  const json thresholds = window.gui().config("trainer/eval_thresholds");
  ASSERT_EQ(thresholds.size(), 6u);
  for (int i = 0; i < 6; ++i) {
    auto* threshold = field<LabelledFloatInput>(form, "trainer/eval_thresholds::" + std::to_string(i));
    ASSERT_TRUE(threshold) << i;
    // The smallest threshold (the last class) is the first row.
    const int row = 6 - i;
    EXPECT_EQ(form->options_grid->itemAtPosition(row, 1)->widget(), threshold) << i;
    EXPECT_EQ(threshold->input_value(), thresholds[static_cast<std::size_t>(i)].get<double>());
  }
  auto swatch_of_top_row = [&] { return form->options_grid->itemAtPosition(1, 0)->widget()->styleSheet(); };
  const QString normal = swatch_of_top_row();

  field<LabelledFloatInput>(form, "trainer/eval_thresholds::0")->setText("15");
  form->themes_spinner->set_input_value("theme:red-green-colourblind");
  const auto changed = form->update_config(true, false);
  EXPECT_EQ(changed, (std::set<std::string>{"trainer/eval_thresholds::0", "trainer/theme"}));
  EXPECT_EQ(saved_config()["trainer"]["eval_thresholds"][0], 15.0);
  EXPECT_EQ(saved_config()["trainer"]["theme"], "theme:red-green-colourblind");
  EXPECT_NE(swatch_of_top_row(), normal) << "the swatches take the new scheme's colours";
}

TEST_F(SettingsDialogsTest, TheNewGameDialogEditsTheCurrentGamesNamesRulesAndKomi) {
  window.start();
  window.gui().new_game(DovellaSGF().parse_sgf("(;GM[1]FF[4]SZ[9]KM[6.5]RU[Chinese ]PB[Ann];B[ee])"));
  auto game = window.gui().game();
  window.gui().issue("new-game-popup");
  NewGamePopup* form = nullptr;
  ASSERT_TRUE(process_until([&] { return (form = window.findChild<NewGamePopup*>()) != nullptr; }, 5));
  EXPECT_EQ(form->rules_spinner->input_value(), "chinese");
  EXPECT_EQ(form->km->input_value(), 6.5);
  EXPECT_EQ(form->player_name["B"]->text(), "") << "a new game starts without the old names";
  form->set_mode("editgame");
  EXPECT_EQ(form->player_name["B"]->text(), "Ann");
  form->player_name["W"]->setText("Bob");
  form->km->setText("7.5");
  form->confirm();
  EXPECT_TRUE(process_until(
      [&] {
        auto lock = game->lock_tree();
        return game->root()->get_property("PW") == "Bob" && game->root()->komi() == 7.5;
      },
      10));
  EXPECT_EQ(window.gui().game(), game) << "the same game, edited";
  EXPECT_EQ(game->root()->get_property("PB"), "Ann");
}

TEST_F(SettingsDialogsTest, APathFieldShowsAMissingFile) {
  LabelledPathInput path("engine/model");
  path.setText(QString::fromStdString((home / "nothing.bin.gz").string()));
  EXPECT_TRUE(path.path_missing());
  path.setText(QString::fromStdString("  " + (home / "config.json").string() + "\n"));
  EXPECT_FALSE(path.path_missing());
  EXPECT_EQ(path.input_value(), (home / "config.json").string());
}

}  // namespace
}  // namespace dovella
