/*
 * Tests for DovellaBase: which config file it picks (command line, private user copy or package
 * file), how it backs up and replaces outdated or broken user copies, path-based reading and
 * writing of settings, saving by section, level-filtered logging with password masking, use from
 * several threads, and Player properties. The ConfigTest fixture gives each test a temporary
 * package config and home folder, so every store is built against files the test controls. make()
 * captures stdout around construction because the constructor logs its choice of file. Tests
 * compare those captured lines and the files left on disk.
 */
#include <gtest/gtest.h>

#include <set>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base_dovella.h"
#include "constants.h"
#include "test_support.h"
#include "utils.h"

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

namespace dovella {
namespace {

// Keeps only the permission bits (mask 07777) and drops the file-type bits, so 0600 compares
// directly. If stat fails, the test is marked failed and the zeroed struct yields 0.
mode_t permissions(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// The temporary stream is flushed and closed at the end of the statement, so the file is complete
// on return. Binary mode writes the bytes exactly, and any existing file is overwritten.
void write_text(const fs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

// Splits on '\n' and drops the final newline, so "a\nb\n" gives {"a", "b"} and empty text gives an
// empty vector.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// ordered_json keeps key order, which the save test relies on when it compares dumps. The version
// 1.18.1 is above the minimum [1, 17, 0] reported in the version logs.
json package_config() {
  return json::parse(R"({
    "general": {"version": "1.18.1", "lang": "en", "debug_level": 0},
    "engine": {"max_visits": 500, "model": "dovella/models/m.bin.gz"},
    "trainer": {"eval_thresholds": [12, 6, 3, 1.5, 0.5, 0], "lock_ai": false},
    "contribute": {"username": "", "password": ""},
    "ai": {"ai:default": {}, "ai:p:rank": {"kyu_rank": 4}, "ai:scoreloss": {"strength": 0.2}}
  })");
}

// A private home and package folder per test, so the real ~/.dovella is never touched.
class ConfigTest : public ::testing::Test {
 protected:
  // Only the package folder is created. home/.dovella is left missing so tests can check whether
  // the store created it. package_text_ is dump(4) plus a newline: the exact bytes a fresh user
  // copy must equal.
  void SetUp() override {
    fs::create_directory(tmp_ / "pkg");
    package_file_ = tmp_ / "pkg" / "config.json";
    package_text_ = package_config().dump(4) + "\n";
    write_text(package_file_, package_text_);
    data_folder_ = tmp_ / "home" / ".dovella";
    user_file_ = data_folder_ / "config.json";
  }

  // Empty args means no command-line config file. Tests that care about output set debug_level on
  // the result themselves.
  DovellaBase::Options options(std::vector<std::string> args = {}) const {
    DovellaBase::Options o;
    o.args = std::move(args);
    o.data_folder = data_folder_;
    o.package_config_file = package_file_;
    return o;
  }

  // Builds the store with stdout captured; the printed lines land in `output`.
  std::unique_ptr<DovellaBase> make(DovellaBase::Options o, std::string& output) {
    // Capture has to start before construction because the constructor prints. On an exception the
    // capture is still ended and output filled before rethrowing, so failed loads can be inspected
    // and the next CaptureStdout does not find a capture already open.
    testing::internal::CaptureStdout();
    std::unique_ptr<DovellaBase> base;
    try {
      base = std::make_unique<DovellaBase>(std::move(o));
    } catch (...) {
      output = testing::internal::GetCapturedStdout();
      throw;
    }
    output = testing::internal::GetCapturedStdout();
    return base;
  }
  // For tests that ignore the construction output.
  std::unique_ptr<DovellaBase> make() {
    std::string ignored;
    return make(options(), ignored);
  }

  // Creates the folder first so the store finds an existing user file instead of making a
  // first-start copy.
  void write_user_file(const std::string& text) {
    fs::create_directories(data_folder_);
    write_text(user_file_, text);
  }
  // Sorted so the comparison does not depend on directory iteration order.
  std::vector<std::string> user_folder_entries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(data_folder_)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  test::TempDir tmp_;
  fs::path package_file_, data_folder_, user_file_;
  std::string package_text_;
};

// ---------------------------------------------------------------- choosing the file

TEST_F(ConfigTest, FirstStartCreatesFolderAndPrivateCopy) {
  // OUTPUT_DEBUG makes the four first-start steps visible. The copy must be byte-identical to the
  // package file and created with mode 0600.
  auto o = options();
  o.debug_level = OUTPUT_DEBUG;
  std::string out;
  auto base = make(o, out);
  EXPECT_EQ(base->config_file, user_file_);
  EXPECT_EQ(test::read_file(user_file_), package_text_);
  EXPECT_EQ(permissions(user_file_), 0600u);
  EXPECT_EQ(lines_of(out), (std::vector<std::string>{
                               "User config does not exist, creating it",
                               "Creating parent directory if needed: " + data_folder_.string(),
                               "Copying package config " + package_file_.string() +
                                   " to user config " + user_file_.string(),
                               "Copied package config to local file " + user_file_.string(),
                           }));
  EXPECT_EQ(base->config("general/lang"), "en");
}

// One user file and what should happen to it. backup_suffix "1.16.9" means the backup is
// config.json.1.16.9.backup. version_list is the parsed three-part version as printed.
struct VersionCase {
  const char* name;
  std::string file_text;
  bool replaced;
  std::string backup_suffix;  // the version text in the backup name
  std::string version_list;   // as logged
};

class ConfigVersionTest : public ConfigTest, public ::testing::WithParamInterface<VersionCase> {};

// Adds a password and a ui_state entry so a replaced file visibly loses them. version can be a
// JSON string or a number, which the number_version case uses.
std::string user_file_with_version(const json& version) {
  json cfg = {{"general", {{"version", version}, {"debug_level", 0}}},
              {"contribute", {{"password", "s3cret"}}},
              {"ui_state", {{"restoresize", false}}}};
  return cfg.dump(4);
}

// The file is made readable by all (0644) first, so the test can check that both the backup and
// the new copy end up 0600.
TEST_P(ConfigVersionTest, OutdatedOrBrokenFilesAreBackedUpAndReplaced) {
  const VersionCase& c = GetParam();
  write_user_file(c.file_text);
  ::chmod(user_file_.c_str(), 0644);
  std::string out;
  auto o = options();
  o.debug_level = OUTPUT_INFO;
  auto base = make(o, out);
  EXPECT_EQ(base->config_file, user_file_);
  // A kept file stays byte-for-byte unchanged, no backup is made, and only the "Using user config
  // file" line is printed.
  if (!c.replaced) {
    EXPECT_EQ(test::read_file(user_file_), c.file_text);
    EXPECT_EQ(user_folder_entries(), std::vector<std::string>{"config.json"});
    EXPECT_EQ(out, "Using user config file " + user_file_.string() + "\n");
    return;
  }
  // The backup name uses the version text as read, not the padded list: "0.9" gives
  // config.json.0.9.backup.
  fs::path backup = user_file_.string() + "." + c.backup_suffix + ".backup";
  EXPECT_EQ(test::read_file(backup), c.file_text);
  EXPECT_EQ(permissions(backup), 0600u);
  EXPECT_EQ(test::read_file(user_file_), package_text_);
  // The broken file was readable by all; the fresh one is private again.
  EXPECT_EQ(permissions(user_file_), 0600u);
  EXPECT_EQ(user_folder_entries(),
            (std::vector<std::string>{"config.json", backup.filename().string()}));
  // The ERROR line shows the parsed version, the minimum and the backup path, followed by the
  // usual line naming the file in use.
  EXPECT_EQ(lines_of(out),
            (std::vector<std::string>{
                "ERROR: Copied package config file to " + user_file_.string() +
                    " as user file is outdated or broken (" + c.version_list +
                    "<[1, 17, 0]). Old version stored as " + backup.string(),
                "Using user config file " + user_file_.string(),
            }));
  EXPECT_EQ(base->config("general/version"), "1.18.1");
}

// Traced cases: "1.17" pads to [1, 17, 0], which equals the minimum, so it is kept. "0.9" pads to
// [0, 9, 0], which is below it, so it is replaced. Invalid JSON, a numeric version, a missing
// general section, non-numeric text and a non-object file all count as [0, 0, 0] with suffix
// "0.0.0". The last argument names each instance after its case.
INSTANTIATE_TEST_SUITE_P(
    Versions, ConfigVersionTest,
    ::testing::Values(
        VersionCase{"old", user_file_with_version("1.16.9"), true, "1.16.9", "[1, 16, 9]"},
        VersionCase{"two_pieces", user_file_with_version("1.17"), false, "", ""},
        VersionCase{"minimum", user_file_with_version("1.17.0"), false, "", ""},
        VersionCase{"newer", user_file_with_version("2.0.0"), false, "", ""},
        VersionCase{"short_old", user_file_with_version("0.9"), true, "0.9", "[0, 9, 0]"},
        VersionCase{"invalid_json", "{\"general\": {\"version\": \"2.0.0\",", true, "0.0.0",
                    "[0, 0, 0]"},
        VersionCase{"number_version", user_file_with_version(1.18), true, "0.0.0", "[0, 0, 0]"},
        VersionCase{"no_general", R"({"engine": {}})", true, "0.0.0", "[0, 0, 0]"},
        VersionCase{"text_version", user_file_with_version("latest"), true, "0.0.0", "[0, 0, 0]"},
        VersionCase{"not_an_object", "[1, 2, 3]", true, "0.0.0", "[0, 0, 0]"}),
    [](const auto& info) { return std::string(info.param.name); });

// All three broken files read as 0.0.0, so the backup names collide. The second gets "-2" and the
// third "-3". In the sorted list those come before "config.json.0.0.0.backup" because '-' sorts
// before '.'.
TEST_F(ConfigTest, EachRepairKeepsItsOwnBackup) {
  const std::string texts[] = {"{broken one", "{broken two", "[3]"};
  for (const std::string& text : texts) {
    write_user_file(text);
    std::string out;
    make(options(), out);
  }
  EXPECT_EQ(user_folder_entries(), (std::vector<std::string>{"config.json", "config.json.0.0.0-2.backup",
                                                             "config.json.0.0.0-3.backup",
                                                             "config.json.0.0.0.backup"}));
  EXPECT_EQ(test::read_file(user_file_.string() + ".0.0.0.backup"), texts[0]);
  EXPECT_EQ(test::read_file(user_file_.string() + ".0.0.0-2.backup"), texts[1]);
  EXPECT_EQ(test::read_file(user_file_.string() + ".0.0.0-3.backup"), texts[2]);
}

// The unparsable file holds a password. The log reports the byte position of the JSON error but
// none of the file text.
TEST_F(ConfigTest, UnreadableVersionIsLoggedWithoutFileContent) {
  write_user_file("{\"contribute\": {\"password\": \"s3cret-in-broken-file\"");
  auto o = options();
  o.debug_level = OUTPUT_DEBUG;
  std::string out;
  make(o, out);
  EXPECT_TRUE(contains(out, "Failed to read version from user config: invalid JSON at byte ")) << out;
  EXPECT_FALSE(contains(out, "s3cret")) << out;
  EXPECT_TRUE(fs::exists(user_file_.string() + ".0.0.0.backup"));
}

// The file's version 1.0.0 is below the minimum, yet a command-line file is used as is: no backup,
// no rewrite, no data folder.
TEST_F(ConfigTest, CommandLineConfigIsUsedUnchanged) {
  fs::path mine = tmp_ / "my-config.json";
  std::string text = user_file_with_version("1.0.0");
  write_text(mine, text);
  std::string out;
  auto base = make(options({mine.string(), "game.sgf"}), out);
  EXPECT_EQ(base->config_file, mine);
  EXPECT_EQ(out, "Using command line config file " + mine.string() + "\n");
  EXPECT_EQ(test::read_file(mine), text);
  EXPECT_FALSE(fs::exists(data_folder_));
  EXPECT_FALSE(fs::exists(mine.string() + ".1.0.0.backup"));
  EXPECT_EQ(base->config("general/version"), "1.0.0");

  // A relative name is made absolute against the working folder.
  fs::path old_cwd = fs::current_path();
  // The working folder is shared by the whole process, so it is restored right after construction,
  // before the check.
  fs::current_path(tmp_.path());
  std::string ignored;
  auto relative = make(options({"my-config.json"}), ignored);
  fs::current_path(old_cwd);
  EXPECT_EQ(relative->config_file, mine);
}

// "game.sgf" in first place does not select a config, and the later "other-config.json" is not
// considered.
TEST_F(ConfigTest, FirstArgumentNotNamingAConfigIsIgnored) {
  std::string out;
  auto base = make(options({"game.sgf", "other-config.json"}), out);
  EXPECT_EQ(base->config_file, user_file_);
}

// With the package file forced there is no log output and no data folder.
TEST_F(ConfigTest, ForcedPackageConfigTouchesNothingElse) {
  auto o = options();
  o.force_package_config = true;
  std::string out;
  auto base = make(o, out);
  EXPECT_EQ(base->config_file, package_file_);
  EXPECT_EQ(out, "");
  EXPECT_FALSE(fs::exists(data_folder_));
}

// A regular file stands where the data folder's parent must be, so creating the folder fails. The
// exception text in the middle of the message varies by platform, so only the fixed prefix and
// suffix are checked.
TEST_F(ConfigTest, UnusableUserFolderFallsBackToPackageFile) {
  write_text(tmp_ / "blocker", "a file where the folder should be");
  auto o = options();
  o.data_folder = tmp_ / "blocker" / ".dovella";
  std::string out;
  auto base = make(o, out);
  EXPECT_EQ(base->config_file, package_file_);
  const std::string prefix = "Using package config file " + package_file_.string() + " (exception ";
  const std::string suffix = " occurred when finding or creating user config)\n";
  EXPECT_TRUE(out.starts_with(prefix) && out.ends_with(suffix)) << out;
  EXPECT_EQ(base->config("general/lang"), "en");
}

// Each case must throw ConfigLoadError, whose message starts with the file and reason, and print
// exactly two lines, the second being the same text with "ERROR: ". No line may show the password.
TEST_F(ConfigTest, StoreThatCannotBeOpenedIsAnError) {
  struct Case {
    std::string content;  // empty: no file at all
    std::string reason;
  } cases[] = {
      {"", ": not a readable file: "},
      {"{\"contribute\": {\"password\": \"s3cret\"} oops}", ": invalid JSON at byte "},
      {"\"just text\"", ": the file does not hold a JSON object"},
  };
  for (const auto& c : cases) {
    fs::path mine = tmp_ / "bad-config.json";
    // Clears the previous case's file, so empty content really means no file.
    fs::remove(mine);
    if (!c.content.empty()) write_text(mine, c.content);
    std::string out;
    try {
      make(options({mine.string()}), out);
      ADD_FAILURE() << "no error for " << c.content;
    } catch (const ConfigLoadError& e) {
      EXPECT_TRUE(std::string(e.what()).starts_with("Failed to load config " + mine.string() + c.reason))
          << e.what();
    }
    auto lines = lines_of(out);
    ASSERT_EQ(lines.size(), 2u) << out;
    EXPECT_TRUE(lines[1].starts_with("ERROR: Failed to load config " + mine.string() + c.reason))
        << lines[1];
    EXPECT_FALSE(contains(out, "s3cret")) << out;
  }
}

// The file's debug_level 2 yields OUTPUT_EXTRA_DEBUG, a level given in Options overrides the file,
// and a file without the key gives OUTPUT_INFO.
TEST_F(ConfigTest, DebugLevelComesFromTheFileUnlessGiven) {
  json cfg = package_config();
  cfg["general"]["debug_level"] = 2;
  write_user_file(cfg.dump());
  EXPECT_EQ(make()->debug_level.load(), OUTPUT_EXTRA_DEBUG);
  auto o = options();
  o.debug_level = OUTPUT_ERROR;
  std::string ignored;
  EXPECT_EQ(make(o, ignored)->debug_level.load(), OUTPUT_ERROR);

  cfg["general"].erase("debug_level");
  write_user_file(cfg.dump());
  EXPECT_EQ(make()->debug_level.load(), OUTPUT_INFO);
}

// ---------------------------------------------------------------- reading and writing settings

TEST_F(ConfigTest, LookupsWithDefaultsAndMissingSections) {
  // config() returns null for a missing key or section, or the default when one is given. A path
  // with three parts throws. config_value<T> falls back to its default whenever the stored type
  // does not fit T: a list read as double, a number read as bool or string, a string read as a
  // list.
  auto base = make();
  EXPECT_EQ(base->config("timer/main_time", 0), 0);
  EXPECT_TRUE(base->config("timer/main_time").is_null());
  EXPECT_TRUE(base->config("nosection").is_null());
  EXPECT_EQ(base->config("nosection", json::object()), json::object());
  EXPECT_EQ(base->config("engine/max_visits"), 500);
  EXPECT_EQ(base->config("general/sgf_load", "."), ".");
  EXPECT_EQ(base->config("ai"), package_config()["ai"]);
  EXPECT_EQ(base->config("ai/ai:p:rank"), json({{"kyu_rank", 4}}));
  EXPECT_THROW(base->config("ai/ai:p:rank/kyu_rank"), std::invalid_argument);

  EXPECT_EQ(base->config_value<int>("engine/max_visits", 1), 500);
  EXPECT_EQ(base->config_value<double>("trainer/eval_thresholds", 1.5), 1.5);  // a list
  EXPECT_EQ(base->config_value<bool>("engine/max_visits", true), true);       // a number
  EXPECT_EQ(base->config_value<bool>("trainer/lock_ai", true), false);
  EXPECT_EQ(base->config_value<std::string>("engine/max_visits", "x"), "x");
  EXPECT_EQ(base->config_value<std::string>("engine/model", ""), "dovella/models/m.bin.gz");
  EXPECT_EQ(base->config_value<std::vector<double>>("trainer/eval_thresholds", {}),
            (std::vector<double>{12, 6, 3, 1.5, 0.5, 0}));
  EXPECT_EQ(base->config_value<std::vector<double>>("general/lang", {1.0}), std::vector<double>{1.0});
}

// set_config changes only memory and creates a missing section. Setting a whole section needs an
// object, and deeper paths are rejected.
TEST_F(ConfigTest, ChangesAreSeenAtOnceButReachTheFileOnlyWhenSaved) {
  auto base = make();
  const std::string before = test::read_file(user_file_);
  base->set_config("engine/max_visits", 40);
  base->set_config("timer/main_time", 10);  // creates the section
  EXPECT_EQ(base->config("engine/max_visits"), 40);
  EXPECT_EQ(base->config_value<int>("timer/main_time", 0), 10);
  EXPECT_EQ(test::read_file(user_file_), before);

  base->set_config("ui_state", {{"size", {800, 600}}});
  EXPECT_EQ(base->config("ui_state/size"), json({800, 600}));
  EXPECT_THROW(base->set_config("ui_state", 3), std::invalid_argument);
  EXPECT_THROW(base->set_config("a/b/c", 3), std::invalid_argument);
}

// Unlike config(), get_setting follows any depth and "::n" picks list element n. A non-numeric
// index throws.
TEST_F(ConfigTest, DialogPathsReachNestedKeysAndListElements) {
  auto base = make();
  EXPECT_EQ(base->get_setting("ai/ai:p:rank/kyu_rank"), 4);
  EXPECT_EQ(base->get_setting("trainer/eval_thresholds::2"), 3);
  EXPECT_THROW(base->get_setting("trainer/eval_thresholds::two"), std::invalid_argument);

  // A key the file lacks is created empty, and the broken file is reported.
  testing::internal::CaptureStdout();
  EXPECT_EQ(base->get_setting("nosection/deeper/key"), "");
  const std::string logged = testing::internal::GetCapturedStdout();
  EXPECT_NE(logged.find("Configuration setting 'nosection/deeper/key' was missing, created it, but this likely "
                        "indicates a broken config file."),
            std::string::npos)
      << logged;
  EXPECT_EQ(base->config("nosection"), json({{"deeper", {{"key", ""}}}}));

  // update_settings returns only the paths whose value changed. kyu_rank is already 4, so it is
  // left out, and repeating the form returns an empty set.
  const std::vector<std::pair<std::string, json>> form = {
      {"ai/ai:p:rank/kyu_rank", 4}, {"trainer/eval_thresholds::2", 2.5}, {"timer/main_time", 5}};
  EXPECT_EQ(base->update_settings(form), (std::set<std::string>{"trainer/eval_thresholds::2", "timer/main_time"}));
  EXPECT_EQ(base->config("trainer/eval_thresholds"), json({12, 6, 2.5, 1.5, 0.5, 0}));
  EXPECT_EQ(base->config("timer/main_time"), 5);
  EXPECT_TRUE(base->update_settings(form).empty()) << "the same form again changes nothing";
}

// save_config("general") writes only that section from memory and keeps the other sections as on
// disk, so the in-memory max_visits 40 is not written yet. The file's mode is 0640 before the
// save.
TEST_F(ConfigTest, SavingOneSectionLeavesTheOthersAsInTheFile) {
  auto base = make();
  ::chmod(user_file_.c_str(), 0640);
  base->set_config("general/sgf_load", "/games");
  base->set_config("engine/max_visits", 40);  // changed in memory only
  base->save_config("general");

  json on_disk = json::parse(test::read_file(user_file_));
  json expected = package_config();
  expected["general"]["sgf_load"] = "/games";
  EXPECT_EQ(on_disk, expected);
  // Equal JSON could still differ in key order. Comparing the dumps also checks the order.
  EXPECT_EQ(on_disk.dump(), expected.dump()) << "section and key order are kept";
  EXPECT_EQ(test::read_file(user_file_), expected.dump(4) + "\n") << "four-space indentation";
  EXPECT_EQ(permissions(user_file_), 0640u) << "the user's own permission bits are kept";
  // Only config.json remains, so no temporary or backup file is left by the save.
  EXPECT_EQ(user_folder_entries(), std::vector<std::string>{"config.json"});

  // Saving a section that exists only in memory adds it; saving all writes every change.
  base->set_config("dist_models", {{"b18", "https://example.org/b18.bin.gz"}});
  base->save_config("dist_models");
  EXPECT_EQ(json::parse(test::read_file(user_file_))["dist_models"]["b18"],
            "https://example.org/b18.bin.gz");
  EXPECT_EQ(json::parse(test::read_file(user_file_))["engine"]["max_visits"], 500);
  base->save_config();
  EXPECT_EQ(json::parse(test::read_file(user_file_))["engine"]["max_visits"], 40);

  // A fresh start reads back what was saved.
  EXPECT_EQ(make()->config("general/sgf_load"), "/games");
}

// Replacing the file with a folder makes the save fail. It must throw runtime_error and leave no
// extra entry behind.
TEST_F(ConfigTest, FailedSaveKeepsFileAndReportsIt) {
  auto base = make();
  const std::string before = test::read_file(user_file_);
  fs::remove(user_file_);
  fs::create_directory(user_file_);  // the target is now a folder: the rename fails
  base->set_config("general/lang", "fr");
  EXPECT_THROW(base->save_config("general"), std::runtime_error);
  EXPECT_EQ(user_folder_entries(), std::vector<std::string>{"config.json"});
  EXPECT_TRUE(fs::is_directory(user_file_));
}

// ---------------------------------------------------------------- logging

TEST_F(ConfigTest, LogPrintsUpToTheDebugLevel) {
  // The table shows the filter: ERROR-level messages get the "ERROR: " prefix and print at every
  // debug level, including 3. OUTPUT_KATAGO_STDERR messages print from OUTPUT_INFO on but not at
  // OUTPUT_ERROR. OUTPUT_DEBUG needs OUTPUT_DEBUG, and OUTPUT_EXTRA_DEBUG needs
  // OUTPUT_EXTRA_DEBUG.
  auto base = make();
  struct Case {
    double debug_level;
    double level;
    std::string printed;  // empty: nothing
  } cases[] = {
      {OUTPUT_ERROR, OUTPUT_ERROR, "ERROR: msg\n"},
      {OUTPUT_ERROR, OUTPUT_KATAGO_STDERR, ""},
      {OUTPUT_INFO, OUTPUT_ERROR, "ERROR: msg\n"},
      {OUTPUT_INFO, OUTPUT_KATAGO_STDERR, "msg\n"},
      {OUTPUT_INFO, OUTPUT_INFO, "msg\n"},
      {OUTPUT_INFO, OUTPUT_DEBUG, ""},
      {OUTPUT_DEBUG, OUTPUT_DEBUG, "msg\n"},
      {OUTPUT_DEBUG, OUTPUT_EXTRA_DEBUG, ""},
      {OUTPUT_EXTRA_DEBUG, OUTPUT_EXTRA_DEBUG, "msg\n"},
      {3, OUTPUT_ERROR, "ERROR: msg\n"},
  };
  for (const auto& c : cases) {
    base->debug_level = c.debug_level;
    testing::internal::CaptureStdout();
    base->log("msg", c.level);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed)
        << "debug_level " << c.debug_level << ", level " << c.level;
  }
  // log and logger both default to OUTPUT_INFO, so only the DEBUG call is hidden.
  base->debug_level = OUTPUT_INFO;
  testing::internal::CaptureStdout();
  base->log("default level is info");
  base->logger("through the logger");
  base->logger("hidden", OUTPUT_DEBUG);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "default level is info\nthrough the logger\n");
}

// The password contains a quote and a backslash, which dump() escapes. The expected output masks
// it both raw and in its escaped JSON form, each time as eight asterisks.
TEST_F(ConfigTest, ThePasswordIsNeverPrinted) {
  auto base = make();
  const std::string password = "pa\"ss\\word";
  base->set_config("contribute/password", password);
  json login = {{"username", "me"}, {"password", password}};
  testing::internal::CaptureStdout();
  base->log("login with " + password + " failed", OUTPUT_ERROR);
  base->log("sending " + login.dump());
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out,
            "ERROR: login with ******** failed\n"
            "sending {\"username\":\"me\",\"password\":\"********\"}\n");

  // An empty password hides nothing.
  base->set_config("contribute/password", "");
  testing::internal::CaptureStdout();
  base->log("plain");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "plain\n");
}

// 4 threads × 200 lines must give exactly 800 whole lines, each starting "thread ". Every read
// must see a value some thread set, never the -1 default.
TEST_F(ConfigTest, ConcurrentUseKeepsLinesWholeAndValuesConsistent) {
  auto base = make();
  testing::internal::CaptureStdout();
  std::vector<std::jthread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&base, t] {
      for (int i = 0; i < 200; ++i) {
        base->set_config("engine/max_visits", t * 1000 + i);
        int visits = base->config_value<int>("engine/max_visits", -1);
        EXPECT_GE(visits, 0);
        base->log("thread " + std::to_string(t) + " line " + std::to_string(i));
      }
    });
  }
  // Clearing the jthreads joins them, so every line is written before the capture ends.
  threads.clear();
  auto lines = lines_of(testing::internal::GetCapturedStdout());
  ASSERT_EQ(lines.size(), 800u);
  for (const auto& line : lines) EXPECT_TRUE(line.starts_with("thread ")) << line;
}

// A controller that extends log, as the interface does to mirror errors in the status line.
class RecordingBase : public DovellaBase {
 public:
  using DovellaBase::DovellaBase;
  // Records each call instead of printing, so the test can see the message and level that arrive.
  void log(std::string_view message, double level = OUTPUT_INFO) override {
    seen.emplace_back(std::string(message), level);
  }
  std::vector<std::pair<std::string, double>> seen;
};

// logger must go through the overridden log and keep its level. Construction is captured and
// discarded because the constructor also logs.
TEST_F(ConfigTest, LoggerReachesTheExtendedLog) {
  auto o = options();
  o.debug_level = OUTPUT_INFO;
  testing::internal::CaptureStdout();
  RecordingBase base(o);
  testing::internal::GetCapturedStdout();
  base.logger("engine started", OUTPUT_DEBUG);
  ASSERT_EQ(base.seen.size(), 1u);
  EXPECT_EQ(base.seen[0], (std::pair<std::string, double>{"engine started", OUTPUT_DEBUG}));
}

// ---------------------------------------------------------------- players

TEST(PlayerTest, DerivedPropertiesAndText) {
  // Derived from type and subtype: humans are taught only in the teaching subtype. The strategy is
  // the subtype for an AI and "ai:default" for a human. The text is "player:type (subtype)".
  struct Case {
    std::string_view type, subtype;
    bool ai, human, taught;
    std::string strategy, text;
  } cases[] = {
      {PLAYER_HUMAN, PLAYING_NORMAL, false, true, false, "ai:default", "player:human (game:normal)"},
      {PLAYER_HUMAN, PLAYING_TEACHING, false, true, true, "ai:default", "player:human (game:teach)"},
      {PLAYER_AI, AI_RANK, true, false, false, "ai:p:rank", "player:ai (ai:p:rank)"},
      {PLAYER_AI, PLAYING_TEACHING, true, false, false, "game:teach", "player:ai (game:teach)"},
  };
  for (const auto& c : cases) {
    Player p("W", c.type, c.subtype);
    EXPECT_EQ(p.ai(), c.ai) << c.text;
    EXPECT_EQ(p.human(), c.human) << c.text;
    EXPECT_EQ(p.being_taught(), c.taught) << c.text;
    EXPECT_EQ(p.strategy(), c.strategy) << c.text;
    EXPECT_EQ(p.to_string(), c.text);
  }
  // A player given only a colour is a human in normal play, with no name or ranks and no periods
  // used.
  Player fresh("B");
  EXPECT_EQ(fresh.to_string(), "player:human (game:normal)");
  EXPECT_FALSE(fresh.name || fresh.sgf_rank || fresh.calculated_rank);
  EXPECT_EQ(fresh.periods_used, 0);
}

// Both traced numbers fit a rank of 1 minus kyu_rank: kyu_rank 4 gives -3, and kyu_rank 10 gives
// -9. AI_DEFAULT gives 9. Each update_player recomputes the ranks of both players from the current
// settings, and humans get none.
TEST_F(ConfigTest, PlayersGetRanksEstimatedFromTheirStrategySettings) {
  auto base = make();
  ASSERT_EQ(base->players_info.size(), 2u);
  EXPECT_EQ(base->players_info.at("B").to_string(), "player:human (game:normal)");
  EXPECT_EQ(base->players_info.at("W").player, "W");

  base->update_player("W", PLAYER_AI, AI_RANK);  // shipped with kyu_rank 4
  EXPECT_EQ(base->players_info.at("W").calculated_rank, -3);
  EXPECT_FALSE(base->players_info.at("B").calculated_rank);

  // Settings changed since are used at the next recomputation, for both players.
  base->set_config("ai/ai:p:rank", {{"kyu_rank", 10}});
  base->update_player("B", PLAYER_AI, AI_RANK);
  EXPECT_EQ(base->players_info.at("B").calculated_rank, -9);
  EXPECT_EQ(base->players_info.at("W").calculated_rank, -9);

  base->update_player("B", PLAYER_AI, AI_DEFAULT);
  EXPECT_EQ(base->players_info.at("B").calculated_rank, 9);

  base->update_player("W");
  EXPECT_EQ(base->players_info.at("W").to_string(), "player:human (game:normal)");
  EXPECT_FALSE(base->players_info.at("W").calculated_rank);

  base->players_info.at("B").periods_used = 3;
  base->players_info.at("W").periods_used = 2;
  // reset_players returns both players to human normal play with no periods used and no rank.
  base->reset_players();
  for (const auto& [bw, p] : base->players_info) {
    EXPECT_EQ(p.to_string(), "player:human (game:normal)") << bw;
    EXPECT_EQ(p.periods_used, 0) << bw;
    EXPECT_FALSE(p.calculated_rank) << bw;
  }
}

// ---------------------------------------------------------------- the shipped defaults

TEST(ShippedConfigTest, HoldsEveryRequiredSettingAndLoads) {
  // DOVELLA_SOURCE_DIR locates the shipped data folder. The shipped version must not be below
  // CONFIG_MIN_VERSION, or every first start would copy a file that is already outdated.
  fs::path shipped = fs::path(DOVELLA_SOURCE_DIR) / "data" / "config.json";
  ASSERT_TRUE(fs::exists(shipped)) << shipped;
  json cfg = json::parse(test::read_file(shipped));

  EXPECT_GE(parse_version(cfg["general"]["version"].get<std::string>()),
            parse_version(DovellaBase::CONFIG_MIN_VERSION));
  const std::map<std::string, std::vector<std::string>> required = {
      {"general", {"version", "lang"}},
      {"engine",
       {"backend", "model", "config", "max_visits", "fast_visits", "max_time", "wide_root_noise",
        "_enable_ownership"}},
      {"game", {"size", "komi", "rules", "handicap", "setup_move", "setup_advantage"}},
      {"trainer",
       {"eval_thresholds", "num_undo_prompts", "theme", "show_dots", "top_moves_show",
        "top_moves_show_secondary", "lock_ai"}},
      {"timer", {"byo_length", "byo_periods", "sound"}},
      {"contribute", {"username", "password", "config"}},
  };
  // Indexing the non-const json inserts null for a missing section, and contains() on null is
  // false, so a missing section fails once for each of its keys.
  for (const auto& [section, keys] : required) {
    for (const auto& key : keys) EXPECT_TRUE(cfg[section].contains(key)) << section << "/" << key;
  }
  for (const char* section : {"ui_state", "dist_models", "ai"}) {
    EXPECT_TRUE(cfg[section].is_object()) << section;
  }
  // The lists that run parallel to the evaluation classes have one entry per class.
  const auto classes = cfg["trainer"]["eval_thresholds"].size();
  for (const char* key : {"num_undo_prompts", "show_dots", "save_feedback"}) {
    EXPECT_EQ(cfg["trainer"][key].size(), classes) << key;
  }
  for (auto id : AI_STRATEGIES) EXPECT_TRUE(cfg["ai"].contains(std::string(id))) << id;
  EXPECT_TRUE(cfg["ai"].contains(std::string(AI_SETTLE_STONES)));
  EXPECT_EQ(cfg["contribute"]["password"], "");

  // Loading into a fresh data folder must copy the shipped file into .dovella/config.json and read
  // max_visits 500 from it.
  test::TempDir tmp;
  DovellaBase::Options o;
  o.args = std::vector<std::string>{};
  o.data_folder = tmp / ".dovella";
  o.package_config_file = shipped;
  testing::internal::CaptureStdout();
  DovellaBase base(o);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(base.config_file, tmp / ".dovella" / "config.json");
  EXPECT_EQ(base.config_value<int>("engine/max_visits", 0), 500);
}

}  // namespace
}  // namespace dovella
