/*
 * Tests the analysis protocol: parse_request turning one JSON line into a query, an action, or
 * error and warning messages; analyse_turn producing answers with KataGo's fields, key order and
 * perspectives; read_line's length limit; position replay; and the built engine run as a child
 * process. query9 builds 9x9 query lines with extra fields spliced in. must_parse demands a query.
 * keys_of exposes key order, so the tests can require alphabetical keys. The process tests send a
 * whole input script through pipes and inspect each JSON line that comes back.
 */
#include "dovella_engine/protocol.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"

namespace dovella::engine {
namespace {

// A query line on an empty 9x9 board; `extra` is spliced into the object.
std::string query9(const std::string& id, const std::string& moves, const std::string& extra = "") {
  // `extra` goes after the default fields with a leading comma: query9("x", "[]", R"("a":1)") ends
  // in ,"maxVisits":60,"a":1}.
  return R"({"id":")" + id + R"(","moves":)" + moves +
         R"(,"rules":"chinese","komi":7.5,"boardXSize":9,"boardYSize":9,"maxVisits":60)" +
         (extra.empty() ? "" : "," + extra) + "}";
}

Query must_parse(const std::string& line) {
  Request r = parse_request(line);
  // On failure it prints the parser's first message, or the line itself when there is none.
  EXPECT_TRUE(r.query.has_value()) << (r.messages.empty() ? line : r.messages[0].dump());
  // value_or returns a default Query, so the test reaches its own checks instead of throwing on an
  // empty optional.
  return r.query.value_or(Query{});
}

// A JSON list of `count` passes, alternating colours.
std::string moves_list(std::size_t count) {
  std::string out = "[";
  // count 3 gives [["B","pass"],["W","pass"],["B","pass"]]; the commas go before every entry but
  // the first.
  for (std::size_t i = 0; i < count; ++i) out += std::string(i ? "," : "") + (i % 2 ? R"(["W","pass"])" : R"(["B","pass"])");
  return out + "]";
}

std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  // items() walks the object in its stored order, which the tests compare with alphabetical lists.
  for (const auto& [k, v] : object.items()) keys.push_back(k);
  return keys;
}

TEST(ProtocolAnswer, HashesSeeSymmetryButNotOnlyStones) {
  // C3 and G7 are the same position turned round; the side to move is not.
  const auto root_after = [](const char* moves) {
    // Turn 1 is the position after the single move, with the other colour to move.
    return analyse_turn(must_parse(query9("h", moves, R"("maxVisits":2)")), 1, 1)["rootInfo"];
  };
  const Json c3 = root_after(R"([["B","C3"]])");
  const Json g7 = root_after(R"([["B","G7"]])");
  const Json c3_white = root_after(R"([["W","C3"]])");
  // A rotation of the same stones with the same side to move shares symHash but not thisHash.
  EXPECT_EQ(c3["symHash"], g7["symHash"]);
  EXPECT_NE(c3["thisHash"], g7["thisHash"]);
  // Same stones, but after White's move it is Black to move, so symHash differs.
  EXPECT_NE(c3["symHash"], c3_white["symHash"]);
}

TEST(ProtocolAnswer, PvLengthAndPvVisitsAsAsked) {
  // With analysisPVLen 2, each pv holds the move itself plus at most two replies, hence the limit
  // of 3 below.
  const Query q = must_parse(query9("v", "[]", R"("maxVisits":300,"includePVVisits":true,"analysisPVLen":2)"));
  const Json a = analyse_turn(q, 0, 5);
  bool long_pv = false;
  for (const Json& m : a["moveInfos"]) {
    ASSERT_TRUE(m.contains("pvVisits"));
    EXPECT_EQ(m["pvVisits"].size(), m["pv"].size());
    // The first pv entry is the move, so its pvVisits entry equals the move's visits.
    EXPECT_EQ(m["pvVisits"][0], m["visits"]);
    EXPECT_LE(m["pv"].size(), 3u);
    long_pv |= m["pv"].size() == 3u;
  }
  // 300 visits are enough for at least one line to reach full length, which shows that the length
  // limit is reached and not merely respected.
  EXPECT_TRUE(long_pv);
}

TEST(ProtocolAnswer, HasKataGoFieldsTypesAndSortedKeys) {
  const Query q = must_parse(query9("s", R"([["B","E5"],["W","C3"]])",
                                    R"("includeOwnership":true,"includePolicy":true)"));
  const Json a = analyse_turn(q, 2, 7);
  // includeOwnership and includePolicy add the "ownership" and "policy" keys; the rest are always
  // present.
  EXPECT_EQ(keys_of(a), (std::vector<std::string>{"id", "isDuringSearch", "moveInfos",
                                                  "ownership", "policy", "rootInfo",
                                                  "turnNumber"}));
  // Key order must survive serialisation, since clients may compare text.
  const std::string text = a.dump();
  // rfind(prefix, 0) == 0 is a starts-with test on the serialised text.
  EXPECT_EQ(text.rfind(R"({"id":"s","isDuringSearch":false,"moveInfos":[{"edgeVisits":)", 0), 0u) << text;

  const Json& root = a["rootInfo"];
  EXPECT_EQ(keys_of(root), (std::vector<std::string>{"currentPlayer", "lcb", "scoreLead",
                                                     "scoreSelfplay", "scoreStdev", "symHash",
                                                     "thisHash", "utility", "visits", "weight",
                                                     "winrate"}));
  EXPECT_TRUE(root["weight"].is_number_float());
  for (const char* hash : {"symHash", "thisHash"}) {
    const std::string h = root[hash].get<std::string>();
    // Each hash is 32 uppercase hexadecimal characters.
    EXPECT_EQ(h.size(), 32u);
    EXPECT_EQ(h.find_first_not_of("0123456789ABCDEF"), std::string::npos) << h;
  }
  // Two moves have been played, so at turn 2 Black is to move.
  EXPECT_EQ(root["currentPlayer"], "B");
  EXPECT_TRUE(root["visits"].is_number_integer());
  EXPECT_GT(root["visits"].get<int>(), 0);

  ASSERT_FALSE(a["moveInfos"].empty());
  int order = 0;
  int visit_sum = 0;
  for (const Json& m : a["moveInfos"]) {
    EXPECT_EQ(keys_of(m), (std::vector<std::string>{
                              "edgeVisits", "edgeWeight", "lcb", "move", "order",
                              "playSelectionValue", "prior", "pv", "scoreLead", "scoreMean",
                              "scoreSelfplay", "scoreStdev", "utility", "utilityLcb", "visits",
                              "weight", "winrate"}));
    EXPECT_TRUE(m["weight"].is_number_float());
    EXPECT_EQ(m["edgeVisits"], m["visits"]);
    // "order" counts 0, 1, 2… in the order the moves are listed.
    EXPECT_EQ(m["order"], order++);
    EXPECT_TRUE(m["visits"].is_number_integer());
    EXPECT_EQ(m["pv"][0], m["move"]);
    // E5 is occupied, so it may never be a candidate.
    EXPECT_NE(m["move"], "E5");
    EXPECT_GE(m["winrate"].get<double>(), 0.0);
    EXPECT_LE(m["winrate"].get<double>(), 1.0);
    visit_sum += m["visits"].get<int>();
  }
  // The root's visits equal the sum of its children's visits.
  EXPECT_EQ(visit_sum, root["visits"].get<int>());

  ASSERT_EQ(a["ownership"].size(), 81u);
  for (const Json& o : a["ownership"]) {
    EXPECT_GE(o.get<double>(), -1.0);
    EXPECT_LE(o.get<double>(), 1.0);
  }
  // 81 points plus one entry for pass.
  ASSERT_EQ(a["policy"].size(), 82u);
  // Rows from the top: E5 is row 4, column 4; C3 is row 6, column 2.
  EXPECT_EQ(a["policy"][4 * 9 + 4], -1.0);
  EXPECT_EQ(a["policy"][6 * 9 + 2], -1.0);
  double sum = 0;
  // Illegal points are -1 and are excluded; the legal probabilities, pass included, sum to 1.
  for (const Json& p : a["policy"])
    if (p.get<double>() >= 0) sum += p.get<double>();
  EXPECT_NEAR(sum, 1.0, 1e-4);
}

TEST(ProtocolAnswer, AnalyzeTurnsGivesOneAnswerPerTurnWithItsSideToMove) {
  const Query q = must_parse(query9("t", R"([["B","E5"],["W","C3"]])",
                                    R"("analyzeTurns":[0,1,2],"maxVisits":20)"));
  // Turns are kept as listed.
  ASSERT_EQ(q.turns, (std::vector<int>{0, 1, 2}));
  const char* players[] = {"B", "W", "B"};
  for (int turn : q.turns) {
    const Json a = analyse_turn(q, turn, 1);
    EXPECT_EQ(a["turnNumber"], turn);
    EXPECT_EQ(a["rootInfo"]["currentPlayer"], players[turn]);
  }
  // Without analyzeTurns only the final position is analysed, here turn 2 after two moves.
  EXPECT_EQ(must_parse(query9("d", R"([["B","E5"],["W","C3"]])")).turns, std::vector<int>{2});
}

TEST(ProtocolAnswer, ReportAsBlackFlipsValuesWhenWhiteIsToMove) {
  const std::string extra = R"("includeOwnership":true,"maxVisits":80)";
  const std::string moves = R"([["B","E5"]])";
  const Query side = must_parse(query9("p", moves, extra));
  const Query black = must_parse(
      query9("p", moves, extra + R"(,"overrideSettings":{"reportAnalysisWinratesAs":"BLACK"})"));
  // At turn 1 White is to move: `a` reports from White's side, `b` from Black's.
  const Json a = analyse_turn(side, 1, 5);
  const Json b = analyse_turn(black, 1, 5);
  EXPECT_EQ(a["rootInfo"]["currentPlayer"], "W");
  // Winrates from the two sides sum to 1, and score leads are negatives of each other.
  EXPECT_NEAR(a["rootInfo"]["winrate"].get<double>() + b["rootInfo"]["winrate"].get<double>(), 1.0,
              1e-6);
  EXPECT_NEAR(a["rootInfo"]["scoreLead"].get<double>(), -b["rootInfo"]["scoreLead"].get<double>(),
              1e-6);
  ASSERT_EQ(a["moveInfos"].size(), b["moveInfos"].size());
  EXPECT_NEAR(a["moveInfos"][0]["winrate"].get<double>() +
                  b["moveInfos"][0]["winrate"].get<double>(),
              1.0, 1e-6);
  // E5 is Black's stone: owned by Black, so negative seen from White.
  EXPECT_GT(b["ownership"][4 * 9 + 4].get<double>(), 0.0);
  EXPECT_LT(a["ownership"][4 * 9 + 4].get<double>(), 0.0);
}

TEST(ProtocolAnswer, AvoidAndAllowMovesRestrictTheCandidates) {
  // None of these nine Black moves may appear at the root, since untilDepth 1 covers only the
  // first move.
  const Query avoid = must_parse(query9(
      "a", "[]",
      R"("avoidMoves":[{"player":"B","moves":["E5","D5","F5","E4","E6","C3","G7","C7","G3"],"untilDepth":1}])"));
  const Json a = analyse_turn(avoid, 0, 3);
  ASSERT_FALSE(a["moveInfos"].empty());
  for (const Json& m : a["moveInfos"])
    for (const char* banned : {"E5", "D5", "F5", "E4", "E6", "C3", "G7", "C7", "G3"})
      EXPECT_NE(m["move"], banned);

  const Query allow = must_parse(
      query9("b", "[]", R"("allowMoves":[{"player":"B","moves":["C3","g7"],"untilDepth":1}])"));
  const Json b = analyse_turn(allow, 0, 3);
  ASSERT_FALSE(b["moveInfos"].empty());
  for (const Json& m : b["moveInfos"]) EXPECT_TRUE(m["move"] == "C3" || m["move"] == "G7") << m;
}

TEST(ProtocolAnswer, RectangularBoardUsesWidthByHeightRowsFromTheTop) {
  // Tromp-Taylor allows suicide. The board is 7 wide and 3 high, and both moves are Black's.
  const Query q = must_parse(
      R"({"id":"r","moves":[["B","g1"],["B","A3"]],"rules":"tromp-taylor","komi":0,)"
      R"("boardXSize":7,"boardYSize":3,"maxVisits":30,"includeOwnership":true,"includePolicy":true})");
  EXPECT_TRUE(q.allow_suicide);
  const Json a = analyse_turn(q, 2, 2);
  // 7 * 3 = 21 points; policy adds one entry for pass.
  EXPECT_EQ(a["ownership"].size(), 21u);
  ASSERT_EQ(a["policy"].size(), 22u);
  // With rows from the top, G1 is row 3 - 1 = 2 and column 6, so index 2 * 7 + 6 = 20.
  EXPECT_EQ(a["policy"][2 * 7 + 6], -1.0);  // G1: bottom row, last column
  EXPECT_EQ(a["policy"][0], -1.0);          // A3: top row, first column
  EXPECT_EQ(a["rootInfo"]["currentPlayer"], "W");
  // Row 4 does not exist on a board three rows high.
  const Request bad = parse_request(
      R"({"id":"r2","moves":[["B","A4"]],"rules":"chinese","boardXSize":7,"boardYSize":3})");
  // The bad location gives exactly one message and no query.
  ASSERT_EQ(bad.messages.size(), 1u);
  EXPECT_EQ(bad.messages[0]["error"], "Could not parse board location: A4");
}

TEST(ProtocolAnswer, PartialAnswersHaveTheFinalShape) {
  // A report interval this short makes partial answers appear during the 200 visits.
  const Query q = must_parse(
      query9("d", "[]", R"("maxVisits":200,"reportDuringSearchEvery":0.001,"includePolicy":true)"));
  std::vector<Json> partials;
  // The fifth argument receives each partial answer as it is produced.
  const Json last = analyse_turn(q, 0, 1, nullptr, [&](const Json& p) { partials.push_back(p); });
  ASSERT_FALSE(partials.empty());
  for (const Json& p : partials) {
    EXPECT_TRUE(p["isDuringSearch"].get<bool>());
    // Partial answers have the same keys as the final one.
    EXPECT_EQ(keys_of(p), keys_of(last));
  }
  EXPECT_FALSE(last["isDuringSearch"].get<bool>());
}

struct ErrorCase {
  std::string line;
  Json expected;
};

TEST(ProtocolErrors, BadRequestsGiveKataGosErrorLinesAndNoQuery) {
  const std::string human_error =
      "Could not set settings: WARNING: humanSLProfile is specified as config param but "
      "model(s) don't use it: dovella-engine\n";
  // Move errors count moves from 0, so the second move fails as "move 1". Komi must be a multiple
  // of 0.5, and board sides must be from 2 to 25. List limits follow the input: MAX_QUERY_MOVES
  // for moves; the board's point count for initial stones, 4 on 2x2; the move count plus one for
  // analyzeTurns, where the duplicate 1 makes three entries against a limit of 2. Lines without a
  // string id give a message with no id or field.
  const std::vector<ErrorCase> cases = {
      {query9("f1", R"([["B","D4"],["W","D4"]])"),
       {{"error", "Illegal move 1: D4"}, {"field", "moves"}, {"id", "f1"}}},
      // Single-stone suicide in the corner, even where suicide is allowed.
      {R"({"id":"f7","initialStones":[["B","A2"],["B","B1"]],"moves":[["W","a1"]],"rules":"tromp-taylor","boardXSize":9,"boardYSize":9})",
       {{"error", "Illegal move 0: A1"}, {"field", "moves"}, {"id", "f7"}}},
      {query9("f2", R"([["B","D4"],["W","Z25"]])"),
       {{"error", "Could not parse board location: Z25"}, {"field", "moves"}, {"id", "f2"}}},
      {query9("f3", R"([["X","D4"]])"),
       {{"error", "Could not parse player: X"}, {"field", "moves"}, {"id", "f3"}}},
      {query9("f5", R"([["B","D4"]])", R"("analyzeTurns":[2])"),
       {{"error", "Invalid turn number: 2"}, {"field", "analyzeTurns"}, {"id", "f5"}}},
      {query9("h", "[]", R"("overrideSettings":{"humanSLProfile":"rank_5k"})"),
       {{"error", human_error}, {"field", "overrideSettings"}, {"id", "h"}}},
      {query9("i4", "[]", R"("overrideSettings":{"reportAnalysisWinratesAs":"PURPLE"})"),
       {{"error", "Could not set settings: Could not parse config value for "
                  "reportAnalysisWinratesAs: PURPLE"},
        {"field", "overrideSettings"},
        {"id", "i4"}}},
      {R"({"id":"g5","moves":[],"rules":"chinese","komi":6.3,"boardXSize":9,"boardYSize":9})",
       {{"error", "Must be a integer or half-integer from -400.0 to 400.0"},
        {"field", "komi"},
        {"id", "g5"}}},
      {R"({"id":"g6","moves":[],"rules":"chinese","boardXSize":26,"boardYSize":9})",
       {{"error", "Must provide an integer from 2 to 25"}, {"field", "boardXSize"}, {"id", "g6"}}},
      {R"({"id":"g7","moves":[],"rules":"foo-rules","boardXSize":9,"boardYSize":9})",
       {{"error", "Could not parse rules: foo-rules"}, {"field", "rules"}, {"id", "g7"}}},
      {R"({"id":"g11","moves":[],"rules":"chinese","boardXSize":9,"boardYSize":9,"includeOwnership":"yes"})",
       {{"error", "Must be a boolean"}, {"field", "includeOwnership"}, {"id", "g11"}}},
      // Column letters far past the board once overflowed the parser.
      {query9("c", R"([["B","AAAAAAAA1"]])"),
       {{"error", "Could not parse board location: AAAAAAAA1"}, {"field", "moves"}, {"id", "c"}}},
      {query9("c2", R"([["B","D4"]])", R"("avoidMoves":[{"player":"W","moves":["ZZZZZZZZZZZZ9"],"untilDepth":1}])"),
       {{"error", "Could not parse board location: ZZZZZZZZZZZZ9"}, {"field", "avoidMoves"}, {"id", "c2"}}},
      {query9("m", moves_list(MAX_QUERY_MOVES + 1)),
       {{"error", "Must specify an array of at most 10000 [player,location] pairs"},
        {"field", "moves"},
        {"id", "m"}}},
      {R"({"id":"s","initialStones":)" + moves_list(5) +
           R"(,"moves":[],"rules":"chinese","boardXSize":2,"boardYSize":2})",
       {{"error", "Must specify an array of at most 4 [player,location] pairs"},
        {"field", "initialStones"},
        {"id", "s"}}},
      {query9("t", R"([["B","D4"]])", R"("analyzeTurns":[0,1,1])"),
       {{"error", "Must specify an array of at most 2 integers"}, {"field", "analyzeTurns"}, {"id", "t"}}},
      {"[1,2,3]", {{"error", "Request line was valid json but was not an object, ignoring: [1,2,3]"}}},
      {R"({"id":42,"moves":[]})", {{"error", "Request must have a string \"id\" field"}}},
      {R"({"id":"t3","action":"terminate"})",
       {{"error", "Requests for a terminate action must have a string \"terminateId\" field"},
        {"field", "terminateId"},
        {"id", "t3"}}},
  };
  for (const ErrorCase& c : cases) {
    const Request r = parse_request(c.line);
    EXPECT_FALSE(r.query.has_value()) << c.line;
    EXPECT_FALSE(r.action.has_value()) << c.line;
    ASSERT_FALSE(r.messages.empty()) << c.line;
    // Only the last message is compared, and it must match exactly, including field and id.
    EXPECT_EQ(r.messages.back(), c.expected) << c.line;
  }
}

TEST(ProtocolErrors, NonJsonLineGivesAnErrorWithoutId) {
  const Request r = parse_request("this is not json");
  ASSERT_EQ(r.messages.size(), 1u);
  // With no parsable id, the message carries nothing but "error".
  EXPECT_EQ(keys_of(r.messages[0]), std::vector<std::string>{"error"});
  const std::string text = r.messages[0]["error"];
  EXPECT_NE(text.find("could not parse input line as json request: this is not json"),
            std::string::npos);
  EXPECT_FALSE(r.query || r.action);
}

TEST(ProtocolErrors, UnknownFieldsWarnAndTheQueryStillRuns) {
  const Request r = parse_request(
      query9("w", "[]", R"("maxvisits":5,"overrideSettings":{"noSuchParam":3,"wideRootNoise":0.1})"));
  ASSERT_TRUE(r.query.has_value());
  ASSERT_EQ(r.messages.size(), 2u);
  // The unknown field is reported first, then the settings warning.
  EXPECT_EQ(r.messages[0]["field"], "maxvisits");
  EXPECT_TRUE(r.messages[0].contains("warning"));
  EXPECT_EQ(r.messages[1], (Json{{"field", "overrideSettings"},
                                 {"id", "w"},
                                 {"warning", "Unknown config params: noSuchParam"}}));
}

TEST(ProtocolLimits, ASearchStopsWhenItsTreeIsFullAndSaysSo) {
  Query q = must_parse(query9("big", "[]", R"("maxVisits":100000)"));
  // The node limit is lowered after parsing, so the tree fills long before the visit budget.
  q.max_tree_nodes = 2000;
  std::vector<Json> warnings;
  // The eighth argument collects warnings; the search still returns an answer.
  const Json answer = analyse_turn(q, 0, 1, nullptr, {}, {}, [&](const Json& w) { warnings.push_back(w); });
  const int visits = answer["rootInfo"]["visits"].get<int>();
  EXPECT_GT(visits, 1);
  // 2000 tree entries hold far fewer than 100 visits here, far below the 100000 asked for.
  EXPECT_LT(visits, 100);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0]["field"], "maxVisits");
  EXPECT_EQ(warnings[0]["id"], "big");
  // Exactly one warning, naming the limit that stopped the search.
  EXPECT_NE(warnings[0]["warning"].get<std::string>().find("limit of 2000 entries"), std::string::npos)
      << warnings[0];
}

TEST(ProtocolLimits, ReadLineSkipsTheRestOfAnOverlongLine) {
  std::istringstream in("abcdefgh\nabc\nlast");
  std::string line;
  // With a limit of 4, "abcdefgh" keeps its first four characters and the rest of that line is
  // discarded, so the next read starts at "abc".
  EXPECT_EQ(read_line(in, line, 4), LineRead::TOO_LONG);
  EXPECT_EQ(line, "abcd");
  EXPECT_EQ(read_line(in, line, 4), LineRead::LINE);
  EXPECT_EQ(line, "abc");
  // A last line without a newline still counts as a line; only the read after it reports END.
  EXPECT_EQ(read_line(in, line, 4), LineRead::LINE);
  EXPECT_EQ(line, "last");
  EXPECT_EQ(read_line(in, line, 4), LineRead::END);
}

TEST(ProtocolPosition, ReplayAcceptsKoRecaptureAndRepeatedColour) {
  // Black takes the ko at E5 then White at once retakes at D5, which KataGo accepts.
  const std::string ko =
      R"({"id":"k","initialStones":[["B","C5"],["B","D4"],["B","D6"],["W","E4"],["W","E6"],["W","F5"],["W","D5"]],)"
      R"("moves":[["B","E5"],["W","D5"],["W","A1"]],"rules":"japanese","boardXSize":9,"boardYSize":9})";
  const Query q = must_parse(ko);
  // Turn 3 is after all three moves, with Black to move again.
  const Board b = position_at(q, 3);
  EXPECT_EQ(b.at(*parse_location(b, "D5")), WHITE);
  EXPECT_EQ(b.at(*parse_location(b, "E5")), EMPTY);
  EXPECT_EQ(b.to_move(), BLACK);
  // The "(x,y)" form counts y from the top, so (4,0) is E9 on a 9x9 board.
  EXPECT_EQ(*parse_location(b, "(4,0)"), *parse_location(b, "E9"));
  // Input case is ignored and output is upper case.
  EXPECT_EQ(format_location(b, *parse_location(b, "j1")), "J1");
}

// Runs the built engine with `input` on stdin and collects stdout and the exit status.
struct ChildRun {
  std::vector<Json> lines;
  int status = -1;
};

ChildRun run_engine(const std::string& input) {
  int to_child[2];
  int from_child[2];
  ChildRun run;
  // If either pipe fails, the result has no lines and status -1.
  if (pipe(to_child) != 0 || pipe(from_child) != 0) return run;
  const std::string exe = (dovella::test::bin_dir() / "dovella-engine").string();
  const pid_t pid = fork();
  if (pid == 0) {
    // In the child, stdin and stdout become the pipe ends, and the parent's ends are closed.
    dup2(to_child[0], 0);
    dup2(from_child[1], 1);
    close(to_child[1]);
    close(from_child[0]);
    execl(exe.c_str(), exe.c_str(), "analysis", "-config", "unused.cfg", "--seed", "4",
          static_cast<char*>(nullptr));
    // Exit code 127 if the program could not be started.
    _exit(127);
  }
  // The parent closes the ends it does not use; otherwise the read below would never see end of
  // file, because its own write end would stay open.
  close(to_child[0]);
  close(from_child[1]);
  EXPECT_EQ(write(to_child[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  // Closing the write end marks the end of input, which the engine takes as the cue to finish and
  // exit.
  close(to_child[1]);
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = read(from_child[0], buf, sizeof buf)) > 0;) out.append(buf, n);
  close(from_child[0]);
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  // -1 if the child did not exit normally, for example if it was killed by a signal.
  run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  std::istringstream in(out);
  // Every output line must be valid JSON; Json::parse throws otherwise.
  for (std::string line; std::getline(in, line);) run.lines.push_back(Json::parse(line));
  return run;
}

TEST(ProtocolProcess, AnswersQueuedQueriesAndTerminationThenExitsWhenInputCloses) {
  // q1 analyses two turns, q2 is terminated by id, and the last line asks for the version.
  const std::string input =
      query9("q1", R"([["B","E5"]])", R"("maxVisits":150,"analyzeTurns":[0,1])") + "\n" +
      query9("q2", "[]", R"("maxVisits":50)") + "\n" +
      R"({"id":"t","action":"terminate","terminateId":"q2"})" + "\n" +
      R"({"id":"v","action":"query_version"})" + "\n";
  const ChildRun run = run_engine(input);
  EXPECT_EQ(run.status, 0);
  int q1_final = 0;
  int q2_final = 0;
  bool acknowledged = false;
  bool version = false;
  for (const Json& j : run.lines) {
    // Partial answers are skipped by their isDuringSearch flag, so only final answers are counted.
    if (j.value("id", "") == "q1" && !j["isDuringSearch"].get<bool>()) {
      ++q1_final;
      EXPECT_FALSE(j["moveInfos"].empty());
    }
    // Terminated while queued it has no results; already running, it answers normally.
    if (j.value("id", "") == "q2" && !j["isDuringSearch"].get<bool>()) ++q2_final;
    if (j.value("id", "") == "t") {
      acknowledged = true;
      // The acknowledgement echoes the action, the request's id and the terminateId.
      EXPECT_EQ(j, (Json{{"action", "terminate"}, {"id", "t"}, {"terminateId", "q2"}}));
    }
    if (j.value("id", "") == "v") version = j.contains("version") && j.contains("git_hash");
  }
  // One final answer per analysed turn of q1.
  EXPECT_EQ(q1_final, 2);
  EXPECT_EQ(q2_final, 1);
  EXPECT_TRUE(acknowledged);
  EXPECT_TRUE(version);
}

// A bad line costs only its own answer: the queries around it are still served.
TEST(ProtocolProcess, KeepsServingAfterAnOverflowingMoveAndAnOverlongLine) {
  // The middle line is MAX_LINE_BYTES + 10 spaces, beyond the limit.
  const std::string input = query9("a", R"([["B","AAAAAAAA1"]])") + "\n" +
                            std::string(MAX_LINE_BYTES + 10, ' ') + "\n" +
                            query9("b", R"([["B","E5"]])", R"("maxVisits":10)") + "\n";
  const ChildRun run = run_engine(input);
  EXPECT_EQ(run.status, 0);
  // Exactly one line per input line, in input order.
  ASSERT_EQ(run.lines.size(), 3u);
  EXPECT_EQ(run.lines[0], (Json{{"error", "Could not parse board location: AAAAAAAA1"}, {"field", "moves"}, {"id", "a"}}));
  // The error states the limit as 4194304 bytes.
  EXPECT_EQ(run.lines[1]["error"].get<std::string>().rfind("Request line is longer than 4194304 bytes", 0), 0u)
      << run.lines[1];
  EXPECT_EQ(run.lines[2]["id"], "b");
  EXPECT_FALSE(run.lines[2]["moveInfos"].empty());
}

}  // namespace
}  // namespace dovella::engine
