// One table of protocol expectations, checked against every engine the program
// may talk to in tests: the built-in engine and the scripted test engine must
// both answer each request the way KataGo does.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

using Json = nlohmann::json;
namespace test = dovella::test;

// Sends the lines, closes standard input and collects every JSON line written:
// both engines finish their queued queries before they exit.
std::vector<Json> converse(const std::string& engine, const std::vector<std::string>& lines) {
  test::TempDir dir;
  {
    std::ofstream in(dir / "in.jsonl");
    for (const auto& l : lines) in << l << "\n";
  }
  const std::string command = "'" + (test::bin_dir() / engine).string() +
                              "' analysis -model model.bin.gz -config analysis.cfg < '" +
                              (dir / "in.jsonl").string() + "'";
  const auto r = test::run_process({"sh", "-c", command});
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<Json> out;
  std::istringstream text(r.out);
  for (std::string line; std::getline(text, line);) {
    if (line.empty()) continue;
    out.push_back(Json::parse(line, nullptr, false));
    EXPECT_FALSE(out.back().is_discarded()) << line;
  }
  return out;
}

std::string query(const std::string& id, const std::string& extra, int size = 9) {
  return R"({"id":")" + id + R"(","rules":"chinese","komi":7,"boardXSize":)" + std::to_string(size) +
         R"(,"boardYSize":)" + std::to_string(size) + R"(,"maxVisits":20,"moves":[["B","E5"],["W","C3"]])" +
         extra + "}";
}

std::vector<Json> finals(const std::vector<Json>& out, const std::string& id) {
  std::vector<Json> f;
  for (const Json& j : out)
    if (j.value("id", "") == id && j.contains("moveInfos") && !j.value("isDuringSearch", true)) f.push_back(j);
  return f;
}

const Json* error_for(const std::vector<Json>& out, const std::string& id) {
  for (const Json& j : out)
    if (j.contains("error") && j.value("id", "") == id) return &j;
  return nullptr;
}

struct ErrorCase {
  const char* name;
  std::string line;
  const char* id;     // "" when the error cannot name the query
  const char* field;  // "" when the error names no field
  const char* text;   // part of the message
};

class Conformance : public ::testing::TestWithParam<const char*> {};

TEST_P(Conformance, RejectedRequestsGetKataGosErrorsAndNoAnswer) {
  const std::vector<ErrorCase> cases = {
      {"not json", "{oops", "", "", "could not parse input line as json request"},
      {"not an object", "[1,2]", "", "", "Request line was valid json but was not an object"},
      {"no id", R"({"moves":[]})", "", "", R"(Request must have a string "id" field)"},
      {"unknown action", R"({"id":"a1","action":"dance"})", "", "", "'action' field must be"},
      {"occupied point", query("e1", R"(,"initialStones":[["W","E5"]])"), "e1", "moves",
       "Illegal move 0: E5"},
      {"allow and avoid", query("e2", R"(,"allowMoves":[{"player":"B","moves":["D4"],"untilDepth":1}],)"
                                      R"("avoidMoves":[{"player":"B","moves":["D4"],"untilDepth":1}])"),
       "e2", "allowMoves", "Cannot specify both allowMoves and avoidMoves"},
      {"allow twice", query("e3", R"(,"allowMoves":[{"player":"B","moves":["D4"],"untilDepth":1},)"
                                  R"({"player":"B","moves":["F4"],"untilDepth":1}])"),
       "e3", "allowMoves", "Cannot specify allowMoves more than once for the same player"},
      {"no depth", query("e4", R"(,"avoidMoves":[{"player":"B","moves":["D4"]}])"), "e4", "avoidMoves",
       "Must be a list of dicts with subfields 'player', 'moves', 'untilDepth'"},
      {"human profile", query("e5", R"(,"overrideSettings":{"humanSLProfile":"rank_5k"})"), "e5",
       "overrideSettings", "Could not set settings"},
  };
  std::vector<std::string> lines;
  for (const auto& c : cases) lines.push_back(c.line);
  const auto out = converse(GetParam(), lines);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Json* found = nullptr;
    for (const Json& j : out)
      if (j.contains("error") && j.value("id", "") == c.id &&
          j["error"].get<std::string>().find(c.text) != std::string::npos)
        found = &j;
    ASSERT_NE(found, nullptr);
    if (*c.field) {
      EXPECT_EQ(found->value("field", ""), c.field);
    }
    if (*c.id) {
      EXPECT_TRUE(finals(out, c.id).empty());
    }
  }
}

TEST_P(Conformance, AnswersHaveKataGosShape) {
  const auto out = converse(
      GetParam(),
      {query("turns", R"(,"analyzeTurns":[0,1,2],"includeOwnership":true,"includePolicy":true)"),
       R"({"id":"rect","rules":"japanese","komi":6.5,"boardXSize":7,"boardYSize":5,"maxVisits":20,)"
       R"("moves":[["B","C3"]],"includeOwnership":true,"includePolicy":true,"includePVVisits":true})",
       query("typo", R"(,"maxVisitz":5)"),
       query("allow", R"(,"allowMoves":[{"player":"B","moves":["A1","J9","pass"],"untilDepth":1}])"),
       R"({"id":"v","action":"query_version"})",
       R"({"id":"t","action":"terminate","terminateId":"nobody"})"});

  const auto turns = finals(out, "turns");
  ASSERT_EQ(turns.size(), 3u);
  std::set<int> numbers;
  for (const Json& a : turns) {
    numbers.insert(a["turnNumber"].get<int>());
    EXPECT_EQ(a["ownership"].size(), 81u);
    EXPECT_EQ(a["policy"].size(), 82u);
    const Json& root = a["rootInfo"];
    for (const char* key : {"currentPlayer", "scoreLead", "scoreSelfplay", "scoreStdev", "symHash", "thisHash",
                            "utility", "visits", "weight", "winrate"})
      EXPECT_TRUE(root.contains(key)) << key;
    EXPECT_EQ(root["currentPlayer"], a["turnNumber"] == 1 ? "W" : "B");
    int order = 0;
    for (const Json& m : a["moveInfos"]) {
      EXPECT_EQ(m["order"], order++);
      for (const char* key : {"move", "visits", "winrate", "scoreLead", "scoreMean", "scoreStdev", "prior",
                              "utility", "lcb", "pv"})
        EXPECT_TRUE(m.contains(key)) << key;
      EXPECT_TRUE(m["visits"].is_number_integer());
    }
  }
  EXPECT_EQ(numbers, (std::set<int>{0, 1, 2}));

  const auto rect = finals(out, "rect");
  ASSERT_EQ(rect.size(), 1u);
  EXPECT_EQ(rect[0]["ownership"].size(), 35u);
  EXPECT_EQ(rect[0]["policy"].size(), 36u);
  for (const Json& m : rect[0]["moveInfos"]) EXPECT_EQ(m["pvVisits"].size(), m["pv"].size());

  bool warned = false;
  for (const Json& j : out) warned |= j.value("id", "") == "typo" && j.value("field", "") == "maxVisitz";
  EXPECT_TRUE(warned);
  EXPECT_EQ(finals(out, "typo").size(), 1u);

  const auto allow = finals(out, "allow");
  ASSERT_EQ(allow.size(), 1u);
  for (const Json& m : allow[0]["moveInfos"]) {
    const std::string move = m["move"];
    EXPECT_TRUE(move == "A1" || move == "J9" || move == "pass") << move;
  }

  bool version = false, acknowledged = false;
  for (const Json& j : out) {
    version |= j.value("id", "") == "v" && j.contains("version") && j.contains("git_hash");
    acknowledged |= j.value("id", "") == "t" && j.value("action", "") == "terminate" && !j.contains("error");
  }
  EXPECT_TRUE(version);
  EXPECT_TRUE(acknowledged);
  EXPECT_EQ(error_for(out, "t"), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Engines, Conformance,
                         ::testing::Values("dovella-engine", "dovella-scripted-engine"),
                         [](const auto& info) {
                           return std::string(info.param) == "dovella-engine" ? "BuiltIn" : "Scripted";
                         });

}  // namespace
