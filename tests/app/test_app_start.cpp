// The dovella executable started as a user would, with a fresh home folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "test_support.h"

namespace fs = std::filesystem;
using dovella::test::read_file;
using dovella::test::TempDir;

namespace {

// Runs dovella without the data-folder override, so the package data is found the way an
// installed program finds it: beside the executable. Both output streams are returned as one.
dovella::test::ProcessResult run_app(const fs::path& home, std::vector<std::string> args = {}) {
  args.insert(args.begin(), (dovella::test::bin_dir() / "dovella").string());
  auto r = dovella::test::run_process(args, {"-u DOVELLA_DATA_DIR", "HOME=" + home.string()});
  r.out += r.err;
  return r;
}

}  // namespace

TEST(AppStart, FirstStartCreatesAPrivateUserConfigAndLoadsAGame) {
  TempDir home;
  std::ofstream(home / "game.sgf") << "(;SZ[9]PB[Ann]PW[Bob]RE[B+R];B[ee];W[cc])";
  auto first = run_app(home.path(), {(home / "game.sgf").string()});
  EXPECT_EQ(first.status, 0) << first.out;
  fs::path config = home / ".dovella" / "config.json";
  EXPECT_NE(first.out.find("Copied package config to local file " + config.string()), std::string::npos)
      << first.out;
  EXPECT_NE(first.out.find("9x9, 2 moves, Ann (B) vs Bob (W), result B+R"), std::string::npos) << first.out;
  struct stat st {};
  ASSERT_EQ(::stat(config.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  auto second = run_app(home.path());
  EXPECT_EQ(second.status, 0);
  EXPECT_NE(second.out.find("Using user config file " + config.string()), std::string::npos) << second.out;
}

TEST(AppStart, AnUnreadableConfigNamedOnTheCommandLineEndsWithStatusOne) {
  TempDir home;
  std::ofstream(home / "my-config.json") << "{ not json";
  auto r = run_app(home.path(), {(home / "my-config.json").string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("ERROR: Failed to load config " + (home / "my-config.json").string() +
                       ": invalid JSON at byte"),
            std::string::npos)
      << r.out;
}

TEST(AppStart, ABrokenGameFileIsReportedAsAnError) {
  TempDir home;
  std::ofstream(home / "bad.sgf") << "(;SZ[9];B[ee]";
  auto r = run_app(home.path(), {(home / "bad.sgf").string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("ERROR: Failed to load " + (home / "bad.sgf").string() +
                       ": Parse Error: expected ')' at end of input."),
            std::string::npos)
      << r.out;
}
