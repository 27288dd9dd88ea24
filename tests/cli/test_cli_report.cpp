// dovella-cli report driven as a real child process over a record that carries its analysis
// (made once by analyze --save-analysis with the built-in engine), its figures checked against
// the report worked out in-process; and one game analysed first by the built-in engine.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>

#include "ai/game_report.h"
#include "game.h"
#include "lang.h"
#include "test_support.h"

namespace fs = std::filesystem;
using namespace dovella;
using dovella::test::ProcessResult;
using dovella::test::TempDir;
using dovella::test::lines;
using dovella::test::test_data;

namespace {

// Point-loss thresholds from largest to smallest, as the expected report is worked out with them.
// Histogram bin 0 is "< 0.5" and bin 5 is "≥ 12", as the printed labels show. These must match the
// shipped configuration, because the command runs with a fresh home.
const std::vector<double> SHIPPED_THRESHOLDS{12, 6, 3, 1.5, 0.5, 0};

// The analysed fixture: the 9x9 game of analyze's tests with ranks, 8 visits a node.
fs::path analysed_fixture() { return test_data("report/analysed.sgf"); }

// Runs the command with a fresh home, so with the shipped configuration.
struct Workspace {
  // The home folder holds the command's configuration; dir is a scratch folder for files the tests
  // make.
  TempDir home;
  TempDir dir;

  // Puts the binary and "report" in front of the given arguments, like the play fixture does.
  ProcessResult report(std::vector<std::string> args) const {
    args.insert(args.begin(), {(dovella::test::bin_dir() / "dovella-cli").string(), "report"});
    return dovella::test::run_process(args, {"HOME=" + home.path().string()});
  }
};

// One settings object built from the shipped defaults on the first call and kept for the rest of
// the test process.
DovellaBase& settings() {
  static DovellaBase base(DovellaBase::shipped_defaults());
  return base;
}

// The report of a record worked out in-process, as the command should print it.
GameReport expected_report(const fs::path& file, const std::optional<DepthFilter>& filter = std::nullopt) {
  // Builds the game from the same record file that the command reads.
  BaseGame game(settings(), DovellaSGF().parse_file(file));
  // The record's stored analysis is loaded on every node of the tree, not only the main line,
  // before the report reads it.
  for (SGFNode* node : game.root()->nodes_in_tree()) static_cast<GameNode*>(node)->load_analysis();
  // A filter of nullopt means every move, which is the "all" phase.
  return game_report(game, SHIPPED_THRESHOLDS, filter);
}

// Formats with the same formatter that gives the printed figures, so rounding matches;
// fixed(3.14159, 2) builds "{v:.2f}" and gives "3.14".
std::string fixed(double value, int decimals) {
  return format_message("{v:." + std::to_string(decimals) + "f}", {{"v", value}});
}

}  // namespace

// Every bad command line must exit with status 2, print an error starting with "dovella-cli
// report: " and print nothing on standard output.
TEST(CliReport, UsageErrors) {
  Workspace ws;
  const std::string game = analysed_fixture().string();
  // In order: no file, --json alone, an unknown option, --phase without a value, an unknown phase,
  // engine options without --analyze, and zero visits.
  const std::vector<std::vector<std::string>> cases{
      {},
      {"--json"},
      {game, "--bogus"},
      {game, "--phase"},
      {game, "--phase", "late"},
      {game, "--visits", "4"},  // engine options only go with --analyze
      {game, "--analyze", "--visits", "0"},
  };
  for (const auto& args : cases) {
    ProcessResult r = ws.report(args);
    std::string shown;
    // Joins the arguments with leading spaces, so a failing case is shown as it was typed.
    for (const auto& a : args) shown += " " + a;
    EXPECT_EQ(r.status, 2) << shown;
    EXPECT_NE(r.err.find("dovella-cli report: "), std::string::npos) << shown << "\n" << r.err;
    EXPECT_TRUE(r.out.empty()) << shown;
  }
  // The top-level help must mention the report usage, its phase choices and --analyze.
  ProcessResult help =
      dovella::test::run_process({(dovella::test::bin_dir() / "dovella-cli").string(), "--help"});
  for (const char* word : {"report GAME...", "--phase all|opening|midgame|endgame", "--analyze"})
    EXPECT_NE(help.out.find(word), std::string::npos) << word;
}

TEST(CliReport, TextReportShowsEachPlayersFigures) {
  Workspace ws;
  const fs::path file = analysed_fixture();
  ProcessResult r = ws.report({file.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  GameReport expected = expected_report(file);
  ASSERT_TRUE(expected.black.summary && expected.white.summary);
  const ReportSummary& b = *expected.black.summary;
  const ReportSummary& w = *expected.white.summary;
  // The first 21 lines are compared exactly. White's remaining figures are covered only by the
  // line count below.
  const std::vector<std::string> want{
      file.string(),
      "  phase: all (all moves)",
      "  Black",
      "    name:             Ann Black",
      "    rank:             3k",
      "    moves:            " + std::to_string(expected.black.points_lost.size()),
      "    accuracy:         " + fixed(b.accuracy, 1),
      "    mean point loss:  " + fixed(b.mean_ptloss, 2),
      "    AI top move:      " + fixed(100 * b.ai_top_move, 1) + "%",
      "    AI top 5:         " + fixed(100 * b.ai_top5_move, 1) + "%",
      "    complexity:       " + fixed(b.complexity, 2),
      "    points lost:      < 0.5: " + std::to_string(expected.black.histogram[0]) +
          ", ≥ 0.5: " + std::to_string(expected.black.histogram[1]) +
          ", ≥ 1.5: " + std::to_string(expected.black.histogram[2]) +
          ", ≥ 3: " + std::to_string(expected.black.histogram[3]) +
          ", ≥ 6: " + std::to_string(expected.black.histogram[4]) +
          ", ≥ 12: " + std::to_string(expected.black.histogram[5]),
      "  White",
      "    name:             Bo White",
      "    rank:             2d",
      "    moves:            " + std::to_string(expected.white.points_lost.size()),
      "    accuracy:         " + fixed(w.accuracy, 1),
  };
  auto got = lines(r.out);
  ASSERT_GE(got.size(), want.size()) << r.out;
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(got[i], want[i]) << "line " << i;
  // Two header lines (file and phase), then ten per player: heading, name, rank, moves, accuracy,
  // mean point loss, AI top move, AI top 5, complexity and points lost.
  EXPECT_EQ(got.size(), 2u + 2 * 10) << r.out;
  // Every move of the main line (11 each) was analysed.
  EXPECT_EQ(expected.black.points_lost.size(), 11u);
  // White also has all 11 of its main-line moves analysed.
  EXPECT_EQ(expected.white.points_lost.size(), 11u);
}

TEST(CliReport, JsonReportPerPhaseSplitsTheGame) {
  Workspace ws;
  const fs::path file = analysed_fixture();
  struct Phase {
    std::string name;
    std::optional<DepthFilter> filter;
  };
  // On 9x9: the opening is moves 1-11, the middle game 12-32, the endgame the rest (none in
  // this game of 22 moves).
  const std::vector<Phase> phases{{"all", std::nullopt},
                                  {"opening", DepthFilter{0, 0.14}},
                                  {"midgame", DepthFilter{0.14, 0.4}},
                                  {"endgame", DepthFilter{0.4, 10}}};
  // Total moves of both players for each phase, checked after the loop.
  std::map<std::string, std::size_t> moves;
  for (const auto& phase : phases) {
    SCOPED_TRACE(phase.name);
    // The same filter is given to the in-process report, so each phase name must map to the same
    // bounds in the command.
    ProcessResult r = ws.report({"--json", "--phase", phase.name, file.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    auto got = lines(r.out);
    // JSON output is one line per reported file.
    ASSERT_EQ(got.size(), 1u) << r.out;
    auto j = nlohmann::json::parse(got[0]);
    EXPECT_EQ(j["file"], file.string());
    EXPECT_EQ(j["phase"], phase.name);
    EXPECT_EQ(j["labels"], nlohmann::json({"< 0.5", "≥ 0.5", "≥ 1.5", "≥ 3", "≥ 6", "≥ 12"}));
    EXPECT_EQ(j["B"]["name"], "Ann Black");
    EXPECT_EQ(j["W"]["rank"], "2d");
    GameReport expected = expected_report(file, phase.filter);
    // Both colours are checked the same way, with a pointer to the expected side.
    for (const auto& [colour, side] : {std::pair{"B", &expected.black}, std::pair{"W", &expected.white}}) {
      const auto& player = j[colour];
      EXPECT_EQ(player["moves"], side->points_lost.size()) << colour;
      EXPECT_EQ(player["histogram"], nlohmann::json(side->histogram)) << colour;
      EXPECT_EQ(player["points_lost"], nlohmann::json(side->points_lost)) << colour;
      // A side with no moves in the phase has no summary and is printed as an empty object.
      if (!side->summary) {
        EXPECT_EQ(player["summary"], nlohmann::json::object()) << colour;
        continue;
      }
      // Only three summary fields are compared; the command and this test compute them the same
      // way, so they agree up to double rounding.
      EXPECT_DOUBLE_EQ(player["summary"]["accuracy"].get<double>(), side->summary->accuracy) << colour;
      EXPECT_DOUBLE_EQ(player["summary"]["weighted_ptloss"].get<double>(), side->summary->weighted_ptloss);
      EXPECT_DOUBLE_EQ(player["summary"]["ai_top5_move"].get<double>(), side->summary->ai_top5_move);
    }
    moves[phase.name] = expected.black.points_lost.size() + expected.white.points_lost.size();
  }
  // The 22 moves split evenly between opening and middle game, and "all" counts them all.
  EXPECT_EQ(moves["opening"], 11u);
  EXPECT_EQ(moves["midgame"], 11u);
  EXPECT_EQ(moves["endgame"], 0u);  // both sides without figures
  EXPECT_EQ(moves["all"], 22u);
}

TEST(CliReport, BadFilesAndFilesWithoutAnalysisFailAndTheOthersAreStillReported) {
  Workspace ws;
  // A path in the empty scratch folder, so the file does not exist.
  const fs::path missing = ws.dir / "missing.sgf";
  const fs::path broken = test_data("broken.sgf");
  const fs::path plain = test_data("analyze/short_game.sgf");
  const fs::path good = analysed_fixture();
  // One failing file gives status 1 overall, but the remaining files are still reported.
  ProcessResult r = ws.report({"--json", missing.string(), broken.string(), plain.string(), good.string()});
  EXPECT_EQ(r.status, 1);
  // Only the path and its separator are checked, not the reason given for the missing file.
  EXPECT_NE(r.err.find(missing.string() + ": "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(broken.string() + ": Parse Error: unexpected character at %W[dd])\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find(plain.string() + ": the record carries no analysis"), std::string::npos) << r.err;
  auto got = lines(r.out);
  // Only the good file produces an output line; the three failures go to standard error.
  ASSERT_EQ(got.size(), 1u) << r.out;
  EXPECT_EQ(nlohmann::json::parse(got[0])["file"], good.string());
}

TEST(CliReport, AnalyzeFirstWithTheBuiltInEngine) {
  Workspace ws;
  // The record is copied into the scratch folder, so the test can see that nothing else appears
  // beside it.
  const fs::path plain = ws.dir / "plain.sgf";
  fs::copy_file(test_data("analyze/short_game.sgf"), plain);
  // --analyze runs the built-in engine at 4 visits a node before reporting, which lets a record
  // without analysis succeed.
  ProcessResult r = ws.report({plain.string(), "--analyze", "--visits", "4", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto got = lines(r.out);
  ASSERT_EQ(got.size(), 1u) << r.out;
  auto j = nlohmann::json::parse(got[0]);
  EXPECT_EQ(j["B"]["name"], "Ann Black");
  // All 11 moves of each player are analysed and counted.
  EXPECT_EQ(j["B"]["moves"], 11);
  EXPECT_EQ(j["W"]["moves"], 11);
  // With analysis present, the summary has figures, not an empty object.
  EXPECT_TRUE(j["B"]["summary"].contains("accuracy"));
  // Nothing is written beside the record.
  EXPECT_EQ(std::distance(fs::directory_iterator(ws.dir.path()), fs::directory_iterator()), 1);
}
