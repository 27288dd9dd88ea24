// dovella-bridge run as a program, its clients on real sockets on 127.0.0.1.
#include <gtest/gtest.h>

#include <deque>
#include <fstream>

#include "bridge_options.h"
#include "bridge_test_support.h"
#include "engine/websocket_connection.h"
#include "text.h"
#include "token.h"

using namespace dovella;
using namespace dovella::test;
using dovella::bridge::presented_token;
using namespace std::chrono_literals;

namespace {

// A client of the bridge: the remote engine's WebSocket connection, used directly.
class Client {
 public:
  // The connection is opened in the constructor, so a refused connection shows up as an exception
  // thrown from here; the access test catches it as a WebSocketError and reads its message.
  Client(const std::string& url, const std::filesystem::path& ca_file)
      : connection_(WebSocketConnection::connect(url, options(ca_file))) {}

  // Every receive waits at most 10 seconds. An empty `ca_file` leaves `ca_files` unset, which the
  // access test relies on to get "certificate verify failed" from the bridge's test authority.
  static WebSocketConnection::Options options(const std::filesystem::path& ca_file) {
    WebSocketConnection::Options options;
    options.timeout = 10s;
    if (!ca_file.empty()) options.ca_files = {ca_file.string()};
    return options;
  }
  // `send` writes a JSON request as one text message. `send_text` sends raw text, so tests can
  // pass broken JSON, oversized messages or many lines at once.
  void send(const json& request) { connection_->send_text(request.dump()); }
  void send_text(const std::string& text) { connection_->send_text(text); }
  // The next line from the bridge; absent when none comes in time.
  std::optional<json> next(std::chrono::milliseconds limit = 10s) {
    // One WebSocket message may carry several newline-separated lines. They are buffered in
    // `lines_` so that each call returns exactly one line. Any event other than a message, such as
    // a close or a timeout, ends the wait with no line.
    while (lines_.empty()) {
      auto event = connection_->receive(limit);
      if (event.kind != WebSocketConnection::Event::Kind::message) return std::nullopt;
      for (std::string_view line : text::split(event.text, '\n')) lines_.push_back(json::parse(line));
    }
    // The front line is moved out before it is popped, so the returned value does not refer to a
    // removed element.
    json line = std::move(lines_.front());
    lines_.pop_front();
    return line;
  }
  // The reason the bridge gives when it closes the connection, after any lines still coming.
  std::string close_reason() {
    // Messages that arrive before the close are skipped. For any other event the function returns
    // a marked text that holds the event's own text, so a comparison with the expected reason
    // fails and shows what came instead.
    for (;;) {
      auto event = connection_->receive(10s);
      if (event.kind == WebSocketConnection::Event::Kind::closed) return event.text;
      if (event.kind != WebSocketConnection::Event::Kind::message) return "(no close: " + event.text + ")";
    }
  }
  // The lines up to and with the first for which `last` holds; fails the test when it does
  // not come.
  std::vector<json> until(const std::function<bool(const json&)>& last) {
    // Lines are gathered until `last` accepts one. If `next()` times out first, the test is marked
    // failed, but the lines gathered so far are still returned for the caller to inspect.
    std::vector<json> lines;
    while (auto line = next()) {
      lines.push_back(*line);
      if (last(*line)) return lines;
    }
    ADD_FAILURE() << "the expected line did not come; got " << json(lines).dump();
    return lines;
  }

 private:
  std::unique_ptr<WebSocketConnection> connection_;
  std::deque<json> lines_;
};

// The board is square, so `size` sets both axes. Ownership is requested, so answers carry `size *
// size` values, for example 81 for 9 and 169 for 13. The tests expect the scripted engine's final
// `rootInfo.visits` to be one more than `visits`: 21 for the default 20, 41 for 40.
json query(const std::string& id, int size, int visits = 20) {
  return {{"id", id},          {"moves", json::array()}, {"rules", "tromp-taylor"}, {"komi", 7.5},
          {"boardXSize", size}, {"boardYSize", size},     {"includeOwnership", true}, {"maxVisits", visits}};
}

// A line ends the query with this id if it carries an error or `isDuringSearch` false. A missing
// `isDuringSearch` counts as still searching, so a line without it never ends the query.
bool final_for(const json& line, const std::string& id) {
  return line.value("id", "") == id && (line.contains("error") || !line.value("isDuringSearch", true));
}

}  // namespace

// The bridge runs with TLS and the scripted engine. Each refusal pairs an address and a trust file
// with a text expected in the client's error.
TEST(BridgeAccess, OnlyClientsWithTheTokenOverTlsGetIn) {
  TempDir dir;
  BridgeProcess bridge(dir.path(), {.engine = scripted_engine()});
  const std::string wrong = "not-the-token-but-long-enough";
  struct Refusal {
    std::string url;
    std::string ca_file;
    const char* error;
  };
  const std::string plain = "ws://127.0.0.1:" + std::to_string(bridge.port()) + "/?token=" + bridge.token();
  // The expected error text is searched for in the exception message. The plain case has an empty
  // text, which `find` matches anywhere, so for that case only the refusal itself is checked.
  const Refusal refusals[] = {
      {bridge.url_with(""), bridge.ca_file(), "HTTP 401"},
      {bridge.url_with(wrong), bridge.ca_file(), "HTTP 401"},
      {plain, bridge.ca_file(), ""},                             // TLS is required
      {bridge.url(), "", "certificate verify failed"},           // not an authority the client trusts
  };
  for (const Refusal& r : refusals) {
    // The address is traced with its token redacted, so test output never shows the real token.
    SCOPED_TRACE(redact_token(r.url));
    try {
      Client client(r.url, r.ca_file);
      // Getting here means the bridge accepted a connection it should have refused.
      ADD_FAILURE() << "connected";
    } catch (const WebSocketError& e) {
      EXPECT_NE(std::string(e.what()).find(r.error), std::string::npos) << e.what();
    }
  }
  // A client with the right token and authority gets a complete answer; the 9x9 board gives 81
  // ownership values.
  Client client(bridge.url(), bridge.ca_file());
  client.send(query("q", 9));
  const auto lines = client.until([](const json& line) { return final_for(line, "q"); });
  EXPECT_EQ(lines.back()["ownership"].size(), 81u);

  // The first check waits, since the bridge writes its log while the test runs; later checks on
  // the same log mostly only look.
  ASSERT_TRUE(bridge.wait_for_log("refused: wrong token"));
  EXPECT_TRUE(bridge.logged("refused: no token"));
  EXPECT_TRUE(bridge.wait_for_log("a plain ws:// client: this bridge takes wss:// only"));
  EXPECT_TRUE(bridge.logged("client 1 connected from 127.0.0.1:"));
  // No log line may hold the real token or the wrong one that was presented.
  for (const std::string& line : bridge.log()) {
    EXPECT_EQ(line.find(bridge.token()), std::string::npos) << line;
    EXPECT_EQ(line.find(wrong), std::string::npos) << line;
  }
  // Stopping is expected to end the process with status 0 and to leave the "stopping on SIGTERM"
  // line in its log.
  EXPECT_EQ(bridge.stop(), 0);
  EXPECT_TRUE(bridge.logged("stopping on SIGTERM"));
}

TEST(BridgeAccess, TokensComeFromTheHeaderOrTheQueryAndCompareWhole) {
  // The cases cover percent-decoding (`%2B` becomes `+`), a token among other query parameters,
  // and a non-Bearer header that leaves the query token in use. A Bearer header is preferred over
  // the query, and its spaces are trimmed. The scheme matches in any letter case, and a parameter
  // named `tokens` is not a token.
  EXPECT_EQ(presented_token("/?token=abc%2Bdef", ""), "abc+def");
  EXPECT_EQ(presented_token("/path?x=1&token=t1&y=2", "Basic Zm9v"), "t1");
  EXPECT_EQ(presented_token("/?token=query", "Bearer  header "), "header");
  EXPECT_EQ(presented_token("/", "bearer lower"), "lower");
  EXPECT_FALSE(presented_token("/?tokens=x", ""));
  // A token matches only the whole of the expected token. A change in letter case, one character
  // less, one character more, or an empty token each fail.
  EXPECT_TRUE(bridge::token_matches("0123456789abcdef", "0123456789abcdef"));
  for (const char* other : {"0123456789abcdeF", "0123456789abcde", "0123456789abcdef0", ""})
    EXPECT_FALSE(bridge::token_matches(other, "0123456789abcdef")) << other;
}

TEST(BridgeOptions, TheCommandLineRefusesUnsafeOrIncompleteSetUps) {
  using bridge::parse_bridge_options;
  struct Case {
    std::vector<std::string> args;
    const char* error;  // empty: accepted
  };
  // Each case lists the arguments and a text expected in the error. An empty text means the
  // arguments must be accepted.
  const Case cases[] = {
      {{"--cert", "c.pem", "--key", "k.pem"}, "--token-file is required"},
      {{"--token-file", "t"}, "TLS needs --cert and --key"},
      {{"--token-file", "t", "--insecure-plain", "--listen", "0.0.0.0:7690"}, "allowed only on a loopback address"},
      {{"--token-file", "t", "--insecure-plain", "--listen", "192.168.1.5:7690"}, "allowed only on a loopback"},
      {{"--token-file", "t", "--insecure-plain", "--cert", "c.pem"}, "goes without --cert"},
      {{"--token-file", "t", "--insecure-plain", "--listen", "example.org:1"}, "--listen takes an IP address"},
      {{"--token-file", "t", "--insecure-plain", "--engine-slots", "0"}, "bad value: --engine-slots 0"},
      {{"--token-file", "t", "--insecure-plain", "--"}, "no engine command"},
      {{"--token-file", "t", "--insecure-plain", "--bogus", "1"}, "unknown option"},
      {{"--token-file", "t", "--insecure-plain"}, ""},
      {{"--token-file", "t", "--insecure-plain", "--listen", "[::1]:0"}, ""},
      {{"--token-file", "t", "--cert", "c", "--key", "k", "--", "katago", "analysis"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(json(c.args).dump());
    const auto parsed = parse_bridge_options(c.args);
    // `*c.error` is non-zero exactly when the case expects a refusal.
    if (*c.error) {
      EXPECT_FALSE(parsed.options);
      EXPECT_NE(parsed.error.find(c.error), std::string::npos) << parsed.error;
    } else {
      EXPECT_TRUE(parsed.options) << parsed.error;
    }
  }
  const auto defaults = parse_bridge_options({"--token-file", "t", "--insecure-plain"});
  EXPECT_EQ(defaults.options->listen_address, "127.0.0.1");
  EXPECT_EQ(defaults.options->port, bridge::DEFAULT_PORT);
  const auto katago = parse_bridge_options({"--token-file", "t", "--cert", "c", "--key", "k", "--", "katago", "-x"});
  EXPECT_EQ(katago.options->listen_address, "0.0.0.0");
  EXPECT_EQ(katago.options->engine_command, (std::vector<std::string>{"katago", "-x"}));

  // The program itself: its help, and a token too short to keep anyone out.
  const std::string program = (bin_dir() / "dovella-bridge").string();
  // These checks run the built binary. `--help` exits with 0 and shows the form of the address
  // clients use.
  const auto help = run_process({program, "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("wss://HOST:7690/?token=TOKEN"), std::string::npos);
  TempDir dir;
  // A five-character token is refused with exit status 1.
  std::ofstream(dir / "token") << "short\n";
  const auto refused = run_process({program, "--token-file", (dir / "token").string(), "--insecure-plain"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("shorter than 16 characters"), std::string::npos) << refused.err;
  // A missing `--token-file` is a usage error with status 2, unlike the unusable token's 1, and
  // the message points to `--help`.
  const auto usage = run_process({program, "--insecure-plain"});
  EXPECT_EQ(usage.status, 2);
  EXPECT_NE(usage.err.find("dovella-bridge --help"), std::string::npos);
}

// Two clients that use the same query ids: each sees its own answers only, and a terminate of
// one does not reach the other's query.
TEST(SharedEngine, TwoClientsSeeOnlyTheirOwnAnswers) {
  TempDir dir;
  // The partial-answer delay of 100 ms keeps both searches running long enough for B's terminate
  // to arrive during the search.
  BridgeProcess bridge(dir.path(), {.tls = false, .engine = scripted_engine({"--partial-delay-ms", "100"})});
  Client a(bridge.url(), ""), b(bridge.url(), "");
  // Both clients use the id "q" but different board sizes, so ownership length (81 or 169) shows
  // whose answer a line is.
  json slow_a = query("q", 9, 40), slow_b = query("q", 13, 40);
  slow_a["reportDuringSearchEvery"] = 0.1;
  slow_b["reportDuringSearchEvery"] = 0.1;
  a.send(slow_a);
  b.send(slow_b);
  // The terminate names "q", which both clients use; only B's query may be affected.
  b.send({{"id", "stop"}, {"action", "terminate"}, {"terminateId", "q"}});
  const auto to_a = a.until([](const json& line) { return final_for(line, "q"); });
  const auto to_b = b.until([](const json& line) { return final_for(line, "q"); });
  for (const json& line : to_a) {
    EXPECT_EQ(line["id"], "q");
    EXPECT_EQ(line["ownership"].size(), 81u);
  }
  // A's query was not touched by B's terminate: it ran to 41 visits.
  EXPECT_EQ(to_a.back()["rootInfo"]["visits"], 41);  // searched to the end
  // B's "stop" acknowledgement may come before or after B's final "q" line. It is looked for among
  // the lines already read, and otherwise read further on.
  bool acknowledged = false;
  for (const json& line : to_b) {
    acknowledged = acknowledged || line.value("id", "") == "stop";
    if (line.value("id", "") == "q" && line.contains("ownership")) {
      EXPECT_EQ(line["ownership"].size(), 169u);
    }
  }
  EXPECT_TRUE(acknowledged || b.until([](const json& line) { return line.value("id", "") == "stop"; }).size());
  // B's query was cut short: it either has no results or has fewer than the 41 visits of a
  // complete search.
  EXPECT_TRUE(to_b.back().value("noResults", false) || to_b.back()["rootInfo"]["visits"].get<int>() < 41);
  // The version query goes through for the asker only.
  b.send({{"id", "v"}, {"action", "query_version"}});
  EXPECT_EQ(b.until([](const json& line) { return line.value("id", "") == "v"; }).back()["version"], "1.17.2");
  // A must receive nothing within 300 ms, so B's version answer did not reach it.
  EXPECT_FALSE(a.next(300ms));
}

TEST(SharedEngine, AClientLeavingMidSearchHasItsQueryTerminated) {
  TempDir dir;
  const std::string engine_log = (dir / "engine.jsonl").string();
  // One engine slot, and the scripted engine writes each line it receives to `engine_log` as JSON
  // lines.
  BridgeProcess bridge(dir.path(), {.tls = false,
                                    .options = {"--engine-slots", "1"},
                                    .engine = scripted_engine({"--partial-delay-ms", "400", "--log", engine_log})});
  {
    // Leaving the block destroys the client, which closes its connection while the search is still
    // running.
    Client leaving(bridge.url(), "");
    json slow = query("mine", 9, 100);
    slow["reportDuringSearchEvery"] = 0.4;
    leaving.send(slow);
    // A first partial answer shows that the query reached the engine before the client left.
    auto first = leaving.next();
    ASSERT_TRUE(first);
    EXPECT_TRUE((*first)["isDuringSearch"]);
  }
  ASSERT_TRUE(bridge.wait_for_log("client 1 disconnected (closed by the client); 1 of its queries ended"));
  // The engine log is read again on each call, so the wait sees lines as they are added.
  auto engine_received = [&] {
    std::vector<json> lines;
    std::ifstream in(engine_log);
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) lines.push_back(json::parse(line));
    return lines;
  };
  ASSERT_TRUE(wait_until([&] { return engine_received().size() >= 3; }));
  const auto received = engine_received();
  // The expected order is the bridge's version check at start, the query under an id of the
  // bridge's own rather than "mine", and then a terminate for that same id.
  EXPECT_EQ(received[0]["action"], "query_version");  // the bridge's own check at start
  const std::string engine_id = received[1]["id"];
  EXPECT_NE(engine_id, "mine");
  EXPECT_EQ(received[2]["action"], "terminate");
  EXPECT_EQ(received[2]["terminateId"], engine_id);
  // Its slot comes free: the next client is served.
  Client next(bridge.url(), "");
  next.send(query("yours", 9));
  EXPECT_EQ(next.until([](const json& line) { return final_for(line, "yours"); }).back()["id"], "yours");
}

TEST(SharedEngine, BrokenRequestsGetErrorLinesAndFloodsAreLimited) {
  TempDir dir;
  // The limits are small: 2048-byte messages, one waiting query per client, and one engine slot.
  BridgeProcess bridge(dir.path(),
                       {.tls = false,
                        .options = {"--max-message-bytes", "2048", "--max-queued", "1", "--engine-slots", "1"},
                        .engine = scripted_engine({"--partial-delay-ms", "500"})});
  Client client(bridge.url(), "");
  client.send_text("{broken");
  EXPECT_NE(client.next()->value("error", "").find("Could not parse the request"), std::string::npos);
  // The padding makes the message longer than 2048 bytes, so it is refused for its size even
  // though its JSON is valid.
  client.send_text(std::string(3000, ' ') + query("big", 9).dump());
  EXPECT_NE(client.next()->value("error", "").find("Message too large: at most 2048 bytes"), std::string::npos);
  // One query at the engine, one waiting, and the next refused.
  for (const char* id : {"1", "2", "3"}) {
    json slow = query(id, 9, 100);
    slow["reportDuringSearchEvery"] = 0.5;
    client.send(slow);
  }
  const auto refused = client.until([](const json& line) { return line.contains("error"); });
  EXPECT_EQ(refused.back()["id"], "3");
  EXPECT_NE(refused.back()["error"].get<std::string>().find("Too many queries waiting"), std::string::npos);
  // terminate_all ends both of this client's queries; the connection stays usable.
  client.send({{"id", "all"}, {"action", "terminate_all"}});
  // Both of this client's queries must end. The flags stay set across lines because the two final
  // lines may come in either order.
  bool ended_1 = false, ended_2 = false;
  client.until([&](const json& line) {
    ended_1 = ended_1 || final_for(line, "1");
    ended_2 = ended_2 || final_for(line, "2");
    return ended_1 && ended_2;
  });
  client.send(query("after", 9));
  // A query sent after `terminate_all` completes with the full 21 visits, so the connection still
  // works.
  EXPECT_EQ(client.until([](const json& line) { return final_for(line, "after"); }).back()["rootInfo"]["visits"], 21);
  EXPECT_TRUE(bridge.logged("client 1: Could not parse the request as JSON"));
  EXPECT_TRUE(bridge.logged("client 1: Message too large"));
  // A client that sends nothing but broken requests is let go.
  Client junk(bridge.url(), "");
  // All 100 broken lines go in one message; the bridge closes the connection with the stated
  // reason.
  std::string lines;
  for (int i = 0; i < 100; ++i) lines += "junk\n";
  junk.send_text(lines);
  EXPECT_EQ(junk.close_reason(), "too many requests that break the protocol");
  EXPECT_TRUE(bridge.wait_for_log("client 2 disconnected (closed by the bridge: too many requests"));
  EXPECT_TRUE(bridge.logged("(further refusals of this client are not logged)"));
}
