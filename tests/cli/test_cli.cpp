// dovella-cli driven as a real child process.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <array>
#include <fstream>
#include <cstdio>

#include "test_support.h"

namespace fs = std::filesystem;
using dovella::test::lines;
using dovella::test::test_data;

namespace {

using CliRun = dovella::test::ProcessResult;

// Takes the arguments by value so the binary's path can be put in front as argv[0] without
// touching the caller's list; the exit status, stdout and stderr come back from run_process.
CliRun run_cli(std::vector<std::string> args) {
  args.insert(args.begin(), (dovella::test::bin_dir() / "dovella-cli").string());
  return dovella::test::run_process(args);
}

}  // namespace

TEST(CliConvert, WritesTheFirstGameAsUtf8Sgf) {
  CliRun r = run_cli({"convert", test_data("two_games.sgf").string()});
  EXPECT_EQ(r.status, 0) << r.err;
  // The input is named for two games, but exactly one game tree comes out, with its variations,
  // ending in a single newline. The C++ literal \\] is the SGF escape \] kept inside the comment
  // value.
  EXPECT_EQ(r.out,
            "(;GM[1]FF[4]SZ[9]KM[7]RU[Chinese]PB[Black Stone]BR[3d]PW[White Stone]RE[W+2.5]CA[UTF-8];B[ee];W[cc]"
            "(;B[gc];W[gg])(;B[cg]C[a variation \\] with a bracket]))\n");

  CliRun gb = run_cli({"convert", test_data("gb2312.sgf").string()});
  // The input's encoding is replaced by CA[UTF-8], and the player names come out as the UTF-8
  // bytes written as escapes.
  EXPECT_EQ(gb.out, "(;CA[UTF-8]SZ[19]PW[\xE7\x99\xBD]PB[\xE9\xBB\x91];B[pd])\n");

  dovella::test::TempDir tmp;
  // With -o nothing is printed, and the file holds exactly what the same conversion printed to
  // stdout.
  CliRun to_file = run_cli({"convert", test_data("gb2312.sgf").string(), "-o", (tmp / "out.sgf").string()});
  EXPECT_EQ(to_file.status, 0);
  EXPECT_EQ(to_file.out, "");
  EXPECT_EQ(dovella::test::read_file(tmp / "out.sgf"), gb.out);
  // The converted file reads back to the same names.
  CliRun info = run_cli({"info", "--json", (tmp / "out.sgf").string()});
  // The JSON is compact, so the name can be found as a plain substring with no spaces around the
  // colon.
  EXPECT_NE(info.out.find("\"name\":\"\xE7\x99\xBD\""), std::string::npos) << info.out;
}

TEST(CliConvert, FailuresAndUsage) {
  std::string broken = test_data("broken.sgf").string();
  CliRun r = run_cli({"convert", broken});
  EXPECT_EQ(r.status, 1);
  // A parse error gives status 1, one stderr line that starts with the file's path, and nothing on
  // stdout.
  EXPECT_EQ(r.err, broken + ": Parse Error: unexpected character at %W[dd])\n");
  EXPECT_EQ(r.out, "");

  dovella::test::TempDir tmp;
  // The -o target is an existing directory, so the write fails. The message text after the path is
  // not fixed, so only the path prefix is checked.
  CliRun unwritable = run_cli({"convert", test_data("two_games.sgf").string(), "-o", tmp.path().string()});
  EXPECT_EQ(unwritable.status, 1);
  EXPECT_NE(unwritable.err.find(tmp.path().string() + ": "), std::string::npos);

  // Every usage mistake gives status 2 and some text on stderr. The cases are: no file, two
  // inputs, -o with no value, an unknown option, an unknown command and an empty argument list.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"convert"}, {"convert", "a.sgf", "b.sgf"}, {"convert", "a.sgf", "-o"}, {"convert", "--bogus"},
           {"frobnicate"}, {}}) {
    CliRun u = run_cli(args);
    // args[0] would be out of range for the empty case, so that case is labelled by hand.
    EXPECT_EQ(u.status, 2) << (args.empty() ? "(no args)" : args[0]);
    EXPECT_FALSE(u.err.empty());
  }
}

TEST(CliInfo, TextAndJson) {
  std::string file = test_data("two_games.sgf").string();
  CliRun text = run_cli({"info", file});
  EXPECT_EQ(text.status, 0);
  // The file's path comes first, then two-space indented fields aligned in one column. Komi is
  // printed with one decimal. A rank is shown in parentheses only where the record gives one, as
  // for black here.
  EXPECT_EQ(text.out, file + "\n"
                      "  board size:    9x9\n"
                      "  komi:          7.0\n"
                      "  rules:         Chinese\n"
                      "  handicap:      0\n"
                      "  black:         Black Stone (3d)\n"
                      "  white:         White Stone\n"
                      "  result:        W+2.5\n"
                      "  nodes:         6\n"
                      "  main line:     4 moves\n"
                      "  branch points: 1\n");

  // --json writes one JSON object per line, in the order the files were given.
  CliRun json = run_cli({"info", "--json", file, test_data("gb2312.sgf").string()});
  EXPECT_EQ(json.status, 0);
  auto out = lines(json.out);
  ASSERT_EQ(out.size(), 2u);
  auto first = nlohmann::json::parse(out[0]);
  EXPECT_EQ(first["board_size"], nlohmann::json({9, 9}));
  EXPECT_EQ(first["komi"], 7.0);
  EXPECT_EQ(first["black"]["rank"], "3d");
  EXPECT_EQ(first["nodes"], 6);
  EXPECT_EQ(first["main_line_moves"], 4);
  EXPECT_EQ(first["branch_points"], 1);
  EXPECT_EQ(nlohmann::json::parse(out[1])["white"]["name"], "\xE7\x99\xBD");
}

TEST(CliInfo, BadFilesDoNotStopTheOthers) {
  dovella::test::TempDir tmp;
  std::ofstream(tmp / "bad-size.sgf") << "(;SZ[huge];B[aa])";
  std::ofstream(tmp / "empty.gib") << "";
  std::string broken = test_data("broken.sgf").string();
  std::string good = test_data("two_games.sgf").string();
  // The files are a parse error, a good record, a missing file, a bad SZ value and an empty GIB
  // file. Each bad one costs one stderr line and the rest are still read, so the overall status is
  // 1 and one JSON line appears.
  CliRun r = run_cli({"info", "--json", broken, good, (tmp / "missing.sgf").string(),
                   (tmp / "bad-size.sgf").string(), (tmp / "empty.gib").string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(lines(r.out).size(), 1u);
  auto err = lines(r.err);
  ASSERT_EQ(err.size(), 4u);
  EXPECT_EQ(err[0], broken + ": Parse Error: unexpected character at %W[dd])");
  // rfind with position 0 tests for a prefix, because the wording of the missing-file error is not
  // fixed.
  EXPECT_EQ(err[1].rfind((tmp / "missing.sgf").string() + ": ", 0), 0u);
  EXPECT_EQ(err[2], (tmp / "bad-size.sgf").string() + ": Invalid board size: huge");
  EXPECT_EQ(err[3], (tmp / "empty.gib").string() + ": No valid nodes found");
}

TEST(CliHelp, DocumentsEveryCommand) {
  CliRun r = run_cli({"--help"});
  EXPECT_EQ(r.status, 0);
  for (const char* word : {"convert", "info", "--json", "-o", "Exit status"})
    EXPECT_NE(r.out.find(word), std::string::npos) << word;
  CliRun version = run_cli({"--version"});
  EXPECT_EQ(version.status, 0);
  // The version macro is joined to the literals at compile time.
  EXPECT_EQ(version.out, "dovella-cli " DOVELLA_VERSION "\n");
}

TEST(CliCorpus, InfoOverEveryRealRecord) {
  DOVELLA_REQUIRE_SHARED(shared);
  std::vector<std::string> args{"info", "--json"};
  for (const char* dir : {"sgf-edge", "gib", "ngf"})
    for (const auto& e : fs::directory_iterator(shared / "corpus" / dir)) args.push_back(e.path().string());
  CliRun r = run_cli(args);
  EXPECT_EQ(r.status, 0) << r.err;
  // The count subtracts 2 for "info" and "--json", so each corpus file must produce exactly one
  // line.
  EXPECT_EQ(lines(r.out).size(), args.size() - 2);
}

TEST(CliInfo, ReplayShowsTheFinalPositionAndGoesOnAfterAnIllegalMove) {
  std::string capture = test_data("capture.sgf").string();
  std::string illegal = test_data("illegal.sgf").string();
  // The illegal record fails with status 1, but the capture record is still replayed after it.
  CliRun r = run_cli({"info", "--replay", illegal, capture});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, illegal + ": Unexpected illegal move (Space occupied)\n");
  EXPECT_NE(r.out.find("  prisoners:     B 0, W 1\n"
                       "  final position (bottom row first):\n"
                       "    -----\n"
                       "    -----\n"
                       "    -BW--\n"
                       "    B-BW-\n"
                       "    -BW--\n"),
            std::string::npos)
      << r.out;

  dovella::test::TempDir tmp;
  std::ofstream(tmp / "passes.sgf") << "(;SZ[9];B[ee];W[];B[])";
  // The record ends with two passes in a row, and --lang changes the end-of-game label.
  CliRun ended = run_cli({"info", "--replay", "--lang", "jp", (tmp / "passes.sgf").string()});
  EXPECT_NE(ended.out.find("  end of game:   \xE7\xB5\x82\xE5\xB1\x80\n"), std::string::npos) << ended.out;

  CliRun json = run_cli({"info", "--json", "--replay", capture});
  auto j = nlohmann::json::parse(json.out);
  EXPECT_EQ(j["prisoners"], nlohmann::json({{"B", 0}, {"W", 1}}));
  // Index 3 is the fourth row from the bottom, the same row as the fourth line of the text board
  // above.
  EXPECT_EQ(j["final_position"][3], "B-BW-");
}

TEST(CliEngineCheck, WorkingMissingAndCrashingEngines) {
  dovella::test::TempDir home;
  std::string engine = (dovella::test::bin_dir() / "dovella-scripted-engine").string();
  // Each call puts the binary, engine-check and a 20 second timeout in front, and points HOME at
  // an empty temporary folder.
  auto check = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {(dovella::test::bin_dir() / "dovella-cli").string(), "engine-check", "--timeout", "20"});
    return dovella::test::run_process(args, {"HOME=" + home.path().string()});
  };
  CliRun working = check({"--katago", engine, "--model", "m.bin.gz", "--config", "a.cfg", "--visits", "40"});
  EXPECT_EQ(working.status, 0) << working.out << working.err;
  // The command line shown starts with the engine's path followed by "analysis -model".
  EXPECT_NE(working.out.find("command:       " + engine + " analysis -model"), std::string::npos) << working.out;
  EXPECT_NE(working.out.find("first answer:"), std::string::npos);
  EXPECT_NE(working.out.find("top moves:\n  "), std::string::npos);
  EXPECT_NE(working.out.find("black win rate"), std::string::npos);
  EXPECT_EQ(working.out.find("error:"), std::string::npos);

  // A path that does not exist gives status 1 and is reported with the code KATAGO-EXE.
  CliRun missing = check({"--katago", (home / "nowhere" / "katago").string()});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.out.find("(code KATAGO-EXE)"), std::string::npos) << missing.out;

  // A wrapper that passes its arguments on and adds a crash at start.
  std::ofstream(home / "crashing.sh") << "#!/bin/sh\nexec '" << engine << "' \"$@\" --exit-at-start 3\n";
  // The wrapper has to be made executable before the check starts it.
  std::filesystem::permissions(home / "crashing.sh", std::filesystem::perms::owner_all);
  CliRun crashing = check({"--katago", (home / "crashing.sh").string()});
  EXPECT_EQ(crashing.status, 1);
  // The wrapper makes the engine exit with status 3 at start, and that status is reported both as
  // the status and as the code.
  EXPECT_NE(crashing.out.find("status 3 (code 3)"), std::string::npos) << crashing.out;
}
