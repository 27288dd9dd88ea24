// The sharing of the engine between clients, without sockets: what each client and the engine
// are sent in answer to each line.
#include <gtest/gtest.h>

#include <set>

#include "query_router.h"

using namespace dovella::bridge;

namespace {

// A router with its output collected, and a small engine that answers on request.
class RouterTest : public ::testing::Test {
 protected:
  explicit RouterTest(RouterLimits limits = {2, 3})
      : router_(
            limits, [this](std::string line) { engine_.push_back(json::parse(line)); },
            [this](ClientId client, std::string line) { clients_[client].push_back(json::parse(line)); }) {
    router_.add_client(A);
    router_.add_client(B);
  }

  static constexpr ClientId A = 1, B = 2;

  void query(ClientId client, const std::string& id, int priority = 0, int moves = 0) {
    json moves_list = json::array();
    for (int i = 0; i < moves; ++i) moves_list.push_back({i % 2 ? "W" : "B", "D" + std::to_string(i + 1)});
    EXPECT_EQ(router_.from_client(client, json{{"id", id}, {"moves", moves_list}, {"priority", priority}}.dump()), 0);
  }
  // The engine's final answer to the query it was sent under `engine_id`.
  void finish(const std::string& engine_id, int turn = 0) {
    router_.from_engine(json{{"id", engine_id}, {"isDuringSearch", false}, {"rootInfo", {{"visits", 10}}},
                             {"turnNumber", turn}}
                            .dump());
  }
  // The ids of the analysis queries the engine was sent, in order.
  std::vector<std::string> engine_queries() const {
    std::vector<std::string> ids;
    for (const json& line : engine_)
      if (!line.contains("action")) ids.push_back(line["id"]);
    return ids;
  }
  std::vector<json> take(ClientId client) { return std::exchange(clients_[client], {}); }
  // The query the engine holds under `engine_id`, as sent.
  const json& at_engine(const std::string& engine_id) const {
    for (const json& line : engine_)
      if (line["id"] == engine_id) return line;
    throw std::runtime_error("not sent: " + engine_id);
  }

  QueryRouter router_;
  std::vector<json> engine_;
  std::map<ClientId, std::vector<json>> clients_;
};

}  // namespace

TEST_F(RouterTest, IdsAreTheBridgesAtTheEngineAndTheClientsOwnInTheirAnswers) {
  query(A, "QUERY:1", 0, 3);
  query(B, "QUERY:1", 0, 5);  // the same id from another client
  ASSERT_EQ(engine_queries(), (std::vector<std::string>{"b1", "b2"}));
  EXPECT_EQ(at_engine("b1")["moves"].size(), 3u);
  EXPECT_EQ(at_engine("b2")["moves"].size(), 5u);
  // A partial answer, then the final one: each reaches only its own client, with its id.
  router_.from_engine(R"({"id":"b2","isDuringSearch":true,"moveInfos":[{"id":"x","move":"D4"}],"turnNumber":5})");
  finish("b2", 5);
  finish("b1", 3);
  const auto to_a = take(A), to_b = take(B);
  ASSERT_EQ(to_a.size(), 1u);
  EXPECT_EQ(to_a[0]["id"], "QUERY:1");
  EXPECT_EQ(to_a[0]["turnNumber"], 3);
  ASSERT_EQ(to_b.size(), 2u);
  EXPECT_EQ(to_b[0]["id"], "QUERY:1");
  EXPECT_EQ(to_b[0]["moveInfos"][0]["id"], "x");  // only the top-level id is the router's
  EXPECT_TRUE(to_b[0]["isDuringSearch"]);
  EXPECT_EQ(router_.at_engine(), 0u);
  // Answers for ids the router does not know, or without ids, go nowhere.
  router_.from_engine(R"({"id":"b99","isDuringSearch":false,"turnNumber":0})");
  router_.from_engine(R"({"error":"could not parse"})");
  EXPECT_TRUE(take(A).empty());
  EXPECT_TRUE(take(B).empty());
}

TEST_F(RouterTest, ClientsTakeTurnsAtTheEngineAndEachClientsBestQueryGoesFirst) {
  // A asks first and fills both slots; then it queues two more, and B one.
  query(A, "a1");
  query(A, "a2");
  query(A, "a-low", -100);
  query(A, "a-high", 1000);
  query(B, "b1");
  EXPECT_EQ(router_.at_engine(A), 2u);
  EXPECT_EQ(router_.waiting(A), 2u);
  // The engine finishes its oldest query each time; a freed slot goes to the client with
  // fewer queries at the engine, so B does not wait behind the rest of A's.
  std::vector<std::string> served;
  for (std::size_t next = 0; next < 5; ++next) {
    ASSERT_LT(next, engine_.size());
    finish(engine_[next]["id"]);
    for (ClientId client : {A, B})
      for (const json& answer : take(client)) served.push_back((client == A ? "A:" : "B:") + answer["id"].get<std::string>());
  }
  EXPECT_EQ(served, (std::vector<std::string>{"A:a1", "A:a2", "B:b1", "A:a-high", "A:a-low"}));
  EXPECT_EQ(router_.at_engine(), 0u);
}

TEST_F(RouterTest, AClientThatQueuesTooMuchIsRefusedWithAnErrorLine) {
  query(A, "1");
  query(A, "2");  // both at the engine
  query(A, "3");
  query(A, "4");
  query(A, "5");  // three waiting: the limit
  EXPECT_EQ(router_.from_client(A, R"({"id":"6","moves":[]})"), 0);
  const auto to_a = take(A);
  ASSERT_EQ(to_a.size(), 1u);
  EXPECT_EQ(to_a[0]["id"], "6");
  EXPECT_NE(to_a[0]["error"].get<std::string>().find("Too many queries waiting"), std::string::npos);
  EXPECT_EQ(router_.waiting(A), 3u);
  // Another client is not held back by it.
  query(B, "1");
  finish("b1");
  EXPECT_EQ(router_.at_engine(B), 1u);
  EXPECT_EQ(router_.waiting(A), 3u);
}

TEST_F(RouterTest, TerminatingReachesOnlyTheAskingClientsQueries) {
  query(A, "x", 0, 1);
  query(A, "y", 0, 2);  // both at the engine
  query(A, "x", 0, 3);  // waiting, the same id again
  query(B, "x", 0, 4);  // waiting
  engine_.clear();
  ASSERT_EQ(router_.from_client(A, R"({"id":"t1","action":"terminate","terminateId":"x"})"), 0);
  // The waiting one ends in the bridge, the way KataGo ends a turn it has not started, before
  // the acknowledgement; the one at the engine is terminated there under the bridge's id.
  const auto to_a = take(A);
  ASSERT_EQ(to_a.size(), 2u);
  EXPECT_EQ(to_a[0], json::parse(R"({"id":"x","isDuringSearch":false,"noResults":true,"turnNumber":3})"));
  EXPECT_EQ(to_a[1], json::parse(R"({"id":"t1","action":"terminate","terminateId":"x"})"));
  ASSERT_EQ(engine_.size(), 1u);
  EXPECT_EQ(engine_[0]["action"], "terminate");
  EXPECT_EQ(engine_[0]["terminateId"], "b1");
  EXPECT_TRUE(take(B).empty());
  EXPECT_EQ(router_.waiting(B), 1u);
  // The engine's acknowledgement of its own terminate goes to nobody.
  router_.from_engine(json{{"id", engine_[0]["id"]}, {"action", "terminate"}, {"terminateId", "b1"}}.dump());
  EXPECT_TRUE(take(A).empty());

  // terminate_all: all of A's, nothing of B's.
  engine_.clear();
  ASSERT_EQ(router_.from_client(A, R"({"id":"t2","action":"terminate_all"})"), 0);
  ASSERT_EQ(engine_.size(), 2u);
  std::set<std::string> stopped{engine_[0]["terminateId"], engine_[1]["terminateId"]};
  EXPECT_EQ(stopped, (std::set<std::string>{"b1", "b2"}));
  EXPECT_EQ(take(A).back()["action"], "terminate_all");
  EXPECT_EQ(router_.waiting(B), 1u);
}

TEST_F(RouterTest, TerminatingSomeTurnsOfAWaitingQueryKeepsTheRest) {
  query(B, "busy-1");
  query(B, "busy-2");
  ASSERT_EQ(router_.from_client(A, R"({"id":"g","analyzeTurns":[0,1,2],"priorities":[5,6,7],"moves":[]})"), 0);
  ASSERT_EQ(router_.from_client(A, R"({"id":"k","action":"terminate","terminateId":"g","turnNumbers":[1]})"), 0);
  const auto to_a = take(A);
  ASSERT_EQ(to_a.size(), 2u);
  EXPECT_EQ(to_a[0]["turnNumber"], 1);
  EXPECT_TRUE(to_a[0]["noResults"]);
  finish("b1");
  const json& sent = engine_.back();
  EXPECT_EQ(sent["analyzeTurns"], json::parse("[0,2]"));
  EXPECT_EQ(sent["priorities"], json::parse("[5,7]"));
  // Its slot comes free only after the final answer of each remaining turn.
  finish(sent["id"], 0);
  EXPECT_EQ(router_.at_engine(A), 1u);
  finish(sent["id"], 2);
  EXPECT_EQ(router_.at_engine(A), 0u);
}

TEST_F(RouterTest, ActionsGoToTheEngineAndTheirAnswerToTheAsker) {
  ASSERT_EQ(router_.from_client(B, R"({"id":"v","action":"query_version"})"), 0);
  ASSERT_EQ(engine_.size(), 1u);
  EXPECT_EQ(engine_[0]["action"], "query_version");
  router_.from_engine(json{{"action", "query_version"}, {"id", engine_[0]["id"]}, {"version", "1.17.2"}}.dump());
  const auto to_b = take(B);
  ASSERT_EQ(to_b.size(), 1u);
  EXPECT_EQ(to_b[0]["id"], "v");
  EXPECT_EQ(to_b[0]["version"], "1.17.2");
  EXPECT_TRUE(take(A).empty());
  EXPECT_EQ(router_.at_engine(), 0u);  // actions take no slot
}

TEST_F(RouterTest, RequestsThatBreakTheProtocolGetAnErrorLineEach) {
  struct Case {
    const char* request;
    const char* error;
    json id;
  };
  const Case cases[] = {
      {"{broken", "Could not parse the request as JSON", nullptr},
      {"[1,2]", "was not an object", nullptr},
      {R"({"moves":[]})", "must have a string \"id\"", nullptr},
      {R"({"id":7,"moves":[]})", "must have a string \"id\"", nullptr},
      {R"({"id":"a","action":"fly"})", "Unknown action 'fly'", "a"},
      {R"({"id":"b","action":"terminate"})", "'terminateId' must be a string", "b"},
      {R"({"id":"c","action":"terminate","terminateId":"x","turnNumbers":"all"})", "'turnNumbers'", "c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    EXPECT_EQ(router_.from_client(A, c.request), 1);
    const auto to_a = take(A);
    ASSERT_EQ(to_a.size(), 1u);
    EXPECT_NE(to_a[0]["error"].get<std::string>().find(c.error), std::string::npos) << to_a[0];
    EXPECT_EQ(to_a[0].value("id", json()), c.id);
  }
  EXPECT_TRUE(engine_.empty());
  // Several requests in one message, a line each; a broken one does not stop the rest.
  EXPECT_EQ(router_.from_client(A, "{\"id\":\"1\",\"moves\":[]}\n\nnot json\n{\"id\":\"2\",\"moves\":[]}\n"), 1);
  EXPECT_EQ(engine_queries().size(), 2u);
}

TEST_F(RouterTest, AClientThatLeavesHasItsQueriesEndedAndFreesItsSlots) {
  query(A, "1");
  query(A, "2");
  query(A, "3");
  query(B, "1");
  engine_.clear();
  EXPECT_EQ(router_.remove_client(A), 3u);
  ASSERT_EQ(engine_.size(), 2u);
  EXPECT_EQ(engine_[0]["action"], "terminate");
  // B waits until the engine has answered the terminated ones: the slots are busy till then.
  EXPECT_EQ(router_.waiting(B), 1u);
  router_.from_engine(R"({"id":"b1","isDuringSearch":true,"turnNumber":0})");
  finish("b1");
  EXPECT_EQ(router_.at_engine(B), 1u);
  EXPECT_TRUE(take(A).empty());  // nothing goes to a client that left
  // A client that is gone sends nothing more.
  EXPECT_EQ(router_.from_client(A, R"({"id":"4","moves":[]})"), 0);
  EXPECT_EQ(router_.waiting(A), 0u);
}

TEST(AnswerFields, OnlyTheTopLevelCounts) {
  const auto fields = AnswerFields::read(
      R"({"error":null,"moveInfos":[{"id":"inner","pv":["D4"]}],"text":"a \"quoted\" {\"id\":\"no\"}","id":"b7","isDuringSearch":true})");
  ASSERT_TRUE(fields.object);
  EXPECT_EQ(fields.id_text, "b7");
  EXPECT_TRUE(fields.during_search);
  EXPECT_TRUE(fields.results);
  EXPECT_TRUE(fields.error);
  const auto only_warning = AnswerFields::read(R"( {"field":"x","id":"b1","warning":"Unknown field"} )");
  EXPECT_TRUE(only_warning.object && only_warning.warning && !only_warning.results);
  for (const char* broken : {"", "[1]", R"({"id":"b1")", R"({"id":"b1",)", R"({"id" "b1"})", R"({"id":"b1)"}) {
    SCOPED_TRACE(broken);
    EXPECT_FALSE(AnswerFields::read(broken).object);
  }
}
