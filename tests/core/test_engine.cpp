// The KataGo client driven against a real child process: the scripted test engine.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <thread>

#include "engine/engine.h"
#include "engine_answers.h"
#include "test_support.h"

using namespace dovella;
using namespace std::chrono_literals;

namespace {

// Stands in for the controller and records what the engine tells it.
class RecordingHost : public EngineHost {
 public:
  // Settings read through config(). start() and the tests add keys such as altcommand and
  // no_answer_timeout before constructing an engine.
  json engine = {{"backend", "custom"}, {"max_visits", 50},  {"fast_visits", 10},     {"max_time", 8.0},
                 {"wide_root_noise", 0.04}, {"_enable_ownership", true}, {"allow_recovery", true}};

  void log(std::string_view message, double level) override {
    std::lock_guard lock(mutex);
    logs.emplace_back(level, std::string(message));
  }
  double debug_level() const override { return OUTPUT_DEBUG; }
  // Keeps only the part after the first slash, so "engine/max_visits" looks up max_visits. Without
  // a slash, find gives npos, npos + 1 wraps to 0, and the whole name is used. Missing keys return
  // default_value.
  json config(std::string_view setting, json default_value) const override {
    std::lock_guard lock(mutex);
    auto slash = setting.find('/');
    auto it = engine.find(std::string(setting.substr(slash + 1)));
    return it == engine.end() ? default_value : *it;
  }
  // Counted without the lock; updates is atomic so engine threads can call this concurrently.
  void update_state() override { ++updates; }
  void issue_command(std::string_view command, json arguments) override {
    std::lock_guard lock(mutex);
    commands.emplace_back(std::string(command), std::move(arguments));
  }
  // An absent code is stored as an empty string.
  void engine_error(const std::string& message, const std::optional<std::string>& code) override {
    std::lock_guard lock(mutex);
    errors.emplace_back(message, code.value_or(""));
  }

  // True when a line logged at exactly this level contains text anywhere in it.
  bool logged(std::string_view text, double level) const {
    std::lock_guard lock(mutex);
    for (const auto& [l, m] : logs)
      if (l == level && m.find(text) != std::string::npos) return true;
    return false;
  }
  // Returns copies under the lock, so tests can inspect them while engine threads keep appending.
  std::vector<std::pair<std::string, std::string>> error_list() const {
    std::lock_guard lock(mutex);
    return errors;
  }
  std::vector<std::pair<std::string, json>> command_list() const {
    std::lock_guard lock(mutex);
    return commands;
  }

  mutable std::mutex mutex;
  std::vector<std::pair<double, std::string>> logs;
  std::vector<std::pair<std::string, json>> commands;
  std::vector<std::pair<std::string, std::string>> errors;
  std::atomic<int> updates{0};
};

using test::wait_until;

// The scripted engine is a separate executable in the test binary folder whose behaviour the flags
// select.
std::string scripted_engine() { return (test::bin_dir() / "dovella-scripted-engine").string(); }

using test::Answers;

class EngineTest : public ::testing::Test {
 protected:
  // Starts the scripted engine with extra flags; every line it receives goes to the log file.
  std::unique_ptr<KataGoEngine> start(const std::string& flags = "") {
    // Both paths are wrapped in single quotes so a space in them survives the shell. The flags are
    // appended unquoted so each becomes its own argument. Setting altcommand selects the custom
    // backend, as EngineBackend checks.
    host_.engine["altcommand"] = "'" + scripted_engine() + "' analysis -model m -config c --log '" +
                                 (dir_ / "received.jsonl").string() + "' " + flags;
    return std::make_unique<KataGoEngine>(host_, host_.engine);
  }
  // Rereads the whole log on each call, so tests can poll until the scripted engine has written
  // the expected number of lines. Blank lines are skipped.
  std::vector<json> received() {
    std::vector<json> out;
    std::ifstream in(dir_ / "received.jsonl");
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) out.push_back(json::parse(line));
    return out;
  }
  std::unique_ptr<GameNode> tree(std::string_view sgf) { return DovellaSGF().parse_sgf(sgf); }

  test::TempDir dir_;
  RecordingHost host_;
};

}  // namespace

TEST_F(EngineTest, QueriesGetSequentialIdsAndAnswersReachTheCallback) {
  auto engine = start();
  // On 9x9, ee is column E and row 9 - 4 = 5, and cc is C and row 9 - 2 = 7, which gives the moves
  // E5 and C7 sent below. RU[cn] is sent as chinese.
  auto root = tree("(;SZ[9]KM[7.5]RU[cn];B[ee];W[cc])");
  GameNode* leaf = root->child(0)->child(0);
  Answers a, b;
  AnalysisRequest req;
  // A report interval makes this query send partial answers before its final one.
  req.report_every = 0.02;
  engine->request_analysis(*leaf, a.callback(), nullptr, req);
  engine->request_analysis(*root, b.callback());
  ASSERT_TRUE(wait_until([&] { return a.final_seen() && b.final_seen(); }));
  // Sent only after both answers are in, so it is the third line of the log.
  engine->terminate_query("QUERY:1");
  ASSERT_TRUE(wait_until([&] { return received().size() == 3; }));
  auto sent = received();
  EXPECT_EQ(sent[0]["id"], "QUERY:1");
  EXPECT_EQ(sent[1]["id"], "QUERY:2");
  EXPECT_EQ(sent[2]["id"], "QUERY:3");  // a terminate takes an id too
  EXPECT_EQ(sent[2]["terminateId"], "QUERY:1");
  // The query as sent: fields in order, settings from the engine section, Black's view.
  std::vector<std::string> keys;
  for (const auto& [k, v] : sent[0].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"rules", "priority", "analyzeTurns", "maxVisits", "komi", "boardXSize",
                                            "boardYSize", "includeOwnership", "includeMovesOwnership",
                                            "includePolicy", "initialStones", "initialPlayer", "moves",
                                            "overrideSettings", "reportDuringSearchEvery", "id"}));
  EXPECT_EQ(sent[0]["rules"], "chinese");
  EXPECT_EQ(sent[0]["moves"], json::parse(R"([["B","E5"],["W","C7"]])"));
  // The leaf's position after both moves, with maxVisits 50 taken from max_visits and also
  // recorded on the node.
  EXPECT_EQ(sent[0]["analyzeTurns"], json::array({2}));
  EXPECT_EQ(sent[0]["overrideSettings"],
            json::parse(R"({"reportAnalysisWinratesAs":"BLACK","wideRootNoise":0.04,"maxTime":8.0})"));
  EXPECT_EQ(leaf->analysis_visits_requested, 50);
  // Partial answers keep the query open; the final one closes it.
  std::lock_guard lock(a.mutex);
  ASSERT_GE(a.results.size(), 2u);
  // The pair's second member is true for partial answers and false for the final one.
  EXPECT_TRUE(a.results.front().second);
  EXPECT_FALSE(a.results.back().second);
  EXPECT_TRUE(engine->is_idle());
  EXPECT_GE(host_.updates.load(), 3);
}

TEST_F(EngineTest, BuildingQueries) {
  auto engine = start();
  // Two handicap stones make White move first, so initialPlayer is W. AE[cc] later clears a point.
  auto root = tree("(;SZ[9]HA[2]AB[cc][gg];W[ee];AE[cc];B[dd])");
  GameNode* white = root->child(0);
  AnalysisRequest roi;
  // The four numbers are x from 2 to 4 and y from 3 to 5, counted from 0 at column A and at row 1,
  // so C4 is x 2, y 3. The region holds 3 × 3 = 9 points, leaving 81 - 9 = 72 avoided moves.
  roi.region_of_interest = std::array<int, 4>{2, 4, 3, 5};
  auto q = engine->build_query(*white, roi);
  ASSERT_TRUE(q);
  // Two entries, each limited to the first move by untilDepth 1.
  ASSERT_EQ((*q)["avoidMoves"].size(), 2u);
  for (const auto& entry : (*q)["avoidMoves"]) {
    EXPECT_EQ(entry["moves"].size(), 72u);
    EXPECT_EQ(entry["untilDepth"], 1);
    EXPECT_EQ(std::count(entry["moves"].begin(), entry["moves"].end(), "C4"), 0);  // inside: x 2, y 3
    EXPECT_EQ(std::count(entry["moves"].begin(), entry["moves"].end(), "E6"), 0);  // inside: x 4, y 5
    EXPECT_EQ(std::count(entry["moves"].begin(), entry["moves"].end(), "B4"), 1);  // x 1 is outside
    EXPECT_EQ(std::count(entry["moves"].begin(), entry["moves"].end(), "C7"), 1);  // y 6 is outside
  }
  // Avoided moves are listed up each column from A1.
  EXPECT_EQ((*q)["avoidMoves"][0]["moves"][0], "A1");
  EXPECT_EQ((*q)["avoidMoves"][0]["moves"][1], "A2");
  // AB[cc][gg] become C7 and G3, from rows 9 - 2 = 7 and 9 - 6 = 3.
  EXPECT_EQ((*q)["initialStones"], json::parse(R"([["B","C7"],["B","G3"]])"));
  EXPECT_EQ((*q)["initialPlayer"], "W");

  // Fast analysis; a fast setting of 0 falls back to the ordinary visits.
  AnalysisRequest fast;
  fast.analyze_fast = true;
  EXPECT_EQ(engine->build_query(*white, fast)->at("maxVisits"), 10);
  // Changed in place on the host, so the next build_query reads the new value.
  host_.engine["fast_visits"] = 0;
  EXPECT_EQ(engine->build_query(*white, fast)->at("maxVisits"), 50);
  // A next move: the position after it, without ownership; no time limit, extra settings win.
  AnalysisRequest next;
  next.next_move = Move::from_gtp("D4", "B");
  next.time_limit = false;
  // One move plus the next gives analyzeTurns 2. This wideRootNoise overrides the configured 0.04,
  // and maxTime is absent because time_limit is false.
  next.extra_settings = {{"wideRootNoise", 0.0}, {"humanSLProfile", "rank_3d"}};
  auto nq = engine->build_query(*white, next);
  EXPECT_EQ(nq->at("analyzeTurns"), json::array({2}));
  EXPECT_EQ(nq->at("includeOwnership"), false);
  EXPECT_EQ(nq->at("overrideSettings"),
            json::parse(R"({"reportAnalysisWinratesAs":"BLACK","wideRootNoise":0.0,"humanSLProfile":"rank_3d"})"));
  // A path with cleared points is never sent.
  GameNode* after_clear = white->child(0)->child(0);
  EXPECT_FALSE(engine->build_query(*after_clear, {}));
  Answers none;
  // Asking for analysis of such a node sends nothing, logs at debug level and leaves the engine
  // idle.
  engine->request_analysis(*after_clear, none.callback());
  EXPECT_TRUE(host_.logged("as there are AE commands in the path", OUTPUT_DEBUG));
  EXPECT_TRUE(engine->is_idle());
}

TEST_F(EngineTest, PonderingSendsEachPositionOnce) {
  auto engine = start("--hang");
  auto root = tree("(;SZ[9];B[ee];W[cc])");
  AnalysisRequest ponder;
  ponder.ponder = true;
  Answers a;
  engine->request_analysis(*root->child(0), a.callback(), nullptr, ponder);
  // The identical second request is not sent again: after the third request the log holds three
  // lines, not four.
  engine->request_analysis(*root->child(0), a.callback(), nullptr, ponder);
  // Waits until the ponder query is recorded and outstanding before the position changes.
  ASSERT_TRUE(wait_until([&] { return engine->ponder_query().has_value() && engine->is_idle() == false; }));
  engine->request_analysis(*root->child(0)->child(0), a.callback(), nullptr, ponder);
  ASSERT_TRUE(wait_until([&] { return received().size() == 3; }));
  // The writer keeps the order of its queue: a duplicate would come before this terminate.
  const json pondered = *engine->ponder_query();
  engine->stop_pondering();
  EXPECT_FALSE(engine->ponder_query());
  ASSERT_TRUE(wait_until([&] { return received().size() == 4; }));
  auto sent = received();
  ASSERT_EQ(sent.size(), 4u);
  // Pondering ignores the configured visits, sending 10000000 visits with a report every 0.25 s.
  // The PONDER_KEY marker never reaches the engine.
  EXPECT_EQ(sent[0]["maxVisits"], 10000000);
  EXPECT_EQ(sent[0]["reportDuringSearchEvery"], 0.25);
  EXPECT_FALSE(sent[0].contains(std::string(KataGoEngine::PONDER_KEY)));
  // The old pondering query is stopped before the new one starts.
  EXPECT_EQ(sent[1]["action"], "terminate");
  EXPECT_EQ(sent[1]["terminateId"], sent[0]["id"]);
  EXPECT_EQ(sent[2]["moves"].size(), 2u);
  EXPECT_EQ(sent[2]["maxVisits"], 10000000);
  EXPECT_EQ(pondered.at("id"), sent[2]["id"]);
  EXPECT_EQ(sent[3]["terminateId"], sent[2]["id"]);
}

TEST_F(EngineTest, NewGameDiscardsLateAnswers) {
  auto engine = start("--delay-ms 300");
  auto root = tree("(;SZ[9];B[ee])");
  Answers a;
  engine->request_analysis(*root, a.callback());
  ASSERT_TRUE(wait_until([&] { return received().size() == 1; }));
  // on_new_game raises the base priority by one and terminates what is outstanding, so the delayed
  // answer arrives for a discarded query.
  int priority_before = engine->base_priority();
  engine->on_new_game();
  EXPECT_EQ(engine->base_priority(), priority_before + 1);
  EXPECT_TRUE(wait_until([&] { return engine->is_idle(); }));  // once the terminate is written
  ASSERT_TRUE(wait_until([&] { return host_.logged("discarded -- recent new game or node reset?", OUTPUT_DEBUG); }));
  EXPECT_EQ(a.count(), 0u);
  // The next query comes with the raised priority.
  AnalysisRequest urgent;
  urgent.priority = PRIORITY_DEFAULT;
  // A request's own priority is added to the base, giving base + 1 + PRIORITY_DEFAULT.
  engine->request_analysis(*root, a.callback(), nullptr, urgent);
  ASSERT_TRUE(wait_until([&] { return a.final_seen(); }));
  EXPECT_EQ(received().back()["priority"], priority_before + 1 + PRIORITY_DEFAULT);
}

TEST_F(EngineTest, TerminatedQueuedQueryCallsNothing) {
  // The 300 ms delay keeps both queries outstanding while the second is terminated.
  auto engine = start("--delay-ms 300");
  auto root = tree("(;SZ[9];B[ee])");
  Answers first, second;
  engine->request_analysis(*root, first.callback());
  engine->request_analysis(*root->child(0), second.callback());
  ASSERT_TRUE(wait_until([&] { return received().size() == 2; }));
  // With ignore_further_results false, the answer for QUERY:2 is still read and logged, but its
  // callback is not called.
  engine->terminate_query("QUERY:2", /*ignore_further_results=*/false);
  ASSERT_TRUE(wait_until([&] { return first.final_seen() && engine->is_idle(); }));
  EXPECT_EQ(second.count(), 0u);  // its answer said noResults
  EXPECT_TRUE(host_.logged("[QUERY:2][done] KataGo analysis received: 0 candidate moves, n/a visits", OUTPUT_DEBUG));
}

TEST_F(EngineTest, RejectedQueries) {
  auto engine = start("--illegal-move");
  auto root = tree("(;SZ[9];B[ee])");
  Answers with_callback, without;
  engine->request_analysis(*root->child(0), with_callback.callback(), with_callback.error_callback());
  AnalysisRequest next;
  next.next_move = Move::from_gtp("E5", "W");
  // Two next-move queries without error callbacks, whose rejections must not be logged at error
  // level.
  engine->request_analysis(*root->child(0), without.callback(), nullptr, next);
  engine->request_analysis(*root, without.callback(), nullptr, next);
  ASSERT_TRUE(wait_until([&] { return engine->is_idle(); }));
  {
    std::lock_guard lock(with_callback.mutex);
    ASSERT_EQ(with_callback.errors.size(), 1u);
    EXPECT_NE(with_callback.errors[0]["error"].get<std::string>().find("Illegal move"), std::string::npos);
  }
  // An illegal next move without an error callback is expected and stays silent.
  EXPECT_FALSE(host_.logged("received from KataGo", OUTPUT_ERROR));
}

TEST_F(EngineTest, OddOutputIsLoggedAndTheEngineGoesOn) {
  // Requests unparsable output, an error without an id, an answer for an unknown id and a warning.
  // Each is logged, and b's final answer still arrives.
  auto engine = start("--malformed --no-id --unknown-id --warning");
  auto root = tree("(;SZ[9];B[ee])");
  Answers a, b;
  engine->request_analysis(*root, a.callback());
  engine->request_analysis(*root->child(0), b.callback());
  ASSERT_TRUE(wait_until([&] { return b.final_seen(); }));
  EXPECT_TRUE(host_.logged("Unexpected exception", OUTPUT_ERROR));
  EXPECT_TRUE(host_.logged("Error without ID", OUTPUT_ERROR));
  EXPECT_TRUE(host_.logged("Query result QUERY:999999 discarded", OUTPUT_DEBUG));
  EXPECT_TRUE(host_.logged("\"warning\"", OUTPUT_DEBUG));
  EXPECT_TRUE(engine->running());
}

// flags start the scripted engine. message must appear in an error-level log line and in the
// reported error.
struct DeathCase {
  const char* flags;
  const char* message;
  std::optional<std::string> code;  // absent: only logged, no recovery dialog
};

TEST_F(EngineTest, DeathsAndFatalLinesAreReportedOnce) {
  // Exit status 3 is reported with code "3", while exit status 1 is only logged. An uncaught
  // exception on stdout or on stderr reports KATAGO-INTERNAL-ERROR.
  const DeathCase cases[] = {
      {"--exit-at-start 3", "status 3", "3"},
      {"--exit-at-start 1", "status 1", std::nullopt},
      {"--uncaught-stdout", "KataGo Engine Failed: Uncaught exception: scripted failure", "KATAGO-INTERNAL-ERROR"},
      {"--uncaught-stderr", "KataGo Engine Failed:", "KATAGO-INTERNAL-ERROR"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flags);
    // A fresh host for each case, so errors and commands do not carry over.
    RecordingHost host;
    host.engine["altcommand"] = "'" + scripted_engine() + "' analysis " + c.flags;
    auto engine = std::make_unique<KataGoEngine>(host, host.engine);
    auto root = tree("(;SZ[9])");
    Answers a;
    engine->request_analysis(*root, a.callback());
    // check_alive() without arguments returns false once the process is gone.
    ASSERT_TRUE(wait_until([&] { return !engine->check_alive() && host.logged(c.message, OUTPUT_ERROR); }));
    // Once its threads are joined nothing more can be reported.
    engine->shutdown(false);
    auto errors = host.error_list();
    if (!c.code) {
      EXPECT_TRUE(errors.empty());
      EXPECT_TRUE(host.command_list().empty());
      continue;
    }
    // Exactly one error, although both the death and the fatal line could be reported.
    ASSERT_EQ(errors.size(), 1u) << errors[0].first << " / " << errors.back().first;
    EXPECT_NE(errors[0].first.find(c.message), std::string::npos) << errors[0].first;
    EXPECT_EQ(errors[0].second, *c.code);
    // After a reported death, asking check_alive to raise throws EngineError.
    EXPECT_THROW(engine->check_alive("", true), EngineError);
  }
}

// answered is used as a flag: whether the first query is answered before the silence begins.
struct SilenceCase {
  const char* flags;
  double timeout;  // long enough for a loaded machine to start the engine when it does start
  std::string code;
  const char* message;
  std::size_t answered;  // of the two queries
};

// An engine that stops answering fails the waiting queries after the set time, says so once
// with its code and opens the recovery dialog; it is still running, and a line for one of its
// queries ends the silence.
TEST_F(EngineTest, QueriesFailWhenTheEngineShowsNoSignOfLife) {
  // The cases are: not ready within 0.3 s at start; silent after one answer; and silent from the
  // start while emitting lines for an unknown id. Those lines do not end the silence, so the last
  // case still gives KATAGO-SILENT.
  const SilenceCase cases[] = {
      {"--hang-at-start", 0.3, "KATAGO-NOT-READY", "did not become ready within 0.3 s", 0},
      {"--silent-after 1", 2.5, "KATAGO-SILENT", "gave no answer for 2.5 s", 1},
      {"--silent-after 0 --unknown-id", 2.5, "KATAGO-SILENT", "gave no answer for 2.5 s", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flags);
    RecordingHost host;
    host.engine["no_answer_timeout"] = c.timeout;
    host.engine["altcommand"] = "'" + scripted_engine() + "' analysis " + c.flags;
    KataGoEngine engine(host, host.engine);
    auto root = tree("(;SZ[9];B[ee])");
    Answers first, second;
    engine.request_analysis(*root, first.callback(), first.error_callback());
    // When the first query is answered, the second is sent only afterwards, so the silence is
    // timed from that answer.
    if (c.answered) {
      ASSERT_TRUE(wait_until([&] { return first.final_seen(); }));
    }
    engine.request_analysis(*root->child(0), second.callback(), second.error_callback());
    // The silence is reported first, then each waiting query fails.
    auto failed = [](Answers& a) {
      std::lock_guard lock(a.mutex);
      return !a.errors.empty();
    };
    // Waits for an idle engine, the host's error and every waiting query failed.
    ASSERT_TRUE(wait_until([&] {
      return engine.is_idle() && !host.error_list().empty() && failed(second) && (c.answered || failed(first));
    }));
    EXPECT_TRUE(engine.silent());
    EXPECT_TRUE(engine.running());
    const auto errors = host.error_list();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].first.find(c.message), std::string::npos) << errors[0].first;
    EXPECT_EQ(errors[0].second, c.code);
    const auto commands = host.command_list();
    // One recovery popup, whose second argument is the same code.
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].first, "engine_recovery_popup");
    EXPECT_EQ(commands[0].second[1], c.code);
    std::lock_guard lock(second.mutex);
    ASSERT_EQ(second.errors.size(), 1u);
    // Each failed query gets the same message the host received.
    EXPECT_EQ(second.errors[0]["error"], errors[0].first);
    EXPECT_EQ(first.errors.size(), c.answered ? 0u : 1u);
  }
}

TEST_F(EngineTest, AnswersKeepASlowEngineAlive) {
  // The three answers take longer than the limit together, but no gap between them does.
  host_.engine["no_answer_timeout"] = 1.0;
  // Each answer comes 400 ms after the last, under the 1.0 s limit, while all three together take
  // 1.2 s.
  auto engine = start("--delay-ms 400");
  auto root = tree("(;SZ[9];B[ee];W[cc])");
  Answers a, b, c;
  engine->request_analysis(*root, a.callback(), a.error_callback());
  engine->request_analysis(*root->child(0), b.callback(), b.error_callback());
  engine->request_analysis(*root->child(0)->child(0), c.callback(), c.error_callback());
  ASSERT_TRUE(wait_until([&] { return a.final_seen() && b.final_seen() && c.final_seen(); }));
  EXPECT_TRUE(host_.error_list().empty());
  EXPECT_FALSE(engine->silent());
}

TEST_F(EngineTest, MissingExecutableIsReportedOnceWithItsCode) {
  RecordingHost host;
  // An absolute path to a missing file is reported once, with code KATAGO-EXE and a recovery popup
  // whose third argument is the backend name.
  host.engine = {{"backend", "local"}, {"katago", (dir_ / "no" / "katago").string()}, {"allow_recovery", true}};
  KataGoEngine engine(host, host.engine);
  EXPECT_FALSE(engine.running());
  auto errors = host.error_list();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].second, "KATAGO-EXE");
  auto commands = host.command_list();
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0].first, "engine_recovery_popup");
  EXPECT_EQ(commands[0].second[2], "local");

  RecordingHost on_path;
  // A bare name not found on the search path. The error names it, and allow_recovery false
  // suppresses the popup.
  on_path.engine = {{"backend", "local"}, {"katago", "no-such-katago-anywhere"}, {"allow_recovery", false}};
  KataGoEngine bare(on_path, on_path.engine);
  ASSERT_EQ(on_path.error_list().size(), 1u);
  EXPECT_NE(on_path.error_list()[0].first.find("no-such-katago-anywhere"), std::string::npos);
  EXPECT_TRUE(on_path.command_list().empty());  // recovery switched off
}

TEST_F(EngineTest, RestartAndShutdown) {
  auto engine = start();
  auto root = tree("(;SZ[9])");
  Answers a;
  // Restarting before any query leaves an engine that still answers.
  engine->restart();
  engine->request_analysis(*root, a.callback());
  ASSERT_TRUE(wait_until([&] { return a.final_seen(); }));
  engine->shutdown(false);
  EXPECT_FALSE(engine->running());
  // After a deliberate shutdown, check_alive returns false, and it throws EngineError when asked
  // to raise.
  EXPECT_FALSE(engine->check_alive());
  EXPECT_THROW(engine->check_alive("", true), EngineError);
  EXPECT_TRUE(host_.error_list().empty());  // a deliberate stop is no failure
}

TEST(EngineBackend, ChosenFromTheSettings) {
  // Backend names are trimmed and lower-cased. An unknown name falls back to remote when
  // remote_url is non-empty. A non-blank altcommand means custom, and blank or missing settings
  // mean local.
  const std::pair<json, std::string> cases[] = {
      {{{"backend", " Remote "}}, "remote"},
      {{{"backend", "bogus"}, {"remote_url", "ws://x"}}, "remote"},
      {{{"altcommand", " katago analysis "}}, "custom"},
      {{{"altcommand", "  "}, {"remote_url", ""}}, "local"},
      {json::object(), "local"},
  };
  for (const auto& [section, backend] : cases) EXPECT_EQ(resolve_engine_backend(section), backend) << section;
}

// Answers recorded from a real KataGo, played back with our ids, go through the reader.
TEST_F(EngineTest, RecordedKataGoAnswersReachTheCallbacks) {
  // Each transcript is queried with an empty 19x19 board whatever it recorded, and its answers
  // must still reach the callback under the query's own id.
  DOVELLA_REQUIRE_SHARED(shared);
  const char* transcripts[] = {"empty19_japanese.jsonl", "during_search.jsonl", "board9_initial_stones.jsonl",
                               "pass_endgame.jsonl", "moves_ownership_nonsquare.jsonl"};
  for (const char* name : transcripts) {
    SCOPED_TRACE(name);
    auto file = shared / "fixtures" / "katago" / "transcripts" / name;
    ASSERT_TRUE(std::filesystem::exists(file));
    RecordingHost host;
    host.engine["altcommand"] = "'" + scripted_engine() + "' analysis --replay '" + file.string() + "'";
    KataGoEngine engine(host, host.engine);
    auto root = tree("(;SZ[19])");
    Answers a;
    engine.request_analysis(*root, a.callback(), a.error_callback());
    ASSERT_TRUE(wait_until([&] { return a.final_seen() || !a.errors.empty(); }));
    std::lock_guard lock(a.mutex);
    ASSERT_FALSE(a.results.empty());
    const json& last = a.results.back().first;
    EXPECT_EQ(last["id"], "QUERY:1");
    // Only the structure is checked: integer visits, and a moveInfos array with a string move and
    // a numeric winrate in each entry.
    EXPECT_TRUE(last["rootInfo"]["visits"].is_number_integer());
    ASSERT_TRUE(last["moveInfos"].is_array());
    for (const auto& info : last["moveInfos"]) {
      EXPECT_TRUE(info["move"].is_string());
      EXPECT_TRUE(info["winrate"].is_number());
    }
    EXPECT_FALSE(host.logged("Unexpected exception", OUTPUT_ERROR));
    EXPECT_FALSE(host.logged("Error without ID", OUTPUT_ERROR));
  }
}

TEST_F(EngineTest, CommandLinesOfTheBackends) {
  // A human model file that exists; the missing one used below is never created.
  std::ofstream(dir_ / "human.bin.gz") << "x";
  RecordingHost host;
  host.engine = {{"backend", "local"},   {"katago", scripted_engine()}, {"model", "m.bin.gz"},
                 {"config", "a.cfg"},    {"humanlike_model", (dir_ / "human.bin.gz").string()}};
  KataGoEngine with_human(host, host.engine);
  const auto& cmd = with_human.command();
  ASSERT_GE(cmd.size(), 10u);
  // Arguments 1 to 5 are the mode, the model made absolute against the working directory, and the
  // human model path as given.
  EXPECT_EQ(std::vector<std::string>(cmd.begin() + 1, cmd.begin() + 6),
            (std::vector<std::string>{"analysis", "-model", std::filesystem::absolute("m.bin.gz").string(),
                                      "-human-model", (dir_ / "human.bin.gz").string()}));
  EXPECT_EQ(cmd[8], "-override-config");
  // The override sets homeDataDir to an absolute path.
  EXPECT_EQ(cmd[9].rfind("homeDataDir=/", 0), 0u);
  EXPECT_FALSE(with_human.shell());

  host.engine["humanlike_model"] = (dir_ / "missing.bin.gz").string();
  KataGoEngine without(host, host.engine);
  // A human model path that does not exist drops the -human-model pair and logs an error, leaving
  // 8 arguments.
  EXPECT_EQ(without.command().size(), 8u);
  EXPECT_TRUE(host.logged("Human model not found at " + (dir_ / "missing.bin.gz").string(), OUTPUT_ERROR));

  // A bare name is looked up on the search path.
  std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  // A missing folder comes first, so the lookup has to skip it. PATH is restored right after the
  // constructor, so the lookup happens during construction.
  setenv("PATH", ("/nonexistent:" + test::bin_dir().string() + ":" + old_path).c_str(), 1);
  host.engine["katago"] = "dovella-scripted-engine";
  KataGoEngine on_path(host, host.engine);
  setenv("PATH", old_path.c_str(), 1);
  ASSERT_FALSE(on_path.command().empty());
  // The bare name resolves to the full path of the scripted engine.
  EXPECT_EQ(on_path.command().front(), scripted_engine());

}

TEST_F(EngineTest, ShutdownCanFinishTheOutstandingQueries) {
  // The delay keeps the query outstanding when shutdown(true) is called, and that call waits for
  // its final answer before stopping.
  auto engine = start("--delay-ms 200");
  auto root = tree("(;SZ[9])");
  Answers a;
  engine->request_analysis(*root, a.callback());
  ASSERT_TRUE(wait_until([&] { return received().size() == 1; }));
  engine->shutdown(true);
  EXPECT_TRUE(a.final_seen());
  EXPECT_FALSE(engine->running());
}

TEST_F(EngineTest, AnEngineThatIgnoresTheStopRequestIsKilled) {
  RecordingHost host;
  // Ignored signals stay ignored across exec: this engine does not stop when asked.
  host.engine["altcommand"] = "trap '' TERM; exec '" + scripted_engine() + "' analysis --hang";
  auto engine = std::make_unique<KataGoEngine>(host, host.engine);
  auto root = tree("(;SZ[9])");
  Answers a;
  engine->request_analysis(*root, a.callback());
  // Waits until the query is outstanding in the running process before shutting down.
  ASSERT_TRUE(wait_until([&] { return engine->queries_remaining() == 1 && engine->running(); }));
  engine->shutdown(false);  // returns once the process is killed and the threads are joined
  EXPECT_FALSE(engine->running());
  // The killed engine never answered, so the callback was not called.
  EXPECT_EQ(a.count(), 0u);
}

// With no KataGo configured or packaged, the built-in engine starts and answers the
// client the way KataGo does.
TEST_F(EngineTest, TheBuiltInEngineAnswersTheClient) {
  RecordingHost host;
  // An empty katago setting leaves no program to run, so the built-in engine takes over, as the
  // info log checked below confirms.
  host.engine = {{"backend", "local"},   {"katago", ""},
                 {"model", "dovella/models/none.bin.gz"}, {"config", "dovella/KataGo/analysis_config.cfg"},
                 {"max_visits", 60},     {"max_time", 5.0},
                 {"wide_root_noise", 0.0}, {"_enable_ownership", true}};
  KataGoEngine engine(host, host.engine);
  auto root = tree("(;SZ[9]KM[7.5];B[ee];W[cc])");
  GameNode* leaf = root->child(0)->child(0);
  Answers a;
  AnalysisRequest req;
  req.report_every = 0.05;
  engine.request_analysis(*leaf, a.callback(), a.error_callback(), req);
  // Allows up to 30 seconds for the built-in search.
  ASSERT_TRUE(wait_until([&] { return a.final_seen() || !a.errors.empty(); }, 30s));
  std::lock_guard lock(a.mutex);
  ASSERT_TRUE(a.errors.empty()) << a.errors[0].dump();
  const json& answer = a.results.back().first;
  EXPECT_EQ(answer["id"], "QUERY:1");
  // On 9x9, ownership has 81 entries and policy has 81 plus one for passing.
  EXPECT_EQ(answer["ownership"].size(), 81u);
  EXPECT_EQ(answer["policy"].size(), 82u);
  // Policy runs row by row from the top. C7 is row 9 - 7 = 2, column 2, so its index is 2 × 9 + 2
  // = 20, and -1 marks an occupied point.
  EXPECT_EQ(answer["policy"][2 * 9 + 2], -1);  // C7 is taken
  ASSERT_FALSE(answer["moveInfos"].empty());
  // After B[ee] and W[cc] it is Black's turn, and the occupied E5 is never suggested.
  EXPECT_EQ(answer["rootInfo"]["currentPlayer"], "B");
  for (const auto& info : answer["moveInfos"]) EXPECT_NE(info["move"], "E5");
  EXPECT_TRUE(host.error_list().empty());
  EXPECT_TRUE(host.logged("built-in engine analyses instead", OUTPUT_INFO));
}
