// dovella-cli analyze driven as a real child process, with the built-in engine and the scripted
// test engine; the written records are read back in-process.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <fstream>
#include <thread>

#include "constants.h"
#include "game_node.h"
#include "sgf_parser/sgf.h"
#include "test_support.h"

extern char** environ;

namespace fs = std::filesystem;
using dovella::DovellaSGF;
using dovella::GameNode;
using dovella::SGF;
using dovella::SGFNode;
using dovella::test::ProcessResult;
using dovella::test::read_file;
using dovella::test::TempDir;
using dovella::test::lines;
using dovella::test::test_data;

namespace {

const std::string MARKER(dovella::SGF_INTERNAL_COMMENTS_MARKER);
constexpr std::size_t FIXTURE_NODES = 25;

fs::path cli_path() { return dovella::test::bin_dir() / "dovella-cli"; }

// A fresh home (so a fresh configuration) and a folder for the records of one test.
struct Workspace {
  TempDir home;
  TempDir dir;

  ProcessResult analyze(std::vector<std::string> args) const {
    args.insert(args.begin(), {cli_path().string(), "analyze"});
    return dovella::test::run_process(args, {"HOME=" + home.path().string()});
  }

  fs::path copy_fixture(const std::string& name = "short_game.sgf") const {
    fs::copy_file(test_data("analyze/short_game.sgf"), dir / name);
    return dir / name;
  }

  // The scripted engine behind a wrapper that adds `flags` and notes its process id in
  // NAME.pid; a KataGo path for --katago.
  std::string scripted_engine(const std::string& name, const std::string& flags) const {
    fs::path script = dir / (name + ".sh");
    std::ofstream(script) << "#!/bin/sh\necho $$ > '" << (dir / (name + ".pid")).string() << "'\nexec '"
                          << (dovella::test::bin_dir() / "dovella-scripted-engine").string() << "' \"$@\" "
                          << flags << "\n";
    fs::permissions(script, fs::perms::owner_all);
    return script.string();
  }
};

std::vector<GameNode*> game_nodes(GameNode& root) {
  std::vector<GameNode*> out;
  for (SGFNode* n : root.nodes_in_tree()) out.push_back(static_cast<GameNode*>(n));
  return out;
}

// Reads a written record back and decodes every node's packed analysis; the failures name the node.
std::unique_ptr<GameNode> load_analysed(const fs::path& file) {
  auto root = DovellaSGF().parse_file(file);
  for (GameNode* node : game_nodes(*root)) {
    EXPECT_TRUE(node->load_analysis()) << "node at depth " << node->depth();
    EXPECT_TRUE(node->analysis_complete()) << "node at depth " << node->depth();
  }
  return root;
}

// The analysis queries a scripted engine logged (its log also holds action requests).
std::vector<nlohmann::json> analysis_queries(const fs::path& log) {
  std::vector<nlohmann::json> out;
  for (const auto& line : lines(read_file(log))) {
    if (line.empty()) continue;
    auto query = nlohmann::json::parse(line);
    if (query.contains("moves")) out.push_back(query);
  }
  return out;
}

}  // namespace

TEST(CliAnalyze, UsageErrors) {
  Workspace ws;
  std::string game = ws.copy_fixture().string();
  const std::vector<std::vector<std::string>> cases{
      {},
      {"--feedback"},
      {game, game, "-o", (ws.dir / "out.sgf").string()},
      {game, "-o", (ws.dir / "out.sgf").string(), "--suffix", "-x"},
      {game, "-o"},
      {game, "--suffix"},
      {game, "--visits", "0"},
      {game, "--visits", "many"},
      {game, "--katago"},
      {game, "--bogus"},
  };
  for (const auto& args : cases) {
    ProcessResult r = ws.analyze(args);
    std::string shown;
    for (const auto& a : args) shown += " " + a;
    EXPECT_EQ(r.status, 2) << shown;
    EXPECT_NE(r.err.find("dovella-cli analyze: "), std::string::npos) << shown << "\n" << r.err;
  }
  // Nothing was analysed or written, and no configuration was made.
  EXPECT_EQ(std::distance(fs::directory_iterator(ws.dir.path()), fs::directory_iterator()), 1);
  EXPECT_FALSE(fs::exists(ws.home / ".dovella"));

  ProcessResult help = dovella::test::run_process({cli_path().string(), "--help"});
  for (const char* word : {"analyze IN...", "--save-analysis", "--feedback", "--marks", "--suffix"})
    EXPECT_NE(help.out.find(word), std::string::npos) << word;
}

TEST(CliAnalyze, BuiltInEngineAnnotatesEveryNodeAndSavedAnalysisIsReused) {
  Workspace ws;
  fs::path input = ws.copy_fixture();
  ProcessResult r = ws.analyze({input.string(), "--visits", "8", "--feedback", "--marks", "--save-analysis"});
  ASSERT_EQ(r.status, 0) << r.err;
  const fs::path output = ws.dir / "short_game-analyzed.sgf";
  EXPECT_EQ(r.out, "Game saved to " + output.string() + "\n");
  EXPECT_NE(r.err.find(input.string() + ": 25/25 nodes"), std::string::npos) << r.err;

  std::string text = read_file(output);
  auto plain = SGF().parse_sgf(text);  // keeps the comments as written
  auto root = load_analysed(output);
  auto nodes = game_nodes(*root);
  auto plain_nodes = plain->nodes_in_tree();
  ASSERT_EQ(nodes.size(), FIXTURE_NODES);
  ASSERT_EQ(plain_nodes.size(), FIXTURE_NODES);
  EXPECT_EQ(root->get_property("PB", ""), "Ann Black");  // a record's names are kept

  const std::string root_comment = plain->get_property("C", "");
  EXPECT_NE(root_comment.find("SGF generated by Dovella"), std::string::npos);
  EXPECT_NE(root_comment.find("a cross marks the engine's top move"), std::string::npos);  // --marks

  int commented = 0, with_squares = 0;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    GameNode* node = nodes[i];
    const SGFNode* written = plain_nodes[i];
    // --visits reached the engine: the search stops at 8 visits (the root counts one more).
    EXPECT_GE(node->root_visits(), 1) << i;
    EXPECT_LE(node->root_visits(), 9) << i;
    if (node->is_root()) continue;
    auto lost = node->points_lost();
    const std::string comment = written->get_property("C", "");
    const bool generated = comment.find(MARKER) != std::string::npos;
    EXPECT_EQ(generated, (lost && *lost != 0) || !node->note.empty())
        << "depth " << node->depth() << ": " << comment;
    if (!generated) {
      EXPECT_FALSE(written->has_property("MA")) << i;
      continue;
    }
    ++commented;
    const std::string move_line =
        "Move " + std::to_string(node->depth()) + ": " + node->player() + " " + node->move()->gtp() + "\n";
    EXPECT_NE(comment.find(move_line), std::string::npos) << comment;
    EXPECT_NE(comment.find("Estimated score: "), std::string::npos) << comment;
    auto top = dovella::Move::from_gtp(node->parent()->candidate_moves().front()["move"].get<std::string>());
    if (!top.is_pass()) {
      EXPECT_EQ(written->get_property("MA", ""), top.sgf(node->board_size())) << comment;
    }
    with_squares += written->has_property("SQ") ? 1 : 0;
  }
  EXPECT_GT(commented, 5);
  EXPECT_GT(with_squares, 0);

  // The user's own comment stays a note, ahead of the generated text.
  auto noted = std::find_if(nodes.begin(), nodes.end(), [](GameNode* n) { return !n->note.empty(); });
  ASSERT_NE(noted, nodes.end());
  EXPECT_EQ((*noted)->note, "Is this too slow?");
  EXPECT_EQ(plain_nodes[noted - nodes.begin()]->get_property("C", "").rfind("Is this too slow?\n", 0), 0u);

  // Again, with the packed analysis of that one node spoiled: only that node is asked for.
  const std::string spoiled_at = ";W[cd]DV[";
  auto at = text.find(spoiled_at);
  ASSERT_NE(at, std::string::npos);
  text[at + spoiled_at.size()] = '!';  // no longer Base64
  std::ofstream(ws.dir / "spoiled.sgf", std::ios::binary) << text;
  fs::path log = ws.dir / "queries.log";
  ProcessResult again =
      ws.analyze({(ws.dir / "spoiled.sgf").string(), "--save-analysis", "-o", (ws.dir / "again.sgf").string(),
                  "--katago", ws.scripted_engine("logging", "--log '" + log.string() + "'")});
  ASSERT_EQ(again.status, 0) << again.err;
  auto queries = analysis_queries(log);
  ASSERT_EQ(queries.size(), 1u) << read_file(log);
  EXPECT_EQ(queries[0]["moves"].size(), 6u);
  EXPECT_EQ(queries[0]["moves"].back(), nlohmann::json({"W", "C6"}));
  auto reloaded = load_analysed(ws.dir / "again.sgf");
  EXPECT_EQ(game_nodes(*reloaded).size(), FIXTURE_NODES);
  EXPECT_EQ(reloaded->get_property("PB", ""), "Ann Black");  // names in our own records stay too
}

TEST(CliAnalyze, WithoutSaveFlagsOnlyThePlainRecordIsWritten) {
  Workspace ws;
  fs::path output = ws.dir / "sub" / "plain.sgf";
  ProcessResult r = ws.analyze({ws.copy_fixture().string(), "--visits", "4", "-o", output.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string text = read_file(output);
  for (const char* absent : {"DV[", "MA[", "SQ[", "Move 1:", "a cross marks"})
    EXPECT_EQ(text.find(absent), std::string::npos) << absent;
  auto root = DovellaSGF().parse_sgf(text);
  EXPECT_NE(root->get_property("AP", "").find("Dovella"), std::string::npos);
  auto nodes = game_nodes(*root);
  EXPECT_EQ(nodes.size(), FIXTURE_NODES);
  EXPECT_EQ(
      std::count_if(nodes.begin(), nodes.end(), [](GameNode* n) { return n->note == "Is this too slow?"; }),
      1);
}

TEST(CliAnalyze, UnreadableFilesAreReportedAndTheOthersStillDone) {
  Workspace ws;
  fs::path good = ws.copy_fixture();
  fs::path missing = ws.dir / "missing.sgf";
  fs::path broken = ws.dir / "broken.sgf";
  fs::copy_file(test_data("broken.sgf"), broken);
  ProcessResult r = ws.analyze({missing.string(), broken.string(), good.string(), "--visits", "4"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(missing.string() + ": "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(broken.string() + ": Parse Error: unexpected character at %W[dd])\n"),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(fs::exists(ws.dir / "short_game-analyzed.sgf"));
  EXPECT_FALSE(fs::exists(ws.dir / "missing-analyzed.sgf"));
  EXPECT_FALSE(fs::exists(ws.dir / "broken-analyzed.sgf"));
}

TEST(CliAnalyze, EngineFailuresFailTheFileBeingAnalysed) {
  Workspace ws;
  fs::path first = ws.copy_fixture("first.sgf");
  fs::path second = ws.copy_fixture("second.sgf");
  // Crashes on the first query of its first run only: the next file gets a new engine that works.
  fs::path crashed = ws.dir / "crashed-once";
  std::string engine =
      ws.scripted_engine("crash-once", "$(if [ -e '" + crashed.string() + "' ]; then echo; else touch '" +
                                           crashed.string() + "'; echo --uncaught-stdout; fi)");
  ProcessResult r = ws.analyze({first.string(), second.string(), "--katago", engine});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(first.string() +
                       ": the engine stopped before the analysis was complete: KataGo Engine Failed: "
                       "Uncaught exception: scripted failure (KATAGO-INTERNAL-ERROR)\n"),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(fs::exists(ws.dir / "first-analyzed.sgf"));
  EXPECT_TRUE(fs::exists(ws.dir / "second-analyzed.sgf")) << r.err;

  // An engine that refuses every position after the first: what it gave is saved, and the file fails.
  ProcessResult refused = ws.analyze({first.string(), "--save-analysis", "--suffix", ".refused", "--katago",
                                      ws.scripted_engine("refusing", "--illegal-move")});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find(first.string() + ": the engine gave no analysis for 24 of 25 nodes"),
            std::string::npos)
      << refused.err;
  auto root = DovellaSGF().parse_file(ws.dir / "first.refused.sgf");
  auto nodes = game_nodes(*root);
  EXPECT_TRUE(nodes[0]->load_analysis());
  EXPECT_EQ(
      std::count_if(nodes.begin(), nodes.end(), [](GameNode* n) { return n->analysis_from_sgf.has_value(); }),
      1);
}

// Engines that stop answering: each waiting node fails after the time given, the game is
// saved without their analysis, and the report names the engine's code.
TEST(CliAnalyze, AnEngineWithoutSignsOfLifeFailsItsNodesInsteadOfHanging) {
  struct Case {
    const char* flags;
    const char* reason;
  };
  const Case cases[] = {
      {"--hang-at-start", "(KATAGO-NOT-READY)"},
      {"--silent-after 3", "(KATAGO-SILENT)"},
      {"--silent-after 0 --unknown-id", "(KATAGO-SILENT)"},
  };
  Workspace ws;
  fs::path input = ws.copy_fixture();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    fs::path output = ws.dir / "out.sgf";
    fs::remove(output);
    // Bounded from outside too, so that a regression fails here instead of hanging the suite.
    ProcessResult r = dovella::test::run_process(
        {"timeout", "120", cli_path().string(), "analyze", input.string(), "-o", output.string(), "--katago",
         ws.scripted_engine("quiet", c.flags), "--engine-timeout", "1"},
        {"HOME=" + ws.home.path().string()});
    ASSERT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(input.string() + ": the engine gave no analysis for "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
    EXPECT_TRUE(fs::exists(output));
  }
}

TEST(CliAnalyze, RealGameAnalysisIsSavedAndReloadedWithoutAnyQuery) {
  DOVELLA_REQUIRE_SHARED(shared);
  std::vector<fs::path> games;
  for (const auto& e : fs::recursive_directory_iterator(shared / "corpus" / "pro"))
    if (e.is_regular_file()) games.push_back(e.path());
  ASSERT_FALSE(games.empty());
  std::sort(games.begin(), games.end());

  // The opening is enough, and keeps the run short under the sanitizers.
  constexpr int MOVES = 60;
  auto record = SGF().parse_file(games.front());
  SGFNode* last = record.get();
  for (int i = 0; i < MOVES && !last->children().empty(); ++i) last = last->children().front().get();
  while (!last->children().empty()) last->remove_child(last->children().back().get());
  Workspace ws;
  fs::path opening = ws.dir / "opening.sgf";
  std::ofstream(opening) << record->sgf();
  const std::size_t expected_nodes = record->nodes_in_tree().size();

  fs::path analysed = ws.dir / "analysed.sgf";
  ProcessResult r =
      ws.analyze({opening.string(), "--visits", "8", "--save-analysis", "-o", analysed.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  auto root = load_analysed(analysed);
  auto nodes = game_nodes(*root);
  ASSERT_EQ(nodes.size(), expected_nodes);
  EXPECT_GT(root->root_visits(), 0);
  auto [width, height] = root->board_size();
  ASSERT_TRUE(root->policy());
  EXPECT_EQ(root->policy()->size(), static_cast<std::size_t>(width * height + 1));
  for (GameNode* node : nodes) EXPECT_FALSE(node->candidate_moves().empty()) << node->depth();

  // An engine that dies on any analysis query: the saved analysis is all that is needed.
  fs::path log = ws.dir / "queries.log";
  fs::path again = ws.dir / "again.sgf";
  ProcessResult rerun =
      ws.analyze({analysed.string(), "--save-analysis", "-o", again.string(), "--katago",
                  ws.scripted_engine("failing", "--uncaught-stdout --log '" + log.string() + "'")});
  EXPECT_EQ(rerun.status, 0) << rerun.err;
  EXPECT_TRUE(analysis_queries(log).empty()) << read_file(log);
  auto reloaded = load_analysed(again);
  EXPECT_EQ(game_nodes(*reloaded).size(), expected_nodes);
  // Names in a record this program wrote stay as they are.
  EXPECT_EQ(reloaded->get_property("PB", ""), record->get_property("PB", ""));
  EXPECT_EQ(reloaded->get_property("PW", ""), record->get_property("PW", ""));
}

TEST(CliAnalyze, InterruptStopsTheEngineAndWritesNothing) {
  Workspace ws;
  fs::path input = ws.copy_fixture();
  fs::path output = ws.dir / "interrupted.sgf";
  // About a third of a second a node: the whole game would take several seconds.
  const fs::path log = ws.dir / "slow.log";
  std::string engine = ws.scripted_engine("slow", "--delay-ms 300 --log '" + log.string() + "'");
  const fs::path engine_pid_file = ws.dir / "slow.pid";

  std::vector<std::string> args{cli_path().string(), "analyze",  input.string(), "-o",
                                output.string(),     "--katago", engine};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text{"HOME=" + ws.home.path().string()};
  for (char** e = environ; *e; ++e)
    if (std::string_view(*e).rfind("HOME=", 0) != 0) env_text.emplace_back(*e);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const std::string err_file = (ws.dir / "stderr.txt").string();
  posix_spawn_file_actions_addopen(&actions, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);

  // Once the engine has a position to search, the analysis is under way.
  ASSERT_TRUE(dovella::test::wait_until(
      [&] { return fs::exists(log) && !analysis_queries(log).empty(); }, std::chrono::seconds(60)));
  kill(pid, SIGINT);
  int raw = 0;
  ASSERT_EQ(waitpid(pid, &raw, 0), pid);
  ASSERT_TRUE(WIFEXITED(raw)) << read_file(err_file);
  EXPECT_EQ(WEXITSTATUS(raw), 130) << read_file(err_file);
  EXPECT_NE(read_file(err_file).find("dovella-cli analyze: interrupted\n"), std::string::npos);

  // No record and no temporary file.
  EXPECT_FALSE(fs::exists(output));
  for (const auto& e : fs::directory_iterator(ws.dir.path()))
    EXPECT_EQ(e.path().string().find(".tmp"), std::string::npos) << e.path();
  // The engine was stopped with the program.
  std::string engine_pid = lines(read_file(engine_pid_file) + "\n").front();
  ASSERT_FALSE(engine_pid.empty());
  EXPECT_FALSE(fs::exists("/proc/" + engine_pid)) << "engine " << engine_pid << " still runs";
}
