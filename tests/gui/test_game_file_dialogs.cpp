// The load and save dialogs and the engine recovery dialog in the real window: each opens from
// its command, and Enter, the links and the buttons do what they say.
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTreeWidgetItem>

#include <gtest/gtest.h>

#include <fstream>
#include <tuple>

#include "controller.h"
#include "engine_recovery_popup.h"
#include "file_browser.h"
#include "game_file_dialogs.h"
#include "gui_support.h"
#include "lang.h"
#include "main_window.h"
#include "manual_window.h"
#include "widget_kit.h"

namespace dovella {
namespace {

namespace fs = std::filesystem;
using test::gui_app;
using test::process_until;
using json = nlohmann::ordered_json;

// Fixture for the dialog tests: a fresh temporary home, a shown main window built from quiet
// options for that home, English texts and a new game. Members are built in declaration order, so
// app and home exist before the constructor passes home.path() to window.
class GameFileDialogsTest : public ::testing::Test {
 protected:
  GameFileDialogsTest() : window(test::quiet_options(home.path())) {
    // The language is shared through i18n(), so it is set here to keep the expected English
    // strings valid whatever a previous test left.
    if (i18n().lang() != "en") i18n().switch_lang("en");
    window.show();
    // Starts a game with no sgf_filename, so a refused load can be told from a successful one.
    window.gui().new_game();
  }
  // Reads the config.json written under home to check that a setting reached the disk and not only
  // memory; json::parse throws if the file is missing or malformed.
  json saved_config() const {
    std::ifstream in(home / "config.json");
    return json::parse(in);
  }
  // Creates the folder if needed (an existing one is not an error) and returns its path.
  fs::path folder(const std::string& name) const {
    fs::create_directories(home / name);
    return home / name;
  }
  // Issues a dialog command and returns the form of the dialog it shows.
  template <class Form>
  Form* open(const std::string& command, const json& args = json::array()) {
    window.gui().issue(command, args);
    Form* shown = nullptr;
    // Polls the event loop for up to 5 seconds, because the dialog may show only after queued
    // events run. If several forms of the type are visible the last one found wins; on timeout
    // nullptr comes back, which the callers stop on with ASSERT_TRUE.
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
    // Press and release are delivered synchronously to the given widget, bypassing focus, so Enter
    // can be sent to any child of the dialog.
    for (auto type : {QEvent::KeyPress, QEvent::KeyRelease}) {
      QKeyEvent event(type, Qt::Key_Return, Qt::NoModifier);
      QCoreApplication::sendEvent(target, &event);
    }
  }
  bool closed(QuickConfigGui* form) {
    // Both conditions are required: the form being hidden and the gui clearing its open-popup
    // state are checked separately, and both must hold within 5 seconds.
    return process_until([&] { return !form->isVisible() && !window.gui().popup_open(); }, 5);
  }
  static fs::path typed_path(const FileBrowser* browser) {
    // Compared as fs::path, so the tests check path equality against folder / name.
    return fs::path(browser->filename().toStdString());
  }

  // Declared before window so the application object exists before any widget is created.
  QApplication& app = gui_app();
  test::TempDir home;
  MainWindow window;
};

TEST_F(GameFileDialogsTest, LoadingUsesTheTicksRemembersTheFolderAndKeepsTheDialog) {
  const fs::path start = folder("start"), games = folder("games");
  fs::copy_file(test::test_data("capture.sgf"), games / "capture.sgf");
  // The remembered load folder, which the dialog must open in and list among its favourites.
  window.gui().set_config("general/sgf_load", start.string());

  auto* form = open<LoadSGFPopup>("analyze-sgf-popup");
  ASSERT_TRUE(form);
  EXPECT_EQ(form->popup->windowTitle(), qs(_("load sgf title")));
  EXPECT_EQ(form->filesel->folder(), start);
  EXPECT_EQ(form->filesel->select_button->text(), qs(_("Load File")));
  bool start_is_favourite = false;
  // The start folder counts as a favourite if any child of the favourites heading resolves to it.
  for (int i = 0; i < form->filesel->link_tree->favorites_heading()->childCount(); ++i)
    start_is_favourite |= LinkTree::path_of(form->filesel->link_tree->favorites_heading()->child(i)) == start;
  EXPECT_TRUE(start_is_favourite);

  // Enter on a name that is not a file is refused: the dialog stays and nothing loads.
  form->filesel->set_filename("missing.sgf");
  // Enter goes to the fast checkbox rather than the filename field, so the dialog must act on
  // Enter whatever holds focus; a name that is not an existing file must leave the game untouched.
  press_enter(form->fast);
  EXPECT_TRUE(form->isVisible());
  EXPECT_FALSE(window.gui().game()->sgf_filename.has_value());

  form->filesel->set_folder(games);
  form->filesel->set_filename("capture.sgf");
  // These tick states are checked again when the dialog reopens.
  form->fast->setChecked(true);
  form->rewind->setChecked(false);
  press_enter(form->fast);
  ASSERT_TRUE(closed(form));
  auto game = window.gui().game();
  EXPECT_EQ(game->sgf_filename, (games / "capture.sgf").string());
  EXPECT_EQ(game->current_node()->depth(), 1);  // not rewound: the last move shows
  // The folder loaded from replaces the remembered one, both in memory and in config.json.
  EXPECT_EQ(window.gui().config("general/sgf_load"), games.string());
  EXPECT_EQ(saved_config()["general"]["sgf_load"], games.string());

  // The same dialog opens again, with the ticks as they were left.
  auto* again = open<LoadSGFPopup>("analyze-sgf-popup");
  // The same form object comes back, so the dialog is reused and keeps its ticks and folder.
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
  // The filename field joins the remembered folder and the suggested name; changing the folder
  // keeps the name and swaps the folder.
  const std::string name = form->suggested_filename;
  EXPECT_EQ(name, window.gui().game()->generate_filename());
  EXPECT_EQ(form->filesel->folder(), saves);
  EXPECT_EQ(typed_path(form->filesel), saves / name);
  form->filesel->set_folder(other);
  EXPECT_EQ(typed_path(form->filesel), other / name);

  // The target does not exist yet, so Enter saves at once and closes the dialog.
  press_enter(form->filesel->file_text);
  ASSERT_TRUE(closed(form));
  const fs::path target = other / name;
  // An SGF file begins with "(;", so this shows a game was written.
  EXPECT_EQ(test::read_file(target).substr(0, 2), "(;");
  EXPECT_EQ(window.gui().game()->sgf_filename, target.string());
  EXPECT_EQ(saved_config()["general"]["sgf_save"], other.string());

  // Cancels on the first pass and replaces on the second; "old" is rewritten each time so a
  // replacement shows in the file contents.
  for (const bool replace : {false, true}) {
    SCOPED_TRACE(replace ? "replace" : "cancel");
    std::ofstream(target) << "old";
    auto* next = open<SaveSGFPopup>("save-game-as-popup");
    ASSERT_TRUE(next);
    // The dialog reopens in the folder last saved to, so the typed path is the existing file and
    // Enter must ask first.
    EXPECT_EQ(typed_path(next->filesel), target);  // the last folder saved to
    press_enter(next->filesel->file_text);
    QMessageBox* ask = nullptr;
    // The QPointer turns null if the dialog is deleted, so the wait fails cleanly instead of
    // touching a deleted form.
    const QPointer<SaveSGFPopup> still(next);  // a dialog that saved at once is gone
    ASSERT_TRUE(process_until(
        [&] { return still && (ask = still->findChild<QMessageBox*>()) && ask->isVisible(); }, 5));
    EXPECT_TRUE(ask->text().contains(QString::fromStdString(name))) << ask->text().toStdString();
    // Nothing has been written while the question is open.
    EXPECT_EQ(test::read_file(target), "old");
    for (QAbstractButton* button : ask->buttons())
      if (button->text() == qs(_(replace ? "savesgf:replace" : "savesgf:cancel"))) button->click();
    if (replace) {
      ASSERT_TRUE(closed(next));
      EXPECT_EQ(test::read_file(target).substr(0, 2), "(;");
    } else {
      EXPECT_TRUE(next->isVisible());
      EXPECT_EQ(test::read_file(target), "old");
      // Rejecting the dialog must close it as cancel does.
      next->popup->reject();
      ASSERT_TRUE(closed(next));
    }
  }
}

// A link of the recovery message as it shows: its reference, text, colour and underline.
struct ShownLink {
  std::string reference, text;
  QColor colour;
  bool underlined;
};

// Parses the HTML and collects every anchored fragment in order. A link split into several
// fragments would give several entries, so the size checks below also require each link to be a
// single run.
std::vector<ShownLink> links_in(const QString& html) {
  QTextDocument document;
  document.setHtml(html);
  std::vector<ShownLink> links;
  for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      const QTextCharFormat format = it.fragment().charFormat();
      if (!format.isAnchor()) continue;
      links.push_back({format.anchorHref().toStdString(), it.fragment().text().toStdString(),
                       format.foreground().color(), format.fontUnderline()});
    }
  return links;
}

TEST_F(GameFileDialogsTest, TheRecoveryMessageSaysWhatFailedWhereToChangeItAndWhereToFindHelp) {
  struct Case {
    const char* type;
    const char* code;
    std::string opening;     // with the placeholders filled, the message escaped
    std::string suggestion;  // as it reads
  };
  // The error text holds <, > and &, so the expected opening shows that the message is
  // HTML-escaped.
  const Case cases[] = {
      {"local", "KATAGO-EXE", "The KataGo engine stopped working (code KATAGO-EXE):\nno <katago> & no model",
       "Check the model and the KataGo executable in General & engine settings, or try another KataGo "
       "version."},
      {"remote", "REMOTE-DISCONNECTED",
       "The remote KataGo server cannot be reached (code REMOTE-DISCONNECTED):\nno <katago> & no model",
       "Check the server address in General & engine settings and make sure the server is running."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    // Arguments are the error text, the code and the engine type.
    auto* form = open<EngineRecoveryPopup>("engine_recovery_popup",
                                           json::array({"no <katago> & no model", c.code, c.type}));
    ASSERT_TRUE(form);
    EXPECT_EQ(form->popup->windowTitle(), qs(_("engine recovery")));
    // Three paragraphs separated by blank lines: the failure, the settings hint and the help line.
    const QStringList paragraphs = form->recovery_message.split(QStringLiteral("\n\n"));
    ASSERT_EQ(paragraphs.size(), 3) << form->recovery_message.toStdString();
    // Only the opening is compared as escaped text; the other two contain links, so they are
    // compared through their plain text.
    EXPECT_EQ(paragraphs[0], qs(c.opening).toHtmlEscaped());
    QTextDocument suggestion, help;
    suggestion.setHtml(paragraphs[1]);
    help.setHtml(paragraphs[2]);
    EXPECT_EQ(suggestion.toPlainText().toStdString(), c.suggestion);
    EXPECT_EQ(help.toPlainText().toStdString(), "For help with setting up the engine, click here.");
    for (auto [paragraph, reference, text] :
         {std::tuple{1, "engine_settings", "General & engine settings"}, {2, "engine_help", "here"}}) {
      const auto links = links_in(paragraphs[paragraph]);
      ASSERT_EQ(links.size(), 1u) << paragraph;
      EXPECT_EQ(links[0].reference, reference);
      EXPECT_EQ(links[0].text, text);
      EXPECT_EQ(links[0].colour, QColor(0xCC, 0xCC, 0x11));
      EXPECT_TRUE(links[0].underlined);
    }
    // The label holds the message, possibly with extra markup around it, so only containment is
    // checked.
    EXPECT_TRUE(form->message_label->text().contains(form->recovery_message));
    form->popup->reject();
    ASSERT_TRUE(closed(form));
  }
}

TEST_F(GameFileDialogsTest, TheRecoveryLinksOpenTheManualAndTheGeneralSettings) {
  // A numeric code is printed as it is, giving "code 3".
  auto* form = open<EngineRecoveryPopup>("engine_recovery_popup", json::array({"boom", 3, "local"}));
  ASSERT_TRUE(form);
  EXPECT_TRUE(
      form->recovery_message.startsWith(QStringLiteral("The KataGo engine stopped working (code 3)")));

  // The signal is emitted directly, as a click on that link would emit it.
  emit form->message_label->linkActivated(QStringLiteral("engine_help"));
  ManualWindow* manual = manual_window();
  ASSERT_TRUE(manual);
  EXPECT_TRUE(manual->isVisible());
  // Opened at the section on connecting KataGo, and it stays when the dialog goes.
  const QTextBlock top = manual->text->cursorForPosition(QPoint(4, 4)).block();
  EXPECT_EQ(top.text(), QStringLiteral("Connecting KataGo"));
  EXPECT_TRUE(form->isVisible());

  // The settings link hides the recovery dialog and opens the config popup in its place.
  emit form->message_label->linkActivated(QStringLiteral("engine_settings"));
  EXPECT_FALSE(form->isVisible());
  EXPECT_TRUE(process_until([&] { return window.gui().popup_open() == "config_popup"; }, 5));
}

TEST_F(GameFileDialogsTest, RetryClosesTheDialogThenRestartsTheEngine) {
  // An engine that fails at once, without a process, and asks for no further dialog.
  window.gui().set_config("engine/backend", "remote");
  window.gui().set_config("engine/allow_recovery", false);
  const auto before = window.gui().engine();
  // Without a third argument the form's engine_type is "local", even though the configured backend
  // is remote.
  auto* form = open<EngineRecoveryPopup>("engine_recovery_popup", json::array({"boom", "c"}));
  ASSERT_TRUE(form);
  EXPECT_EQ(form->engine_type, "local");
  // The click runs synchronously: the form hides and the popup state clears before the engine is
  // touched.
  form->retry_button->click();
  EXPECT_FALSE(form->isVisible());
  EXPECT_EQ(window.gui().popup_open(), std::nullopt);
  // The engine object is still the old one right after the click, so the restart happens later
  // from the event loop.
  EXPECT_EQ(window.gui().engine(), before);  // the dialog has gone first
  EXPECT_TRUE(process_until([&] { return window.gui().engine() != before; }, 5));
}

}  // namespace
}  // namespace dovella
