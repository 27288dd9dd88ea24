// The analysed game: which queries it sends for each request, insert mode, self-play and the
// teaching take-back, against a recording engine and controller; and one whole game analysed
// by the built-in engine as a real child process.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include "game_analysis.h"
#include "lang.h"
#include "fake_engine.h"
#include "test_support.h"

using namespace dovella;
using namespace std::chrono_literals;

namespace {

struct Status {
  std::string message;
  double level;
  const GameNode* node;
};

// The controller as the game sees it, recording what the game tells it. It is also the engine
// host, as the real controller is.
class RecordingHost : public GameHost, public EngineHost {
 public:
  explicit RecordingHost(const std::filesystem::path& folder)
      : GameHost(test::quiet_options(folder)) {}

  void set_status(const std::string& message, double level, const GameNode* node) override {
    std::lock_guard lock(mutex);
    statuses.push_back({message, level, node});
  }
  void set_insert_marker(const GameNode* node) override { marker = node; }
  void redraw_move_tree() override { ++tree_redraws; }
  void update_state(bool redraw_board) override {
    std::lock_guard lock(mutex);
    state_updates.push_back(redraw_board);
  }
  const BaseGame* current_game() const override { return game.load(); }

  // EngineHost
  void log(std::string_view message, double level) override { DovellaBase::log(message, level); }
  double debug_level() const override { return DovellaBase::debug_level.load(); }
  json config(std::string_view setting, json default_value = nullptr) const override {
    return DovellaBase::config(setting, std::move(default_value));
  }
  void update_state() override {}
  void issue_command(std::string_view, json) override {}

  Status last_status() {
    std::lock_guard lock(mutex);
    return statuses.empty() ? Status{"(none)", 0, nullptr} : statuses.back();
  }

  std::mutex mutex;
  std::vector<Status> statuses;
  std::vector<bool> state_updates;
  std::atomic<const GameNode*> marker{nullptr};
  std::atomic<int> tree_redraws{0};
  std::atomic<const BaseGame*> game{nullptr};
};

using test::FakeEngine;

// An engine answer: the root evaluation and the candidates as (move, scoreLead, visits).
json answer(double score, const std::vector<std::tuple<std::string, double, int>>& moves = {},
            std::optional<std::vector<double>> policy = std::nullopt) {
  json result = {{"id", "QUERY:1"},
                 {"rootInfo", {{"visits", 100}, {"winrate", 0.5}, {"scoreLead", score}}},
                 {"moveInfos", json::array()}};
  int order = 0;
  for (const auto& [move, lead, visits] : moves)
    result["moveInfos"].push_back({{"move", move},
                                   {"order", order++},
                                   {"visits", visits},
                                   {"winrate", 0.5},
                                   {"scoreLead", lead},
                                   {"pv", json::array({move})}});
  if (policy) result["policy"] = *policy;
  return result;
}

// A line of `count` moves on a 19x19 board without captures: every stone keeps the empty row
// beside its own.
std::string long_line_sgf(int count) {
  std::string sgf = "(;GM[1]FF[4]SZ[19]";
  for (int i = 0; i < count; ++i) {
    char x = static_cast<char>('a' + i % 19);
    char y = static_cast<char>('a' + 2 * (i / 19));
    sgf += std::string(";") + (i % 2 ? "W" : "B") + "[" + x + y + "]";
  }
  return sgf + ")";
}

class GameAnalysisTest : public ::testing::Test {
 protected:
  GameAnalysisTest() : host_(dir_.path()), engine_(std::make_shared<FakeEngine>(host_)) {
    host_.set_config("engine/max_visits", 500);
    host_.set_config("engine/fast_visits", 25);
  }
  ~GameAnalysisTest() override { host_.game = nullptr; }

  // A game of the text, with its initial analysis sent and cleared from the engine.
  std::shared_ptr<Game> load(std::string_view sgf) {
    auto game = std::make_shared<Game>(host_, engine_, DovellaSGF().parse_sgf(sgf));
    game->wait_for_initial_analysis();
    engine_->take();
    host_.game = game.get();
    return game;
  }
  // The node `depth` moves down the main line.
  static GameNode* main_line(Game& game, int depth) {
    GameNode* node = game.root();
    for (int i = 0; i < depth; ++i) node = node->child(0);
    return node;
  }
  // Marks the node's analysis complete with the given score and candidates.
  static void analysed(GameNode* node, double score,
                       const std::vector<std::tuple<std::string, double, int>>& moves = {}) {
    node->set_analysis(answer(score, moves));
  }
  static std::vector<std::string> refined(const std::vector<FakeEngine::Query>& queries) {
    std::vector<std::string> out;
    for (const auto& q : queries) out.push_back(q.request.next_move ? q.request.next_move->gtp() : "-");
    return out;
  }
  static Move at(const char* gtp, const char* player) { return Move::from_gtp(gtp, player); }

  test::TempDir dir_;
  RecordingHost host_;
  std::shared_ptr<FakeEngine> engine_;
};

}  // namespace

// --- the analysis of all nodes ---

TEST_F(GameAnalysisTest, ANewGameSendsEveryNodeOnceAtGameAnalysisPriority) {
  auto game =
      std::make_shared<Game>(host_, engine_, DovellaSGF().parse_sgf("(;SZ[9];B[ee](;W[cc])(;W[gg];B[gc]))"),
                             /*analyze_fast=*/true);
  game->wait_for_initial_analysis();
  auto queries = engine_->take();
  std::vector<int> depths;
  for (const auto& q : queries) {
    depths.push_back(q.node->depth());
    EXPECT_EQ(q.request.priority, PRIORITY_GAME_ANALYSIS);
    EXPECT_TRUE(q.request.analyze_fast);
  }
  EXPECT_EQ(depths, (std::vector<int>{0, 1, 2, 2, 3}));  // breadth first
}

TEST_F(GameAnalysisTest, PackedAnalysisThatReadsIsNotSentAgain) {
  // Analyse a small game, save it with its analysis, and break the packed data of one node.
  auto original = DovellaSGF().parse_sgf("(;SZ[9];B[ee];W[cc];B[gg])");
  int i = 0;
  for (SGFNode* n : original->nodes_in_tree())
    static_cast<GameNode*>(n)->set_analysis(
        answer(0.5 * i++, {{"D4", 1.0, 10}}, std::vector<double>(82, 0.01)));
  GameSgfOptions options;
  options.save_analysis = true;
  std::string saved = original->sgf(options);
  ASSERT_NE(saved.find("DV["), std::string::npos);

  auto game = std::make_shared<Game>(host_, engine_, DovellaSGF().parse_sgf(saved));
  game->wait_for_initial_analysis();
  EXPECT_TRUE(engine_->take().empty());
  EXPECT_TRUE(main_line(*game, 2)->analysis_complete());
  EXPECT_DOUBLE_EQ(*main_line(*game, 2)->score(), 1.0);

  auto tree = DovellaSGF().parse_sgf(saved);
  tree->child(0)->analysis_from_sgf = std::vector<std::string>{"not base64", "!", "?"};
  auto broken = std::make_shared<Game>(host_, engine_, std::move(tree));
  broken->wait_for_initial_analysis();
  auto queries = engine_->take();
  ASSERT_EQ(queries.size(), 1u);
  EXPECT_EQ(queries[0].node, broken->root()->child(0));

  // Asked for fresh analysis, every node goes to the engine whatever it carries.
  game->analyze_all_nodes(PRIORITY_GAME_ANALYSIS, false, true);
  EXPECT_EQ(engine_->take().size(), 4u);
  EXPECT_FALSE(main_line(*game, 2)->analysis_exists());
}

// --- new moves and the region of interest ---

TEST_F(GameAnalysisTest, ANewMoveIsAnalysedOnTheWholeBoardThenInTheRegion) {
  auto game = load("(;SZ[9])");
  game->play(at("E5", "B"));
  auto queries = engine_->take();
  ASSERT_EQ(queries.size(), 1u);
  EXPECT_EQ(queries[0].request.priority, PRIORITY_DEFAULT);
  EXPECT_FALSE(queries[0].request.region_of_interest);

  game->set_region_of_interest({5, 2, 7, 3});  // corners in any order
  EXPECT_EQ(game->region_of_interest(), (std::array<int, 4>{2, 5, 3, 7}));
  EXPECT_EQ(host_.last_status().message, "");
  game->play(at("C3", "W"));
  queries = engine_->take();
  ASSERT_EQ(queries.size(), 2u);
  EXPECT_TRUE(queries[0].request.analyze_fast);
  EXPECT_FALSE(queries[0].request.region_of_interest);
  EXPECT_FALSE(queries[1].request.analyze_fast);
  EXPECT_EQ(queries[1].request.region_of_interest, (std::array<int, 4>{2, 5, 3, 7}));

  // Extra analysis and pondering stay inside the region too.
  game->analyze_extra("ponder");
  queries = engine_->take();
  ASSERT_EQ(queries.size(), 1u);
  EXPECT_TRUE(queries[0].request.ponder);
  EXPECT_EQ(queries[0].request.region_of_interest, (std::array<int, 4>{2, 5, 3, 7}));

  game->play(at("D4", "B"), false, /*analyze=*/false);
  EXPECT_TRUE(engine_->take().empty());
}

TEST_F(GameAnalysisTest, ARegionOfOnePointOrTheWholeBoardIsNoRegion) {
  auto game = load("(;SZ[9])");
  const std::array<int, 4> cases[] = {{3, 3, 4, 4}, {0, 8, 0, 8}, {8, 0, 8, 0}};
  for (const auto& corners : cases) {
    game->set_region_of_interest({1, 2, 1, 2});
    ASSERT_TRUE(game->region_of_interest());
    game->set_region_of_interest(corners);
    EXPECT_FALSE(game->region_of_interest()) << corners[0] << corners[1] << corners[2] << corners[3];
  }
  game->set_region_of_interest({0, 8, 0, 7});  // one row short of the whole board
  EXPECT_TRUE(game->region_of_interest());
}

// --- extra analysis modes ---

TEST_F(GameAnalysisTest, GameReanalysisOfAReversedMoveRange) {
  auto game = load(long_line_sgf(50));
  game->analyze_extra("game", {.visits = 80, .mistakes_only = false, .move_range = std::pair{40, 20}});
  auto queries = engine_->take();
  std::vector<int> depths;
  for (const auto& q : queries) {
    depths.push_back(q.node->depth());
    EXPECT_EQ(q.request.priority, -1000000);
    EXPECT_EQ(q.request.visits, 80);
    EXPECT_FALSE(q.request.time_limit);
    EXPECT_FALSE(q.request.report_every);  // no partial answers
  }
  ASSERT_EQ(depths.size(), 21u);
  EXPECT_EQ(depths.front(), 21);
  EXPECT_EQ(depths.back(), 41);
  auto status = host_.last_status();
  EXPECT_EQ(status.message,
            tr_format("move range analysis", {{"start_move", 20}, {"end_move", 40}, {"visits", 80}}));
  EXPECT_EQ(status.level, STATUS_ANALYSIS);
}

TEST_F(GameAnalysisTest, GameReanalysisOfMistakesOnlyWithDefaultVisits) {
  auto game = load(long_line_sgf(6));
  // Scores along the line; Black's third move (depth 5) drops the lead by 4 points, more than
  // the mistake threshold (the fourth-last of the thresholds, 1.5 by default).
  const double scores[] = {0.0, 0.5, 0.2, 0.6, 0.4, -3.6, -3.4};
  for (int d = 0; d <= 6; ++d) analysed(main_line(*game, d), scores[d]);
  main_line(*game, 3)->analysis_visits_requested = 40;
  for (int d = 0; d <= 6; ++d)
    if (d != 3) main_line(*game, d)->analysis_visits_requested = 100;

  game->analyze_extra("game", {.visits = std::nullopt, .mistakes_only = true, .move_range = std::nullopt});
  auto queries = engine_->take();
  ASSERT_EQ(queries.size(), 2u);  // the mistake and the position before it
  EXPECT_EQ(queries[0].node->depth(), 4);
  EXPECT_EQ(queries[1].node->depth(), 5);
  EXPECT_EQ(queries[0].request.visits, 40 + 500);
  EXPECT_EQ(host_.last_status().message, tr_format("game re-analysis", {{"visits", 540}}));
}

TEST_F(GameAnalysisTest, ExtraAnalysisAddsMaxVisitsToThoseAskedFor) {
  auto game = load("(;SZ[9];B[ee])");
  game->set_current_node(main_line(*game, 1));
  main_line(*game, 1)->analysis_visits_requested = 300;
  game->analyze_extra("extra");
  auto queries = engine_->take();
  ASSERT_EQ(queries.size(), 1u);
  EXPECT_EQ(queries[0].request.visits, 800);
  EXPECT_EQ(queries[0].request.priority, PRIORITY_EXTRA_ANALYSIS);
  EXPECT_FALSE(queries[0].request.time_limit);
  EXPECT_EQ(host_.last_status().message, tr_format("extra analysis", {{"visits", 800}}));
}

TEST_F(GameAnalysisTest, SweepWithoutAnalysisRefinesEveryEmptyPointColumnByColumn) {
  auto game = load("(;SZ[3];B[bb])");
  game->set_current_node(main_line(*game, 1));
  game->analyze_extra("sweep");
  auto queries = engine_->take();
  EXPECT_EQ(refined(queries), (std::vector<std::string>{"A1", "A2", "A3", "B1", "B3", "C1", "C2", "C3"}));
  for (const auto& q : queries) {
    EXPECT_EQ(q.request.next_move->player, "W");
    EXPECT_EQ(q.request.visits, 25);
    EXPECT_EQ(q.request.priority, PRIORITY_SWEEP);
    EXPECT_FALSE(q.request.time_limit);
  }
  EXPECT_EQ(host_.last_status().message, tr_format("sweep analysis", {{"visits", 25}}));
}

TEST_F(GameAnalysisTest, SweepWithPolicyStartsWithTheLikeliestLegalPoint) {
  auto game = load("(;SZ[3];B[bb])");
  GameNode* node = main_line(*game, 1);
  game->set_current_node(node);
  // Top row first: A3 B3 C3 / A2 B2 C2 / A1 B1 C1 / pass. B2 is taken, C1 illegal.
  std::vector<double> policy{0.1, 0.2, 0.1, 0.05, -1, 0.3, 0.1, 0.0, -1, 0.15};
  // C2 already has the sweep's visits: it is not sent again.
  node->set_analysis(answer(0.0, {{"C2", 0.0, 25}}, policy));
  game->analyze_extra("sweep");
  EXPECT_EQ(refined(engine_->take()), (std::vector<std::string>{"B3", "A1", "A3", "C3", "A2", "B1"}));
}

TEST_F(GameAnalysisTest, EqualizeWaitsForACompleteAnalysisThenRaisesEveryCandidate) {
  auto game = load("(;SZ[9])");
  GameNode* node = game->play(at("E5", "B"));
  engine_->take();
  for (const char* mode : {"equalize", "alternative"}) {
    game->analyze_extra(mode);
    EXPECT_TRUE(engine_->take().empty()) << mode;
    auto status = host_.last_status();
    EXPECT_EQ(status.message, _("wait-before-extra-analysis"));
    EXPECT_EQ(status.level, STATUS_INFO);
    EXPECT_EQ(status.node, node);
  }

  // "local" does not wait for the final answer.
  node->set_analysis(answer(0.5, {{"C3", 0.2, 100}, {"G7", 0.9, 30}, {"D4", 1.1, 100}}), std::nullopt, false,
                     std::nullopt, /*partial=*/true);
  game->analyze_extra("local");
  auto queries = engine_->take();
  EXPECT_EQ(refined(queries), (std::vector<std::string>{"G7"}));
  EXPECT_EQ(queries[0].request.visits, 100);
  EXPECT_EQ(queries[0].request.priority, PRIORITY_EQUALIZE);
  EXPECT_EQ(queries[0].request.next_move, at("G7", "W"));
  EXPECT_EQ(host_.last_status().message, tr_format("equalizing analysis", {{"visits", 100}}));

  node->set_analysis(answer(0.5, {{"C3", 0.2, 100}, {"G7", 0.9, 30}, {"D4", 1.1, 100}}));
  game->analyze_extra("equalize");
  EXPECT_EQ(refined(engine_->take()), (std::vector<std::string>{"G7"}));

  // Alternatives: one query avoiding the known moves, then every known move up to fast visits.
  node->clear_analysis();
  node->set_analysis(answer(0.5, {{"C3", 0.2, 100}, {"G7", 0.9, 10}, {"D4", 1.1, 25}}));
  game->analyze_extra("alternative");
  queries = engine_->take();
  ASSERT_EQ(queries.size(), 2u);
  EXPECT_TRUE(queries[0].request.find_alternatives);
  EXPECT_EQ(queries[0].request.priority, PRIORITY_ALTERNATIVES);
  EXPECT_FALSE(queries[0].request.next_move);
  EXPECT_EQ(queries[1].request.next_move, at("G7", "W"));
  EXPECT_EQ(queries[1].request.visits, 25);
}

TEST_F(GameAnalysisTest, StopEndsPonderingOnEveryEngineOnceAndUnknownModesFail) {
  auto white = std::make_shared<FakeEngine>(host_);
  auto game = std::make_shared<Game>(host_, Game::Engines{{"B", engine_}, {"W", white}},
                                     DovellaSGF().parse_sgf("(;SZ[9])"));
  game->wait_for_initial_analysis();
  host_.pondering = true;
  game->analyze_extra("stop");
  EXPECT_FALSE(host_.pondering);
  EXPECT_EQ(engine_->stops, 1);
  EXPECT_EQ(white->stops, 1);
  EXPECT_EQ(engine_->terminated, (std::vector<const GameNode*>{nullptr}));

  try {
    game->analyze_extra("everything");
    FAIL() << "no failure";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Invalid analysis mode");
  }
}

TEST_F(GameAnalysisTest, ResettingTheAnalysisForgetsItAndAsksAgain) {
  auto game = load("(;SZ[9];B[ee])");
  GameNode* node = main_line(*game, 1);
  game->set_current_node(node);
  analysed(node, 2.0);
  game->reset_current_analysis();
  EXPECT_EQ(engine_->terminated, (std::vector<const GameNode*>{node}));
  EXPECT_FALSE(node->analysis_exists());
  auto queries = engine_->take();
  ASSERT_EQ(queries.size(), 1u);
  EXPECT_EQ(queries[0].request.priority, PRIORITY_DEFAULT);
}

TEST_F(GameAnalysisTest, AVariationIsWrittenBelowItsStartAndEachNewPositionAnalysedFast) {
  auto game = load("(;SZ[9];B[ee];W[cc])");
  GameNode* start = main_line(*game, 1);  // White to play; W C7 is already its child
  GameNode* current = game->current_node();

  GameNode* last = game->add_variation(start, {"C7", "D4", "E3", "nonsense", "F2"});

  EXPECT_EQ(game->current_node(), current);
  ASSERT_EQ(start->children().size(), 1u) << "the existing child is reused";
  GameNode* reused = start->child(0);
  ASSERT_EQ(reused->children().size(), 1u);
  GameNode* d4 = reused->child(0);
  EXPECT_EQ(d4->move(), at("D4", "B"));
  ASSERT_EQ(d4->children().size(), 1u);
  EXPECT_EQ(last, d4->child(0)) << "the line stops before the move that does not read";
  EXPECT_EQ(last->move(), at("E3", "W"));

  const auto queries = engine_->take();
  ASSERT_EQ(queries.size(), 3u);
  for (std::size_t i = 0; i < queries.size(); ++i) EXPECT_TRUE(queries[i].request.analyze_fast) << i;
  EXPECT_EQ(queries[0].node, reused);
  EXPECT_EQ(queries[2].node, last);
}

// --- insert mode ---

TEST_F(GameAnalysisTest, InsertModeCannotStartWithoutAMoveToInsertBefore) {
  auto game = load("(;SZ[9];B[ee])");
  game->set_current_node(main_line(*game, 1));
  game->set_insert_mode("toggle");
  EXPECT_FALSE(game->insert_mode);
  EXPECT_EQ(host_.marker, nullptr);
  EXPECT_THROW(game->set_insert_mode("on"), std::invalid_argument);
}

TEST_F(GameAnalysisTest, InsertedMovesGetTheRestOfTheLineCopiedBelowThem) {
  // Ten moves after the second; two moves are inserted after the second.
  auto game = load(long_line_sgf(12));
  GameNode* point = main_line(*game, 2);
  GameNode* old_line = main_line(*game, 3);
  main_line(*game, 5)->set_property("N", "kept");
  game->set_current_node(point);

  game->set_insert_mode(true);
  ASSERT_TRUE(game->insert_mode);
  EXPECT_EQ(game->insert_after(), old_line);
  EXPECT_EQ(host_.marker, old_line);
  EXPECT_EQ(host_.last_status().message, _("starting insert mode"));

  // Navigation is locked; only the inserted moves can be taken back.
  game->set_current_node(game->root());
  EXPECT_EQ(game->current_node(), point);
  EXPECT_EQ(host_.last_status().message, _("finish inserting before navigating"));
  EXPECT_EQ(host_.last_status().level, STATUS_ERROR);
  game->undo();
  EXPECT_EQ(game->current_node(), point);

  game->play(at("K10", "B"));
  GameNode* wrong = game->play(at("K12", "W"));
  game->undo();
  EXPECT_EQ(game->current_node()->move(), at("K10", "B"));
  EXPECT_EQ(game->current_node()->children().size(), 0u);
  EXPECT_NE(std::find(engine_->terminated.begin(), engine_->terminated.end(), wrong),
            engine_->terminated.end());
  game->play(at("K11", "W"));
  game->undo(2);
  game->redo();
  GameNode* last_inserted = game->current_node();
  EXPECT_EQ(last_inserted->move(), at("K11", "W"));
  engine_->take();

  game->set_insert_mode("toggle");
  EXPECT_FALSE(game->insert_mode);
  EXPECT_EQ(host_.marker, nullptr);
  EXPECT_EQ(game->current_node(), last_inserted);
  EXPECT_EQ(host_.last_status().message, tr_format("ending insert mode", {{"num_copied", 10}}));
  ASSERT_FALSE(host_.state_updates.empty());
  EXPECT_TRUE(host_.state_updates.back());

  // The copies follow the inserted moves with all their properties; the old line stays.
  std::vector<Move> copied;
  GameNode* n = last_inserted;
  for (; !n->children().empty(); n = n->child(0)) copied.push_back(*n->child(0)->move());
  ASSERT_EQ(copied.size(), 10u);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(copied[i], *main_line(*game, 3 + i)->move());
  EXPECT_EQ(last_inserted->child(0)->child(0)->child(0)->get_property("N"), "kept");
  EXPECT_EQ(point->children().size(), 2u);
  EXPECT_EQ(point->child(0), old_line);
  // Every copy is sent to the engine; the board still shows the last inserted move.
  EXPECT_GE(engine_->take().size(), 10u);
  EXPECT_EQ(game->stones().size(), 4u);
  game->set_current_node(n);
  EXPECT_EQ(game->stones().size(), 14u);
}

TEST_F(GameAnalysisTest, CopyingStopsAtTheFirstMoveThatNoLongerFits) {
  // After the insertion point the old line goes on C1 T1 A1 S1 E1 R1. An old move equal to an
  // inserted one (B at A1) is skipped; B at E1 lands on the inserted white stone and ends it.
  auto game = load("(;SZ[19];B[aa];W[sa];B[cs];W[ss];B[as];W[rs];B[es];W[qs])");
  game->set_current_node(main_line(*game, 2));
  game->set_insert_mode(true);
  game->play(at("A1", "B"));
  game->play(at("E1", "W"));
  game->set_insert_mode(false);
  EXPECT_EQ(host_.last_status().message, tr_format("ending insert mode", {{"num_copied", 3}}));
  GameNode* n = game->current_node();
  std::vector<std::string> copied;
  for (; !n->children().empty(); n = n->child(0)) copied.push_back(n->child(0)->move()->gtp());
  EXPECT_EQ(copied, (std::vector<std::string>{"C1", "T1", "S1"}));
}

// --- self-play ---

TEST_F(GameAnalysisTest, SelfPlayToTheEndKeepsTheStartCurrentWithAShortcutToTheNewestMove) {
  auto game = load("(;SZ[9];B[ee])");
  GameNode* start = main_line(*game, 1);
  game->set_current_node(start);
  game->selfplay(std::nullopt);

  const char* replies[] = {"C3", "G7", "C7"};
  for (int i = 0; i < 3; ++i) {
    auto queries = engine_->take();
    ASSERT_EQ(queries.size(), 1u);
    EXPECT_EQ(queries[0].request.priority, PRIORITY_DEFAULT);
    EXPECT_TRUE(queries[0].request.analyze_fast);
    EXPECT_FALSE(queries[0].request.visits);
    EXPECT_TRUE(queries[0].request.extra_settings.empty());
    queries[0].callback(answer(0.5, {{replies[i], 0.5, 50}, {"A1", -9.0, 2}}), false);
    GameNode* newest = queries[0].node->ordered_game_children().back();
    EXPECT_EQ(newest->move()->gtp(), replies[i]);
    EXPECT_EQ(newest->ai_thoughts(), "Move generated by AI self-play\n");
    EXPECT_EQ(game->current_node(), start);
    if (i > 0) {
      ASSERT_EQ(start->shortcuts_to().size(), 1u);
      EXPECT_EQ(start->shortcuts_to()[0].target, newest);
    }
  }
  // A pass ends the line, on its last move when the start is still current.
  auto queries = engine_->take();
  ASSERT_EQ(queries.size(), 1u);
  queries[0].callback(answer(0.5, {{"pass", 0.5, 50}}), false);
  EXPECT_TRUE(engine_->take().empty());
  EXPECT_EQ(queries[0].node->depth(), 4);
  EXPECT_TRUE(queries[0].node->children().empty());
  EXPECT_EQ(game->current_node(), queries[0].node);
}

TEST_F(GameAnalysisTest, SelfPlayStopsWhenTheGameIsReplacedOrTheMoveNumberIsReached) {
  auto game = load("(;SZ[9])");
  game->selfplay(std::nullopt);
  auto queries = engine_->take();
  host_.game = nullptr;  // a new game came in meanwhile
  queries[0].callback(answer(0.5, {{"E5", 0.5, 50}}), false);
  EXPECT_TRUE(game->root()->children().empty());
  EXPECT_TRUE(engine_->take().empty());

  host_.game = game.get();
  game->selfplay(2);
  for (int i = 0; i < 3; ++i)
    for (auto& q : engine_->take()) q.callback(answer(0.5, {{i ? "C3" : "E5", 0.5, 50}}), false);
  EXPECT_EQ(main_line(*game, 2)->children().size(), 0u);
  EXPECT_TRUE(engine_->take().empty());
}

TEST_F(GameAnalysisTest, SelfPlayTowardsATargetScore) {
  host_.set_config("engine/fast_visits", 10);
  auto game = load("(;SZ[9])");
  GameNode* start = game->root();
  game->selfplay(4, 10.0);  // Black should lead by 10 after move 4

  auto queries = engine_->take();
  ASSERT_EQ(queries.size(), 1u);
  EXPECT_EQ(queries[0].request.visits, 25);  // at least 25, even with fewer fast visits
  EXPECT_EQ(queries[0].request.extra_settings, (json{{"wideRootNoise", 0.03}}));
  // Far from the first target (-12.5, a quarter of the way): the move closest to it is played.
  queries[0].callback(answer(-20.0, {{"E5", -20.0, 50}, {"C3", -11.0, 20}, {"A1", 30.0, 5}}), false);
  GameNode* first = start->child(0);
  EXPECT_EQ(first->move(), at("C3", "B"));
  EXPECT_EQ(game->current_node(), first);
  EXPECT_EQ(host_.last_status().message,
            tr_format("setup game status message", {{"move", 1}, {"until_move", 4}}));
  EXPECT_EQ(
      first->ai_thoughts(),
      "Move generated by AI self-play\nSelecting moves aiming at score -12.5 +/- 1.10 with < 5 points lost\n"
      "Move played to close difference between score -20.0 and target -12.5 quickly.");

  // Near the next target (-5.0): a weighted choice among the top move and moves losing less
  // than 5 points (J9 loses 10 for White).
  queries = engine_->take();
  ASSERT_EQ(queries.size(), 1u);
  queries[0].callback(answer(-4.0, {{"D4", -4.0, 50}, {"F4", -3.0, 40}, {"J9", 6.0, 5}}), false);
  GameNode* second = first->child(0);
  EXPECT_TRUE(second->move() == at("D4", "W") || second->move() == at("F4", "W"));
  EXPECT_NE(second->ai_thoughts().find("Selecting moves aiming at score -5.0 +/- 0.95 with < 5 points lost\n"
                                       "Move option: D4 score -4.00 loss 0.00 weight 5.75e-01\n"
                                       "Move option: F4 score -3.00 loss 1.00 weight 1.09e-01\n"),
            std::string::npos)
      << second->ai_thoughts();
  EXPECT_EQ(second->ai_thoughts().find("J9"), std::string::npos);

  // At the last move number the line ends on that node.
  for (int depth = 2; depth < 5; ++depth)
    for (auto& q : engine_->take()) q.callback(answer(9.0, {{depth % 2 ? "G3" : "C7", 9.0, 50}}), false);
  EXPECT_EQ(game->current_node()->depth(), 4);
  EXPECT_TRUE(game->current_node()->children().empty());
  EXPECT_TRUE(engine_->take().empty());
}

// --- the teaching take-back ---

TEST_F(GameAnalysisTest, TeachingTakeBackByChanceAndByAttempts) {
  // Thresholds 12 6 3 1.5 0.5 0: a loss of 2 points is in the fourth class.
  struct Case {
    double prompts;
    double undo_threshold;
    int earlier_attempts;
    double lost;
    bool taken_back;
  };
  const Case cases[] =
      {
          {0.5, 0.3, 0, 2.0, true}, {0.5, 0.7, 0, 2.0, false}, {0.5, 0.3, 1, 2.0, false},
          {2, 0.9, 0, 2.0, true},   {2, 0.9, 1, 2.0, true},    {2, 0.9, 2, 2.0, false},
          {1, 0.0, 0, -1.0, false},  // a gain is below every threshold
          {1, 0.0, 0, 0.2, false},  {0, 0.0, 0, 2.0, false},
      };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.prompts << " " << c.undo_threshold << " " << c.earlier_attempts
                                    << " " << c.lost);
    host_.set_config("trainer/num_undo_prompts", json::array({1, 1, 1, c.prompts, 0, 0}));
    std::string sgf = "(;SZ[9];B[ee]";
    const char* earlier[] = {"cc", "gg"};
    for (int i = 0; i < c.earlier_attempts; ++i) sgf += std::string("(;W[") + earlier[i] + "])";
    sgf += "(;W[cg]))";
    auto game = load(sgf);
    GameNode* parent = main_line(*game, 1);
    GameNode* node = parent->child(parent->children().size() - 1);
    game->set_current_node(node);
    analysed(parent, 1.0);
    analysed(node, 1.0 + c.lost);  // White's loss raises Black's lead
    node->undo_threshold = c.undo_threshold;
    host_.state_updates.clear();

    game->analyze_undo(node);
    EXPECT_EQ(node->auto_undo, c.taken_back);
    EXPECT_EQ(game->current_node(), c.taken_back ? parent : node);
    if (c.taken_back) {
      EXPECT_EQ(host_.last_status().message,
                tr_format("teaching undo message", {{"move", "C3"}, {"points_lost", c.lost}}));
      EXPECT_EQ(host_.last_status().level, STATUS_TEACHING);
      EXPECT_EQ(host_.state_updates.size(), 1u);
    }
    // Decided once: a second look changes nothing.
    game->set_current_node(node);
    game->analyze_undo(node);
    EXPECT_EQ(game->current_node(), node);
  }
}

TEST_F(GameAnalysisTest, TakeBackNeedsTheCurrentNodeWithACompleteAnalysis) {
  auto game = load("(;SZ[9];B[ee];W[cc])");
  GameNode* parent = main_line(*game, 1);
  GameNode* node = main_line(*game, 2);
  analysed(parent, 1.0);
  node->set_analysis(answer(15.0), std::nullopt, false, std::nullopt, /*partial=*/true);
  game->set_current_node(node);
  game->analyze_undo(node);
  EXPECT_FALSE(node->auto_undo);
  analysed(node, 15.0);
  game->set_current_node(parent);
  game->analyze_undo(node);
  EXPECT_FALSE(node->auto_undo);
  game->set_current_node(node);
  game->analyze_undo(node);
  EXPECT_EQ(node->auto_undo, true);
}

// --- weighted selection ---

TEST(WeightedSelection, DrawsInProportionToWeightAndNeverRepeats) {
  std::mt19937_64 rng(7);
  std::vector<std::pair<char, double>> items{{'a', 1.0}, {'b', 3.0}, {'z', 0.0}};
  auto weight = [](const std::pair<char, double>& item) { return item.second; };
  int b_first = 0;
  for (int i = 0; i < 4000; ++i) {
    auto drawn = weighted_selection_without_replacement(items, 3, weight, rng);
    ASSERT_EQ(drawn.size(), 3u);
    EXPECT_EQ(drawn[2].first, 'z');  // weight 0 comes last
    EXPECT_NE(drawn[0].first, drawn[1].first);
    b_first += drawn[0].first == 'b';
  }
  EXPECT_NEAR(b_first / 4000.0, 0.75, 0.03);
  EXPECT_EQ(weighted_selection_without_replacement(items, 10).size(), 3u);
  EXPECT_TRUE(weighted_selection_without_replacement(std::vector<std::pair<int, double>>{}, 1).empty());
}

// --- a whole game with the built-in engine ---

TEST(GameAnalysisEngine, EveryNodeOfAShortGameGetsAnalysedByTheBuiltInEngine) {
  test::TempDir dir;
  RecordingHost host(dir.path());
  host.set_config("engine", test::builtin_engine_settings(16, 10.0));
  auto engine = std::make_shared<KataGoEngine>(host, host.config("engine"));
  auto tree = DovellaSGF().parse_file(test::test_data("game_analysis/short_9x9.sgf"));
  auto game = std::make_shared<Game>(host, engine, std::move(tree), /*analyze_fast=*/true);
  host.game = game.get();

  std::vector<GameNode*> nodes;
  for (SGFNode* n : game->root()->nodes_in_tree()) nodes.push_back(static_cast<GameNode*>(n));
  ASSERT_EQ(nodes.size(), 24u);
  auto all_done = [&] {
    return std::all_of(nodes.begin(), nodes.end(), [](GameNode* n) { return n->analysis_complete(); });
  };
  auto wait_until = [&](auto done) { test::wait_until([&] { return done() || !engine->running(); }, 120s); };
  wait_until(all_done);
  for (GameNode* node : nodes) {
    ASSERT_TRUE(node->analysis_complete()) << "node at depth " << node->depth();
    EXPECT_FALSE(node->candidate_moves().empty());
    if (node->parent()) {
      EXPECT_TRUE(node->points_lost()) << "node at depth " << node->depth();
    }
  }
  // Each node was asked for the fast visits, not more.
  EXPECT_EQ(nodes.back()->analysis_visits_requested, 16);

  // A new move is analysed, and self-play goes on from it on the engine's reader thread.
  GameNode* last = nodes[0];
  while (!last->children().empty()) last = last->child(0);
  game->set_current_node(last);
  GameNode* played = game->play(Move::from_gtp("A1", "W"));
  wait_until([&] { return played->analysis_complete(); });
  EXPECT_TRUE(played->analysis_complete());
  game->selfplay(played->depth() + 3, 0.0);
  wait_until([&] { return game->current_node()->depth() == played->depth() + 3; });
  engine->shutdown(false);
  EXPECT_EQ(game->current_node()->depth(), played->depth() + 3);
  EXPECT_EQ(game->current_node()->parent()->ai_thoughts().rfind("Move generated by AI self-play\n", 0), 0u);
  host.game = nullptr;
}

// Answers for a game that is already gone are dropped, not delivered to freed nodes (the
// sanitizer build catches any that would be).
TEST(GameAnalysisEngine, AGameLetGoWhileItsNodesAreBeingAnalysedTakesItsQueriesAlong) {
  test::TempDir dir;
  RecordingHost host(dir.path());
  host.set_config("engine", test::builtin_engine_settings(1000000, 0.3));
  auto engine = std::make_shared<KataGoEngine>(host, host.config("engine"));
  for (int round = 0; round < 3; ++round) {
    auto game = std::make_shared<Game>(
        host, engine, DovellaSGF().parse_file(test::test_data("game_analysis/short_9x9.sgf")));
    game->wait_for_initial_analysis();
    // Queries sent, one being searched, the rest queued; later rounds go once some answers
    // have come in.
    const auto& nodes = game->root()->nodes_in_tree();
    ASSERT_TRUE(test::wait_until([&] {
      return std::count_if(nodes.begin(), nodes.end(), [](SGFNode* n) {
               return static_cast<GameNode*>(n)->analysis_exists();
             }) >= round;
    }, 30s));
    game.reset();
  }
  EXPECT_TRUE(test::wait_until([&] { return engine->is_idle(); }, 30s));
  // The engine searches one position at a time, the most urgent first: once this one is
  // answered, the search that was under way has ended and its answer found no query.
  auto probe = DovellaSGF().parse_sgf("(;SZ[9])");
  std::atomic<bool> probed{false};
  AnalysisRequest urgent;
  urgent.priority = PRIORITY_EXTRA_AI_QUERY;
  engine->request_analysis(*probe, [&](const json&, bool partial) { probed = probed || !partial; }, nullptr,
                           urgent);
  EXPECT_TRUE(test::wait_until([&] { return probed.load(); }, 30s));
  EXPECT_TRUE(engine->running());
  EXPECT_TRUE(engine->is_idle());
  engine->shutdown(false);
}
