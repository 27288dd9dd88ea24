// The file browser of the load and save dialogs: the list of a folder with its sizes, the
// name field and the select button, the keys and clicks of the list, the path bar, the places
// beside the list, and how an entry is drawn.
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>

#include "draw_kit.h"
#include "file_browser.h"
#include "gui_support.h"
#include "lang.h"

namespace fs = std::filesystem;

namespace dovella {
namespace {

using namespace std::chrono_literals;

// Writes size bytes of 'x' and backdates the modification time by age, which fixes the
// newest-first order: today.sgf (1 min), notes.txt (2 min), yesterday.sgf (24 h), kgs.gib (48 h).
void make_file(const fs::path& path, std::size_t size, fs::file_time_type::duration age) {
  std::ofstream(path, std::ios::binary) << std::string(size, 'x');
  fs::last_write_time(path, fs::file_time_type::clock::now() - age);
}

// Sends a press and then a release straight to the widget with sendEvent, so handling is
// synchronous and needs no focus or visible window.
void press(QWidget* widget, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier,
           const QString& text = {}) {
  QKeyEvent down(QEvent::KeyPress, key, modifiers, text);
  QApplication::sendEvent(widget, &down);
  QKeyEvent up(QEvent::KeyRelease, key, modifiers, text);
  QApplication::sendEvent(widget, &up);
}

// Clears the field, then sends one key event per character with key 0 and the character as its
// text, so the field sees key input rather than a setText.
void type(QLineEdit* field, const QString& text) {
  field->clear();
  for (QChar c : text) press(field, 0, Qt::NoModifier, QString(c));
}

// Position is in the widget's own coordinates; the global point comes from mapToGlobal. For twice,
// a double-click event and a second release follow the first press and release.
void click(QWidget* widget, QPoint at, bool twice = false) {
  auto send = [&](QEvent::Type type, Qt::MouseButtons held) {
    QMouseEvent event(type, QPointF(at), QPointF(widget->mapToGlobal(at)), Qt::LeftButton, held,
                      Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
  };
  send(QEvent::MouseButtonPress, Qt::LeftButton);
  send(QEvent::MouseButtonRelease, Qt::NoButton);
  if (!twice) return;
  send(QEvent::MouseButtonDblClick, Qt::LeftButton);
  send(QEvent::MouseButtonRelease, Qt::NoButton);
}

// A home folder with a desktop and a folder of game records: two sub-folders, records of
// today and yesterday, a record from another program and a text file.
class FileBrowserTest : public ::testing::Test {
 protected:
  // Points HOME at the temporary home, since the places beside the list (Desktop, Documents, "~/")
  // are checked against it; the old value is kept for the destructor.
  FileBrowserTest() {
    test::gui_app();
    if (const char* old = std::getenv("HOME")) saved_home_ = old;
    ::setenv("HOME", home.path().c_str(), 1);
    fs::create_directory(home / "Desktop");
    fs::create_directory(home / "Documents");
    games = home / "kifu";
    fs::create_directories(games / "pro" / "shusaku");
    fs::create_directory(games / "club");
    make_file(games / "yesterday.sgf", 1536, 24h);
    make_file(games / "today.sgf", 900, 1min);
    make_file(games / "kgs.gib", 23 * 1024, 48h);
    make_file(games / "notes.txt", 10, 2min);
    // The browser is built only after HOME is changed, so anything it reads from HOME when built
    // comes from the temporary home.
    browser.emplace();
    browser->resize(900, 600);
    browser->set_filters(GAME_RECORD_FILTERS);
    browser->on_submit = [this](const fs::path& path) { submitted.push_back(path); };
    browser->on_folder_changed = [this](const fs::path& path) { folders.push_back(path); };
    browser->set_folder(games);
    // Cleared so each test sees only the folder changes it causes itself.
    folders.clear();
  }
  // The browser goes before HOME is restored, so its teardown still sees the test's home; HOME is
  // unset again if it had no value before.
  ~FileBrowserTest() override {
    browser.reset();
    if (saved_home_)
      ::setenv("HOME", saved_home_->c_str(), 1);
    else
      ::unsetenv("HOME");
  }

  // Entry texts in list order.
  std::vector<std::string> listed() const {
    std::vector<std::string> out;
    for (int i = 0; i < browser->list_view->count(); ++i)
      out.push_back(browser->list_view->item(i)->text().toStdString());
    return out;
  }
  // Records a non-fatal failure and returns null when no entry has that exact text.
  QListWidgetItem* item(const std::string& name) const {
    for (int i = 0; i < browser->list_view->count(); ++i)
      if (browser->list_view->item(i)->text().toStdString() == name) return browser->list_view->item(i);
    ADD_FAILURE() << "no entry " << name;
    return nullptr;
  }
  // Searches only the heading's direct children; null when none matches.
  QTreeWidgetItem* place(QTreeWidgetItem* heading, const std::string& label) const {
    for (int i = 0; i < heading->childCount(); ++i)
      if (heading->child(i)->text(0).toStdString() == label) return heading->child(i);
    return nullptr;
  }
  std::string name_field() const { return browser->file_text->text().toStdString(); }
  // Reads the "error" dynamic property of the name field.
  bool name_error() const { return browser->file_text->property("error").toBool(); }

  test::TempDir home;
  fs::path games;
  std::optional<FileBrowser> browser;
  std::vector<fs::path> submitted, folders;

 private:
  // nullopt when HOME was unset before the test.
  std::optional<std::string> saved_home_;
};

// After "../" come folders by name, then records newest first; notes.txt is not listed because
// GAME_RECORD_FILTERS leave it out. Sizes: 900 bytes show as "900 B" and 1536 bytes as 1536 / 1024
// = "1.5 KB".
TEST_F(FileBrowserTest, ListsTheParentThenFoldersThenRecordsNewestFirstWithTheirSizes) {
  EXPECT_EQ(listed(),
            (std::vector<std::string>{"../", "club", "pro", "today.sgf", "yesterday.sgf", "kgs.gib"}));
  EXPECT_EQ(item("today.sgf")->data(FileBrowser::SIZE_ROLE).toString().toStdString(), "900 B");
  EXPECT_EQ(item("yesterday.sgf")->data(FileBrowser::SIZE_ROLE).toString().toStdString(), "1.5 KB");
  EXPECT_TRUE(item("club")->data(FileBrowser::SIZE_ROLE).toString().isEmpty());
  EXPECT_EQ(item("../")->data(FileBrowser::PATH_ROLE).toString().toStdString(), home.path().string());
  // Without filters every file shows; the root has no way up.
  browser->set_filters({});
  // Seven entries: "../", two folders and four files, notes.txt now included.
  EXPECT_EQ(listed().size(), 7u);
  browser->set_folder("/");
  EXPECT_NE(listed().front(), "../");
}

// Even with must_exist set, the button enters a selected folder instead of submitting it, reports
// the change once and clears the name field.
TEST_F(FileBrowserTest, TheNameFieldShowsTheSelectionAndSelectEntersAFolderInsteadOfChoosingIt) {
  browser->set_must_exist(true);
  item("pro")->setSelected(true);
  EXPECT_EQ(name_field(), (games / "pro").string());
  browser->button_clicked();
  EXPECT_EQ(browser->folder(), games / "pro");
  EXPECT_EQ(folders, std::vector<fs::path>{games / "pro"});
  EXPECT_EQ(name_field(), "");  // nothing is selected in the new folder
  EXPECT_TRUE(submitted.empty());

  // Typing a folder's name works the same; ".." goes up.
  type(browser->file_text, "shusaku");
  // Return in the name field acts as the button does.
  press(browser->file_text, Qt::Key_Return);
  EXPECT_EQ(browser->folder(), games / "pro" / "shusaku");
  // From games/pro/shusaku, "../.." leads back to games.
  type(browser->file_text, "../..");
  browser->button_clicked();
  EXPECT_EQ(browser->folder(), games);
}

// A missing name in load mode leaves the folder unchanged and sets the error mark; an existing
// typed name selects its entry without replacing the short name in the field.
TEST_F(FileBrowserTest, LoadingWantsAnExistingFileAndSavingTakesAnyName) {
  browser->set_must_exist(true);
  type(browser->file_text, "missing.sgf");
  browser->button_clicked();
  EXPECT_TRUE(submitted.empty());
  EXPECT_EQ(browser->folder(), games);
  EXPECT_TRUE(name_error());
  type(browser->file_text, "today.sgf");
  EXPECT_FALSE(name_error());  // typing clears the mark
  // The list follows the typed name without writing over it.
  ASSERT_EQ(browser->list_view->selectedItems().size(), 1);
  EXPECT_EQ(browser->list_view->selectedItems().front()->text().toStdString(), "today.sgf");
  EXPECT_EQ(name_field(), "today.sgf");
  press(browser->file_text, Qt::Key_Enter);
  EXPECT_EQ(submitted, std::vector<fs::path>{games / "today.sgf"});
  // A whole path to a file elsewhere is chosen as it is.
  type(browser->file_text, QString::fromStdString((games / "pro" / ".." / "kgs.gib").string()));
  browser->button_clicked();
  EXPECT_EQ(submitted.back(), games / "kgs.gib");

  browser->set_must_exist(false);
  type(browser->file_text, "new game.sgf");
  // In save mode a new name matches no entry, so the selection is cleared and selected_path joins
  // the name to the current folder.
  EXPECT_TRUE(browser->list_view->selectedItems().isEmpty());
  EXPECT_EQ(browser->selected_path(), games / "new game.sgf");
  browser->button_clicked();
  EXPECT_EQ(submitted.back(), games / "new game.sgf");
  type(browser->file_text, "");
  browser->button_clicked();  // no name at all is never a choice
  // Three submissions in all: today.sgf, kgs.gib and "new game.sgf".
  EXPECT_EQ(submitted.size(), 3u);
}

// Return on a folder enters it, Backspace goes up, Return on "../" goes to home, and Alt+Up goes
// one more level up; folders records all four changes in order.
TEST_F(FileBrowserTest, KeysOpenFoldersChooseFilesAndGoBackUp) {
  QListWidget* list = browser->list_view;
  list->setCurrentItem(item("pro"));
  press(list, Qt::Key_Return);
  EXPECT_EQ(browser->folder(), games / "pro");
  press(list, Qt::Key_Backspace);
  EXPECT_EQ(browser->folder(), games);
  // Back up, the keyboard carries on from the folder just left, but nothing is chosen.
  ASSERT_NE(list->currentItem(), nullptr);
  EXPECT_EQ(list->currentItem()->text().toStdString(), "pro");
  EXPECT_TRUE(list->selectedItems().isEmpty());
  EXPECT_EQ(name_field(), "");
  // Down from "pro" reaches today.sgf, the newest record, and selecting it fills the field with
  // its full path.
  press(list, Qt::Key_Down);
  EXPECT_EQ(name_field(), (games / "today.sgf").string());
  press(list, Qt::Key_Enter);
  EXPECT_EQ(submitted, std::vector<fs::path>{games / "today.sgf"});
  list->setCurrentItem(item("../"));
  press(list, Qt::Key_Return);
  EXPECT_EQ(browser->folder(), home.path());
  press(list, Qt::Key_Up, Qt::AltModifier);
  EXPECT_EQ(browser->folder(), home.path().parent_path());
  EXPECT_EQ(folders, (std::vector<fs::path>{games / "pro", games, home.path(), home.path().parent_path()}));
}

// Without on_cancel, Escape does nothing here; once it is set, Escape in the list and in the name
// field each call it once.
TEST_F(FileBrowserTest, EscapeCancelsWhenTheDialogAsksAndHiddenFilesShowOnRequest) {
  int cancels = 0;
  press(browser->list_view, Qt::Key_Escape);
  EXPECT_EQ(cancels, 0);  // left to the dialog around the browser
  browser->on_cancel = [&] { ++cancels; };
  press(browser->list_view, Qt::Key_Escape);
  press(browser->file_text, Qt::Key_Escape);
  EXPECT_EQ(cancels, 2);

  // A name starting with a dot is hidden until Ctrl+H; with age 0 it is the newest file, so it
  // lands at index 3, after "../", club and pro.
  make_file(games / ".draft.sgf", 1, 0s);
  browser->reload();
  const auto before = listed();
  EXPECT_EQ(std::count(before.begin(), before.end(), ".draft.sgf"), 0);
  press(browser->list_view, Qt::Key_H, Qt::ControlModifier);
  EXPECT_EQ(listed()[3], ".draft.sgf");  // the newest file
}

// show is needed so visualItemRect returns real positions for the clicks.
TEST_F(FileBrowserTest, DoubleClickOpensAFolderAndChoosesAFile) {
  browser->show();
  QListWidget* list = browser->list_view;
  click(list->viewport(), list->visualItemRect(item("today.sgf")).center());
  EXPECT_EQ(name_field(), (games / "today.sgf").string());
  EXPECT_TRUE(submitted.empty());  // one click only selects
  click(list->viewport(), list->visualItemRect(item("today.sgf")).center(), true);
  EXPECT_EQ(submitted, std::vector<fs::path>{games / "today.sgf"});
  click(list->viewport(), list->visualItemRect(item("club")).center(), true);
  EXPECT_EQ(browser->folder(), games / "club");
}

// just_now.sgf, with age 0, is the newest record and lands at index 3; the selection and the typed
// name both survive each reload.
TEST_F(FileBrowserTest, ReloadKeepsTheSelectionAndTheTypedNameAndShowsNewFiles) {
  item("yesterday.sgf")->setSelected(true);
  make_file(games / "just_now.sgf", 5, 0s);
  browser->reload();
  EXPECT_EQ(listed()[3], "just_now.sgf");
  EXPECT_EQ(browser->list_view->selectedItems().front()->text().toStdString(), "yesterday.sgf");
  type(browser->file_text, "draft");
  browser->reload();
  EXPECT_EQ(name_field(), "draft");
}

// A folder that cannot be opened makes set_folder return false, leaves the current folder, puts
// the path in the path bar's error and reports no change; a later successful call clears the
// error.
TEST_F(FileBrowserTest, AFolderThatCannotBeOpenedLeavesTheBrowserWhereItWas) {
  EXPECT_FALSE(browser->set_folder(games / "missing"));
  EXPECT_EQ(browser->folder(), games);
  EXPECT_NE(browser->path_bar->error().toStdString().find((games / "missing").string()), std::string::npos);
  EXPECT_TRUE(folders.empty());
  EXPECT_TRUE(browser->set_folder(games / "club"));
  EXPECT_TRUE(browser->path_bar->error().isEmpty());
}

// At 900 pixels there is one crumb per path segment, starting with "/"; since the path ends
// kifu/pro/shusaku, the crumb at all - 3 is kifu, and clicking it reports games.
TEST_F(FileBrowserTest, PathBarLeadsToEachFolderAndMakesRoomWithAnEllipsis) {
  PathBar bar;
  std::vector<fs::path> chosen;
  bar.on_folder = [&](const fs::path& path) { chosen.push_back(path); };
  bar.set_folder(games / "pro" / "shusaku");
  bar.resize(900, bar.height());
  auto texts = [&] {
    std::vector<std::string> out;
    for (const auto& crumb : bar.crumbs()) out.push_back(crumb.text.toStdString());
    return out;
  };
  const std::size_t all = path_segments(games / "pro" / "shusaku").size();
  ASSERT_EQ(texts().size(), all);
  EXPECT_EQ(texts().front(), "/");
  EXPECT_EQ(texts()[all - 3], "kifu");
  click(&bar, bar.crumbs()[all - 3].rect.center().toPoint());
  EXPECT_EQ(chosen, std::vector<fs::path>{games});

  // At 150 pixels the leading crumbs give way to one ellipsis, and the last crumb, the current
  // folder, still fits inside the bar.
  bar.resize(150, bar.height());
  const auto crumbs = bar.crumbs();
  ASSERT_GE(crumbs.size(), 2u);
  ASSERT_LT(crumbs.size(), all);
  EXPECT_EQ(crumbs.front().text.toStdString(), "…");
  EXPECT_EQ(crumbs.back().text.toStdString(), "shusaku");
  EXPECT_LE(crumbs.back().rect.right(), 150);
  // The ellipsis leads to the folder above the first piece still shown.
  click(&bar, crumbs.front().rect.center().toPoint());
  EXPECT_EQ(chosen.back(), crumbs[1].path.parent_path());

  // In the browser, a piece opens its folder.
  browser->set_folder(games / "pro");
  browser->show();
  const auto pieces = browser->path_bar->crumbs();
  // The second-to-last crumb of games/pro is games.
  click(browser->path_bar, pieces[pieces.size() - 2].rect.center().toPoint());
  EXPECT_EQ(browser->folder(), games);
}

// Desktop exists in the home and Downloads does not; the last load folder, club, exists, while the
// last save folder "gone" does not, which leaves two favourites. Documents is the only library,
// and the computer heading offers "~/" for home and "/".
TEST_F(FileBrowserTest, PlacesOfferFavouritesThatExistLibrariesAndTheComputer) {
  LinkTree* tree = browser->link_tree;
  browser->set_favorites(game_record_favourites((games / "club").string(), (home / "gone").string()));
  EXPECT_NE(place(tree->favorites_heading(), "Desktop"), nullptr);
  EXPECT_EQ(place(tree->favorites_heading(), "Downloads"), nullptr);
  QTreeWidgetItem* last_load = place(tree->favorites_heading(), _("Last Load Dir"));
  ASSERT_NE(last_load, nullptr);
  EXPECT_EQ(LinkTree::path_of(last_load), games / "club");
  EXPECT_EQ(place(tree->favorites_heading(), _("Last Save Dir")), nullptr);  // its folder is gone
  EXPECT_EQ(tree->favorites_heading()->childCount(), 2);
  ASSERT_EQ(tree->libraries_heading()->childCount(), 1);
  EXPECT_EQ(LinkTree::path_of(tree->libraries_heading()->child(0)), home / "Documents");
  EXPECT_EQ(LinkTree::path_of(place(tree->computer_heading(), "~/")), home.path());
  EXPECT_NE(place(tree->computer_heading(), "/"), nullptr);
  // Headings cannot be selected.
  EXPECT_FALSE(tree->topLevelItem(0)->flags().testFlag(Qt::ItemIsSelectable));

  browser->show();
  click(tree->viewport(), tree->visualItemRect(last_load).center());
  EXPECT_EQ(browser->folder(), games / "club");
  EXPECT_TRUE(last_load->isSelected());  // the place the browser is in is marked
  QTreeWidgetItem* root = place(tree->computer_heading(), "/");
  click(tree->viewport(), tree->visualItemRect(tree->computer_heading()).center());
  // Clicking the heading reloads its places but keeps the very same item for "/", and does not
  // move the browser.
  EXPECT_EQ(place(tree->computer_heading(), "/"), root);  // reloading keeps what is still there
  EXPECT_EQ(browser->folder(), games / "club");
}

// A place starts with no children but shows an arrow when its folder holds sub-folders; expanding
// it lists them by name, and each child fills only when it is expanded in turn.
TEST_F(FileBrowserTest, OpeningAPlaceListsItsSubFoldersOneLevelDeep) {
  browser->set_favorites({{games, "Kifu"}});
  QTreeWidgetItem* kifu = place(browser->link_tree->favorites_heading(), "Kifu");
  ASSERT_NE(kifu, nullptr);
  EXPECT_EQ(kifu->childCount(), 0);
  // A place shows whether it opens at all; the empty desktop does not.
  EXPECT_EQ(kifu->childIndicatorPolicy(), QTreeWidgetItem::ShowIndicator);
  EXPECT_EQ(place(browser->link_tree->favorites_heading(), "Desktop")->childIndicatorPolicy(),
            QTreeWidgetItem::DontShowIndicator);
  kifu->setExpanded(true);
  ASSERT_EQ(kifu->childCount(), 2);
  EXPECT_EQ(kifu->child(0)->text(0).toStdString(), "club");
  EXPECT_EQ(kifu->child(1)->text(0).toStdString(), "pro");
  EXPECT_EQ(kifu->child(1)->childCount(), 0);
  kifu->child(1)->setExpanded(true);
  EXPECT_EQ(kifu->child(1)->childCount(), 1);
  kifu->child(0)->setExpanded(true);  // nothing inside: the arrow goes
  // club has no sub-folders, so expanding it removes its arrow.
  EXPECT_EQ(kifu->child(0)->childIndicatorPolicy(), QTreeWidgetItem::DontShowIndicator);
}

// The select button keeps its key, so its text, the heading and the placeholder all change when
// the language is switched; the test switches back to English at the end.
TEST_F(FileBrowserTest, TextsFollowTheLanguage) {
  browser->set_select_key("Load File");
  EXPECT_EQ(browser->select_button->text().toStdString(), _("Load File"));
  i18n().switch_lang("jp");
  EXPECT_EQ(browser->select_button->text().toStdString(), "開く");
  EXPECT_EQ(browser->link_tree->topLevelItem(0)->text(0).toStdString(), "場所");
  EXPECT_EQ(browser->file_text->placeholderText().toStdString(), "ファイル名");
  i18n().switch_lang("en");
  EXPECT_EQ(browser->link_tree->topLevelItem(0)->text(0).toStdString(), "Locations");
}

// Pixels of a rectangle of the image within a small distance of the colour.
int pixels_of(const QImage& image, const QRect& area, const QColor& colour) {
  // Counts pixels whose summed red, green and blue differences from colour are at most 12, with
  // both edges of area included and alpha ignored; for example (130, 128, 126) against (128, 128,
  // 128) differs by 4 and counts.
  int count = 0;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x) {
      const QColor p = image.pixelColor(x, y);
      if (std::abs(p.red() - colour.red()) + std::abs(p.green() - colour.green()) +
              std::abs(p.blue() - colour.blue()) <=
          12)
        ++count;
    }
  return count;
}

// More than ten rows' worth of the selection colour (width times 10) marks the selected row;
// folders show the board colour, records a black stone, and only files draw a light grey size
// within the rightmost 60 pixels.
TEST_F(FileBrowserTest, RowsShowTheirPictureAndTheSelectionAndSizesSitOnTheRight) {
  browser->show();
  item("yesterday.sgf")->setSelected(true);
  QListWidget* list = browser->list_view;
  const QImage image = list->viewport()->grab().toImage();
  const QColor selected = to_qcolor(Theme::LIGHTER_BACKGROUND_COLOR);
  const QColor folder = to_qcolor(Theme::BOARD_COLOR);
  const QColor black_stone = to_qcolor(Theme::STONE_COLORS.B);
  auto row = [&](const char* name) { return list->visualItemRect(item(name)); };
  EXPECT_GT(pixels_of(image, row("yesterday.sgf"), selected), row("yesterday.sgf").width() * 10);
  // Other rows share the colour only at the edges of letters.
  EXPECT_LT(pixels_of(image, row("today.sgf"), selected), row("today.sgf").width());
  EXPECT_GT(pixels_of(image, row("club"), folder), 40);
  EXPECT_EQ(pixels_of(image, row("today.sgf"), folder), 0);
  EXPECT_GT(pixels_of(image, row("today.sgf"), black_stone), 10);
  // The size is drawn at the far right, and folders have none.
  const QColor dim = to_qcolor(colours::LIGHT_GREY);
  auto right_end = [&](const char* name) { return row(name).adjusted(row(name).width() - 60, 0, 0, 0); };
  EXPECT_GT(pixels_of(image, right_end("kgs.gib"), dim), 5);
  EXPECT_EQ(pixels_of(image, right_end("club"), dim), 0);
}

}  // namespace
}  // namespace dovella
