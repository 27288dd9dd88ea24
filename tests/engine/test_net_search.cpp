/*
 * Tests the network-guided search built on the model file kept in the source tree. analyse_turn is
 * called directly to check how results are reported, each candidate's own ownership, and exact
 * visit counts with two threads. A Gtp given NetOptions is checked to play opening moves, and the
 * engine process's start-up lines are checked with a working model, a missing one and a corrupt
 * one. One NetEvaluator is built on first use and shared by every in-process test, so the model is
 * loaded only once per test binary.
 */
#include "dovella_engine/net_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "dovella_engine/gtp.h"
#include "dovella_engine/protocol.h"
#include "test_support.h"

namespace dovella::engine {
namespace {

// DOVELLA_SOURCE_DIR is expected as a compile definition, so the model is found in the source tree
// wherever the tests run.
std::string shipped_net() {
  return (std::filesystem::path(DOVELLA_SOURCE_DIR) / "data" / "models" /
          "g170-b6c96-s175395328-d26788732.bin.gz")
      .string();
}

NetEvaluator& evaluator() {
  // A function-local static is initialised once, on first call, and is then shared by every test
  // in this binary.
  static NetEvaluator e(load_model(shipped_net()));
  return e;
}

// When parsing fails, the first message (or the raw line, if there is none) is recorded as a
// failure and a default Query is returned, so the test fails instead of aborting.
Query must_parse(const std::string& line) {
  Request r = parse_request(line);
  EXPECT_TRUE(r.query.has_value()) << (r.messages.empty() ? line : r.messages[0].dump());
  return r.query.value_or(Query{});
}

// The closing brace is left off on purpose: callers add further fields, or just "}", to finish the
// object.
const char* OPENING_QUERY =
    R"({"id":"c","rules":"japanese","komi":6.5,"boardXSize":19,"boardYSize":19,"maxVisits":24,)"
    R"("includeOwnership":true,"includePolicy":true,"moves":[["B","Q16"]])";

// Distance from the nearest edge, counted from 1, of a GTP point on 19x19.
int line_of(const std::string& move, bool column) {
  // The column letter is looked up in a string that skips I, and the row number is made 0-based;
  // min(v, 18 - v) + 1 then counts lines from the nearest edge. For example, Q16 gives x = 15 and
  // y = 15, which makes it the 4th line both ways.
  const int x = static_cast<int>(std::string("ABCDEFGHJKLMNOPQRST").find(move[0]));
  const int y = std::stoi(move.substr(1)) - 1;
  const int v = column ? x : y;
  return std::min(v, 18 - v) + 1;
}

TEST(NetSearch, PlaysACornerAndReportsForTheSideAsked) {
  // The same query is analysed twice, once as sent and once with results reported from Black's
  // side; the thread-count test below uses 2 in place of this 1.
  const NetOptions net{&evaluator(), 1};
  const Query side = must_parse(std::string(OPENING_QUERY) + "}");
  const Query black = must_parse(std::string(OPENING_QUERY) +
                                 R"(,"overrideSettings":{"reportAnalysisWinratesAs":"BLACK"}})");
  const Json a = analyse_turn(side, 1, 1, nullptr, {}, net);
  const Json b = analyse_turn(black, 1, 1, nullptr, {}, net);
  ASSERT_FALSE(a["moveInfos"].empty());
  // An opening move on the third or fourth line in a corner.
  const std::string top = a["moveInfos"][0]["move"];
  for (bool column : {true, false}) {
    EXPECT_GE(line_of(top, column), 3) << top;
    EXPECT_LE(line_of(top, column), 4) << top;
  }
  // The root reports exactly maxVisits, 24, while its candidates' visits add up to 23.
  EXPECT_EQ(a["rootInfo"]["visits"], 24);
  int visits = 0;
  for (const Json& m : a["moveInfos"]) visits += m["visits"].get<int>();
  EXPECT_EQ(visits + 1, 24) << "the root's own evaluation is the one visit more";
  // Index 3 * 19 + 15 is row 3 from the top (row 16) and column 15 (Q), so it names Q16; the
  // policy gives -1 for occupied points.
  EXPECT_EQ(a["policy"][3 * 19 + 15], -1.0) << "Q16 is taken";

  // White to move: the same search seen from Black is its mirror.
  const Json& ra = a["rootInfo"];
  // White is to move, so results reported from Black's side are the complement for winrates and
  // the negation for leads and utility.
  const Json& rb = b["rootInfo"];
  EXPECT_EQ(ra["currentPlayer"], "W");
  for (const char* key : {"winrate", "rawWinrate"})
    EXPECT_NEAR(ra[key].get<double>() + rb[key].get<double>(), 1.0, 1e-6) << key;
  for (const char* key : {"scoreLead", "rawLead", "utility"})
    EXPECT_NEAR(ra[key].get<double>(), -rb[key].get<double>(), 1e-6) << key;
  // The gap between lcb and winrate is expected to be the same from both sides.
  EXPECT_NEAR(a["moveInfos"][0]["lcb"].get<double>() - a["moveInfos"][0]["winrate"].get<double>(),
              b["moveInfos"][0]["lcb"].get<double>() - b["moveInfos"][0]["winrate"].get<double>(), 1e-6);
  // Q16 is Black's stone: negative from White's side (the side to move), positive from Black's.
  EXPECT_LT(a["ownership"][3 * 19 + 15].get<double>(), -0.5);
  EXPECT_GT(b["ownership"][3 * 19 + 15].get<double>(), 0.5);
}

TEST(NetSearch, EachCandidateCarriesTheOwnershipAfterItself) {
  const NetOptions net{&evaluator(), 1};
  // Black to move with a white stone at D4: after C3 the corner is Black's, after Q16 it is not.
  const Query q = must_parse(
      R"({"id":"o","rules":"japanese","komi":6.5,"boardXSize":19,"boardYSize":19,"maxVisits":24,)"
      R"("includeMovesOwnership":true,"moves":[["B","Q16"],["W","D4"]],)"
      R"("allowMoves":[{"player":"B","moves":["C3","Q4"],"untilDepth":1}]})");
  // Only C3 and Q4 are allowed for Black at the root, so both must appear as candidates, each
  // carrying its own ownership map.
  const Json a = analyse_turn(q, 2, 1, nullptr, {}, net);
  std::map<std::string, Json> by_move;
  for (const Json& m : a["moveInfos"]) by_move[m["move"]] = m["ownership"];
  ASSERT_TRUE(by_move.contains("C3") && by_move.contains("Q4")) << a.dump();
  // (19 - 3) * 19 + 2 = 306: row 3 counted as row 16 from the top, column C.
  const std::size_t c3 = (19 - 3) * 19 + 2;  // rows from the top
  ASSERT_EQ(by_move["C3"].size(), 361u);
  // Reported for the side to move (Black): C3's own point is Black's after C3 only.
  EXPECT_GT(by_move["C3"][c3].get<double>(), 0.5);
  EXPECT_LT(by_move["Q4"][c3].get<double>(), by_move["C3"][c3].get<double>() - 0.5);
}

TEST(NetSearch, SeveralThreadsSpendExactlyTheVisitsAsked) {
  // Two threads share the search here, and visits must still be exact: 20 at the root, not 20 plus
  // whatever a second thread adds.
  const NetOptions net{&evaluator(), 2};
  const Query q = must_parse(
      R"({"id":"t","rules":"japanese","komi":6.5,"boardXSize":19,"boardYSize":19,"maxVisits":20,)"
      R"("moves":[["B","Q16"],["W","D4"]],"avoidMoves":[{"player":"B","moves":["Q4","D16"],"untilDepth":1}]})");
  const Json a = analyse_turn(q, 2, 1, nullptr, {}, net);
  EXPECT_EQ(a["rootInfo"]["visits"], 20);
  EXPECT_EQ(a["rootInfo"]["currentPlayer"], "B");
  // Avoided moves must be absent, each lcb must stay at or below its winrate, and each line of
  // play must start with its own move.
  for (const Json& m : a["moveInfos"]) {
    EXPECT_NE(m["move"], "Q4");
    EXPECT_NE(m["move"], "D16");
    EXPECT_LE(m["lcb"].get<double>(), m["winrate"].get<double>());
    EXPECT_EQ(m["pv"][0], m["move"]);
  }
}

// GTP games search with the network: an opening move in a corner, then an answer.
TEST(NetSearch, GtpGenmoveUsesTheNetwork) {
  // Only 8 visits with the network; even so, the first move should fall in a corner.
  Gtp gtp(GtpOptions{8, 1, NetOptions{&evaluator(), 1}});
  const auto send = [&](const std::string& command) {
    std::ostringstream out;
    gtp.handle_line(command, out);
    return out.str();
  };
  ASSERT_EQ(send("boardsize 19"), "= \n\n");
  const std::string first = send("genmove b");
  ASSERT_EQ(first.rfind("= ", 0), 0u) << first;
  // The vertex lies between the "= " prefix and the first newline.
  const std::string move = first.substr(2, first.find('\n') - 2);
  for (bool column : {true, false}) {
    EXPECT_GE(line_of(move, column), 3) << move;
    EXPECT_LE(line_of(move, column), 4) << move;
  }
  const std::string reply = send("genmove w");
  EXPECT_EQ(reply.rfind("= ", 0), 0u) << reply;
  // Both answers are compared as whole framed strings, so White's reply must name a different
  // point than Black's, and must not be a pass.
  EXPECT_NE(reply, first);
  EXPECT_NE(reply, "= pass\n\n");
}

// The engine names its network, or its absence, on the start-up lines, and
// answers either way.
TEST(NetSearch, StartUpLinesSayWhichSearchAnswers) {
  const std::string query =
      R"({"id":"s","rules":"chinese","komi":7,"boardXSize":9,"boardYSize":9,"maxVisits":3,"moves":[]})";
  const std::string exe = (dovella::test::bin_dir() / "dovella-engine").string();
  dovella::test::TempDir tmp;
  const std::string broken = (tmp / "broken.bin.gz").string();
  {
    // The temporary file holds plain text, so loading it as a network has to fail.
    std::ofstream(broken) << "not a network";
  }
  struct Case {
    std::string model;
    std::string line;
    bool network;
  };
  const Case cases[] = {
      {shipped_net(), "Analysing with the network g170-b6c96-s175395328-d26788732", true},
      {"/nonexistent/net.bin.gz", "Could not load the model: cannot open model file", false},
      {broken, "Could not load the model", false},
  };
  for (const Case& c : cases) {
    // No -config is given, so the engine has to answer with its model argument alone.
    const auto run = dovella::test::run_process(
        {"sh", "-c", "echo '" + query + "' | '" + exe + "' analysis -model '" + c.model + "'"});
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.err.find(c.line), std::string::npos) << run.err;
    // Every run exits with status 0; the text "playout search" shows up on standard error only
    // when no network was loaded, and rawWinrate appears in rootInfo only when a network answers.
    EXPECT_EQ(run.err.find("playout search") == std::string::npos, c.network) << run.err;
    const Json answer = Json::parse(run.out.substr(0, run.out.find('\n')));
    EXPECT_EQ(answer["rootInfo"].contains("rawWinrate"), c.network) << run.out;
    EXPECT_FALSE(answer["moveInfos"].empty());
  }
}

}  // namespace
}  // namespace dovella::engine
