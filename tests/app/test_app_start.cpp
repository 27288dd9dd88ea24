// The dovella executable started as a user would, with a fresh home folder, on the offscreen
// platform: it shows its window, and closes it after a moment as the user would.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "test_support.h"

namespace fs = std::filesystem;
using dovella::test::read_file;
using dovella::test::TempDir;

namespace {

// Runs dovella without the data-folder override, so the package data is found the way an
// installed program finds it: beside the executable. Both output streams are returned as one.
dovella::test::ProcessResult run_app(const fs::path& home, std::vector<std::string> args = {}) {
  args.insert(args.begin(), (dovella::test::bin_dir() / "dovella").string());
  auto r = dovella::test::run_process(
      args, {"-u DOVELLA_DATA_DIR", "HOME=" + home.string(), "QT_QPA_PLATFORM=offscreen"});
  r.out += r.err;
  return r;
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

}  // namespace

TEST(AppStart, FirstStartCreatesAPrivateUserConfigShowsTheGameAndSavesTheWindowOnClose) {
  TempDir home;
  std::ofstream(home / "game.sgf") << "(;SZ[9]PB[Ann]PW[Bob]RE[B+R];B[ee];W[cc])";
  auto first = run_app(home.path(), {(home / "game.sgf").string(), "--quit-after", "1"});
  EXPECT_EQ(first.status, 0) << first.out;
  fs::path config = home / ".dovella" / "config.json";
  EXPECT_TRUE(contains(first.out, "Copied package config to local file " + config.string())) << first.out;
  EXPECT_TRUE(
      contains(first.out, "Loaded " + (home / "game.sgf").string() + ": 9x9, Ann (B) vs Bob (W), result B+R"))
      << first.out;
  struct stat st {};
  ASSERT_EQ(::stat(config.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The close path ran: the window's size is in the configuration.
  const auto ui_state = nlohmann::json::parse(read_file(config))["ui_state"];
  EXPECT_TRUE(ui_state["size"].is_array() && ui_state["size"].size() == 2) << ui_state.dump();

  auto second = run_app(home.path(), {"--quit-after", "0.5"});
  EXPECT_EQ(second.status, 0) << second.out;
  EXPECT_TRUE(contains(second.out, "Using user config file " + config.string())) << second.out;
}

TEST(AppStart, AnUnreadableConfigNamedOnTheCommandLineEndsWithStatusOne) {
  TempDir home;
  std::ofstream(home / "my-config.json") << "{ not json";
  auto r = run_app(home.path(), {(home / "my-config.json").string(), "--quit-after", "1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(contains(
      r.out, "ERROR: Failed to load config " + (home / "my-config.json").string() + ": invalid JSON at byte"))
      << r.out;
}

TEST(AppStart, ABrokenGameFileIsReportedAndANewGameStartsInstead) {
  TempDir home;
  std::ofstream(home / "bad.sgf") << "(;SZ[9];B[ee]";
  auto r = run_app(home.path(), {(home / "bad.sgf").string(), "--quit-after", "1"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(
      contains(r.out, "ERROR: Could not load the game file: Parse Error: expected ')' at end of input."))
      << r.out;
  EXPECT_FALSE(contains(r.out, "Loaded ")) << r.out;
}

TEST(AppStart, TakesAScreenshotOnceTheMoveIsAnalysed) {
  TempDir home;
  std::ofstream(home / "game.sgf") << "(;SZ[9]KM[7];B[ee];W[cc];B[gc];W[eg])";
  const fs::path picture = home / "shot.png";
  auto r = run_app(home.path(), {(home / "game.sgf").string(), "--screenshot", picture.string(),
                                 "--screenshot-move", "3", "--timing"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(contains(r.out, "Saved screenshot " + picture.string())) << r.out;
  EXPECT_TRUE(contains(r.out, "First frame painted ")) << r.out;
  const std::string png = read_file(picture);
  ASSERT_GT(png.size(), 1000u);
  EXPECT_EQ(png.substr(1, 3), "PNG");
}
