// The settings dialogs in the real window: each opens from its key, shows the configuration,
// writes what was changed to the file on confirming, and refuses a value it cannot read.
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>

#include <gtest/gtest.h>

#include <fstream>

#include "badukpan.h"
#include "controller.h"
#include "download_panel.h"
#include "gui_support.h"
#include "lang.h"
#include "main_window.h"
#include "quick_config.h"
#include "settings_dialogs.h"
#include "theme.h"
#include "widget_kit.h"

namespace dovella {
namespace {

using test::gui_app;
using test::process_until;
using json = nlohmann::ordered_json;

class SettingsDialogsTest : public ::testing::Test {
 protected:
  // The configuration lives in a temporary home; home is declared before window so its path exists
  // when the window is built. new_game gives the dialogs a game to work on.
  SettingsDialogsTest() : window(test::quiet_options(home.path())) {
    window.show();
    window.gui().new_game();
  }
  json saved_config() const {
    // Re-reads the file on every call, so each check sees the latest write; a missing or
    // unreadable file makes json::parse throw.
    std::ifstream in(home / "config.json");
    return json::parse(in);
  }
  // Opens a dialog with its key and returns its form.
  template <class Form>
  Form* open(int key) {
    // The board takes focus so that the press and release of the key reach it.
    window.board()->setFocus();
    for (auto type : {QEvent::KeyPress, QEvent::KeyRelease}) {
      QKeyEvent event(type, key, Qt::NoModifier);
      QCoreApplication::sendEvent(window.board(), &event);
    }
    Form* form = nullptr;
    // form keeps the last child found, so it is null only if no such dialog appeared within the
    // limit.
    process_until([&] { return (form = window.findChild<Form*>()) != nullptr && form->isVisible(); }, 5);
    return form;
  }
  // Opens a dialog by its command (those without a key of their own).
  template <class Form>
  Form* open_command(const std::string& command) {
    window.gui().issue(command);
    Form* form = nullptr;
    process_until([&] { return (form = window.findChild<Form*>()) != nullptr && form->isVisible(); }, 5);
    return form;
  }
  template <class Input>
  Input* field(QWidget* form, const std::string& setting) {
    // Matches an input by the setting path it edits; null if none edits that path.
    for (Input* input : form->findChildren<Input*>())
      if (input->input_property == setting) return input;
    return nullptr;
  }
  void press_enter() {
    // Sends Return to whichever widget has focus, falling back to the window.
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
  // Two byo-yomi periods are marked as used so the final check can show the clock restarting at 0.
  window.gui().set_periods_used("B", 2);
  auto* form = open<ConfigTimerPopup>(Qt::Key_F5);
  ASSERT_TRUE(form);
  EXPECT_EQ(window.gui().popup_open(), "timer_popup");
  auto* periods = field<LabelledIntInput>(form, "timer/byo_periods");
  ASSERT_TRUE(periods);
  // The field shows the configured value in its JSON text form.
  EXPECT_EQ(periods->text().toStdString(), window.gui().config("timer/byo_periods").dump());

  // A value that cannot be read stops the confirm before anything is stored.
  auto* main_time = field<LabelledFloatInput>(form, "timer/main_time");
  // "1e" does not parse as a float; the error names the text, the setting, the input type and the
  // conversion message, and the dialog stays open.
  main_time->setText("1e");
  form->confirm();
  EXPECT_TRUE(form->error_label->isVisible());
  EXPECT_EQ(form->error_label->text().toStdString(),
            "Could not parse value '1e' for timer/main_time (LabelledFloatInput): could not convert string to float: '1e'");
  EXPECT_TRUE(form->isVisible());

  main_time->setText("7.5");
  periods->setText("4");
  // Return confirms the dialog; once no popup is reported, the file holds both new values and
  // Black's used periods are back to 0.
  press_enter();
  ASSERT_TRUE(process_until([&] { return !window.gui().popup_open(); }, 5));
  EXPECT_EQ(saved_config()["timer"]["main_time"], 7.5);
  EXPECT_EQ(saved_config()["timer"]["byo_periods"], 4);
  EXPECT_EQ(window.gui().player_info("B").periods_used, 0);
}

TEST_F(SettingsDialogsTest, ConfirmingWithoutChangesStoresNothingButSavesAndCloses) {
  auto* form = open<ConfigTimerPopup>(Qt::Key_F5);
  ASSERT_TRUE(form);
  // With the file deleted, a confirm that changes nothing still writes config.json and closes the
  // popup.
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
    // With row = 6 − i, threshold 0 sits on row 6 and threshold 5 on row 1; column 1 holds the
    // input and column 0 holds the colour swatch.
    EXPECT_EQ(form->options_grid->itemAtPosition(row, 1)->widget(), threshold) << i;
    EXPECT_EQ(threshold->input_value(), thresholds[static_cast<std::size_t>(i)].get<double>());
  }
  auto swatch_of_top_row = [&] { return form->options_grid->itemAtPosition(1, 0)->widget()->styleSheet(); };
  const QString normal = swatch_of_top_row();

  field<LabelledFloatInput>(form, "trainer/eval_thresholds::0")->setText("15");
  form->themes_spinner->set_input_value("theme:red-green-colourblind");
  const auto changed = form->update_config(true, false);
  // List entries are reported with a "::index" suffix after the setting path.
  EXPECT_EQ(changed, (std::set<std::string>{"trainer/eval_thresholds::0", "trainer/theme"}));
  EXPECT_EQ(saved_config()["trainer"]["eval_thresholds"][0], 15.0);
  EXPECT_EQ(saved_config()["trainer"]["theme"], "theme:red-green-colourblind");
  EXPECT_NE(swatch_of_top_row(), normal) << "the swatches take the new scheme's colours";
}

TEST_F(SettingsDialogsTest, TheNewGameDialogEditsTheCurrentGamesNamesRulesAndKomi) {
  window.start();
  // The SGF's rules "Chinese " (capitalised, with a trailing space) appear as "chinese" in the
  // rules spinner, and KM[6.5] appears as the komi.
  window.gui().new_game(DovellaSGF().parse_sgf("(;GM[1]FF[4]SZ[9]KM[6.5]RU[Chinese ]PB[Ann];B[ee])"));
  auto game = window.gui().game();
  window.gui().issue("new-game-popup");
  NewGamePopup* form = nullptr;
  ASSERT_TRUE(process_until([&] { return (form = window.findChild<NewGamePopup*>()) != nullptr; }, 5));
  EXPECT_EQ(form->rules_spinner->input_value(), "chinese");
  EXPECT_EQ(form->km->input_value(), 6.5);
  // In the new-game mode the name fields start empty; switching to editgame fills them from the
  // current game's root.
  EXPECT_EQ(form->player_name["B"]->text(), "") << "a new game starts without the old names";
  form->set_mode("editgame");
  EXPECT_EQ(form->player_name["B"]->text(), "Ann");
  form->player_name["W"]->setText("Bob");
  form->km->setText("7.5");
  form->confirm();
  EXPECT_TRUE(process_until(
      [&] {
        // The root is read under the tree lock while the edit is being applied, and polled until
        // both PW and komi match.
        auto lock = game->lock_tree();
        return game->root()->get_property("PW") == "Bob" && game->root()->komi() == 7.5;
      },
      10));
  // Editing keeps the same game object, and PB stays unchanged.
  EXPECT_EQ(window.gui().game(), game) << "the same game, edited";
  EXPECT_EQ(game->root()->get_property("PB"), "Ann");
}

TEST_F(SettingsDialogsTest, APathFieldShowsAMissingFile) {
  LabelledPathInput path("engine/model");
  path.setText(QString::fromStdString((home / "nothing.bin.gz").string()));
  EXPECT_TRUE(path.path_missing());
  // Surrounding blanks and the newline are dropped, so the file is found and input_value is the
  // bare path.
  path.setText(QString::fromStdString("  " + (home / "config.json").string() + "\n"));
  EXPECT_FALSE(path.path_missing());
  EXPECT_EQ(path.input_value(), (home / "config.json").string());
}

TEST(EngineRestart, OnlySettingsTheEngineStartsWithRestartIt) {
  // Only the model, engine binary, back end and remote address are expected to restart the engine;
  // search limits and other settings are not.
  for (auto [key, restarts] : std::initializer_list<std::pair<const char*, bool>>{
           {"engine/model", true},
           {"engine/katago", true},
           {"engine/backend", true},
           {"engine/remote_url", true},
           {"engine/max_visits", false},
           {"engine/fast_visits", false},
           {"engine/max_time", false},
           {"engine/wide_root_noise", false},
           {"engine/_enable_ownership", false},
           {"trainer/low_visits", false},
           {"general/debug_level", false}}) {
    SCOPED_TRACE(key);
    EXPECT_EQ(setting_restarts_engine(key), restarts);
  }
}

TEST_F(SettingsDialogsTest, GeneralSettingsRestartTheEngineOnlyWhenItsStartChanges) {
  auto* form = open_command<ConfigPopup>("config-popup");
  ASSERT_TRUE(form);
  EXPECT_EQ(form->engine_tab(), "local");
  EXPECT_TRUE(form->tab_buttons.at("local")->isChecked());
  EXPECT_TRUE(form->popup->windowTitle().endsWith(QString::fromStdString(window.gui().config_file.string())));
  // The file lists come up with the dialog, headings first.
  EXPECT_TRUE(process_until([&] { return form->model_files->count() > 0; }, 5));
  // The first list entry carries an empty path.
  EXPECT_EQ(form->model_files->itemData(0).toString(), QString());

  // A search limit: the engine keeps running.
  const auto engine = window.gui().engine();
  field<LabelledIntInput>(form, "engine/max_visits")->setText("123");
  EXPECT_EQ(form->update_config(true, false), (std::set<std::string>{"engine/max_visits"}));
  EXPECT_EQ(saved_config()["engine"]["max_visits"], 123);
  // The predicate never holds, so this only pumps events for the limit, giving any restart time to
  // happen before the engine is compared.
  process_until([] { return false; }, 0.3);
  EXPECT_EQ(window.gui().engine(), engine);

  // Choosing a model from the list fills its field; a new model starts the engine anew.
  const int last = form->model_files->count() - 1;
  ASSERT_GT(last, 0) << "the shipped network is listed";
  form->model_path->clear();
  form->model_files->setCurrentIndex(last);
  // setCurrentIndex alone does not emit activated, so the signal is emitted by hand to fill the
  // path field.
  emit form->model_files->activated(last);
  EXPECT_EQ(form->model_path->text(), form->model_files->itemData(last).toString());
  // A trailing blank is dropped, so the same path counts as no change.
  form->model_path->setText(form->model_path->text() + " ");  // same path, blanks are dropped
  EXPECT_TRUE(form->update_config(true, false).empty());
  const std::string model = saved_config()["engine"]["model"];
  form->model_path->setText(QString::fromStdString(model + ".copy"));
  EXPECT_EQ(form->update_config(true, false), (std::set<std::string>{"engine/model"}));
  EXPECT_TRUE(process_until([&] { return window.gui().engine() != engine; }, 5));

  // Another back end page restarts the engine even when no field changed.
  const auto second = window.gui().engine();
  form->tab_buttons.at("remote")->click();
  EXPECT_EQ(form->engine_tab(), "remote");
  // Switching to the remote page reports engine/backend as changed even though no field was
  // edited, and the engine is replaced.
  EXPECT_EQ(form->update_config(true, false), (std::set<std::string>{"engine/backend"}));
  EXPECT_EQ(saved_config()["engine"]["backend"], "remote");
  EXPECT_TRUE(process_until([&] { return window.gui().engine() != second; }, 5));
}

TEST_F(SettingsDialogsTest, GeneralSettingsSwitchTheLanguageAndTheLogDetail) {
  auto* form = open_command<ConfigPopup>("config-popup");
  ASSERT_TRUE(form);
  auto* language = field<LabelledSpinner>(form, "general/lang");
  ASSERT_TRUE(language);
  ASSERT_EQ(language->count(), static_cast<int>(std::size(LANGUAGES)));
  // Each language is listed under its own name.
  EXPECT_EQ(language->itemText(1), QString::fromUtf8("日本語")) << "each language by its own name";
  language->setCurrentIndex(1);
  field<LabelledIntInput>(form, "general/debug_level")->setText("1");
  form->confirm();
  EXPECT_EQ(i18n().lang(), "jp");
  EXPECT_EQ(window.gui().DovellaBase::debug_level.load(), 1.0);
  EXPECT_EQ(saved_config()["general"]["lang"], "jp");
  // Switches back to English so later tests in the process see English texts.
  window.set_language("en");
}

TEST_F(SettingsDialogsTest, ContributingNeedsAnAccountAndNeverShowsThePassword) {
  auto* form = open_command<ContributePopup>("contribute-popup");
  ASSERT_TRUE(form);
  EXPECT_EQ(form->password->echoMode(), QLineEdit::Password);

  // Without an account the dialog stays open and says what is missing; the rest is stored.
  field<LabelledIntInput>(form, "contribute/maxgames")->setText("2");
  // Without a username and password the dialog stays open with an error, yet maxgames is already
  // saved.
  form->start_contributing();
  EXPECT_TRUE(form->error->text().contains("username and password"));
  EXPECT_TRUE(form->popup->isVisible());
  EXPECT_EQ(saved_config()["contribute"]["maxgames"], 2);

  field<LabelledTextInput>(form, "contribute/username")->setText("ann");
  form->password->setText("s3cret-pass");
  // The debug level is raised so the update is logged to stdout, where the password must appear
  // only as "***". The level is reset right after capturing.
  window.gui().DovellaBase::debug_level = OUTPUT_DEBUG;
  testing::internal::CaptureStdout();
  form->start_contributing();
  const std::string log = testing::internal::GetCapturedStdout();
  window.gui().DovellaBase::debug_level = -1;
  EXPECT_NE(log.find("Updating contribution settings"), std::string::npos) << log;
  EXPECT_NE(log.find("***"), std::string::npos);
  EXPECT_EQ(log.find("s3cret-pass"), std::string::npos);
  // A successful start clears the error and hides the dialog.
  EXPECT_TRUE(form->error->text().isEmpty());
  EXPECT_FALSE(form->popup->isVisible());
}

}  // namespace
}  // namespace dovella
