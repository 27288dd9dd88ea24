// The file browser's rules without a widget: which entries a folder lists and in what order,
// what the select button does with a typed name, the path bar's pieces and the places.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "file_listing.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace dovella {
namespace {

using namespace std::chrono_literals;

// A file of `size` bytes last written `age` ago.
void make_file(const fs::path& path, std::size_t size = 0, fs::file_time_type::duration age = 0s) {
  // The temporary stream is closed at the end of this statement, so the write is finished before
  // the time is set; setting the time first would let the write overwrite it with now.
  std::ofstream(path, std::ios::binary) << std::string(size, 'x');
  fs::last_write_time(path, fs::file_time_type::clock::now() - age);
}

// Keeps the listed order, so comparing these vectors checks order as well as which entries appear.
std::vector<std::string> names(const std::vector<FileEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& entry : entries) out.push_back(entry.name);
  return out;
}

// Like names, this keeps the order the places came in.
std::vector<std::string> labels(const std::vector<Place>& places) {
  std::vector<std::string> out;
  for (const auto& place : places) out.push_back(place.label);
  return out;
}

// Points HOME somewhere else for one test.
class HomeOverride {
 public:
  // HOME is saved only if it was set, so the destructor can tell "unset" apart from any value it
  // held.
  explicit HomeOverride(const fs::path& home) {
    if (const char* old = std::getenv("HOME")) saved_ = old;
    ::setenv("HOME", home.c_str(), 1);
  }
  // Puts HOME back, or removes it when it was unset, so later tests see the environment they
  // started with.
  ~HomeOverride() {
    if (saved_)
      ::setenv("HOME", saved_->c_str(), 1);
    else
      ::unsetenv("HOME");
  }

 private:
  // Empty when HOME was unset before the override.
  std::optional<std::string> saved_;
};

// ---------------------------------------------------------------- listing

TEST(FileListing, FoldersFirstByNameThenFilesNewestFirst) {
  test::TempDir dir;
  // The three files have equal sizes and differ only in age (1 day, 1 minute, 7 days), so only
  // modification time can order them.
  make_file(dir / "yesterday.sgf", 10, 24h);
  make_file(dir / "today.sgf", 10, 1min);
  make_file(dir / "last_week.sgf", 10, 24h * 7);
  fs::create_directory(dir / "zeta");
  fs::create_directory(dir / "alpha");
  // Written in the same instant: the name decides, not the order the folder is read in.
  const auto same = fs::file_time_type::clock::now() - 2h;
  // b is written before a but with the same time, so a listing by read or creation order would put
  // b first.
  for (const char* name : {"b.sgf", "a.sgf"}) {
    make_file(dir / name);
    fs::last_write_time(dir / name, same);
  }
  // A folder newer than every file still comes first.
  fs::last_write_time(dir / "zeta", fs::file_time_type::clock::now());
  // Folders come first by name, then files newest first: today (1 min), a and b (both 2 h, tied
  // and broken by name), yesterday (24 h), last_week (7 days).
  EXPECT_EQ(names(list_folder(dir.path(), {})),
            (std::vector<std::string>{"alpha", "zeta", "today.sgf", "a.sgf", "b.sgf", "yesterday.sgf",
                                      "last_week.sgf"}));
}

TEST(FileListing, FiltersHideFilesButNeverFoldersAndHiddenNamesStayHidden) {
  test::TempDir dir;
  for (const char* name : {"game.sgf", "OLD.SGF", "kgs.gib", "tom.ngf", "notes.txt", ".secret.sgf"})
    make_file(dir / name);
  // A folder named like a rejected file; it must still appear under the game-record filters.
  fs::create_directory(dir / "records.txt");
  fs::create_directory(dir / ".cache");
  auto listed = [&](ListingOptions options) {
    auto out = names(list_folder(dir.path(), options));
    // Sorted so that these checks cover only which entries show, not their order.
    std::sort(out.begin(), out.end());
    return out;
  };
  using Names = std::vector<std::string>;
  // The game-record filters admit the sgf, gib and ngf names in either case and drop notes.txt;
  // with the second option false, both dot names stay out.
  EXPECT_EQ(listed({GAME_RECORD_FILTERS, false}),
            (Names{"OLD.SGF", "game.sgf", "kgs.gib", "records.txt", "tom.ngf"}));
  // With the second option true, dot names appear, both the folder and the file that passes the
  // filter.
  EXPECT_EQ(listed({{"*.sgf"}, true}),
            (Names{".cache", ".secret.sgf", "OLD.SGF", "game.sgf", "records.txt"}));
  // Default options filter nothing and still hide dot names.
  EXPECT_EQ(listed({}), (Names{"OLD.SGF", "game.sgf", "kgs.gib", "notes.txt", "records.txt", "tom.ngf"}));
}

TEST(FileListing, EntriesCarryPathKindAndSize) {
  test::TempDir dir;
  make_file(dir / "game.sgf", 1500);
  fs::create_directory(dir / "sub");
  const auto entries = list_folder(dir.path(), {});
  // The folder sorts first, so index 0 is sub and index 1 is the file.
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_TRUE(entries[0].is_folder);
  // A folder reports size 0, not the size the filesystem gives for it.
  EXPECT_EQ(entries[0].size, 0u);
  EXPECT_EQ(entries[1].path, dir / "game.sgf");
  EXPECT_FALSE(entries[1].is_folder);
  EXPECT_EQ(entries[1].size, 1500u);
}

TEST(FileListing, ABrokenLinkStillShowsWithoutSizeAndLast) {
  test::TempDir dir;
  // Twenty years old, so any real file would sort after the link only if it were older still.
  make_file(dir / "old.sgf", 5, 24h * 365 * 20);
  // The link points at gone.sgf, which never exists.
  fs::create_symlink(dir / "gone.sgf", dir / "dangling.sgf");
  const auto entries = list_folder(dir.path(), {});
  // The dangling link is listed anyway and comes after even the twenty-year-old file.
  ASSERT_EQ(names(entries), (std::vector<std::string>{"old.sgf", "dangling.sgf"}));
  EXPECT_EQ(entries[1].size, 0u);
}

TEST(FileListing, AFolderThatCannotBeReadIsAnErrorNamingIt) {
  test::TempDir dir;
  make_file(dir / "plain.sgf");
  // Both a missing path and a path to a plain file must throw.
  for (const fs::path& bad : {dir / "missing", dir / "plain.sgf"}) {
    try {
      list_folder(bad, {});
      // Reached only when list_folder returned instead of throwing.
      ADD_FAILURE() << "listed " << bad;
    } catch (const FolderError& e) {
      // The message must contain the path as given, so the user can see which folder failed.
      EXPECT_NE(std::string(e.what()).find(bad.string()), std::string::npos) << e.what();
    }
  }
  // Unlike list_folder, subfolders does not throw here; a missing folder yields an empty list.
  EXPECT_TRUE(subfolders(dir / "missing").empty());
}

TEST(FileListing, PatternsMatchAsWrittenOrInUpperCase) {
  struct Case {
    const char* name;
    std::vector<std::string> filters;
    bool matches;
  } cases[] = {
      {"game.sgf", {"*.sgf"}, true},
      {"GAME.SGF", {"*.sgf"}, true},
      {"Game.Sgf", {"*.sgf"}, false},  // only the pattern and its upper-case form
      {"game.sgf.bak", {"*.sgf"}, false},
      {".sgf", {"*.sgf"}, true},
      {"x.gib", GAME_RECORD_FILTERS, true},
      {"x.txt", GAME_RECORD_FILTERS, false},
      {"anything", {}, true},
      {"a.sgf", {"?.sgf"}, true},
      {"ab.sgf", {"?.sgf"}, false},
      {"aab", {"*ab"}, true},  // the star gives back what it took
      {"abxbc", {"a*b*c"}, true},
      {"abxbd", {"a*b*c"}, false},
      {"game-2024.sgf", {"game-*", "*.ngf"}, true},
  };
  for (const Case& c : cases) EXPECT_EQ(matches_filters(c.name, c.filters), c.matches) << c.name;
}

TEST(FileListing, SizesReadAsPeopleWriteThem) {
  struct Case {
    std::uintmax_t bytes;
    const char* text;
  } cases[] = {
      {0, "0 B"},
      {900, "900 B"},
      {1023, "1023 B"},
      {1024, "1 KB"},
      {1536, "1.5 KB"},
      {10188, "9.9 KB"},
      {10230, "10 KB"},  // 9.99 would print as "10.0"
      {23 * 1024 + 100, "23 KB"},
      {4404019, "4.2 MB"},
      {std::uintmax_t{3} << 40, "3 TB"},
  };
  for (const Case& c : cases) EXPECT_EQ(readable_size(c.bytes), c.text) << c.bytes;
}

// ---------------------------------------------------------------- the select button

TEST(FileListing, SelectEntersFoldersAndAcceptsOnlyWhatTheDialogMayUse) {
  test::TempDir dir;
  fs::create_directory(dir / "games");
  make_file(dir / "games" / "pro.sgf");
  make_file(dir / "a.sgf");
  // Makes "~" in typed names resolve to the temporary folder.
  HomeOverride home(dir.path());
  using K = SelectOutcome::Kind;
  struct Case {
    const char* name;
    bool must_exist;
    K kind;
    fs::path path;
  } cases[] = {
      {"games", true, K::ENTER_FOLDER, dir / "games"},  // a folder is entered, never chosen
      {"games", false, K::ENTER_FOLDER, dir / "games"},
      {" games/ ", true, K::ENTER_FOLDER, dir / "games"},
      {"..", true, K::ENTER_FOLDER, dir.path().parent_path()},
      {"~", true, K::ENTER_FOLDER, dir.path()},
      {"a.sgf", true, K::ACCEPT, dir / "a.sgf"},
      {"games/../games/pro.sgf", true, K::ACCEPT, dir / "games" / "pro.sgf"},
      {"~/a.sgf", true, K::ACCEPT, dir / "a.sgf"},
      {"missing.sgf", true, K::REFUSE, dir / "missing.sgf"},   // loading needs the file
      {"missing.sgf", false, K::ACCEPT, dir / "missing.sgf"},  // saving makes it
      {"", false, K::REFUSE, {}},
      {"   ", true, K::REFUSE, {}},
  };
  for (const Case& c : cases) {
    const SelectOutcome outcome = select_outcome(dir.path(), c.name, c.must_exist);
    EXPECT_EQ(outcome.kind, c.kind) << "'" << c.name << "' must exist " << c.must_exist;
    EXPECT_EQ(outcome.path, c.path) << "'" << c.name << "'";
  }
  // An absolute path ignores the folder it was typed in.
  const SelectOutcome elsewhere = select_outcome("/nonexistent", (dir / "a.sgf").string(), true);
  EXPECT_EQ(elsewhere.kind, K::ACCEPT);
  EXPECT_EQ(elsewhere.path, dir / "a.sgf");
}

// ---------------------------------------------------------------- path bar

TEST(FileListing, PathSegmentsLeadToEachFolderOnTheWay) {
  auto pieces = [](const fs::path& folder) {
    std::vector<std::pair<std::string, std::string>> out;
    // Turns each segment into a label and path-string pair so whole vectors can be compared.
    for (const auto& segment : path_segments(folder)) out.emplace_back(segment.label, segment.path.string());
    return out;
  };
  using Pieces = std::vector<std::pair<std::string, std::string>>;
  // Each segment's path is the full prefix up to that folder, and the root is labelled "/".
  EXPECT_EQ(pieces("/home/ann/go"),
            (Pieces{{"/", "/"}, {"home", "/home"}, {"ann", "/home/ann"}, {"go", "/home/ann/go"}}));
  EXPECT_EQ(pieces("/"), (Pieces{{"/", "/"}}));
  // A trailing slash adds no empty last segment.
  EXPECT_EQ(pieces("/srv/games/"), (Pieces{{"/", "/"}, {"srv", "/srv"}, {"games", "/srv/games"}}));
}

// ---------------------------------------------------------------- places

TEST(FileListing, PlacesListOnlyFoldersThatExistInTheirOrder) {
  test::TempDir home;
  for (const char* name : {"Downloads", "Music", "Documents"}) fs::create_directory(home / name);
  // Videos exists only as a file, so it must not be listed as a library.
  make_file(home / "Videos");  // a file of that name is not a library
  fs::create_directory(home / "kifu");
  const std::vector<Place> favourites = {{home / "gone", "Last Load Dir"}, {home / "kifu", "Last Save Dir"}};
  // Downloads leads the favourites, then each given favourite that exists on disk, in the given
  // order; gone is dropped.
  EXPECT_EQ(favourite_places(home.path(), favourites),
            (std::vector<Place>{{home / "Downloads", "Downloads"}, {home / "kifu", "Last Save Dir"}}));
  // Documents comes before Music even though Music was created first, and Downloads is absent
  // here.
  EXPECT_EQ(labels(library_places(home.path())), (std::vector<std::string>{"Documents", "Music"}));
}

TEST(FileListing, LinuxDrivesAreTheRootTheHomeAndEachMountedFolder) {
  test::TempDir dir;
  fs::create_directories(dir / "mnt" / "usb");
  fs::create_directories(dir / "media" / "cdrom");
  fs::create_directories(dir / "media" / "backup");
  make_file(dir / "media" / "README");
  // The home folder is never checked on disk, and the absent mount root is skipped without error.
  const auto drives = linux_drive_places("/home/ann", {dir / "mnt", dir / "media", dir / "absent"});
  // The root comes first, then home as "~/", then the folders inside each mount root in the order
  // the roots were given, sorted by name within a root; README is a file and is left out.
  EXPECT_EQ(drives, (std::vector<Place>{{"/", "/"},
                                        {"/home/ann", "~/"},
                                        {dir / "mnt" / "usb", "usb"},
                                        {dir / "media" / "backup", "backup"},
                                        {dir / "media" / "cdrom", "cdrom"}}));
}

TEST(FileListing, SubfoldersAreSortedWithoutHiddenOnesOrFiles) {
  test::TempDir dir;
  // a/.svn leaves a with only a hidden subfolder.
  for (const char* name : {"b", "a", ".git", "a/.svn"}) fs::create_directory(dir / name);
  make_file(dir / "c");
  EXPECT_EQ(subfolders(dir.path()), (std::vector<fs::path>{dir / "a", dir / "b"}));
  EXPECT_TRUE(has_subfolders(dir.path()));
  // A folder whose only subfolder is hidden counts as having none.
  EXPECT_FALSE(has_subfolders(dir / "a"));  // only a hidden one
  EXPECT_FALSE(has_subfolders(dir / "c"));
  EXPECT_FALSE(has_subfolders(dir / "missing"));
}

TEST(FileListing, DialogsStartInTheirSettingAndOfferBothLastFolders) {
  test::TempDir dir;
  HomeOverride home(dir.path());
  // "~" expands to HOME.
  EXPECT_EQ(dialog_start_folder("~/kifu"), dir / "kifu");
  // The trailing slash is removed, since "/srv/go/" and "/srv/go" compare unequal as paths.
  EXPECT_EQ(dialog_start_folder("/srv/go/"), fs::path("/srv/go"));
  // An empty setting falls back to the second argument.
  EXPECT_EQ(dialog_start_folder("", "."), fs::current_path());
  // A blank setting counts as empty too, and the fallback is expanded in the same way.
  EXPECT_EQ(dialog_start_folder("  ", "~"), dir.path());
  // A relative setting is taken from where the program runs.
  EXPECT_EQ(dialog_start_folder("games"), fs::current_path() / "games");
  EXPECT_EQ(game_record_favourites("~/in", "/out"),
            (std::vector<Place>{{dir / "in", "Last Load Dir"}, {"/out", "Last Save Dir"}}));
  // An empty last-load setting gives no Last Load Dir entry at all.
  EXPECT_EQ(game_record_favourites("", "~/out"), (std::vector<Place>{{dir / "out", "Last Save Dir"}}));
}

}  // namespace
}  // namespace dovella
