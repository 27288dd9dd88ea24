/*
 * Unit tests for the shared helpers: version parsing and ordering, float-to-text formatting,
 * shortening of long JSON arrays for logs, resolution of package resource paths, atomic file
 * writes, and consistency of the strategy name lists. Small local helpers read permission bits,
 * write raw text and list a folder in sorted order, so assertions can compare whole folder
 * contents. The package resource tests share a fixture that saves and restores two environment
 * variables and clears the cached data folder around each test, because the lookup is remembered
 * after its first call.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "constants.h"
#include "test_support.h"
#include "utils.h"

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

namespace dovella {
namespace {

// Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the file-type
// bits; a failed stat is reported but still returns the zeroed mode.
mode_t permissions(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// Binary mode avoids newline translation; the temporary stream is flushed and closed at the end of
// the statement, so the file is complete before the caller continues.
void write_text(const fs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

std::vector<std::string> folder_entries(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  // Directory iteration order is unspecified, so sorting lets tests compare against a fixed list,
  // and any leftover extra file shows up as a mismatch.
  std::sort(names.begin(), names.end());
  return names;
}

// ---------------------------------------------------------------- versions

TEST(VersionTest, ParsesAndPadsToThreeNumbers) {
  struct Case {
    const char* text;
    std::vector<int> expected;
  } cases[] = {
      {"1.17", {1, 17, 0}},       {"1.17.0", {1, 17, 0}}, {"2", {2, 0, 0}},
      {"1.16.9", {1, 16, 9}},     {"1.17.0.1", {1, 17, 0, 1}}, {"0.0.0", {0, 0, 0}},
      {"10.200.3", {10, 200, 3}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_version(c.text), c.expected) << c.text;
}

TEST(VersionTest, ComparesElementByElement) {
  // Each version is strictly older than the next one.
  const char* ascending[] = {"0.0.0", "1.16.9", "1.17", "1.17.0.1", "1.18.1", "2.0.0", "10.0"};
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    EXPECT_LT(parse_version(ascending[i]), parse_version(ascending[i + 1]))
        << ascending[i] << " < " << ascending[i + 1];
  }
  EXPECT_EQ(parse_version("1.17"), parse_version("1.17.0"));
  // Numeric, not textual: 1.9 is older than 1.10.
  EXPECT_LT(parse_version("1.9"), parse_version("1.10"));
}

TEST(VersionTest, RejectsPiecesThatAreNotWholeNumbers) {
  // Every piece must be a plain run of digits: empty pieces, letters, signs, exponents and a
  // trailing dot are refused, and so is a number too large for an int.
  for (const char* text : {"", "1..2", "1.x", "v1.17", "1.17-beta", "1.5e3", "1.17.", "99999999999"}) {
    EXPECT_THROW(parse_version(text), std::invalid_argument) << '"' << text << '"';
  }
}

// ---------------------------------------------------------------- number text

TEST(UtilsFormatFloatTest, ShortestTextWithAPointForWholeValues) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {
      {6.5, "6.5"},     {7.0, "7.0"},       {0.25, "0.25"}, {-3.0, "-3.0"},
      {0.0, "0.0"},     {0.1, "0.1"},       {0.1 + 0.2, "0.30000000000000004"},
      {1e20, "1e+20"},  {500.0, "500.0"},   {-0.0134, "-0.0134"},
  };
  for (const auto& c : cases) {
    // Each text must also read back through strtod to the exact same double, so the short form
    // loses no precision; whole values gain ".0" except in exponent form, as 1e20 shows.
    EXPECT_EQ(format_float(c.value), c.text);
    EXPECT_EQ(std::strtod(format_float(c.value).c_str(), nullptr), c.value) << c.text;
  }
}

// ---------------------------------------------------------------- log truncation

TEST(TruncateArraysTest, LongPlainListsBecomeASizeNote) {
  json numbers = json::array();
  for (int i = 0; i < 361; ++i) numbers.push_back(i * 0.5);
  // Arrays longer than the limit whose entries are not maps become a one-element array naming the
  // count and the element type.
  EXPECT_EQ(json_truncate_arrays(numbers), json::array({"361 x number"}));

  json texts = json::array();
  for (int i = 0; i < 21; ++i) texts.push_back("D4");
  EXPECT_EQ(json_truncate_arrays(texts), json::array({"21 x string"}));

  // At the limit the list is kept; the limit is the caller's for the top level.
  json twenty = json::array();
  for (int i = 0; i < 20; ++i) twenty.push_back(i);
  EXPECT_EQ(json_truncate_arrays(twenty), twenty);
  // The second argument sets the limit for the top-level array only: with 5, a 20-element list
  // becomes "20 x number", while an empty array stays empty even with limit 0.
  EXPECT_EQ(json_truncate_arrays(twenty, 5), json::array({"20 x number"}));
  EXPECT_EQ(json_truncate_arrays(json::array(), 0), json::array());
}

TEST(TruncateArraysTest, MapsAndListsOfMapsAreShortenedInside) {
  json ownership = json::array();
  for (int i = 0; i < 361; ++i) ownership.push_back(0.25);
  json pv = json::array({"D4", "Q16"});
  json query = {{"id", "QUERY:1"},
                {"ownership", ownership},
                {"moveInfos", json::array({{{"move", "D4"}, {"pv", pv}, {"ownership", ownership}},
                                           {{"move", "Q16"}, {"pv", pv}}})},
                {"rootInfo", {{"visits", 500}, {"policy", ownership}}},
                {"flag", true}};
  json expected = {{"id", "QUERY:1"},
                   {"ownership", json::array({"361 x number"})},
                   {"moveInfos", json::array({{{"move", "D4"}, {"pv", pv}, {"ownership", {"361 x number"}}},
                                              {{"move", "Q16"}, {"pv", pv}}})},
                   {"rootInfo", {{"visits", 500}, {"policy", json::array({"361 x number"})}}},
                   {"flag", true}};
  // Truncation reaches into nested maps and into maps inside arrays; the short pv list and the
  // scalar fields pass through unchanged.
  EXPECT_EQ(json_truncate_arrays(query), expected);
  // Key order is kept, as the log reader expects it.
  EXPECT_EQ(json_truncate_arrays(query).dump(), expected.dump());

  // A list of maps is never replaced by a note, whatever its length; inner levels use 20.
  json many_maps = json::array();
  for (int i = 0; i < 30; ++i) many_maps.push_back({{"v", json::array({1, 2, 3})}});
  // With a top limit of 2, all thirty maps stay, and each inner three-element list is under the
  // inner limit of 20.
  EXPECT_EQ(json_truncate_arrays(many_maps, 2), many_maps);
}

// ---------------------------------------------------------------- package resources

class PackageResourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Saved before the cache reset so TearDown can restore the starting values; an unset variable
    // leaves its slot empty, which restore turns back into unsetenv.
    save("DOVELLA_DATA_DIR", saved_data_dir_);
    save("HOME", saved_home_);
    // The data folder is cached after its first lookup, so without this reset a test would see the
    // folder found by an earlier test.
    reset_package_folder_cache();
  }
  void TearDown() override {
    restore("DOVELLA_DATA_DIR", saved_data_dir_);
    restore("HOME", saved_home_);
    reset_package_folder_cache();
  }
  static void save(const char* name, std::optional<std::string>& slot) {
    if (const char* v = std::getenv(name)) slot = v;
  }
  static void restore(const char* name, const std::optional<std::string>& slot) {
    if (slot) {
      ::setenv(name, slot->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }

  test::TempDir tmp_;
  std::optional<std::string> saved_data_dir_, saved_home_;
};

TEST_F(PackageResourceTest, PackagePathsResolveIntoTheDataFolder) {
  fs::create_directory(tmp_ / "pkg");
  ::setenv("DOVELLA_DATA_DIR", (tmp_ / "pkg").c_str(), 1);
  // A leading "dovella/" is replaced by the data folder; a backslash separator is accepted the
  // same way, and nested paths keep their subfolders.
  EXPECT_EQ(find_package_resource("dovella/config.json"), (tmp_ / "pkg" / "config.json").string());
  EXPECT_EQ(find_package_resource("dovella\\config.json"), (tmp_ / "pkg" / "config.json").string());
  EXPECT_EQ(find_package_resource("dovella/models/kata1.bin.gz"),
            (tmp_ / "pkg" / "models" / "kata1.bin.gz").string());
}

TEST_F(PackageResourceTest, DataFolderIsFoundOnceAndRemembered) {
  fs::create_directory(tmp_ / "first");
  fs::create_directory(tmp_ / "second");
  ::setenv("DOVELLA_DATA_DIR", (tmp_ / "first").c_str(), 1);
  EXPECT_EQ(find_package_resource("dovella/a"), (tmp_ / "first" / "a").string());
  ::setenv("DOVELLA_DATA_DIR", (tmp_ / "second").c_str(), 1);
  // The second setenv has no effect, because the folder found on the first call is reused.
  EXPECT_EQ(find_package_resource("dovella/a"), (tmp_ / "first" / "a").string());
}

TEST_F(PackageResourceTest, WithoutOverrideTheFolderBesideTheExecutableIsUsed) {
  ::unsetenv("DOVELLA_DATA_DIR");
  fs::path expected = (test::bin_dir() / ".." / "share" / "dovella").lexically_normal();
  // The expected folder depends on the build layout beside the test binary, so the test skips
  // rather than fails when it is absent.
  if (!fs::is_directory(expected)) GTEST_SKIP() << "no data mirror at " << expected;
  EXPECT_EQ(find_package_resource("dovella/config.json"), (expected / "config.json").string());
}

TEST_F(PackageResourceTest, MissingDataFolderGivesAPathThatNeverExists) {
  ::setenv("DOVELLA_DATA_DIR", (tmp_ / "absent").c_str(), 1);
  testing::internal::CaptureStderr();
  std::string result = find_package_resource("dovella/config.json");
  std::string err = testing::internal::GetCapturedStderr();
  // With no data folder the result is the relative prefix "FILENOTFOUND/" plus the request, and a
  // warning goes to stderr; the test also checks that no such path exists.
  EXPECT_EQ(result, "FILENOTFOUND/dovella/config.json");
  EXPECT_TRUE(err.starts_with("Package path not found, installation possibly broken. Error: "))
      << err;
  EXPECT_FALSE(fs::exists(result));
}

TEST_F(PackageResourceTest, OtherPathsAreExpandedAndMadeAbsolute) {
  ::setenv("HOME", tmp_.path().c_str(), 1);
  // "~" alone or with a slash expands through HOME; other paths are lexically normalised, and
  // relative ones are made absolute against the current directory.
  EXPECT_EQ(find_package_resource("~/x"), (tmp_ / "x").string());
  EXPECT_EQ(find_package_resource("~"), tmp_.path().string());
  EXPECT_EQ(find_package_resource("/abs/./dir/../file.sgf"), "/abs/file.sgf");
  EXPECT_EQ(find_package_resource("rel/file.sgf"), (fs::current_path() / "rel/file.sgf").string());
  // Only a leading "dovella/" names the package; "~user" forms are left to the shell.
  EXPECT_EQ(find_package_resource("dovellax/y"), (fs::current_path() / "dovellax/y").string());
}

// ---------------------------------------------------------------- atomic writes

TEST(UtilsWriteFileTest, NewFileGetsModeAndExistingFileKeepsItsBits) {
  test::TempDir tmp;
  fs::path file = tmp / "config.json";
  // A new file written without a mode gets 0600; an explicit mode applies on creation, and
  // rewriting an existing file keeps its current bits (0640 here) instead of the default.
  write_file_atomically(file, "{}\n");
  EXPECT_EQ(test::read_file(file), "{}\n");
  EXPECT_EQ(permissions(file), 0600u);

  fs::path shared = tmp / "game.sgf";
  write_file_atomically(shared, "(;)", 0644);
  EXPECT_EQ(permissions(shared), 0644u);
  ::chmod(shared.c_str(), 0640);
  write_file_atomically(shared, "(;GM[1])");
  EXPECT_EQ(test::read_file(shared), "(;GM[1])");
  EXPECT_EQ(permissions(shared), 0640u);
  // Only the two target files remain, so the successful writes left no temporary file behind.
  EXPECT_EQ(folder_entries(tmp.path()), (std::vector<std::string>{"config.json", "game.sgf"}));
}

TEST(UtilsWriteFileTest, WritesThroughASymbolicLink) {
  test::TempDir tmp;
  write_text(tmp / "real.json", "old");
  fs::create_symlink(tmp / "real.json", tmp / "link.json");
  // The write follows the link and replaces the target's contents, while the link itself stays a
  // symbolic link.
  write_file_atomically(tmp / "link.json", "new");
  EXPECT_TRUE(fs::is_symlink(tmp / "link.json"));
  EXPECT_EQ(test::read_file(tmp / "real.json"), "new");
}

TEST(UtilsWriteFileTest, FailuresNameTheFileAndLeaveNoTemporaryFile) {
  test::TempDir tmp;
  fs::create_directory(tmp / "target");
  write_text(tmp / "target" / "inside", "keep");
  try {
    // Writing over a folder must throw a runtime_error whose message contains the target path,
    // leaving the folder and its contents untouched.
    write_file_atomically(tmp / "target", "content");
    FAIL() << "writing over a folder must fail";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find((tmp / "target").string()), std::string::npos) << e.what();
  }
  EXPECT_EQ(folder_entries(tmp.path()), std::vector<std::string>{"target"});
  EXPECT_EQ(test::read_file(tmp / "target" / "inside"), "keep");

  // A missing parent folder also throws, and the writer does not create it.
  EXPECT_THROW(write_file_atomically(tmp / "missing" / "file", "content"), std::runtime_error);
  EXPECT_FALSE(fs::exists(tmp / "missing"));
}

TEST(UtilsWriteFileTest, ADiskFullMidWriteLeavesTheOldFileIntact) {
  test::TempDir tmp;
  fs::path file = tmp / "config.json";
  write_text(file, "old content");
  // A file size limit makes the write itself fail halfway, as a full disk would.
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // SIGXFSZ is ignored so that going over the size limit makes the write call fail with an error
  // instead of ending the test process.
  auto saved_handler = ::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  // A 1024-byte limit is far below the 64 KiB payload, so the write fails partway through.
  small.rlim_cur = 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  bool threw = false;
  try {
    write_file_atomically(file, std::string(64 * 1024, 'x'));
  } catch (const std::runtime_error&) {
    threw = true;
  }
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, saved_handler);
  // The limit and handler are restored before any check, so a failed expectation cannot leave
  // later tests under the small limit; the old content must survive and no temporary file may
  // remain.
  EXPECT_TRUE(threw);
  EXPECT_EQ(test::read_file(file), "old content");
  EXPECT_EQ(folder_entries(tmp.path()), std::vector<std::string>{"config.json"});
}

// ---------------------------------------------------------------- vocabularies

TEST(UtilsConstantsTest, StrategyListsAreConsistent) {
  // A set drops duplicates, so a size mismatch means some identifier appears twice.
  std::set<std::string_view> all(AI_STRATEGIES.begin(), AI_STRATEGIES.end());
  EXPECT_EQ(all.size(), AI_STRATEGIES.size()) << "duplicate identifier";
  EXPECT_FALSE(all.contains(AI_SETTLE_STONES));
  std::set<std::string_view> offered(AI_STRATEGIES_RECOMMENDED_ORDER.begin(),
                                     AI_STRATEGIES_RECOMMENDED_ORDER.end());
  // Set equality checks that both lists name the same strategies; the default must be one of them,
  // and each pick strategy must also appear in the policy list.
  EXPECT_EQ(offered, all) << "every strategy is offered exactly once";
  EXPECT_TRUE(all.contains(AI_CONFIG_DEFAULT));
  for (auto id : AI_STRATEGIES_PICK) {
    EXPECT_NE(std::find(AI_STRATEGIES_POLICY.begin(), AI_STRATEGIES_POLICY.end(), id),
              AI_STRATEGIES_POLICY.end())
        << id;
  }
  // Both SGF markers are pinned to exact code points, so any change to them fails here.
  EXPECT_EQ(SGF_INTERNAL_COMMENTS_MARKER, "\u3164\u200b");
  EXPECT_EQ(SGF_SEPARATOR_MARKER, "\u3164\u3164");
}

}  // namespace
}  // namespace dovella
