// The remote engine against a scripted WebSocket server and against dovella-bridge, on
// 127.0.0.1: addresses, answers, drops and reconnections, certificates, a whole game.
#include <gtest/gtest.h>

#include "bridge_test_support.h"
#include "engine_answers.h"
#include "engine/remote_engine.h"
#include "game.h"

using namespace dovella;
using namespace dovella::test;
using namespace std::chrono_literals;

namespace {

// Each test gets a temporary directory and a recording host, which keeps the engine's logs,
// statuses, errors and dialog commands for later checks.
class RemoteEngineTest : public ::testing::Test {
 protected:
  // The engine section uses small visit counts and allows recovery. Keys in `extra` replace or add
  // to its defaults, and the section is stored in the host's config before the engine is built
  // from it.
  std::unique_ptr<KataGoEngine> connect(const std::string& url, json extra = json::object()) {
    json section = {{"backend", "remote"}, {"remote_url", url},         {"max_visits", 20},
                    {"fast_visits", 10},   {"max_time", 5.0},           {"wide_root_noise", 0.0},
                    {"_enable_ownership", true}, {"allow_recovery", true}};
    for (const auto& [key, value] : extra.items()) section[key] = value;
    host_.set_config("engine", section);
    return make_analysis_engine(host_, section);
  }
  std::unique_ptr<GameNode> tree(std::string_view sgf) { return DovellaSGF().parse_sgf(sgf); }
  // The messages the server received with this id.
  std::size_t sent_with_id(const FakeAnalysisServer& server, const std::string& id) {
    std::size_t count = 0;
    for (const auto& text : server.received()) count += json::parse(text).value("id", "") == id;
    return count;
  }
  // A status counts as shown if any status the host recorded contains `text`.
  bool status_shown(std::string_view text) {
    const auto shown = host_.statuses();
    return std::any_of(shown.begin(), shown.end(), [&](const std::string& s) { return s.find(text) != std::string::npos; });
  }

  // `dir_` is declared before `host_`, and members are built in that order, so the host gets a
  // directory that already exists.
  TempDir dir_;
  RecordingEngineHost host_{dir_.path()};
};

}  // namespace

TEST_F(RemoteEngineTest, AddressesAreCheckedFirstAndRefusedWithoutADialog) {
  // The cases cover an empty address, one of only spaces, a wrong scheme and a missing scheme,
  // each with the error code it must get.
  const std::pair<const char*, const char*> cases[] = {
      {"", "REMOTE-URL-MISSING"},
      {"  ", "REMOTE-URL-MISSING"},
      {"http://127.0.0.1:7690/", "REMOTE-URL-INVALID"},
      {"127.0.0.1:7690", "REMOTE-URL-INVALID"},
  };
  for (const auto& [url, code] : cases) {
    SCOPED_TRACE(url);
    // Each case gets a fresh host, so its error and command counts belong to that case alone.
    RecordingEngineHost host(dir_.path());
    json section = {{"backend", "remote"}, {"remote_url", url}, {"allow_recovery", true}};
    // A bad address still yields a remote engine, which reports the error rather than failing to
    // be built.
    auto engine = make_engine(host, section);
    ASSERT_NE(dynamic_cast<RemoteKataGoEngine*>(engine.get()), nullptr);
    const auto errors = host.errors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].second, code);
    // An address error opens no recovery dialog, and a later `check_alive` throws without
    // reporting the error a second time.
    EXPECT_TRUE(host.commands().empty());  // no recovery dialog
    EXPECT_FALSE(engine->check_alive());
    EXPECT_TRUE(engine->is_idle());
    EXPECT_THROW(engine->check_alive("", true, true), EngineError);
    EXPECT_EQ(host.errors().size(), 1u);  // reported once
  }
}

TEST_F(RemoteEngineTest, QueriesGoOutAsMessagesAndAnswersComeBackWithTheTokenKeptOutOfSight) {
  FakeAnalysisServer server;
  server.answer_queries(true);
  // The address carries the token and a second parameter, to check that only the token is moved
  // and hidden.
  auto engine = connect(server.url("?token=secret-token-4711&room=2"));
  auto root = tree("(;SZ[9]KM[7.5];B[ee])");
  Answers a;
  engine->request_analysis(*root->child(0), a.callback(), a.error_callback());
  ASSERT_TRUE(wait_until([&] { return a.final_seen(); }));
  const auto received = server.received();
  ASSERT_EQ(received.size(), 1u);
  // The query goes out as a single JSON text without a trailing line feed.
  EXPECT_EQ(received[0].back(), '}');  // one JSON text, no line feed
  const json sent = json::parse(received[0]);
  EXPECT_EQ(sent["id"], "QUERY:1");
  EXPECT_EQ(sent["moves"], json::parse(R"([["B","E5"]])"));
  EXPECT_FALSE(sent.contains(std::string(KataGoEngine::PONDER_KEY)));
  // The token travels in the Authorization header, not in the request's address or the log.
  EXPECT_EQ(server.last_request(), (std::pair<std::string, std::string>{"/?room=2", "Bearer secret-token-4711"}));
  EXPECT_TRUE(host_.logged("Connecting to remote KataGo at ws://127.0.0.1:", OUTPUT_DEBUG));
  // Debug logs show the token as `***`, and no log anywhere holds the token itself.
  EXPECT_TRUE(host_.logged("?token=***&room=2", OUTPUT_DEBUG));
  EXPECT_EQ(host_.all_logs().find("secret-token-4711"), std::string::npos);
  EXPECT_EQ(engine->command(), std::vector<std::string>{"<remote websocket>"});
  // `conn_id` is 1 for the first connection; the restart test expects 2 after a reconnection.
  EXPECT_EQ(static_cast<RemoteKataGoEngine&>(*engine).conn_id(), 1);
  EXPECT_TRUE(engine->is_idle());
  EXPECT_TRUE(host_.errors().empty());
  // `shutdown(false)` is a deliberate stop: afterwards the engine is not alive and `check_alive`
  // throws, but no error is reported.
  engine->shutdown(false);
  EXPECT_FALSE(engine->check_alive());
  EXPECT_THROW(engine->check_alive("", true), EngineError);
  EXPECT_TRUE(host_.errors().empty());  // a deliberate stop is no loss
}

TEST_F(RemoteEngineTest, OneMessageMayCarrySeveralLines) {
  FakeAnalysisServer server;
  // The server does not answer on its own here; the test builds the message by hand.
  auto engine = connect(server.url());
  auto root = tree("(;SZ[9];B[ee])");
  Answers first, second;
  engine->request_analysis(*root, first.callback());
  engine->request_analysis(*root->child(0), second.callback());
  ASSERT_TRUE(wait_until([&] { return server.received().size() == 2; }));
  // A warning, a line that is not JSON and both answers, in one message.
  ASSERT_TRUE(server.send(R"({"field":"x","id":"QUERY:2","warning":"Unknown field"})"
                          "\n{bad\n\n" +
                          FakeAnalysisServer::answer_for("QUERY:1") + "\r\n" + FakeAnalysisServer::answer_for("QUERY:2")));
  ASSERT_TRUE(wait_until([&] { return first.final_seen() && second.final_seen(); }));
  EXPECT_TRUE(host_.logged("Remote KataGo warning: Unknown field", OUTPUT_INFO));
  EXPECT_TRUE(status_shown("Unknown field"));
  // A bad line is logged as an error together with the line's own text.
  EXPECT_TRUE(host_.logged("Bad JSON from remote KataGo: ", OUTPUT_ERROR));
  EXPECT_TRUE(host_.logged("(line: \"{bad\")", OUTPUT_ERROR));
  EXPECT_TRUE(engine->is_idle());
}

// The server closes with the reason "restarting": the engine tries again after a second, says
// so in the log and the status line, and sends the query in flight again, unchanged.
TEST_F(RemoteEngineTest, AServerThatRestartsGetsTheQueryInFlightAgain) {
  FakeAnalysisServer server;
  auto engine = connect(server.url());
  auto root = tree("(;SZ[9];B[ee])");
  Answers a;
  engine->request_analysis(*root->child(0), a.callback());
  ASSERT_TRUE(wait_until([&] { return server.received().size() == 1; }));
  // The reason "restarting" must show in the log line, along with the attempt count and the pause
  // before it.
  ASSERT_TRUE(server.close("restarting"));
  ASSERT_TRUE(wait_until(
      [&] { return host_.logged("Remote KataGo disconnected (restarting); reconnect attempt 1/6 in 1s", OUTPUT_INFO); }));
  // While reconnecting, the engine still counts as alive.
  EXPECT_TRUE(engine->check_alive());  // alive while reconnecting
  // The status line follows the log line.
  EXPECT_TRUE(wait_until([&] { return status_shown("1/6"); }));
  // The resent query may take up to 15 seconds, which leaves time for the one-second pause before
  // the first reconnect attempt.
  ASSERT_TRUE(wait_until([&] { return server.received().size() == 2; }, 15s));
  const auto received = server.received();
  // The resent text equals the first one exactly, with the same id and settings.
  EXPECT_EQ(received[1], received[0]);  // the same id and settings
  EXPECT_EQ(server.connections(), 2);
  EXPECT_TRUE(host_.logged("Reconnected to remote KataGo", OUTPUT_INFO));
  EXPECT_TRUE(host_.logged("Re-sending 1 outstanding queries after reconnect", OUTPUT_INFO));
  EXPECT_TRUE(status_shown("Reconnected"));
  EXPECT_EQ(static_cast<RemoteKataGoEngine&>(*engine).conn_id(), 2);
  ASSERT_TRUE(server.send(FakeAnalysisServer::answer_for("QUERY:1")));
  ASSERT_TRUE(wait_until([&] { return a.final_seen(); }));
  EXPECT_TRUE(host_.errors().empty());
}

TEST_F(RemoteEngineTest, ANewGameDuringAnOutageSendsNoneOfTheOldGamesQueries) {
  FakeAnalysisServer server;
  auto engine = connect(server.url());
  auto root = tree("(;SZ[9];B[ee])");
  Answers old_game, new_game;
  engine->request_analysis(*root->child(0), old_game.callback());
  ASSERT_TRUE(wait_until([&] { return server.received().size() == 1; }));
  // Once the server stops listening, reconnect attempts fail until `listen()` is called again.
  server.stop_listening();
  ASSERT_TRUE(wait_until([&] { return host_.logged("reconnect attempt 1/6", OUTPUT_INFO); }));
  // `on_new_game` runs during the outage, so the old game's query is not to be resent; the new
  // game's query waits for the connection.
  engine->on_new_game();
  auto next_root = tree("(;SZ[9])");
  engine->request_analysis(*next_root, new_game.callback());
  server.answer_queries(true);
  server.listen();
  ASSERT_TRUE(wait_until([&] { return new_game.final_seen(); }, 20s));
  // QUERY:1 went out only once, before the outage; the reconnect resent nothing.
  EXPECT_EQ(sent_with_id(server, "QUERY:1"), 1u);  // only the first time
  EXPECT_TRUE(host_.logged("Re-sending 0 outstanding queries after reconnect", OUTPUT_INFO));
  // What went out after the reconnection: the terminate of the old query, then the new one.
  const auto received = server.received();
  ASSERT_EQ(received.size(), 3u);
  EXPECT_EQ(json::parse(received[1])["terminateId"], "QUERY:1");
  EXPECT_EQ(json::parse(received[2])["priority"], 1);  // the new game's base priority
  // The answers are read under their mutex, because the engine's callbacks may fill them from
  // another thread.
  std::lock_guard lock(old_game.mutex);
  EXPECT_TRUE(old_game.results.empty());
}

TEST_F(RemoteEngineTest, AServerGoneForGoodIsReportedOnceAfterSixAttempts) {
  FakeAnalysisServer server;
  auto engine = connect(server.url());
  ASSERT_TRUE(wait_until([&] { return server.connected(); }));
  server.stop_listening();
  // Pauses of 1, 2, ... 6 seconds between the attempts.
  ASSERT_TRUE(wait_until([&] { return !host_.errors().empty(); }, 40s));
  for (int attempt = 1; attempt <= 6; ++attempt)
    EXPECT_TRUE(host_.logged("reconnect attempt " + std::to_string(attempt) + "/6 in " + std::to_string(attempt) + "s",
                             OUTPUT_INFO))
        << attempt;
  const auto errors = host_.errors();
  // Giving up reports exactly one REMOTE-DISCONNECTED error. It opens one recovery dialog, whose
  // arguments carry the code and "remote".
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].second, "REMOTE-DISCONNECTED");
  const auto commands = host_.commands();
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0].first, "engine_recovery_popup");
  EXPECT_EQ(commands[0].second[1], "REMOTE-DISCONNECTED");
  EXPECT_EQ(commands[0].second[2], "remote");
  // After giving up, the engine is neither alive nor running, and a later `check_alive` throws
  // without adding an error.
  EXPECT_FALSE(engine->check_alive());
  EXPECT_FALSE(engine->running());
  EXPECT_THROW(engine->check_alive("gone", true, true), EngineError);
  EXPECT_EQ(host_.errors().size(), 1u);
}

TEST_F(RemoteEngineTest, SecureConnectionsTrustTheShippedAuthoritiesAndTheConfiguredOne) {
  FakeAnalysisServer server(/*tls=*/true);
  server.answer_queries(true);
  {
    // The test authority is not among the shipped ones.
    auto untrusted = connect(server.url());
    ASSERT_TRUE(wait_until([&] { return !host_.errors().empty(); }, 20s));
    const auto errors = host_.errors();
    EXPECT_EQ(errors[0].second, "REMOTE-CONNECT");
    EXPECT_NE(errors[0].first.find("certificate verify failed"), std::string::npos) << errors[0].first;
    ASSERT_EQ(host_.commands().size(), 1u);  // the recovery dialog may help here
    EXPECT_FALSE(untrusted->check_alive());
    EXPECT_EQ(server.connections(), 0);
  }
  // With the server's authority configured, the query is answered. The error count stays at the
  // one left by the untrusted attempt, because `host_` is shared.
  auto engine = connect(server.url(), {{"remote_ca_file", server.ca_file().string()}});
  auto root = tree("(;SZ[9])");
  Answers a;
  engine->request_analysis(*root, a.callback());
  ASSERT_TRUE(wait_until([&] { return a.final_seen(); }, 20s));
  EXPECT_EQ(host_.errors().size(), 1u);
}

// --- against dovella-bridge ---

TEST_F(RemoteEngineTest, AnalysesAWholeGameThroughTheBridge) {
  // The bridge runs the real `dovella-engine` in analysis mode, and the client trusts the bridge's
  // test authority.
  BridgeProcess bridge(dir_.path(), {.engine = {(bin_dir() / "dovella-engine").string(), "analysis"}});
  auto engine = connect(bridge.url(), {{"max_visits", 16}, {"fast_visits", 16},
                                        {"remote_ca_file", bridge.ca_file().string()}});
  // The engine becomes shared because `Game` takes a shared pointer to it.
  std::shared_ptr<KataGoEngine> shared(std::move(engine));
  auto game = std::make_shared<Game>(host_, shared, DovellaSGF().parse_file(test_data("game_analysis/short_9x9.sgf")),
                                     /*analyze_fast=*/true);
  host_.game = game.get();
  std::vector<GameNode*> nodes;
  for (SGFNode* n : game->root()->nodes_in_tree()) nodes.push_back(static_cast<GameNode*>(n));
  // The test game's tree has 24 nodes, and every one must finish its analysis within 120 seconds.
  ASSERT_EQ(nodes.size(), 24u);
  ASSERT_TRUE(wait_until(
      [&] { return std::all_of(nodes.begin(), nodes.end(), [](GameNode* n) { return n->analysis_complete(); }); },
      120s));
  for (GameNode* node : nodes) {
    EXPECT_FALSE(node->candidate_moves().empty()) << "node at depth " << node->depth();
    // The root has no parent, so it is the only node not required to have points lost.
    if (node->parent()) {
      EXPECT_TRUE(node->points_lost()) << "node at depth " << node->depth();
    }
  }
  EXPECT_TRUE(host_.errors().empty());
  shared->shutdown(false);
  host_.game = nullptr;
  // The bridge's token must not appear in any client log.
  EXPECT_EQ(host_.all_logs().find(bridge.token()), std::string::npos);
  EXPECT_TRUE(bridge.logged("client 1 connected from 127.0.0.1:"));
}

// The bridge stops (as for an upgrade) and starts again on its port: the queries that were
// waiting are sent again, and every one is answered.
TEST_F(RemoteEngineTest, SurvivesABridgeRestartWithoutLosingQueries) {
  // The setup is kept so the second bridge can be started with it. A delay of 300 ms per answer
  // keeps later queries unanswered when the bridge stops.
  BridgeProcess::Setup setup{.engine = scripted_engine({"--delay-ms", "300"})};
  auto bridge = std::make_unique<BridgeProcess>(dir_.path(), setup);
  auto engine = connect(bridge->url(), {{"remote_ca_file", bridge->ca_file().string()}});
  auto root = tree("(;SZ[9];B[ee];W[cc];B[gg];W[gc];B[cg];W[ec])");
  // The nodes are the main line, from the root through each first child, seven in all.
  std::vector<GameNode*> nodes = {root.get()};
  while (!nodes.back()->children().empty()) nodes.push_back(nodes.back()->child(0));
  std::vector<Answers> answers(nodes.size());
  for (std::size_t i = 0; i < nodes.size(); ++i) engine->request_analysis(*nodes[i], answers[i].callback());
  ASSERT_TRUE(wait_until([&] { return answers[0].final_seen(); }));
  // The first bridge's port is copied into the setup, so the second bridge listens where the
  // engine reconnects.
  setup.port = bridge->port();
  EXPECT_EQ(bridge->stop(), 0);
  // The client logs the bridge's close reason, "bridge stopping".
  ASSERT_TRUE(wait_until([&] { return host_.logged("Remote KataGo disconnected (bridge stopping)", OUTPUT_INFO); }));
  // The old bridge object is released before the new one is started with the same setup.
  bridge.reset();
  bridge = std::make_unique<BridgeProcess>(dir_.path(), setup);
  // Every query must be answered within 30 seconds after the restart, with no error reported.
  ASSERT_TRUE(wait_until(
      [&] { return std::all_of(answers.begin(), answers.end(), [](Answers& a) { return a.final_seen(); }); }, 30s));
  EXPECT_TRUE(host_.logged("Reconnected to remote KataGo", OUTPUT_INFO));
  EXPECT_TRUE(host_.errors().empty());
  EXPECT_TRUE(engine->is_idle());
}
