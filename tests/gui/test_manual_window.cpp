// The user manual: the file shipped in the data folder renders with its sections and working
// links, the keyboard table follows the theme's bindings, the search goes round, and the Help
// menu and the engine's help link open the manual at the right heading.
#include <QAbstractTextDocumentLayout>
#include <QDesktopServices>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextFrame>
#include <QTextTable>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>

#include "controller.h"
#include "gui_support.h"
#include "lang.h"
#include "main_window.h"
#include "manual_window.h"
#include "theme.h"
#include "utils.h"
#include "widget_kit.h"

namespace dovella {
namespace {

using test::gui_app;
using test::process_until;

// Every heading of the rendered manual, in order.
std::vector<QString> headings(const ManualWindow& manual) {
  // Walks every block of the rendered document and keeps those whose format carries a heading
  // level.
  std::vector<QString> found;
  for (QTextBlock b = manual.text->document()->begin(); b.isValid(); b = b.next())
    if (b.blockFormat().headingLevel() > 0) found.push_back(b.text());
  return found;
}

// With DOVELLA_TOUR_DIR set, saves a picture of the manual there, as the tour does.
void picture(QWidget& manual, const char* name) {
  // Does nothing unless the variable is set; otherwise it renders the widget and writes
  // folder/name.png.
  if (const char* folder = std::getenv("DOVELLA_TOUR_DIR"))
    manual.grab().save(QString::fromStdString(std::string(folder) + "/" + name + ".png"));
}

// How far below the top of the visible text the heading starts, in pixels.
int heading_offset(const ManualWindow& manual, const QString& heading) {
  // The block's top in document coordinates minus the scroll position. A heading at 1200 with the
  // bar at 1180 is 20 pixels down; a negative value means it is scrolled past.
  for (QTextBlock b = manual.text->document()->begin(); b.isValid(); b = b.next())
    if (b.blockFormat().headingLevel() > 0 && b.text() == heading)
      return static_cast<int>(manual.text->document()->documentLayout()->blockBoundingRect(b).top()) -
             manual.text->verticalScrollBar()->value();
  // Records a failure but returns -1, so the caller's range checks also fail instead of crashing.
  ADD_FAILURE() << "no heading " << heading.toStdString();
  return -1;
}

// The rendered keyboard table: the one with a "Key" column.
QTextTable* keyboard_table(const ManualWindow& manual) {
  // Looks only at frames directly under the root. A table counts when its first cell holds the
  // "Key" header in the current language.
  for (QTextFrame* frame : manual.text->document()->rootFrame()->childFrames())
    if (auto* table = qobject_cast<QTextTable*>(frame))
      if (table->cellAt(0, 0).firstCursorPosition().block().text() == qs(_("manual:key"))) return table;
  return nullptr;
}

// The text of each row of a table, cells joined by " | ".
std::vector<std::string> table_rows(QTextTable* table) {
  // Each cell is read by selecting from its first to its last cursor position, giving rows such as
  // "Key | Action".
  std::vector<std::string> rows;
  for (int r = 0; r < table->rows(); ++r) {
    std::string row;
    for (int c = 0; c < table->columns(); ++c) {
      QTextTableCell cell = table->cellAt(r, c);
      QTextCursor cursor = cell.firstCursorPosition();
      cursor.setPosition(cell.lastCursorPosition().position(), QTextCursor::KeepAnchor);
      row += (c ? " | " : "") + cursor.selectedText().toStdString();
    }
    rows.push_back(row);
  }
  return rows;
}

class ManualTest : public ::testing::Test {
 protected:
  ManualTest() {
    // The expected headings and table texts are English.
    if (i18n().lang() != "en") i18n().switch_lang("en");
  }
  // Puts back the theme saved at construction, undoing any set_theme_value in the test.
  ~ManualTest() override { restore_theme(theme_); }

  QApplication& app = gui_app();
  // Taken when the fixture is built, before a test changes any binding.
  ThemeSnapshot theme_ = theme_snapshot();
};

TEST_F(ManualTest, TheShippedManualRendersItsSectionsAndTheContentsReachThem) {
  // The manual is read from the package data, so a missing file would make every check below
  // meaningless.
  ASSERT_TRUE(std::filesystem::exists(find_package_resource("dovella/manual/manual.md")));
  ManualWindow manual;
  manual.resize(900, 700);
  manual.show();
  EXPECT_EQ(manual.windowTitle(), qs(_("manual:title")));

  const auto found = headings(manual);
  for (const char* heading : {"Dovella manual", "First start", "Loading and reviewing a game", "What the board shows",
                              "Teaching mode", "Computer opponents and their strength", "The analysis menu",
                              "Keyboard and mouse", "Connecting KataGo", "Troubleshooting"})
    EXPECT_NE(std::find(found.begin(), found.end(), QString::fromUtf8(heading)), found.end()) << heading;
  // The marker must be replaced by the keyboard table, never shown as text.
  EXPECT_FALSE(manual.text->toPlainText().contains(qs(std::string(KEYBOARD_TABLE_MARKER))));

  // One contents entry per heading, sections under the title and sub-sections under theirs.
  int entries = 0;
  // The iterator visits items at every depth, so this counts all entries, not just the top level.
  for (QTreeWidgetItemIterator it(manual.contents); *it; ++it) ++entries;
  EXPECT_EQ(entries, static_cast<int>(found.size()));
  // The title is the single top-level entry, with the sections nested under it.
  ASSERT_EQ(manual.contents->topLevelItemCount(), 1);
  EXPECT_GT(manual.contents->topLevelItem(0)->childCount(), 8);

  // Choosing an entry brings its heading to the top of the text.
  QTreeWidgetItem* engine = nullptr;
  for (QTreeWidgetItemIterator it(manual.contents); *it; ++it)
    if ((*it)->text(0) == QStringLiteral("Connecting KataGo")) engine = *it;
  ASSERT_TRUE(engine);
  // Emitting the signal stands for a user's click on the entry.
  emit manual.contents->itemClicked(engine, 0);
  const int offset = heading_offset(manual, QStringLiteral("Connecting KataGo"));
  EXPECT_GE(offset, 0);
  // The heading must be at or just below the top of the view, not merely scrolled into it.
  EXPECT_LT(offset, 40);

  // The sections the program opens the manual at exist; others do not.
  EXPECT_TRUE(manual.show_section(qs(std::string(MANUAL_ENGINE_SECTION))));
  EXPECT_TRUE(manual.show_section(qs(std::string(MANUAL_TROUBLESHOOTING_SECTION))));
  EXPECT_FALSE(manual.show_section(QStringLiteral("no-such-heading")));
}

TEST_F(ManualTest, EveryLinkInsideTheManualLeadsToAHeadingAndStandsOut) {
  ManualWindow manual;
  std::set<QString> anchors;
  // Every valid internal target is the anchor of some rendered heading.
  for (const QString& heading : headings(manual)) anchors.insert(heading_anchor(heading));
  int links = 0;
  for (QTextBlock b = manual.text->document()->begin(); b.isValid(); b = b.next())
    for (auto it = b.begin(); !it.atEnd(); ++it) {
      const QString href = it.fragment().charFormat().anchorHref();
      if (href.isEmpty()) continue;
      // Readable on the dark background: the program's own link colour.
      EXPECT_EQ(it.fragment().charFormat().foreground().color(), QColor(qs(Theme::INFO_PV_COLOR)))
          << it.fragment().text().toStdString();
      // External links are checked only for colour.
      if (!href.startsWith(QLatin1Char('#'))) continue;
      ++links;
      // mid(1) drops the leading '#' before the lookup.
      EXPECT_TRUE(anchors.count(href.mid(1))) << "link to a missing heading: " << href.toStdString();
    }
  EXPECT_GT(links, 5);
}

TEST_F(ManualTest, HeadingAnchorsAreLowerCaseWithHyphensAndNoPunctuation) {
  // Punctuation is removed but the spaces around it still become hyphens, so " & " leaves two
  // hyphens. Outer spaces are trimmed first, and brackets vanish.
  const std::pair<const char*, const char*> cases[] = {
      {"Connecting KataGo", "connecting-katago"},
      {"Computer opponents and their strength", "computer-opponents-and-their-strength"},
      {"Hints, dots & territory", "hints-dots--territory"},
      {"  Tsumego Frame (F10) ", "tsumego-frame-f10"},
      {"Play and Analysis modes", "play-and-analysis-modes"},
  };
  for (auto [heading, anchor] : cases) EXPECT_EQ(heading_anchor(QString::fromUtf8(heading)).toStdString(), anchor);
}

TEST_F(ManualTest, TheKeyboardTableListsEveryBindingOfTheTheme) {
  const auto rows = keyboard_rows();
  std::set<std::string> listed;
  for (const KeyboardRow& row : rows) {
    listed.insert(row.binding);
    EXPECT_FALSE(row.keys.empty()) << row.binding;
    // A catalogue key without its text would show as the key itself, such as "menu:pass".
    EXPECT_EQ(row.action.find(':'), std::string::npos) << row.binding << ": " << row.action;
  }
  // Every KEY_ entry of the theme must have a row, so a new binding cannot be left out of the
  // manual.
  for (const std::string& name : theme_names()) {
    if (name.starts_with("KEY_")) {
      EXPECT_TRUE(listed.count(name)) << name << " is missing from the manual";
    }
  }

  ManualWindow manual;
  QTextTable* table = keyboard_table(manual);
  ASSERT_TRUE(table);
  // One row per binding plus the header row.
  EXPECT_EQ(table->rows(), static_cast<int>(rows.size()) + 1);  // with the header
  EXPECT_EQ(table->columns(), 2);
  const auto shown = table_rows(table);
  EXPECT_EQ(shown[0], "Key | Action");
  // Key names that are Markdown punctuation show as they are.
  EXPECT_NE(std::find(shown.begin(), shown.end(), "`, ~, F12 | Hide panels"), shown.end());
  EXPECT_NE(std::find(shown.begin(), shown.end(), "Shift+N | \u25C0\u25C0 Mistake"), shown.end());
  EXPECT_NE(std::find(shown.begin(), shown.end(), "Ctrl+Del | Delete move"), shown.end());
  EXPECT_NE(std::find(shown.begin(), shown.end(), "Enter | Computer move"), shown.end());  // Enter listed once
  EXPECT_NE(std::find(shown.begin(), shown.end(), "Pause, Break, F15 | Pause clock"), shown.end());
}

TEST_F(ManualTest, TheKeyboardTableShowsTheBindingsInForceAndTheLanguageShown) {
  // A single key shows capitalised, as "J"; a list shows each key joined by ", ".
  set_theme_value("KEY_PASS", "j");
  set_theme_value("KEY_AI_MOVE", nlohmann::ordered_json::array({"|", "f4"}));
  ManualWindow manual;
  auto shown = table_rows(keyboard_table(manual));
  EXPECT_NE(std::find(shown.begin(), shown.end(), "J | Pass"), shown.end());
  EXPECT_NE(std::find(shown.begin(), shown.end(), "|, F4 | Computer move"), shown.end());

  // Another language relabels the actions; the manual itself stays in English.
  i18n().switch_lang("jp");
  const std::string pass = _("menu:pass");
  QTextTable* table = keyboard_table(manual);
  shown = table ? table_rows(table) : std::vector<std::string>{};
  i18n().switch_lang("en");
  EXPECT_NE(pass, "Pass");
  EXPECT_NE(std::find(shown.begin(), shown.end(), "J | " + pass), shown.end());
}

TEST_F(ManualTest, SearchSelectsEachMatchInTurnGoesRoundAndSaysWhenNothingMatches) {
  ManualWindow manual;
  manual.show();
  manual.search->setText(QStringLiteral("ENGINE-CHECK"));  // any case
  // Counted without regard to case, matching the search, which found the upper-case text.
  const int matches = static_cast<int>(manual.text->toPlainText().count(QStringLiteral("engine-check"), Qt::CaseInsensitive));
  ASSERT_GT(matches, 1);
  // The matches come in the order of the text, then again from the top.
  std::vector<int> positions;
  // One more step than there are matches, so the last step must go round to the first.
  for (int i = 0; i <= matches; ++i) {
    ASSERT_TRUE(manual.find_next());
    EXPECT_EQ(manual.text->textCursor().selectedText().toLower(), QStringLiteral("engine-check"));
    positions.push_back(manual.text->textCursor().selectionStart());
  }
  EXPECT_FALSE(manual.search_status->isVisible());
  // Looks for any pair that fails to increase among the first matches; finding none means each
  // match came after the one before.
  EXPECT_EQ(std::adjacent_find(positions.begin(), positions.end() - 1, std::greater_equal<>()),
            positions.end() - 1);
  EXPECT_EQ(positions[matches], positions[0]);
  // Backwards from the first match goes round to the last.
  ASSERT_TRUE(manual.find_next(true));
  EXPECT_EQ(manual.text->textCursor().selectionStart(), positions[matches - 1]);

  manual.search->setText(QStringLiteral("no such words in the manual"));
  EXPECT_FALSE(manual.find_next());
  EXPECT_TRUE(manual.search_status->isVisible());
  EXPECT_EQ(manual.search_status->text(), QStringLiteral("No match"));
}

class ManualFromTheWindowTest : public ManualTest {
 protected:
  // home is declared before window and so is built first, which lets the window's options use its
  // path.
  ManualFromTheWindowTest() : window(test::quiet_options(home.path())) { window.show(); }

  test::TempDir home;
  MainWindow window;
};

TEST_F(ManualFromTheWindowTest, TheHelpMenuAndHelpKeysOpenTheManualAtTheirSection) {
  // Help is expected as the last menu of the bar.
  QMenu* help = window.menuBar()->actions().back()->menu();
  ASSERT_TRUE(help);
  EXPECT_EQ(help->title(), QStringLiteral("Help"));
  const auto entries = help->actions();
  ASSERT_EQ(entries.size(), 3);
  EXPECT_EQ(entries[0]->text(), QStringLiteral("User manual"));
  EXPECT_EQ(entries[2]->text(), QStringLiteral("Troubleshooting"));

  test::UrlCatcher browser;
  // https links go to the catcher's open slot, so no real browser starts.
  QDesktopServices::setUrlHandler(QStringLiteral("https"), &browser, "open");
  entries[0]->trigger();
  ManualWindow* manual = manual_window();
  ASSERT_TRUE(manual);
  EXPECT_TRUE(manual->isVisible());
  // Opened from the menu, the manual starts at the top.
  EXPECT_EQ(manual->text->verticalScrollBar()->value(), 0);
  picture(*manual, "manual");

  const std::pair<const char*, const char*> sections[] = {{"engine:help", "Connecting KataGo"},
                                                          {"support", "Troubleshooting"}};
  for (auto [key, heading] : sections) {
    // Scrolled back to the top each time, so the offset check proves the jump really happened.
    manual->text->verticalScrollBar()->setValue(0);
    // Help keys open the manual at a heading instead of a web page.
    window.webbrowser(key);
    EXPECT_EQ(manual_window(), manual) << key;  // one manual window
    const int offset = heading_offset(*manual, QString::fromUtf8(heading));
    EXPECT_GE(offset, 0) << key;
    EXPECT_LT(offset, 40) << key;
    picture(*manual, key == std::string("support") ? "manual_troubleshooting" : "manual_engine");
  }
  // Only the signup key reaches the browser; an unknown key opens nothing, so one URL is recorded.
  window.webbrowser("contribute:signup");
  window.webbrowser("nowhere");
  // The handler is removed before asserting, so a failure cannot leave it installed.
  QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
  EXPECT_EQ(browser.opened, std::vector<std::string>{std::string(TRAINING_SERVER) + "/accounts/signup/"});
}

TEST_F(ManualFromTheWindowTest, OpenedAgainTheManualShowsTheKeysReboundMeanwhile) {
  // Asking again returns the same window, which rebuilds its keyboard table from the bindings now
  // in force.
  ManualWindow* manual = show_manual(&window);
  auto shown = table_rows(keyboard_table(*manual));
  EXPECT_NE(std::find(shown.begin(), shown.end(), "P | Pass"), shown.end());
  set_theme_value("KEY_PASS", "j");
  EXPECT_EQ(show_manual(&window), manual);
  shown = table_rows(keyboard_table(*manual));
  EXPECT_NE(std::find(shown.begin(), shown.end(), "J | Pass"), shown.end());
}

TEST_F(ManualFromTheWindowTest, TypingInTheManualIsNotAShortcutOfTheMainWindow) {
  ManualWindow* manual = show_manual(&window);
  manual->search->setFocus();
  // The key press carries the text "m", so the search field types it.
  QKeyEvent press(QEvent::KeyPress, Qt::Key_M, Qt::NoModifier, QStringLiteral("m"));
  QApplication::sendEvent(manual->search, &press);
  EXPECT_EQ(manual->search->text(), QStringLiteral("m"));
  // The key was typed into the search field, so the main window's move-number toggle stays off.
  EXPECT_FALSE(window.gui().show_move_num);
}

TEST(ManualLifetime, TheManualGoesWithTheWindowThatOpenedIt) {
  QApplication& app = gui_app();
  (void)app;
  test::TempDir home;
  {
    MainWindow window(test::quiet_options(home.path()));
    // Any help key opens the manual as the window's own child.
    window.webbrowser("homepage");
    ASSERT_TRUE(manual_window());
    // With this attribute off, the manual does not keep the application running once the main
    // window closes.
    EXPECT_FALSE(manual_window()->testAttribute(Qt::WA_QuitOnClose));
  }
  // Destroying the main window takes the manual with it, so no window is left behind.
  EXPECT_EQ(manual_window(), nullptr);
}

}  // namespace
}  // namespace dovella
