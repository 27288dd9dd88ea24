/*
 * Checks how GameNode takes in engine answers and what it derives from them. The helpers info and
 * answer build JSON shaped like KataGo move and root records, and tree parses an SGF text into a
 * node tree. The tests feed these answers through set_analysis, update_move_analysis or analyze
 * with a fake engine. They then check the merged records, losses, candidate lists, policy rankings
 * and comment texts, and what SGF writing and reading keep. Tests that need a recorded transcript
 * skip themselves when the shared fixtures directory is absent.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <thread>

#include "analysis_pack.h"
#include "engine/engine.h"
#include "game_node.h"
#include "lang.h"
#include "fake_engine.h"
#include "test_support.h"
#include "theme.h"

using namespace dovella;

namespace {

// The pv holds only the move itself, so tests that need a longer continuation overwrite "pv"
// afterwards.
json info(const std::string& move, int order, double score, int visits = 10, double winrate = 0.5) {
  return {{"move", move},       {"order", order},   {"scoreLead", score},
          {"winrate", winrate}, {"visits", visits}, {"pv", json::array({move})}};
}

// The visits argument goes into rootInfo only; the move entries keep their own visits from info.
json answer(double score, double winrate = 0.5, json moves = json::array(), int visits = 100) {
  return {{"rootInfo", {{"scoreLead", score}, {"winrate", winrate}, {"visits", visits}}},
          {"moveInfos", moves}};
}

// Returns the root; moves are reached through child(0) chains.
std::unique_ptr<GameNode> tree(std::string_view sgf) { return DovellaSGF().parse_sgf(sgf); }

// The moves of a candidate list, in order.
std::vector<std::string> moves_of(const std::vector<json>& candidates) {
  std::vector<std::string> out;
  for (const auto& c : candidates) out.push_back(c["move"].get<std::string>());
  return out;
}

// The first final answer with this id in a recorded KataGo transcript.
std::optional<json> recorded_answer(const std::string& transcript, const std::string& id) {
  // Without the shared directory there is nothing to read, and callers turn the empty result into
  // a skipped test.
  auto shared = test::shared_dir();
  if (!shared) return std::nullopt;
  std::ifstream in(*shared / "fixtures/katago/transcripts" / (transcript + ".jsonl"));
  std::string line;
  // Each transcript line is a JSON entry with a direction and the raw text; only "out" entries are
  // engine output, and their "line" is JSON text that needs a second parse.
  while (std::getline(in, line)) {
    json entry = json::parse(line);
    if (entry["dir"] != "out") continue;
    json out = json::parse(entry["line"].get<std::string>());
    // A missing isDuringSearch flag counts as true, so only entries explicitly marked final are
    // returned.
    if (out.value("id", "") == id && !out.value("isDuringSearch", true)) return out;
  }
  return std::nullopt;
}

// load_analysis reports errors on stdout, and this capture lets the packing tests compare the
// exact message.
std::string stdout_of(const std::function<void()>& fn) {
  testing::internal::CaptureStdout();
  fn();
  return testing::internal::GetCapturedStdout();
}

}  // namespace

// --- points lost ---

TEST(GameNodePointsLost, SignFollowsThePlayerOfTheMove) {
  struct Case {
    const char* sgf;
    double expected;
  } cases[] = {{"(;SZ[19];B[pd])", 1.5}, {"(;SZ[19]PL[W];W[pd])", -1.5}};
  // Root 3.5 and move 2.0 give 3.5 - 2.0 = 1.5 for Black's move, while the same drop in Black's
  // lead is a 1.5 gain for White, hence -1.5. Both the parent's and the move's analysis are
  // needed.
  for (const auto& c : cases) {
    auto root = tree(c.sgf);
    GameNode* move = root->child(0);
    EXPECT_FALSE(move->points_lost()) << "no analysis yet";
    root->set_analysis(answer(3.5));
    EXPECT_FALSE(move->points_lost()) << "the move itself has no analysis yet";
    move->set_analysis(answer(2.0));
    ASSERT_TRUE(move->points_lost());
    EXPECT_DOUBLE_EQ(*move->points_lost(), c.expected) << c.sgf;
    EXPECT_FALSE(root->points_lost()) << "the root has no move";
  }
}

// The white node's value uses only its own score and the root's: 1.0 - 4.0 = -3.0. Black, its
// parent, has no grandparent and so gets nothing.
TEST(GameNodePointsLost, ParentRealizedLossComparesWithTheGrandparent) {
  auto root = tree("(;SZ[19];B[pd];W[dd])");
  GameNode* black = root->child(0);
  GameNode* white = black->child(0);
  root->set_analysis(answer(1.0));
  white->set_analysis(answer(4.0));
  EXPECT_FALSE(black->parent_realized_points_lost()) << "needs a grandparent";
  ASSERT_TRUE(white->parent_realized_points_lost()) << "the parent's analysis is not needed";
  EXPECT_DOUBLE_EQ(*white->parent_realized_points_lost(), -3.0);
}

// --- candidate moves ---

TEST(GameNodeCandidates, LossesAreFromTheSideToMove) {
  struct Case {
    const char* sgf;  // the node's next player
    double a_lost, b_lost, b_relative;
  } cases[] = {{"(;SZ[19];B[pd])", 0.2, 2.0, 1.8}, {"(;SZ[19];W[pd])", -0.2, -2.0, -1.8}};
  // In the first case White is to move after B[pd], so A19 at 1.2 against the node's 1.0 costs
  // White 0.2, and B19 at 3.0 costs 2.0. The relative loss is 2.0 - 0.2 = 1.8 against the best
  // candidate. In the second case Black is to move and every sign flips.
  for (const auto& c : cases) {
    auto root = tree(c.sgf);
    GameNode* node = root->child(0);
    // B is listed first but ranked second: the order decides.
    node->set_analysis(answer(1.0, 0.6, {info("B19", 1, 3.0, 10, 0.7), info("A19", 0, 1.2, 10, 0.65)}));
    auto candidates = node->candidate_moves();
    ASSERT_EQ(moves_of(candidates), (std::vector<std::string>{"A19", "B19"})) << c.sgf;
    EXPECT_NEAR(candidates[0]["pointsLost"].get<double>(), c.a_lost, 1e-9);
    EXPECT_NEAR(candidates[0]["relativePointsLost"].get<double>(), 0.0, 1e-9);
    EXPECT_NEAR(candidates[1]["pointsLost"].get<double>(), c.b_lost, 1e-9);
    EXPECT_NEAR(candidates[1]["relativePointsLost"].get<double>(), c.b_relative, 1e-9);
    // The winrate lost by B19 is 0.7 - 0.6 = 0.1, with the same side-dependent sign as the point
    // loss.
    EXPECT_NEAR(candidates[1]["winrateLost"].get<double>(), c.a_lost > 0 ? 0.1 : -0.1, 1e-9);
    EXPECT_EQ(candidates[1]["visits"], 10) << "the engine's entries are carried along";
  }
  // An even move loses zero, never "-0.0" for White.
  auto root = tree("(;SZ[19];B[pd])");
  root->child(0)->set_analysis(answer(1.0, 0.5, {info("A19", 0, 1.0)}));
  EXPECT_FALSE(std::signbit(root->child(0)->candidate_moves()[0]["pointsLost"].get<double>()));
}

TEST(GameNodeCandidates, MovesNotRankedByTheLatestAnswerSortLast) {
  auto root = tree("(;SZ[19])");
  // The first answer ranks A1, B1 and C1; the second ranks only D1 and C1. A1 and B1 must survive
  // with their old numbers and the order ADDITIONAL_MOVE_ORDER, giving four moves in all.
  root->set_analysis(answer(0.0, 0.5, {info("A1", 0, 0.0), info("B1", 1, -2.0), info("C1", 2, -1.0)}));
  root->set_analysis(answer(0.0, 0.5, {info("D1", 0, 0.5), info("C1", 1, -1.0, 20)}));
  auto a = root->analysis();
  ASSERT_EQ(a->moves.size(), 4u);
  EXPECT_EQ((*a->move("A1"))["order"], ADDITIONAL_MOVE_ORDER);
  EXPECT_EQ((*a->move("B1"))["scoreLead"], -2.0) << "old statistics are kept";
  // Black to move: A1 loses 0, B1 loses 2; unranked moves sort among themselves by loss.
  EXPECT_EQ(moves_of(root->candidate_moves()), (std::vector<std::string>{"D1", "C1", "A1", "B1"}));
}

// On a 2x2 board the policy has 4 points plus the pass. The largest value, 0.6, is the second
// entry of the top row, which is B2.
TEST(GameNodeCandidates, WithoutMoveRecordsTheTopPolicyMoveStandsIn) {
  auto root = tree("(;SZ[2])");
  json result = answer(2.5, 0.7);
  // Top row first: (0,1) (1,1) / (0,0) (1,0), then the pass.
  result["policy"] = {0.1, 0.6, 0.2, 0.05, 0.05};
  root->set_analysis(result);
  auto candidates = root->candidate_moves();
  ASSERT_EQ(candidates.size(), 1u);
  EXPECT_EQ(candidates[0]["move"], "B2");
  EXPECT_EQ(candidates[0]["pv"], json::array({"B2"}));
  EXPECT_EQ(candidates[0]["pointsLost"], 0.0);
  EXPECT_EQ(candidates[0]["order"], 0);
  EXPECT_EQ(candidates[0]["scoreLead"], 2.5);

  root->set_analysis(answer(2.5, 0.7));
  EXPECT_EQ(root->candidate_moves()[0]["move"], "pass") << "without policy";
  EXPECT_TRUE(tree("(;SZ[2])")->candidate_moves().empty()) << "without analysis";
}

// --- merging ---

TEST(GameNodeMerge, RefineReplacesWithMoreVisitsAndOnlyAddsWithFewer) {
  // D4 starts with 50 visits. The 80-visit record replaces every entry, including order 3 and the
  // new lcb.
  auto root = tree("(;SZ[19])");
  root->set_analysis(answer(0.5, 0.5, {info("D4", 0, 0.5, 50)}));
  json more = info("D4", 3, 1.5, 80);
  more["lcb"] = 0.4;
  root->update_move_analysis(more, "D4");
  auto d4 = *root->analysis()->move("D4");
  EXPECT_EQ(d4["visits"], 80);
  EXPECT_EQ(d4["scoreLead"], 1.5);
  EXPECT_EQ(d4["order"], 3) << "a record with more visits overwrites every entry";

  // With 10 visits against the stored 80, only the missing "utility" is added. The order becomes
  // min(3, 0) = 0 while scoreLead and visits stay.
  json fewer = info("D4", 0, -9.0, 10);
  fewer["utility"] = 0.1;
  root->update_move_analysis(fewer, "D4");
  d4 = *root->analysis()->move("D4");
  EXPECT_EQ(d4["visits"], 80);
  EXPECT_EQ(d4["scoreLead"], 1.5);
  EXPECT_EQ(d4["utility"], 0.1) << "missing entries are added";
  EXPECT_EQ(d4["order"], 0) << "the smaller order wins";

  // A record for a move never ranked gets its "move" name filled in and the order
  // ADDITIONAL_MOVE_ORDER.
  json unknown = {{"visits", 5}, {"scoreLead", 2.0}};
  root->update_move_analysis(unknown, "Q16");
  auto q16 = *root->analysis()->move("Q16");
  EXPECT_EQ(q16["move"], "Q16");
  EXPECT_EQ(q16["order"], ADDITIONAL_MOVE_ORDER);
}

TEST(GameNodeMerge, RefiningQueryDescribesTheMoveAtThisNode) {
  auto root = tree("(;SZ[19])");
  // The fifth argument true marks the answer as partial, so the node is not complete afterwards.
  root->set_analysis(answer(0.5, 0.5, {info("D4", 0, 0.5, 50)}), std::nullopt, false, std::nullopt, true);
  EXPECT_FALSE(root->analysis_complete()) << "partial";
  json after = answer(-1.0, 0.4, {info("Q16", 0, -1.0, 30)}, 300);
  after["moveInfos"][0]["pv"] = {"Q16", "R4"};
  // An answer for the position after C3 goes into C3's record. It takes the answer's root values
  // (300 visits, -1.0), and its pv is prefixed with C3, while the answer's own Q16 entry is not
  // added.
  root->set_analysis(after, Move::from_gtp("C3"));
  auto a = root->analysis();
  EXPECT_EQ(a->root->at("scoreLead"), 0.5) << "the root is untouched";
  EXPECT_FALSE(a->completed) << "a refining query never completes";
  const json& c3 = *a->move("C3");
  EXPECT_EQ(c3["visits"], 300);
  EXPECT_EQ(c3["scoreLead"], -1.0);
  EXPECT_EQ(c3["pv"], json::array({"C3", "Q16", "R4"}));
  EXPECT_EQ(a->move("Q16"), nullptr);
}

TEST(GameNodeMerge, AlternativesKeepRanksAndTheRoot) {
  auto root = tree("(;SZ[19])");
  root->set_analysis(answer(0.5, 0.5, {info("D4", 0, 0.5, 50), info("Q16", 1, 0.2, 40)}));
  // The third argument true asks for alternatives. The node's root stays at 0.5, and Q16 keeps its
  // order 1 but takes the 90 visits. C3 joins with ADDITIONAL_MOVE_ORDER, and analysed_moves lists
  // moves by first appearance.
  root->set_analysis(answer(9.0, 0.9, {info("Q16", 0, 0.2, 90), info("C3", 1, -3.0, 30)}), std::nullopt,
                     true);
  auto a = root->analysis();
  EXPECT_EQ(a->root->at("scoreLead"), 0.5);
  EXPECT_TRUE(a->completed) << "stays complete";
  EXPECT_EQ((*a->move("Q16"))["order"], 1);
  EXPECT_EQ((*a->move("Q16"))["visits"], 90);
  EXPECT_EQ((*a->move("C3"))["order"], ADDITIONAL_MOVE_ORDER);
  EXPECT_EQ(root->analysed_moves(), (std::vector<std::string>{"D4", "Q16", "C3"}));

  // A region query merges moves and replaces ownership but leaves the root alone.
  json region = answer(7.0, 0.8, {info("A1", 0, -5.0)});
  region["ownership"] = json::array();
  root->set_analysis(region, std::nullopt, false, std::array<int, 4>{0, 3, 0, 3});
  EXPECT_EQ(root->analysis()->root->at("scoreLead"), 0.5);
  EXPECT_TRUE(root->ownership());
}

TEST(GameNodeMerge, AnswerTellsTheParentHowItsMoveEvaluated) {
  // B[pd] is Q16 in GTP. A child's answer, even a partial one, writes a record for Q16 into the
  // parent with the child's 77 root visits and the pv Q16 D4 C3, but it gives the parent no root.
  auto root = tree("(;SZ[19];B[pd])");
  GameNode* move = root->child(0);
  json result = answer(-0.5, 0.45, {info("D4", 0, -0.5)}, 77);
  result["moveInfos"][0]["pv"] = {"D4", "C3"};
  move->set_analysis(result, std::nullopt, false, std::nullopt, true);
  const json* q16 = root->analysis()->move("Q16");
  ASSERT_NE(q16, nullptr);
  EXPECT_EQ((*q16)["visits"], 77);
  EXPECT_EQ((*q16)["scoreLead"], -0.5);
  EXPECT_EQ((*q16)["pv"], json::array({"Q16", "D4", "C3"}));
  EXPECT_EQ((*q16)["order"], ADDITIONAL_MOVE_ORDER);
  EXPECT_FALSE(root->analysis_exists()) << "the parent gets a move record, not a root";
  EXPECT_FALSE(move->analysis_complete());
  move->set_analysis(result);
  EXPECT_TRUE(move->analysis_complete());
  EXPECT_EQ(move->root_visits(), 77);

  // clear_analysis also resets the requested visits to 0. analysis() still returns an object
  // afterwards, with no moves and not completed.
  move->analysis_visits_requested = 500;
  move->clear_analysis();
  EXPECT_FALSE(move->analysis_exists());
  EXPECT_FALSE(move->analysis()->completed);
  EXPECT_TRUE(move->analysis()->moves.empty());
  EXPECT_EQ(move->analysis_visits_requested, 0);
}

TEST(GameNodeMerge, RecordedKataGoAnswer) {
  auto result = recorded_answer("empty19_japanese", "a1");
  if (!result) GTEST_SKIP() << "../shared not found (set DOVELLA_SHARED_DIR)";
  auto root = tree("(;SZ[19]KM[6.5])");
  root->set_analysis(*result);
  EXPECT_TRUE(root->analysis_complete());
  EXPECT_EQ(root->root_visits(), (*result)["rootInfo"]["visits"].get<int>());
  // On 19x19 the policy has 361 points plus a pass, 362 in all, while ownership covers only the
  // 361 points.
  EXPECT_EQ(root->policy()->size(), 362u);
  EXPECT_EQ(root->ownership()->size(), 361u);
  auto candidates = root->candidate_moves();
  ASSERT_EQ(candidates.size(), (*result)["moveInfos"].size());
  EXPECT_EQ(candidates.front()["move"], (*result)["moveInfos"][0]["move"]);
  for (std::size_t i = 0; i < candidates.size(); ++i) EXPECT_EQ(candidates[i]["order"], i);
  auto ranking = root->policy_ranking();
  ASSERT_TRUE(ranking);
  EXPECT_EQ(ranking->size(), 362u);
  // The policy ranking must be non-increasing in probability across all 362 entries.
  for (std::size_t i = 1; i < ranking->size(); ++i)
    EXPECT_GE((*ranking)[i - 1].probability, (*ranking)[i].probability);
}

// Readers on other threads see whole records only: every record of answer k has k visits in
// its root, its move and its ownership.
TEST(GameNodeMerge, ConcurrentReadersNeverSeeAHalfMergedRecord) {
  // The root gets an answer first, so points_lost has a parent to compare with while the readers
  // run.
  auto root = tree("(;SZ[9];B[ee])");
  GameNode* node = root->child(0);
  root->set_analysis(answer(0.0));
  constexpr int ANSWERS = 300;
  std::atomic<bool> done{false};
  std::atomic<int> failures{0};
  auto reader = [&] {
    while (!done) {
      auto a = node->analysis();
      // Readers may start before the first answer is merged, when there is no root to check yet.
      if (!a->root) continue;
      int k = a->root->at("visits").get<int>();
      const json* move = a->move("D4");
      // Answer k sets root visits k, D4 visits k and all 81 ownership values to k/300. A snapshot
      // mixing two answers would break one of these equalities.
      bool whole = move && (*move)["visits"] == k && a->ownership && a->ownership->size() == 81 &&
                   a->ownership->front() == k / double(ANSWERS) &&
                   a->ownership->back() == k / double(ANSWERS);
      if (!whole) ++failures;
      auto lost = node->points_lost();
      auto candidates = node->candidate_moves();
      if (!lost || candidates.empty() || node->comment(true).empty()) ++failures;
    }
  };
  std::vector<std::jthread> readers;
  for (int i = 0; i < 3; ++i) readers.emplace_back(reader);
  for (int k = 1; k <= ANSWERS; ++k) {
    json result = answer(-k, 0.5, {info("D4", 0, -k, k)}, k);
    result["ownership"] = std::vector<double>(81, k / double(ANSWERS));
    // Every answer but the last (k = 300) is partial, so the node completes only at the end.
    node->set_analysis(result, std::nullopt, false, std::nullopt, k < ANSWERS);
  }
  done = true;
  // Clearing the vector joins the jthreads, so failures is final before it is checked.
  readers.clear();
  EXPECT_EQ(failures, 0);
  EXPECT_TRUE(node->analysis_complete());
  // B[ee] on 9x9 is E5. The node's last answer leaves a 300-visit record for that move in the
  // root.
  EXPECT_EQ((*root->analysis()->move("E5"))["visits"], ANSWERS);
}

// --- policy ---

TEST(GameNodePolicy, RankingAndTheMovesPlace) {
  // The value -1.0 marks A1 as illegal. The ranking goes A2 and B2 at 0.3, then B1 and pass at
  // 0.2, with the illegal A1 last.
  auto root = tree("(;SZ[2];B[ba])");  // B2 on a 2x2 board
  json result = answer(0.0);
  // Top row: A2 B2; bottom row: A1 B1; pass. A1 is illegal.
  result["policy"] = {0.3, 0.3, -1.0, 0.2, 0.2};
  root->set_analysis(result);
  auto ranking = root->policy_ranking();
  ASSERT_TRUE(ranking);
  std::vector<std::string> order;
  for (const auto& entry : *ranking) order.push_back(entry.move.gtp());
  // Equal values keep column-by-column order (A2 before B2), the pass after B1, illegal last.
  EXPECT_EQ(order, (std::vector<std::string>{"A2", "B2", "B1", "pass", "A1"}));
  // Entries carry the player to move at the root, Black.
  EXPECT_EQ(ranking->front().move.player, "B");

  // The child's move B2 is second in its parent's ranking, with probability 0.3.
  auto stats = root->child(0)->move_policy_stats();
  EXPECT_EQ(stats.rank, 2);
  EXPECT_DOUBLE_EQ(stats.probability, 0.3);
  EXPECT_EQ(stats.ranking.size(), 5u);
  EXPECT_FALSE(root->move_policy_stats().rank) << "the root has no move";
  EXPECT_FALSE(tree("(;SZ[2])")->policy_ranking());
}

TEST(GameNodePolicy, VarToGridCountsRowsFromTheBottom) {
  std::vector<int> flat{1, 2, 3, 4, 5, 6, 99};  // 3 wide, 2 high, then an extra entry
  // The first row of the flat list is the top of the board, so it lands in grid[1]. The 7th entry,
  // beyond 3x2, is dropped.
  auto grid = var_to_grid(flat, {3, 2});
  EXPECT_EQ(grid, (std::vector<std::vector<int>>{{4, 5, 6}, {1, 2, 3}}));
}

// --- classes and texts ---

TEST(GameNodeTexts, EvaluationClass) {
  // Thresholds descend, and the class is the index of the first threshold the loss reaches. 9.99
  // reaches 5, so class 1; 0.3 reaches 0, so class 5. A loss below every threshold (-3) also gets
  // the last class, and empty thresholds give 0.
  const std::vector<double> thresholds{10, 5, 2, 1, 0.4, 0};
  std::pair<double, int> cases[] = {{10, 0}, {12, 0}, {9.99, 1}, {4.9, 2}, {0.4, 4}, {0.3, 5}, {-3, 5}};
  for (auto [loss, cls] : cases) EXPECT_EQ(GameNode::evaluation_class(loss, thresholds), cls) << loss;
  EXPECT_EQ(GameNode::evaluation_class(5, {}), 0);
}

TEST(GameNodeTexts, ScoreAndWinrate) {
  auto root = tree("(;SZ[19])");
  // One decimal is shown: -12.25 prints as W+12.2 and 3.54 as B+3.5. A winrate of exactly 0.5 is
  // shown for White, and 0.2 for Black becomes White's 80.0%.
  EXPECT_FALSE(root->format_score()) << "no score at all";
  EXPECT_EQ(root->format_score(-3.5), "W+3.5");
  EXPECT_EQ(root->format_score(3.54), "B+3.5");
  EXPECT_EQ(root->format_winrate(0.573), "B 57.3%");
  EXPECT_EQ(root->format_winrate(0.5), "W 50.0%");
  EXPECT_EQ(root->format_winrate(0.2), "W 80.0%");
  root->set_analysis(answer(0.0, 0.5));
  EXPECT_EQ(root->format_score(), "B+0.0") << "a score of exactly 0 is shown for black";
  root->set_analysis(answer(-12.25, 0.1));
  EXPECT_EQ(root->format_score(0.0), "W+12.2") << "0 falls back to the node's own score";
  EXPECT_EQ(root->format_winrate(), "W 90.0%");
}

TEST(GameNodeTexts, PrincipalVariation) {
  // The player letter is joined to the first move only. The interactive form wraps the whole text
  // in underline, ref and color markup.
  EXPECT_EQ(GameNode::make_pv("B", {"D4", "Q16", "R3"}, false), "BD4 Q16 R3");
  EXPECT_EQ(GameNode::make_pv("W", {"D4"}, true),
            "[u][ref=WD4][color=" + Theme::INFO_PV_COLOR + "]WD4[/color][/ref][/u]");
}

TEST(GameNodeTexts, CommentOfTheRootNamesKomiAndRules) {
  // Without KM and RU the root comment falls back to 6.5 and Japanese.
  auto root = tree("(;SZ[19]KM[7.5]RU[Chinese];B[pd])");
  EXPECT_EQ(root->comment(), "Komi: 7.5\nRuleset: Chinese\n");
  EXPECT_EQ(tree("(;SZ[19])")->comment(true), "Komi: 6.5\nRuleset: Japanese\n");
}

TEST(GameNodeTexts, CommentOfAMove) {
  auto root = tree("(;SZ[19];B[pd]C[mine])");
  GameNode* move = root->child(0);
  // Before any analysis the first argument picks the text: "Analysing move..." by default, "No
  // analysis available" when true.
  EXPECT_EQ(move->comment(), "Analysing move...");
  EXPECT_EQ(move->comment(true), "No analysis available");

  json parent = answer(3.5, 0.6, {info("D4", 0, 3.5), info("Q16", 1, 2.0)});
  parent["moveInfos"][0]["pv"] = {"D4", "C3"};
  // Index 18*19+3 is the bottom row's fourth column, D1. Index 3*19+15 is Q16, so the played move
  // ranks second behind D1's 0.4.
  parent["policy"] = std::vector<double>(362, 0.001);
  parent["policy"][18 * 19 + 3] = 0.4;  // D1
  parent["policy"][3 * 19 + 15] = 0.2;  // Q16
  root->set_analysis(parent);
  move->set_analysis(answer(2.0, 0.55, {info("C3", 0, 2.0)}));
  move->auto_undo = true;
  move->set_ai_thoughts("because");
  move->set_property("C", "kept property");

  // The loss 1.5 is the parent's 3.5 minus the move's 2.0. The punishing line comes from the
  // move's own top candidate, C3, played by White.
  std::string sgf = move->comment(true, false, false, false);
  EXPECT_EQ(sgf,
            "Move 1: B Q16\n"
            "Estimated score: B+2.0\n"
            "Win rate: B 55.0%\n"
            "Estimated point loss: 1.5\n"
            "The engine's top move was D4 (B+3.5).\n"
            "Expected continuation: BD4 C3\n"
            "This move was #2 in the policy (20.00%).\n"
            "The top policy move was D1 (40.0%).\n"
            "This move was taken back automatically.\n"
            "How this move can be punished: WC3\n"
            "\nHow the AI chose its move: because\n"
            "\n[u]SGF Comments:[/u]\nkept property");
  // A C property read from the file becomes the note, while a C set afterwards with set_property
  // is echoed under SGF Comments.
  EXPECT_EQ(move->note, "mine") << "a C from the file is the note, not a property";

  // The panel's plain view: no score lines, no loss, no top policy move, no undo texts.
  move->clear_property("C");
  // With the C property cleared, the plain view keeps only the move line and its policy rank.
  EXPECT_EQ(move->comment(false, true, false),
            "Move 1: B Q16\n"
            "This move was #2 in the policy (20.00%).\n");
  std::string interactive = move->comment(false, false, true, true);
  // In the interactive text the continuation BD4 C3 appears as one clickable reference.
  EXPECT_NE(interactive.find("[ref=BD4 C3]"), std::string::npos) << interactive;
}

// --- SGF hooks ---

TEST(GameNodeSgf, GeneratedCommentTextNeverReturnsAsANote) {
  // Text ending in the internal marker is generated and dropped, text before or between separators
  // is kept trimmed, and a comment without markers is kept whole. Only generated text leaves an
  // empty note. In every case the C property itself is removed.
  const std::string sep(SGF_SEPARATOR_MARKER), mark(SGF_INTERNAL_COMMENTS_MARKER);
  struct Case {
    std::string value;
    std::string note;
  } cases[] = {
      {"my idea\n" + sep + "\nMove 3: B D4" + mark, "my idea"},
      {"\nGenerated" + mark + sep + "  " + sep + " second ", "second"},
      {"Plain comment of another program", "Plain comment of another program"},
      {"only generated" + mark, ""},
  };
  for (const auto& c : cases) {
    auto root = tree("(;SZ[19];B[pd]C[" + escape_sgf_value(c.value) + "])");
    EXPECT_EQ(root->child(0)->note, c.note);
    EXPECT_FALSE(root->child(0)->has_property("C"));
  }
}

TEST(GameNodeSgf, NoteAndAnalysisCommentRoundTrip) {
  auto root = tree("(;SZ[19];B[pd])");
  GameNode* move = root->child(0);
  root->set_analysis(answer(3.5, 0.6, {info("D4", 0, 3.5), info("Q16", 1, 2.0), info("C3", 2, 3.2)}));
  move->set_analysis(answer(2.0, 0.55));
  move->note = "my idea";
  GameSgfOptions options;
  // Q16 loses 3.5 - 2.0 = 1.5, which reaches the threshold 1.5 and so falls in class 3, one of the
  // saved classes.
  options.save_comments_player = {{"B", true}, {"W", true}};
  options.save_comments_class = {true, true, true, true, false, false};
  options.eval_thresholds = {12, 6, 3, 1.5, 0.5, 0};
  options.save_marks = true;
  std::string text = root->sgf(options);

  auto again = DovellaSGF().parse_sgf(text);
  EXPECT_EQ(again->child(0)->note, "my idea");
  EXPECT_EQ(again->note, "") << "the root's generated lines are dropped";
  EXPECT_EQ(again->get_property("AP"), std::string(PROGRAM_NAME) + ":" + std::string(PROGRAM_VERSION));
  EXPECT_EQ(again->get_property("CA"), "UTF-8");
  EXPECT_EQ(again->get_property("DVV"), "1.0");
  // Q16 was not the top move: MA marks the top move, SQ the others losing at most 0.5.
  EXPECT_EQ(again->child(0)->get_property("MA"), "dp");
  EXPECT_EQ(again->child(0)->get_list_property("SQ"), (std::vector<std::string>{"cq"}));

  // Writing the record read back gives the same text: generated pieces do not pile up.
  again->set_analysis(answer(3.5, 0.6, {info("D4", 0, 3.5), info("Q16", 1, 2.0), info("C3", 2, 3.2)}));
  again->child(0)->set_analysis(answer(2.0, 0.55));
  EXPECT_EQ(again->sgf(options), text);
}

TEST(GameNodeSgf, CommentsFollowClassAndPlayerFlags) {
  auto root = tree("(;SZ[19];B[pd]C[old])");
  GameNode* move = root->child(0);
  move->note.clear();
  root->set_analysis(answer(3.5, 0.6, {info("D4", 0, 3.5)}));
  // The loss of 1.5 puts the move in class 3, so only the class flag at index 3 matters here.
  move->set_analysis(answer(2.0, 0.55));  // loses 1.5: class 3 of these thresholds
  struct Case {
    bool player, class_flag, marks;
    bool commented;
  } cases[] = {{true, true, true, true},
               {false, true, true, false},
               {true, false, true, false},
               {true, true, false, true}};
  for (const auto& c : cases) {
    GameSgfOptions options;
    options.save_comments_player = {{"B", c.player}};
    options.save_comments_class = {false, false, false, c.class_flag, false, false};
    options.eval_thresholds = {12, 6, 3, 1.5, 0.5, 0};
    options.save_marks = c.marks;
    PropertyList props = move->sgf_properties(options);
    auto find = [&](std::string_view id) {
      return std::find_if(props.begin(), props.end(), [&](const Property& p) { return p.id == id; });
    };
    EXPECT_EQ(find("C") != props.end(), c.commented);
    EXPECT_EQ(find("MA") != props.end(), c.commented && c.marks);
    if (c.commented) {
      EXPECT_NE(find("C")->values[0].find("Estimated point loss: 1.5"), std::string::npos);
    }
  }
  // Clipboard copies carry no generated text, and a plain move node gets no root properties.
  PropertyList plain = move->sgf_properties(SgfWriteOptions{});
  ASSERT_EQ(plain.size(), 1u);
  EXPECT_EQ(plain[0].id, "B");
}

TEST(GameNodeSgf, ShortcutsSurviveWritingAndReading) {
  auto root = tree("(;SZ[19];B[aa];W[bb];B[cc];W[dd])");
  GameNode* source = root->child(0);
  GameNode* target = source->child(0)->child(0);
  // The shortcut goes from the first move to the third.
  source->add_shortcut(target);
  std::string text = root->sgf();
  auto again = DovellaSGF().parse_sgf(text);
  GameNode* source2 = again->child(0);
  GameNode* target2 = source2->child(0)->child(0);
  ASSERT_TRUE(source2->get_property("DVSID"));
  // The shortcut is written as a DVSID on the source and a matching DVSF on the target. The root
  // carries neither.
  EXPECT_EQ(source2->get_property("DVSID"), target2->get_property("DVSF"));
  EXPECT_FALSE(again->get_property("DVSF"));
  // Stored ids of a shortcut that no longer exists are not written again.
  target->remove_shortcut();
  EXPECT_TRUE(source->shortcuts_to().empty());
  EXPECT_EQ(root->sgf().find("DVS"), std::string::npos);
  EXPECT_EQ(again->sgf().find("DVS"), std::string::npos) << "read back without restoring the shortcut";
}

TEST(GameNodeSgf, OrderChildrenPutsTakenBackMovesLast) {
  auto root = tree("(;SZ[19](;B[aa])(;B[bb])(;B[cc])(;B[dd]))");
  root->child(0)->auto_undo = true;
  root->child(1)->auto_undo = std::nullopt;
  root->child(2)->auto_undo = false;
  root->child(3)->auto_undo = std::nullopt;
  // Children with auto_undo false come first, those unset keep their relative order next, and
  // those taken back come last. The written SGF follows the same order.
  std::vector<GameNode*> order = root->ordered_game_children();
  EXPECT_EQ(order, (std::vector<GameNode*>{root->child(2), root->child(1), root->child(3), root->child(0)}));
  EXPECT_EQ(root->sgf().find("(;B[cc])(;B[bb])(;B[dd])(;B[aa])") != std::string::npos, true) << root->sgf();
}

// --- packed analysis ---

TEST(GameNodePacking, HalfPrecisionValues) {
  struct Case {
    double value;
    std::uint16_t bits;
  } cases[] = {{0.0, 0x0000},
               {-0.0, 0x8000},
               {1.0, 0x3c00},
               {-2.0, 0xc000},
               {0.5, 0x3800},
               {65504.0, 0x7bff},
               {70000.0, 0x7c00},
               {1e-9, 0x0000},
               {5.960464477539063e-08, 0x0001},
               {1.0 + 1.0 / 2048, 0x3c00},  // a tie rounds to even
               {1.0 + 3.0 / 2048, 0x3c02},
               {0.333251953125, 0x3555}};
  for (const auto& c : cases) {
    EXPECT_EQ(pack::to_half(c.value), c.bits) << c.value;
    // These four inputs lose their exact value in conversion, so only the remaining cases are
    // checked for an exact return.
    if (c.value != 70000.0 && c.value != 1e-9 && c.value != 1.0 + 1.0 / 2048 && c.value != 1.0 + 3.0 / 2048) {
      EXPECT_EQ(pack::from_half(c.bits), c.value) << c.value;
    }
  }
  EXPECT_TRUE(std::isnan(pack::from_half(pack::to_half(std::nan("")))));

  std::vector<double> values{1.0, -0.25};
  // Each value takes two bytes, low byte first: 1.0 is 0x3c00, giving 00 3c. Six bytes cannot hold
  // the two values asked for, so unpacking throws.
  EXPECT_EQ(GameNode::pack_floats(&values), std::string("\x00\x3c\x00\xb4", 4)) << "little-endian";
  EXPECT_EQ(GameNode::pack_floats(nullptr), "");
  EXPECT_EQ(GameNode::unpack_floats("", 5), nullptr);
  EXPECT_THROW(GameNode::unpack_floats(std::string(6, '\0'), 2), std::runtime_error);
}

TEST(GameNodePacking, Base64AndGzip) {
  std::pair<std::string, std::string> cases[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}};
  for (const auto& [raw, text] : cases) {
    EXPECT_EQ(pack::base64_encode(raw), text);
    EXPECT_EQ(pack::base64_decode(text), raw);
  }
  EXPECT_EQ(pack::base64_decode("Zm9v\nYg=="), "foob") << "line breaks are skipped";
  // These cover a length not a multiple of four, a character outside the alphabet, padding inside
  // the text, too much padding and leading padding.
  for (const char* bad : {"Zm9", "Zm9v!", "Zg==Zg==", "Z===", "=Zg="})
    EXPECT_THROW(pack::base64_decode(bad), std::runtime_error) << bad;

  std::string data(10000, 'x');
  std::string packed = pack::gzip(data);
  EXPECT_EQ(static_cast<unsigned char>(packed[0]), 0x1f) << "a gzip header";
  EXPECT_EQ(pack::gunzip(packed), data);
  EXPECT_THROW(pack::gunzip(packed.substr(0, packed.size() / 2)), std::runtime_error);
  EXPECT_THROW(pack::gunzip("not gzip"), std::runtime_error);
  // The second argument caps the output size, and 10000 bytes exceeds the cap of 100.
  EXPECT_THROW(pack::gunzip(packed, 100), std::runtime_error) << "the size limit holds";
  EXPECT_EQ(pack::gunzip(pack::gzip("")), "");
}

namespace {

// Saves the tree with packed analysis and reads it back.
std::unique_ptr<GameNode> through_file(const GameNode& root) {
  // With save_analysis set, the written SGF carries the packed DV properties that load_analysis
  // decodes.
  GameSgfOptions options;
  options.save_analysis = true;
  return DovellaSGF().parse_sgf(root.sgf(options));
}

// The saved values go through the same half conversion, so exactly the precision lost in packing
// is allowed.
void expect_same_at_half_precision(const std::vector<double>& saved, const std::vector<double>& loaded) {
  ASSERT_EQ(saved.size(), loaded.size());
  for (std::size_t i = 0; i < saved.size(); ++i)
    EXPECT_EQ(loaded[i], pack::from_half(pack::to_half(saved[i]))) << i;
}

}  // namespace

TEST(GameNodePacking, RoundTripOfARecordedAnswer) {
  auto result = recorded_answer("empty19_japanese", "a1");
  if (!result) GTEST_SKIP() << "../shared not found (set DOVELLA_SHARED_DIR)";
  auto root = tree("(;SZ[19]KM[6.5])");
  root->set_analysis(*result);
  auto again = through_file(*root);
  // After reading, the analysis stays packed until load_analysis is called.
  EXPECT_FALSE(again->analysis_exists()) << "decoded only on demand";
  ASSERT_TRUE(again->load_analysis());
  auto saved = root->analysis(), loaded = again->analysis();
  expect_same_at_half_precision(*saved->ownership, *loaded->ownership);
  expect_same_at_half_precision(*saved->policy, *loaded->policy);
  // Root and move records come back exactly; only ownership and policy are stored at half
  // precision.
  EXPECT_EQ(*loaded->root, *saved->root);
  EXPECT_TRUE(loaded->completed);
  ASSERT_EQ(loaded->moves.size(), saved->moves.size());
  for (std::size_t i = 0; i < saved->moves.size(); ++i) {
    EXPECT_EQ(loaded->moves[i].move, saved->moves[i].move);
    EXPECT_EQ(*loaded->moves[i].record, *saved->moves[i].record);
  }
}

TEST(GameNodePacking, RoundTripWithoutPolicyDropsMoveOwnership) {
  auto root = tree("(;SZ[3];B[bb])");
  GameNode* move = root->child(0);
  json result = answer(-1.5, 0.3, {info("A1", 0, -1.5)});
  result["moveInfos"][0]["ownership"] = std::vector<double>(9, 0.5);
  result["ownership"] = {0.1, -0.2, 0.3, 0.4, 1.0, -1.0, 0.0, 0.25, 0.123};
  move->set_analysis(result);
  // The dump has three strings. The second is the gzipped policy, empty here, and the third is
  // gzipped JSON whose move records lose their ownership.
  std::vector<std::string> dv = GameNode::analysis_dumps(*move->analysis());
  ASSERT_EQ(dv.size(), 3u);
  EXPECT_EQ(pack::gunzip(pack::base64_decode(dv[1])), "") << "no policy gives zero bytes";
  json main = json::parse(pack::gunzip(pack::base64_decode(dv[2])));
  EXPECT_FALSE(main["moves"]["A1"].contains("ownership"));

  auto again = through_file(*root);
  GameNode* loaded = again->child(0);
  ASSERT_TRUE(loaded->load_analysis());
  EXPECT_EQ(loaded->policy(), nullptr);
  expect_same_at_half_precision(*move->ownership(), *loaded->ownership());
  EXPECT_EQ(loaded->score(), -1.5);
  // The root had no analysis, so it carries no DV property and loading it fails.
  EXPECT_FALSE(again->load_analysis()) << "the root had no complete analysis, so no DV";
}

TEST(GameNodePacking, UnreadablePackedAnalysisLeavesTheRecordAlone) {
  auto root = tree("(;SZ[3];B[bb])");
  root->child(0)->set_analysis(answer(1.0));
  std::string text = root->sgf([] {
    GameSgfOptions o;
    o.save_analysis = true;
    return o;
  }());
  struct Case {
    std::string sgf;
    std::string message;
  } cases[] = {
      {std::string(text).replace(text.find("DVV[1.0]"), 8, "DVV[1.1]"),
       "Error in loading analysis: Can not decode analysis data with version 1.1, please update Dovella\n"},
      {"(;SZ[3];B[bb]DV[abc])", "Error in loading analysis: expected 3 values, found 1\n"},
      {"(;SZ[3];B[bb]DV[!!][][])", "Error in loading analysis: Invalid Base64 text\n"},
      {"(;SZ[3];B[bb]DV[" + pack::base64_encode(pack::gzip("12")) + "][" +
           pack::base64_encode(pack::gzip("")) + "][" + pack::base64_encode(pack::gzip("{}")) + "])",
       "Error in loading analysis: expected 9 packed values, found 2 bytes\n"},
  };
  for (const auto& c : cases) {
    auto again = DovellaSGF().parse_sgf(c.sgf);
    GameNode* node = again->child(0);
    // Setting an analysis first shows that a failed load leaves the existing record, score 7.0, in
    // place.
    node->set_analysis(answer(7.0));
    bool loaded = true;
    EXPECT_EQ(stdout_of([&] { loaded = node->load_analysis(); }), c.message);
    EXPECT_FALSE(loaded);
    EXPECT_EQ(node->score(), 7.0) << "unchanged";
  }
  // An older or equal version is read.
  auto older = DovellaSGF().parse_sgf(std::string(text).replace(text.find("DVV[1.0]"), 8, "DVV[0.9]"));
  EXPECT_TRUE(older->child(0)->load_analysis());
}

// --- the engine seam ---

namespace {

class NullHost : public EngineHost {
 public:
  void log(std::string_view, double) override {}
  double debug_level() const override { return 0; }
  json config(std::string_view, json default_value) const override { return default_value; }
  void update_state() override {}
  void issue_command(std::string_view, json) override {}
};

}  // namespace

TEST(GameNodeAnalyze, PassesTheOptionsAndMergesTheAnswers) {
  NullHost host;
  test::FakeEngine engine(host);
  auto root = tree("(;SZ[19];B[pd])");
  GameNode* node = root->child(0);
  // Without options the request has default priority, REPORT_DT reporting, a time limit and no
  // next move.
  node->analyze(engine);
  ASSERT_EQ(engine.queries.size(), 1u);
  EXPECT_EQ(engine.queries[0].request.priority, PRIORITY_DEFAULT);
  EXPECT_EQ(engine.queries[0].request.report_every, REPORT_DT);
  EXPECT_TRUE(engine.queries[0].request.time_limit);
  EXPECT_FALSE(engine.queries[0].request.next_move);
  // The callback's second argument true marks a partial answer: the analysis exists but is not
  // complete until a final one arrives.
  engine.queries[0].callback(answer(1.0, 0.5, {info("D4", 0, 1.0)}), true);
  EXPECT_TRUE(node->analysis_exists());
  EXPECT_FALSE(node->analysis_complete());
  engine.queries[0].callback(answer(1.0, 0.5, {info("D4", 0, 1.0)}), false);
  EXPECT_TRUE(node->analysis_complete());

  int after = 0;
  AnalyzeOptions options;
  options.priority = PRIORITY_EXTRA_ANALYSIS;
  options.visits = 400;
  options.time_limit = false;
  options.refine_move = Move::from_gtp("C3", "W");
  options.after_merge = [&](const json&, bool) { ++after; };
  node->analyze(engine, options);
  const AnalysisRequest& refine = engine.queries[1].request;
  EXPECT_EQ(refine.priority, PRIORITY_EXTRA_ANALYSIS);
  EXPECT_EQ(refine.visits, 400);
  EXPECT_FALSE(refine.time_limit);
  EXPECT_EQ(refine.next_move, Move::from_gtp("C3", "W"));
  // The refining answer lands in the C3 record with its 400 visits, while the node's own score
  // stays at 1.0. after_merge runs once per merged answer.
  engine.queries[1].callback(answer(2.0, 0.4, {}, 400), false);
  EXPECT_EQ(after, 1);
  EXPECT_EQ((*node->analysis()->move("C3"))["visits"], 400);
  EXPECT_EQ(node->score(), 1.0) << "a refining answer is about the move, not the node";

  AnalyzeOptions alternatives;
  alternatives.find_alternatives = true;
  node->analyze(engine, alternatives);
  EXPECT_TRUE(engine.queries[2].request.find_alternatives);
  // Q4 was not ranked before, so as an alternative it joins with ADDITIONAL_MOVE_ORDER.
  engine.queries[2].callback(answer(5.0, 0.4, {info("Q4", 0, 0.0)}), false);
  EXPECT_EQ((*node->analysis()->move("Q4"))["order"], ADDITIONAL_MOVE_ORDER);
}
