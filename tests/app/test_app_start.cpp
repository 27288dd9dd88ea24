// The dovella executable started as a user would, with a fresh home folder, on the offscreen
// platform: it shows its window, and closes it after a moment as the user would.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QImage>

#include <cstdlib>
#include <fstream>
#include <map>

#include <nlohmann/json.hpp>

#include "test_support.h"

namespace fs = std::filesystem;
using dovella::test::read_file;
using dovella::test::TempDir;

namespace {

// Runs dovella without the data-folder override, so the package data is found the way an
// installed program finds it: beside the executable. Both output streams are returned as one.
dovella::test::ProcessResult run_app(const fs::path& home, std::vector<std::string> args = {},
                                     const std::string& scale = "1") {
  args.insert(args.begin(), (dovella::test::bin_dir() / "dovella").string());
  auto r = dovella::test::run_process(args, {"-u DOVELLA_DATA_DIR", "HOME=" + home.string(),
                                             "QT_QPA_PLATFORM=offscreen", "QT_SCALE_FACTOR=" + scale});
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

// Version and help need no display; without one the program says what to use instead and
// ends with status 1, whether no display is named or the named one cannot be opened.
TEST(AppStart, VersionHelpAndAMissingDisplay) {
  TempDir home;
  const std::string app = (dovella::test::bin_dir() / "dovella").string();
  const std::vector<std::string> headless = {"-u QT_QPA_PLATFORM", "-u DISPLAY", "-u WAYLAND_DISPLAY",
                                             "HOME=" + home.path().string()};
  auto version = dovella::test::run_process({app, "--version"}, headless);
  EXPECT_EQ(version.status, 0) << version.err;
  EXPECT_EQ(version.out, "dovella " DOVELLA_VERSION "\n");
  auto help = dovella::test::run_process({app, "--help"}, headless);
  EXPECT_EQ(help.status, 0) << help.err;
  for (const char* option : {"--screenshot", "--screenshot-move", "--quit-after", "--timing", "--help",
                             "--version", "GAME_FILE", "CONFIG.json", "dovella-cli"})
    EXPECT_TRUE(contains(help.out, option)) << option;

  std::vector<std::string> unreachable = headless;
  unreachable.push_back("DISPLAY=:987");
  for (const auto& environment : {headless, unreachable}) {
    auto r = dovella::test::run_process({app, "--quit-after", "1"}, environment);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_TRUE(contains(r.err, "needs one")) << r.err;
    EXPECT_TRUE(contains(r.err, "dovella-cli --help")) << r.err;
    EXPECT_FALSE(contains(r.err, "Reinstalling")) << r.err;
    EXPECT_FALSE(fs::exists(home / ".dovella")) << "nothing is set up without a display";
  }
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

// Sharp edges per row in the left half of a picture (the board): places where the brightness
// jumps by more than a third of its range from one pixel to the next. A window drawn at the
// screen's resolution keeps its edges one pixel wide at any scale; one drawn at a lower
// resolution and enlarged spreads every edge over several pixels and loses them.
double sharp_edges_per_row(const QImage& picture) {
  const QImage grey = picture.convertToFormat(QImage::Format_Grayscale8);
  long edges = 0;
  for (int y = 0; y < grey.height(); ++y) {
    const uchar* row = grey.constScanLine(y);
    for (int x = 1; x < grey.width() / 2; ++x) edges += std::abs(row[x] - row[x - 1]) > 85;
  }
  return static_cast<double>(edges) / grey.height();
}

// The picture is taken once the shown move is analysed, at the window's size times the
// screen's scale, and a screen with twice the pixels gets a picture as sharp as a plain one.
TEST(AppStart, TakesAScreenshotOnceTheMoveIsAnalysedSharpAtDoubleScale) {
  TempDir home;
  std::ofstream(home / "game.sgf") << "(;SZ[9]KM[7];B[ee];W[cc];B[gc];W[eg])";
  std::map<std::string, QImage> pictures;
  for (const std::string scale : {"1", "2"}) {
    const fs::path picture = home / ("shot-" + scale + ".png");
    auto r = run_app(home.path(),
                     {(home / "game.sgf").string(), "--screenshot", picture.string(), "--screenshot-move", "3",
                      "--timing"},
                     scale);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(contains(r.out, "Saved screenshot " + picture.string())) << r.out;
    EXPECT_TRUE(contains(r.out, "First frame painted ")) << r.out;
    pictures[scale] = QImage(QString::fromStdString(picture.string()));
    ASSERT_FALSE(pictures[scale].isNull()) << "not a PNG: " << picture;
  }
  EXPECT_EQ(pictures["1"].size(), QSize(1240, 880));
  EXPECT_EQ(pictures["2"].size(), QSize(2480, 1760));
  const double plain = sharp_edges_per_row(pictures["1"]);
  const double doubled = sharp_edges_per_row(pictures["2"]);
  ASSERT_GT(plain, 5);  // the board's lines and stones
  EXPECT_GT(doubled, 0.75 * plain) << "edges per row: " << plain << " at scale 1, " << doubled << " at 2";
  // The measure tells the two apart: the plain picture enlarged loses its sharp edges.
  const QImage enlarged = pictures["1"].scaled(pictures["2"].size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  EXPECT_LT(sharp_edges_per_row(enlarged), 0.75 * plain) << sharp_edges_per_row(enlarged) << " vs " << plain;
}
