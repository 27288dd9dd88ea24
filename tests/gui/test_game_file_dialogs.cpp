// The load and save dialogs in the real window: each opens from its command, and Enter
// chooses the file the browser names.
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTreeWidgetItem>

#include <gtest/gtest.h>

#include <fstream>

#include "controller.h"
#include "file_browser.h"
#include "game_file_dialogs.h"
#include "gui_support.h"
#include "lang.h"
#include "main_window.h"
#include "widget_kit.h"

namespace dovella {
namespace {

namespace fs = std::filesystem;
using test::gui_app;
using test::process_until;
using json = nlohmann::ordered_json;

class GameFileDialogsTest : public ::testing::Test {
 protected:
  GameFileDialogsTest() : window(test::quiet_options(home.path())) {
    if (i18n().lang() != "en") i18n().switch_lang("en");
    window.show();
    window.gui().new_game();
  }
  json saved_config() const {
    std::ifstream in(home / "config.json");
    return json::parse(in);
  }
  fs::path folder(const std::string& name) const {
    fs::create_directories(home / name);
    return home / name;
  }
  // Issues a dialog command and returns the form of the dialog it shows.
  template <class Form>
  Form* open(const std::string& command, const json& args = json::array()) {
    window.gui().issue(command, args);
    Form* shown = nullptr;
    process_until(
        [&] {
          for (Form* form : window.findChildren<Form*>())
            if (form->isVisible()) shown = form;
          return shown != nullptr;
        },
        5);
    return shown;
  }
  // Enter as the window's keyboard handling receives it, wherever the focus is.
  static void press_enter(QWidget* target) {
    for (auto type : {QEvent::KeyPress, QEvent::KeyRelease}) {
      QKeyEvent event(type, Qt::Key_Return, Qt::NoModifier);
      QCoreApplication::sendEvent(target, &event);
    }
  }
  bool closed(QuickConfigGui* form) {
    return process_until([&] { return !form->isVisible() && !window.gui().popup_open(); }, 5);
  }
  static fs::path typed_path(const FileBrowser* browser) {
    return fs::path(browser->filename().toStdString());
  }

  QApplication& app = gui_app();
  test::TempDir home;
  MainWindow window;
};

TEST_F(GameFileDialogsTest, LoadingUsesTheTicksRemembersTheFolderAndKeepsTheDialog) {
  const fs::path start = folder("start"), games = folder("games");
  fs::copy_file(test::test_data("capture.sgf"), games / "capture.sgf");
  window.gui().set_config("general/sgf_load", start.string());

  auto* form = open<LoadSGFPopup>("analyze-sgf-popup");
  ASSERT_TRUE(form);
  EXPECT_EQ(form->popup->windowTitle(), qs(_("load sgf title")));
  EXPECT_EQ(form->filesel->folder(), start);
  EXPECT_EQ(form->filesel->select_button->text(), qs(_("Load File")));
  bool start_is_favourite = false;
  for (int i = 0; i < form->filesel->link_tree->favorites_heading()->childCount(); ++i)
    start_is_favourite |= LinkTree::path_of(form->filesel->link_tree->favorites_heading()->child(i)) == start;
  EXPECT_TRUE(start_is_favourite);

  // Enter on a name that is not a file is refused: the dialog stays and nothing loads.
  form->filesel->set_filename("missing.sgf");
  press_enter(form->fast);
  EXPECT_TRUE(form->isVisible());
  EXPECT_FALSE(window.gui().game()->sgf_filename.has_value());

  form->filesel->set_folder(games);
  form->filesel->set_filename("capture.sgf");
  form->fast->setChecked(true);
  form->rewind->setChecked(false);
  press_enter(form->fast);
  ASSERT_TRUE(closed(form));
  auto game = window.gui().game();
  EXPECT_EQ(game->sgf_filename, (games / "capture.sgf").string());
  EXPECT_EQ(game->current_node()->depth(), 1);  // not rewound: the last move shows
  EXPECT_EQ(window.gui().config("general/sgf_load"), games.string());
  EXPECT_EQ(saved_config()["general"]["sgf_load"], games.string());

  // The same dialog opens again, with the ticks as they were left.
  auto* again = open<LoadSGFPopup>("analyze-sgf-popup");
  ASSERT_EQ(again, form);
  EXPECT_TRUE(again->fast->isChecked());
  EXPECT_FALSE(again->rewind->isChecked());
  EXPECT_EQ(again->filesel->folder(), games);
}

TEST_F(GameFileDialogsTest, SavingFollowsTheBrowsersFolderAndAsksBeforeReplacingAFile) {
  const fs::path saves = folder("saves"), other = folder("other");
  window.gui().set_config("general/sgf_save", saves.string());

  auto* form = open<SaveSGFPopup>("save-game-as-popup");
  ASSERT_TRUE(form);
  const std::string name = form->suggested_filename;
  EXPECT_EQ(name, window.gui().game()->generate_filename());
  EXPECT_EQ(form->filesel->folder(), saves);
  EXPECT_EQ(typed_path(form->filesel), saves / name);
  form->filesel->set_folder(other);
  EXPECT_EQ(typed_path(form->filesel), other / name);

  press_enter(form->filesel->file_text);
  ASSERT_TRUE(closed(form));
  const fs::path target = other / name;
  EXPECT_EQ(test::read_file(target).substr(0, 2), "(;");
  EXPECT_EQ(window.gui().game()->sgf_filename, target.string());
  EXPECT_EQ(saved_config()["general"]["sgf_save"], other.string());

  for (const bool replace : {false, true}) {
    SCOPED_TRACE(replace ? "replace" : "cancel");
    std::ofstream(target) << "old";
    auto* next = open<SaveSGFPopup>("save-game-as-popup");
    ASSERT_TRUE(next);
    EXPECT_EQ(typed_path(next->filesel), target);  // the last folder saved to
    press_enter(next->filesel->file_text);
    QMessageBox* ask = nullptr;
    const QPointer<SaveSGFPopup> still(next);  // a dialog that saved at once is gone
    ASSERT_TRUE(process_until(
        [&] { return still && (ask = still->findChild<QMessageBox*>()) && ask->isVisible(); }, 5));
    EXPECT_TRUE(ask->text().contains(QString::fromStdString(name))) << ask->text().toStdString();
    EXPECT_EQ(test::read_file(target), "old");
    for (QAbstractButton* button : ask->buttons())
      if (button->text() == qs(_(replace ? "savesgf:replace" : "savesgf:cancel"))) button->click();
    if (replace) {
      ASSERT_TRUE(closed(next));
      EXPECT_EQ(test::read_file(target).substr(0, 2), "(;");
    } else {
      EXPECT_TRUE(next->isVisible());
      EXPECT_EQ(test::read_file(target), "old");
      next->popup->reject();
      ASSERT_TRUE(closed(next));
    }
  }
}

}  // namespace
}  // namespace dovella
