// The computer player's framework: identifier tables, the strategy registry, the default
// strategy, the two waits for the engine (and how they end when the engine dies or drops a
// query), the policy top-move rule and the interpolation of calibration tables; and one move
// chosen with the built-in engine as a real child process.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "ai/ai.h"
#include "ai/default_strategy.h"
#include "ai/human_strategy.h"
#include "ai_test_support.h"
#include "game_analysis.h"
#include "test_support.h"

using namespace dovella;
using namespace std::chrono_literals;

namespace {

using namespace dovella::ai_test;

// Exposes the base's waits and rule to the tests.
class ProbeStrategy : public AIStrategy {
 public:
  // The name given to the base prefixes its log lines as "[ProbeStrategy]" and appears in its
  // errors, as the tests below check.
  ProbeStrategy(Game& game, json settings) : AIStrategy(game, std::move(settings), "ProbeStrategy") {}
  // Always passes for the player to move; the tests use only the base-class waits and rule.
  std::pair<Move, std::string> generate_move() override {
    return {Move(std::nullopt, cn->next_player()), ""};
  }
  using AIStrategy::setting;
  using AIStrategy::wait_for_engine;
};


}  // namespace

// --- identifiers and tables ---

TEST(AIIdentifiers, ListsHoldTheIdentifiersInTheirOfferedOrder) {
  using V = std::vector<std::string_view>;
  // Copies any range of string_views into a vector, so the fixed arrays compare with ==.
  auto v = [](const auto& a) { return V(a.begin(), a.end()); };
  EXPECT_EQ(v(AI_STRATEGIES_ENGINE),
            (V{"ai:default", "ai:handicap", "ai:scoreloss", "ai:simple", "ai:jigo", "ai:antimirror"}));
  EXPECT_EQ(v(AI_STRATEGIES_PICK),
            (V{"ai:p:pick", "ai:p:local", "ai:p:tenuki", "ai:p:influence", "ai:p:territory", "ai:p:rank"}));
  // The policy list is ai:p:weighted and ai:policy followed by the whole pick list, in the same
  // order.
  EXPECT_EQ(v(AI_STRATEGIES_POLICY), (V{"ai:p:weighted", "ai:policy", "ai:p:pick", "ai:p:local",
                                        "ai:p:tenuki", "ai:p:influence", "ai:p:territory", "ai:p:rank"}));
  // All strategies: the engine list, then the policy list, then ai:human and ai:pro. ai:settle is
  // not in it.
  EXPECT_EQ(v(AI_STRATEGIES),
            (V{"ai:default", "ai:handicap", "ai:scoreloss", "ai:simple", "ai:jigo", "ai:antimirror",
               "ai:p:weighted", "ai:policy", "ai:p:pick", "ai:p:local", "ai:p:tenuki", "ai:p:influence",
               "ai:p:territory", "ai:p:rank", "ai:human", "ai:pro"}));
  // The same 16 identifiers as AI_STRATEGIES, in the order they are offered.
  EXPECT_EQ(v(AI_STRATEGIES_RECOMMENDED_ORDER),
            (V{"ai:default", "ai:human", "ai:pro", "ai:p:rank", "ai:handicap", "ai:simple", "ai:scoreloss",
               "ai:policy", "ai:p:weighted", "ai:jigo", "ai:antimirror", "ai:p:pick", "ai:p:local",
               "ai:p:tenuki", "ai:p:territory", "ai:p:influence"}));
  EXPECT_EQ(AI_CONFIG_DEFAULT, "ai:p:rank");
  EXPECT_EQ(AI_SETTLE_STONES, "ai:settle");
  EXPECT_EQ(v(AI_KEY_PROPERTIES), (V{"pick_n", "kyu_rank", "strength", "automatic", "pick_frac", "min_visits",
                                     "weaken_fac", "max_points_lost"}));
}

// A strength is a fixed rank, NaN when the rank depends on settings, or nothing for ai:handicap
// and unknown identifiers.
TEST(AIIdentifiers, StrengthTableGivesFixedRanksNaNForSettingDependentOnesAndNothingForHandicap) {
  // NaN never equals itself, so those entries are checked with isnan below.
  const double nan = std::nan("");
  const std::vector<std::pair<std::string_view, std::optional<double>>> expected = {
      {"ai:default", 9},      {"ai:handicap", std::nullopt},
      {"ai:scoreloss", -4},   {"ai:simple", 2},
      {"ai:jigo", nan},       {"ai:antimirror", 9},
      {"ai:settle", 2},       {"ai:p:weighted", -4},
      {"ai:policy", 5},       {"ai:p:pick", -7},
      {"ai:p:local", -4},     {"ai:p:tenuki", -7},
      {"ai:p:influence", -7}, {"ai:p:territory", -7},
      {"ai:p:rank", nan},     {"ai:human", nan},
      {"ai:pro", nan},        {"ai:unknown", std::nullopt}};
  for (const auto& [id, strength] : expected) {
    auto actual = ai_strength(id);
    // Whether a value is present is asserted first, so the dereferences below run only when both
    // sides hold one.
    ASSERT_EQ(actual.has_value(), strength.has_value()) << id;
    if (!strength) continue;
    if (std::isnan(*strength))
      EXPECT_TRUE(std::isnan(*actual)) << id;
    else
      EXPECT_EQ(*actual, *strength) << id;
  }
}

TEST(AIIdentifiers, SettingsDialogChoices) {
  // values lists an option's choice values in offered order; label gives the i-th choice's label,
  // or "(none)" when it has no label.
  auto values = [](std::string_view key) {
    std::vector<double> out;
    for (const auto& c : AI_OPTION_VALUES.at(std::string(key)).choices) out.push_back(c.value);
    return out;
  };
  auto label = [](std::string_view key, std::size_t i) {
    return AI_OPTION_VALUES.at(std::string(key)).choices.at(i).label.value_or("(none)");
  };
  EXPECT_EQ(AI_OPTION_VALUES.size(), 23u);
  // kyu_rank runs from 15 down to -2, 18 choices. Index 15 is value 0, shown as 1 dan, and index
  // 17 is value -2, shown as 3 dan, so a dan label is 1 minus the value.
  EXPECT_EQ(values("kyu_rank"),
            (std::vector<double>{15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, -1, -2}));
  EXPECT_EQ(label("kyu_rank", 0), "15[strength:kyu]");
  EXPECT_EQ(label("kyu_rank", 15), "1[strength:dan]");
  EXPECT_EQ(label("kyu_rank", 17), "3[strength:dan]");
  // The same rule gives human_kyu_rank's last value, -8, the label 9 dan.
  EXPECT_EQ(values("human_kyu_rank").size(), 29u);
  EXPECT_EQ(label("human_kyu_rank", 28), "9[strength:dan]");
  EXPECT_EQ(values("human_kyu_rank").back(), -8);
  EXPECT_EQ(label("lower_bound", 2), "0.05%");
  EXPECT_EQ(label("lower_bound", 0), "0.00%");
  // The labels step by 0.1: index 0 is W+3.0, index 30 is B+0.0 and index 31 is B+0.1.
  auto pda = values("pda");
  ASSERT_EQ(pda.size(), 61u);
  EXPECT_EQ(label("pda", 0), "W+3.0");
  EXPECT_EQ(label("pda", 30), "B+0.0");
  EXPECT_EQ(label("pda", 31), "B+0.1");
  // Steps of 1/20 from 0.5: 0.5 + 50 × 0.05 = 3.0 gives 51 values. Exact == means the second value
  // must equal 11/20.0 exactly.
  auto weaken = values("weaken_fac");
  ASSERT_EQ(weaken.size(), 51u);
  EXPECT_EQ(weaken.front(), 0.5);
  EXPECT_EQ(weaken.back(), 3.0);
  EXPECT_EQ(weaken[1], 11 / 20.0);
  EXPECT_EQ(values("endgame"), (std::vector<double>{0.1, 0.15, 0.2, 0.25, 0.3, 0.35, 0.4, 0.45, 0.5, 0.55,
                                                    0.6, 0.65, 0.7, 0.75}));
  EXPECT_EQ(values("pick_frac").size(), 21u);
  EXPECT_EQ(values("opponent_fac").front(), -2.0);
  EXPECT_EQ(values("tenuki_penalty").size(), 61u);
  EXPECT_EQ(values("pro_year").size(), 224u);
  EXPECT_TRUE(AI_OPTION_VALUES.at("automatic").boolean);
  EXPECT_TRUE(AI_OPTION_VALUES.at("modern_style").boolean);
  EXPECT_FALSE(AI_OPTION_VALUES.at("pick_n").boolean);
  // Settings without an entry here have no list of choices.
  EXPECT_FALSE(AI_OPTION_VALUES.contains("target_score"));  // edited as a free number
}

// --- the registry ---

TEST_F(AITest, EveryIdentifierHasAStrategy) {
  // load leaves the game at the end of its main line with the engine's queries drained.
  auto game = load("(;SZ[9];B[ee])");
  std::vector<std::string> all(AI_STRATEGIES.begin(), AI_STRATEGIES.end());
  all.emplace_back(AI_SETTLE_STONES);
  // Every identifier plus ai:settle must create a strategy. The sorted list must then equal the
  // registry's identifiers, so the registry holds no others.
  for (const auto& id : all) EXPECT_NE(STRATEGY_REGISTRY.create(id, *game, json::object()), nullptr) << id;
  std::sort(all.begin(), all.end());
  EXPECT_EQ(STRATEGY_REGISTRY.identifiers(), all);
}

TEST_F(AITest, AnUnknownIdentifierFailsWithoutTouchingTheTree) {
  // The unknown identifier fails before anything happens: no child node, the same current node and
  // no engine query.
  auto game = load("(;SZ[9];B[ee])");
  GameNode* before = game->current_node();
  try {
    generate_ai_move(*game, "ai:nonsense", json::object());
    FAIL() << "a move was generated";
  } catch (const AIError& e) {
    EXPECT_STREQ(e.what(), "Unknown AI strategy: ai:nonsense");
  }
  EXPECT_EQ(game->current_node(), before);
  EXPECT_TRUE(before->children().empty());
  EXPECT_TRUE(engine_->take().empty());
}

TEST_F(AITest, SettingsAreReadAsNumbersWithDefaultsAndRequiredOnesFailByName) {
  auto game = load("(;SZ[9])");
  // strength is a number and automatic is a boolean, as given to the strategy.
  ProbeStrategy probe(*game, json{{"strength", 0.5}, {"automatic", true}});
  EXPECT_EQ(probe.setting("strength"), 0.5);
  // A missing setting with a default gives the default.
  EXPECT_EQ(probe.setting("pick_n", 3.0), 3.0);
  // A missing setting without a default throws, naming the strategy. The catch checks the text and
  // rethrows so that EXPECT_THROW still sees the AIError.
  EXPECT_THROW(
      {
        try {
          probe.setting("target_score");
        } catch (const AIError& e) {
          EXPECT_STREQ(e.what(), "ProbeStrategy: the setting target_score is missing");
          throw;
        }
      },
      AIError);
  // A boolean setting is not read as a number.
  EXPECT_THROW(probe.setting("automatic"), AIError);
}

// --- the default strategy and generate_ai_move ---

TEST_F(AITest, DefaultStrategyPlaysTheTopCandidateAndExplainsIt) {
  // played is in GTP for the player to move; policy adds a policy that puts C7 first.
  struct Case {
    const char* sgf;
    std::vector<std::pair<std::string, double>> candidates;
    const char* played;  // GTP, for the player to move
    const char* player;
    const char* thoughts;
    bool policy = false;  // C7 first
  };
  // The chosen move is the first candidate in engine order. In the last two cases there are no
  // candidates, yet the text says 1 move: the node supplies its top policy move, or a pass.
  const Case cases[] = {
      {"(;SZ[9];B[ee])",
       {{"C3", 1.0}, {"G7", 0.5}, {"D4", -0.5}},
       "C3",
       "W",
       "Default strategy found 3 moves returned from the engine and chose C3 as top move"},
      {"(;SZ[9])",
       {{"E5", 1.0}},
       "E5",
       "B",
       "Default strategy found 1 moves returned from the engine and chose E5 as top move"},
      // Without candidates the node offers its top policy move, or a pass without a policy.
      {"(;SZ[9];B[ee])",
       {},
       "pass",
       "W",
       "Default strategy found 1 moves returned from the engine and chose pass as top move"},
      {"(;SZ[9];B[ee])",
       {},
       "C7",
       "W",
       "Default strategy found 1 moves returned from the engine and chose C7 as top move",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sgf);
    auto game = load(c.sgf);
    GameNode* cn = game->current_node();
    json result = answer(c.candidates);
    if (c.policy) {
      // The policy has 82 entries, the 81 points plus one more. Rows count from the top, so C7 (x
      // 2, y 6 from the bottom) sits at (8 - 6) × 9 + 2 = 20.
      std::vector<double> policy(82, 0.001);
      policy[(8 - 6) * 9 + 2] = 0.5;
      result["policy"] = policy;
    }
    // Setting a final answer completes the analysis, which the strategy waits for.
    cn->set_analysis(result);
    ASSERT_TRUE(cn->analysis_complete());

    auto [move, node] = generate_ai_move(*game, AI_DEFAULT, json::object());
    EXPECT_EQ(move.gtp(), c.played);
    EXPECT_EQ(move.player, c.player);
    // The generated node becomes the current node, as a child of the position it was chosen from.
    EXPECT_EQ(node, game->current_node());
    EXPECT_EQ(node->parent(), cn);
    EXPECT_EQ(node->move(), move);
    EXPECT_EQ(node->ai_thoughts(), c.thoughts);
    // The explanation is stored on the new node only.
    EXPECT_TRUE(cn->ai_thoughts().empty());
    // The played node is sent for its regular analysis.
    auto queries = engine_->take();
    // Exactly one query follows: the new node's regular analysis at default priority.
    ASSERT_EQ(queries.size(), 1u);
    EXPECT_EQ(queries[0].node, node);
    EXPECT_EQ(queries[0].request.priority, PRIORITY_DEFAULT);
  }
  // Messages from all four cases are searched together; "Playing move pass" comes from the pass
  // case.
  auto lines = host_.messages();
  for (const char* expected :
       {"Generate AI move called with mode: ai:default", "Initializing DefaultStrategy with settings: {}",
        "Generating move using DefaultStrategy", "[DefaultStrategy] Starting move generation",
        "[DefaultStrategy] Waiting for regular analysis to complete...",
        "[DefaultStrategy] Regular analysis completed", "Playing move pass and creating game node",
        "Move generation complete: pass"})
    EXPECT_NE(std::find(lines.begin(), lines.end(), expected), lines.end()) << expected;
}

TEST_F(AITest, DefaultStrategyWaitsForTheRegularAnalysisOfThePositionItStartedFrom) {
  auto game = load("(;SZ[9];B[ee])");
  GameNode* cn = game->current_node();
  // The regular query is taken so that the test can answer it later through its own callback.
  cn->analyze(*engine_);
  auto regular = engine_->take().at(0);

  // Move generation blocks until the analysis is complete, so it runs in the background.
  auto result = in_background([&] { return generate_ai_move(*game, AI_DEFAULT, json::object()); });
  // A partial answer is merged but does not complete the analysis.
  json partial = answer({{"D4", 0.0}});
  partial["isDuringSearch"] = true;
  // Merged as a partial answer; the analysis stays incomplete and the generation keeps waiting.
  cn->set_analysis(partial, std::nullopt, false, std::nullopt, true);
  EXPECT_EQ(result.wait_for(100ms), std::future_status::timeout);
  EXPECT_TRUE(engine_->take().empty());  // the wait sends nothing itself

  // The final answer through the query's callback completes the analysis; its first candidate, G3,
  // is played for White.
  regular.callback(answer({{"G3", 0.0}, {"D4", -1.0}}), false);
  auto [move, node] = result.get();
  EXPECT_EQ(move, Move::from_gtp("G3", "W"));
  EXPECT_EQ(node->parent(), cn);
  // The wait polled the engine's liveness while it lasted.
  EXPECT_GT(engine_->liveness_checks, 0);
}

// --- the waits end when the engine dies or drops the query ---

TEST_F(AITest, WaitsEndWithAnEngineErrorWhenTheEngineDies) {
  // Both waits, each with an engine that throws when dead and one that only reports it is not
  // alive.
  struct Case {
    const char* name;
    bool extra_query;
    bool engine_throws;  // an engine reports its own death; one that only says so is stopped too
  };
  for (const Case& c :
       {Case{"regular analysis", false, true}, Case{"regular analysis, quiet engine", false, false},
        Case{"extra query", true, true}, Case{"extra query, quiet engine", true, false}}) {
    SCOPED_TRACE(c.name);
    // Reset for each case, since the previous case left the engine dead.
    engine_->alive = true;
    engine_->throws_when_dead = c.engine_throws;
    auto game = load("(;SZ[9];B[ee])");
    GameNode* cn = game->current_node();
    ProbeStrategy strategy(*game, json::object());
    auto waiting = in_background([&] {
      if (c.extra_query)
        strategy.request_analysis(json::object());
      else
        strategy.wait_for_analysis();
    });
    // While the engine lives the wait goes on. Once it is dead, the wait must end within 10 s with
    // EngineError and leave the tree unchanged.
    EXPECT_EQ(waiting.wait_for(100ms), std::future_status::timeout);
    engine_->alive = false;
    ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
    EXPECT_THROW(waiting.get(), EngineError);
    EXPECT_EQ(game->current_node(), cn);
    EXPECT_TRUE(cn->children().empty());
  }
}

TEST_F(AITest, AMoveGenerationThatFailsPlaysNothing) {
  auto game = load("(;SZ[9];B[ee])");
  GameNode* cn = game->current_node();
  auto generating = in_background([&] { return generate_ai_move(*game, AI_DEFAULT, json::object()); });
  // The engine dies while the generation waits for analysis; the EngineError reaches the caller
  // and no node is added.
  engine_->alive = false;
  EXPECT_THROW(generating.get(), EngineError);
  EXPECT_EQ(game->current_node(), cn);
  EXPECT_TRUE(cn->children().empty());
}

TEST_F(AITest, AnEngineThatGoesQuietWithoutAnsweringEndsTheWaits) {
  // The engine declined or terminated the query: neither callback ever runs.
  engine_->idle = true;
  auto game = load("(;SZ[9];B[ee])");
  ProbeStrategy strategy(*game, json::object());
  // The extra query gives no result and logs an error instead of throwing.
  EXPECT_EQ(strategy.request_analysis(json::object()), std::nullopt);
  EXPECT_TRUE(host_.logged(
      "[ProbeStrategy] The engine dropped the additional analysis query without an answer", OUTPUT_ERROR));
  // The wait for regular analysis throws an AIError instead.
  try {
    strategy.wait_for_analysis();
    FAIL() << "the wait ended without analysis";
  } catch (const AIError& e) {
    EXPECT_STREQ(e.what(),
                 "The engine is not analysing this position, so ProbeStrategy cannot choose a move");
  }
  int polls = 0;
  // A condition that never holds, with an idle engine, stops after 100 polls and returns false;
  // the callback gets each poll count.
  EXPECT_FALSE(strategy.wait_for_engine([] { return false; }, [&](int n) { polls = n; }));
  EXPECT_EQ(polls, 100);  // one second of 10 ms polls
  // While the engine is busy the waits have no time limit, so an answer after a long search
  // still counts.
  engine_->idle = false;
  // Drains earlier queries so that next_query returns the extra one.
  engine_->take();
  auto waiting = in_background([&] { return strategy.request_analysis(json::object()); });
  auto query = engine_->next_query();
  // The wait goes on past the quiet engine's limit of a hundred polls.
  const int checks = engine_->liveness_checks;
  // More than 120 liveness checks pass the 100-poll limit of a quiet engine; the 30 s bound only
  // keeps the test from hanging.
  ASSERT_TRUE(test::wait_until([&] { return engine_->liveness_checks > checks + 120; }, 30s));
  query.callback(answer({{"A1", 0.0}}), false);
  auto result = waiting.get();
  ASSERT_TRUE(result);
  // The answer that came after the long wait is returned.
  EXPECT_EQ((*result)["moveInfos"][0]["move"], "A1");
}

// --- the extra query ---

TEST_F(AITest, ExtraQueryGoesFirstWithoutOwnershipAndWithTheStrategysSettings) {
  auto game = load("(;SZ[9];B[ee])");
  ProbeStrategy strategy(*game, json::object());
  auto waiting = in_background([&] {
    return strategy.request_analysis(json{{"playoutDoublingAdvantage", -1.5}, {"antiMirror", true}});
  });
  auto query = engine_->next_query();
  EXPECT_EQ(query.node, strategy.cn);
  EXPECT_EQ(query.request.priority, PRIORITY_EXTRA_AI_QUERY);
  // 10000 is above the default priority, so the extra query goes before regular analysis.
  EXPECT_EQ(PRIORITY_EXTRA_AI_QUERY, 10000);
  EXPECT_GT(PRIORITY_EXTRA_AI_QUERY, PRIORITY_DEFAULT);
  // Ownership is turned off explicitly, not left unset.
  EXPECT_EQ(query.request.ownership, std::optional<bool>(false));
  // The strategy's settings pass unchanged as the query's extra settings.
  EXPECT_EQ(query.request.extra_settings, (json{{"playoutDoublingAdvantage", -1.5}, {"antiMirror", true}}));
  // The engine's own defaults stay: configured visits and time limit, policy included.
  EXPECT_FALSE(query.request.visits);
  EXPECT_TRUE(query.request.time_limit);
  EXPECT_TRUE(query.request.include_policy);
  EXPECT_FALSE(query.request.next_move);

  // Partial answers never end the wait; the final one is returned whole.
  json partial = answer({{"B2", 0.0}});
  // The second argument marks the answer as partial.
  query.callback(partial, true);
  EXPECT_EQ(waiting.wait_for(100ms), std::future_status::timeout);
  json final_answer = answer({{"C3", 2.0}, {"D4", 1.0}});
  query.callback(final_answer, false);
  EXPECT_EQ(waiting.get(), final_answer);
  EXPECT_TRUE(host_.logged("[ProbeStrategy] Analysis received", OUTPUT_DEBUG));
  EXPECT_TRUE(host_.logged("[ProbeStrategy] Analysis completed successfully", OUTPUT_DEBUG));
  EXPECT_TRUE(strategy.cn->ai_thoughts().empty());
  // The node had no analysis after load, and the extra answer leaves it that way.
  EXPECT_FALSE(strategy.cn->analysis_exists());  // the extra answer is not merged into the node
}

TEST_F(AITest, ExtraQueryErrorIsLoggedAndGivesNoResult) {
  auto game = load("(;SZ[9];B[ee])");
  ProbeStrategy strategy(*game, json::object());
  auto waiting = in_background([&] {
    return strategy.request_analysis(json{{"humanSLProfile", "rank_5k"}});
  });
  auto query = engine_->next_query();
  json error = {{"id", "QUERY:7"}, {"error", "bad profile"}};
  // The engine's error ends the wait with nullopt, and the logged message includes the error
  // dumped as JSON.
  query.error_callback(error);
  EXPECT_EQ(waiting.get(), std::nullopt);
  EXPECT_TRUE(
      host_.logged("[ProbeStrategy] Error in additional analysis query: " + error.dump(), OUTPUT_ERROR));
  EXPECT_FALSE(host_.logged("[ProbeStrategy] Analysis completed successfully", OUTPUT_DEBUG));
}

// --- the policy top-move rule ---

TEST_F(AITest, PolicyTopMoveRule) {
  auto game = load("(;SZ[9])");
  ProbeStrategy strategy(*game, json::object());
  // Builds a ranking for Black from (weight, move) pairs, keeping the given order.
  auto ranking = [](std::vector<std::pair<double, const char*>> entries) {
    std::vector<PolicyEntry> out;
    for (auto [p, gtp] : entries) out.push_back({p, Move::from_gtp(gtp, "B")});
    return out;
  };
  struct Case {
    const char* name;
    std::vector<PolicyEntry> moves;
    bool top_5_pass;
    // override is the threshold for the top move alone; overridetwo is the threshold for the top
    // two together.
    double override, overridetwo;
    std::optional<const char*> move;
    std::string text;
  };
  // D4 0.3 and E5 0.25, so the top two add up to 0.55.
  const auto spread = ranking({{0.3, "D4"}, {0.25, "E5"}, {0.2, "C3"}, {0.15, "pass"}, {0.1, "G7"}});
  // The thresholds are strict. With a single threshold of 0.3, D4's 0.3 does not fire, but 0.55 >
  // 0.5 does; with 0.55, neither fires. A pass in the top five returns the first entry, even when
  // it is the pass.
  const Case cases[] = {
      {"a pass among the top five wins whatever the thresholds", spread, true, 1.0, 2.0, "D4",
       "Playing top one because one of them is pass."},
      {"the first entry may be the pass itself", ranking({{0.6, "pass"}, {0.4, "D4"}}), true, 1.0, 2.0,
       "pass", "Playing top one because one of them is pass."},
      {"the default override fires for any positive top move", spread, false, 0.0, 1.0, "D4",
       "Top policy move has weight > 0.0%, so overriding other strategies."},
      {"top move above the single threshold", spread, false, 0.25, 1.0, "D4",
       "Top policy move has weight > 25.0%, so overriding other strategies."},
      {"equal to the single threshold does not fire; the pair does", spread, false, 0.3, 0.5, "D4",
       "Top two policy moves have cumulative weight > 50.0%, so overriding other strategies."},
      {"equal to the combined threshold does not fire either", spread, false, 0.3, 0.55, std::nullopt, ""},
      {"nothing holds", spread, false, 0.9, 0.95, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [move, text] = strategy.should_play_top_move(c.moves, c.top_5_pass, c.override, c.overridetwo);
    ASSERT_EQ(move.has_value(), c.move.has_value());
    if (move) {
      EXPECT_EQ(move->gtp(), *c.move);
    }
    EXPECT_EQ(text, c.text);
  }
  // With no thresholds given, any positive top move fires, as with 0.0.
  EXPECT_EQ(strategy.should_play_top_move(spread, false).second,
            "Top policy move has weight > 0.0%, so overriding other strategies.");
  // These log lines come from the calls above; 30.00% and 55.00% are the sixth case's thresholds.
  EXPECT_TRUE(
      host_.logged("[ProbeStrategy] Checking if should play top move. Top move: D4 (30.00%)", OUTPUT_DEBUG));
  EXPECT_TRUE(
      host_.logged("[ProbeStrategy] Override thresholds: single=30.00%, combined=55.00%", OUTPUT_DEBUG));
  EXPECT_TRUE(host_.logged("[ProbeStrategy] Top 5 pass: True", OUTPUT_DEBUG));
  EXPECT_TRUE(
      host_.logged("[ProbeStrategy] No override condition met, continuing with strategy", OUTPUT_DEBUG));
}

// --- interpolation ---

TEST(AIInterpolation, OneDimensionHoldsTheEndValues) {
  // Values outside the line are held at its ends: -5 gives 0 and 7 gives 10.
  const std::vector<std::pair<double, double>> line = {{0, 0}, {1, 10}};
  for (auto [x, y] : {std::pair{-5.0, 0.0}, {0.0, 0.0}, {0.5, 5.0}, {1.0, 10.0}, {7.0, 10.0}})
    EXPECT_DOUBLE_EQ(interp1d(line, x), y) << x;

  // 0.15 lies halfway between 0.1 (859) and 0.2 (1035), giving 947. 0.6 lies halfway between 0.2
  // (1035) and 1.0 (1386), giving 1210.5. A knot gives its own value.
  const std::vector<std::pair<double, double>> table = {
      {0.0, 539}, {0.05, 625}, {0.1, 859}, {0.2, 1035}, {1.0, 1386}};
  EXPECT_DOUBLE_EQ(interp1d(table, 0.15), 947);
  EXPECT_DOUBLE_EQ(interp1d(table, 0.6), 1210.5);
  EXPECT_DOUBLE_EQ(interp1d(table, 0.1), 859);

  // interp_ix returns the lower knot's index and the fraction toward the next one. 2 lies halfway
  // from 1 to 3, giving (1, 0.5). Below the range gives (0, 0) and above gives the last interval
  // at 1.0. A single knot has no interval and throws.
  const std::vector<double> xs = {0, 1, 3};
  EXPECT_EQ(interp_ix(xs, -1), (std::pair<std::size_t, double>{0, 0.0}));
  EXPECT_EQ(interp_ix(xs, 2), (std::pair<std::size_t, double>{1, 0.5}));
  EXPECT_EQ(interp_ix(xs, 9), (std::pair<std::size_t, double>{1, 1.0}));
  EXPECT_THROW(interp_ix(std::vector<double>{1}, 0), std::invalid_argument);
}

TEST(AIInterpolation, TwoDimensionsBlendTheFourNeighbours) {
  const std::array<double, 3> xs = {0.0, 0.5, 1.0};
  const std::array<double, 2> ys = {0, 10};
  // Rows by y, columns by x.
  const std::array<double, 6> values = {0,    100,  200,  //
                                        1000, 1100, 1200};
  // The values are row-major by y.
  const InterpGrid grid{xs, ys, values};
  EXPECT_DOUBLE_EQ(interp2d(grid, 0.0, 0), 0);
  EXPECT_DOUBLE_EQ(interp2d(grid, 1.0, 10), 1200);
  // At (0.75, 0), the point is halfway between 100 and 200, giving 150. At (0.25, 5), the first
  // row gives 50 and the second 1050, and halfway in y gives 550.
  EXPECT_DOUBLE_EQ(interp2d(grid, 0.75, 0), 150);
  EXPECT_DOUBLE_EQ(interp2d(grid, 0.25, 5), 550);
  // Out-of-range coordinates are clamped: (2, -3) reads (1, 0) and (-1, 50) reads (0, 10).
  EXPECT_DOUBLE_EQ(interp2d(grid, 2.0, -3), 200);  // held at the edges
  EXPECT_DOUBLE_EQ(interp2d(grid, -1.0, 50), 1000);
  const std::array<double, 5> short_values = {0, 1, 2, 3, 4};
  // A 3 × 2 grid needs 6 values; 5 throws.
  EXPECT_THROW(interp2d(InterpGrid{xs, ys, short_values}, 0, 0), std::invalid_argument);
}

// --- with the built-in engine ---

namespace {

// The ids of this process's children that run the given program.
std::vector<pid_t> child_processes(std::string_view program) {
  // Reads each numeric /proc entry's stat line and keeps entries whose parent is this process.
  std::vector<pid_t> out;
  DIR* proc = opendir("/proc");
  if (!proc) return out;
  while (dirent* entry = readdir(proc)) {
    // Names that are not numbers give 0 and are skipped.
    pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
    if (pid <= 0) continue;
    std::ifstream stat("/proc/" + std::string(entry->d_name) + "/stat");
    std::string line;
    std::getline(stat, line);
    // pid (comm) state ppid ...
    auto close = line.rfind(')');
    // The last ')' is searched from the right, since the command name in between may itself hold
    // parentheses.
    auto open = line.find('(');
    if (close == std::string::npos || open == std::string::npos) continue;
    std::string comm = line.substr(open + 1, close - open - 1);
    int ppid = 0;
    char state = 0;
    // After the name come the state letter and the parent's id.
    if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) != 2) continue;
    // Linux keeps at most 15 characters of a command name, so the program name is cut to match.
    if (ppid == getpid() && comm == program.substr(0, 15)) out.push_back(pid);
  }
  closedir(proc);
  return out;
}

// Runs the dovella-engine binary as a real child process through the local backend.
class AIBuiltInEngine : public ::testing::Test {
 protected:
  AIBuiltInEngine() : host_(dir_.path()) {}
  // The host lets go of the game before the engine is shut down.
  ~AIBuiltInEngine() override {
    host_.game = nullptr;
    if (engine_) engine_->shutdown(false);
  }

  // fast_visits equals max_visits, root noise is off and ownership is optional, so each test sets
  // the engine's whole search budget.
  void start(int max_visits, double max_time, bool ownership = false) {
    host_.set_config("engine", json{{"backend", "local"},
                                    {"katago", (test::bin_dir() / "dovella-engine").string()},
                                    {"model", ""},
                                    {"config", ""},
                                    {"max_visits", max_visits},
                                    {"fast_visits", max_visits},
                                    {"max_time", max_time},
                                    {"wide_root_noise", 0.0},
                                    {"_enable_ownership", ownership},
                                    {"allow_recovery", false}});
    engine_ = std::make_shared<KataGoEngine>(host_, host_.config("engine"));
  }
  // Unlike AITest::load, this neither waits for analysis nor drains queries.
  std::shared_ptr<Game> position(std::string_view sgf) {
    auto game = std::make_shared<Game>(host_, engine_, DovellaSGF().parse_sgf(sgf));
    GameNode* node = game->root();
    while (!node->children().empty()) node = node->child(0);
    game->set_current_node(node);
    host_.game = game.get();
    return game;
  }

  test::TempDir dir_;
  Host host_;
  std::shared_ptr<KataGoEngine> engine_;
};

}  // namespace

TEST_F(AIBuiltInEngine, DefaultStrategyPlaysALegalMoveOnNineByNine) {
  start(/*max_visits=*/24, /*max_time=*/10.0);
  auto game = position("(;GM[1]FF[4]SZ[9]KM[7];B[ee];W[cg];B[gc];W[ce])");
  GameNode* cn = game->current_node();
  // The game sends every node for analysis; once all are answered nothing can change the
  // current node's analysis between the computer's choice and the checks below.
  game->wait_for_initial_analysis();
  // Waits up to 60 s for every initial query to be answered.
  ASSERT_TRUE(test::wait_until([&] { return engine_->is_idle(); }, std::chrono::seconds(60)));
  const auto stones_before = game->stones();

  // Uses ai:default's settings from the shipped configuration.
  auto [move, node] = generate_ai_move(*game, AI_DEFAULT, host_.config("ai/ai:default"));
  ASSERT_TRUE(cn->analysis_complete());
  const auto candidates = cn->candidate_moves();
  ASSERT_FALSE(candidates.empty());
  // The move played is the first of the current node's candidates.
  EXPECT_EQ(move.gtp(), candidates.front()["move"].get<std::string>());
  EXPECT_EQ(move.player, "B");
  EXPECT_EQ(game->current_node(), node);
  EXPECT_EQ(node->parent(), cn);
  // Legal: on the board, on a point that was empty, and now standing there.
  ASSERT_TRUE(move.coords);
  auto [x, y] = *move.coords;
  EXPECT_TRUE(x >= 0 && x < 9 && y >= 0 && y < 9);
  // The point held no stone before the move.
  for (const Move& stone : stones_before) EXPECT_NE(stone.coords, move.coords) << stone.gtp();
  const auto stones_after = game->stones();
  EXPECT_NE(std::find(stones_after.begin(), stones_after.end(), move), stones_after.end());
  EXPECT_EQ(node->ai_thoughts(), "Default strategy found " + std::to_string(candidates.size()) +
                                   " moves returned from the engine and chose " + move.gtp() +
                                   " as top move");

  // An extra query is answered by the engine too.
  ProbeStrategy probe(*game, json::object());
  auto extra = probe.request_analysis(json::object());
  ASSERT_TRUE(extra);
  EXPECT_FALSE((*extra)["moveInfos"].empty());
  // The computer's move is being analysed; its answer must find the game still there.
  EXPECT_TRUE(test::wait_until([&] { return engine_->is_idle(); }, std::chrono::seconds(60)));
}

TEST_F(AIBuiltInEngine, AWaitEndsWhenTheEngineProcessIsKilled) {
  // A huge budget keeps the query running until the process is killed.
  start(/*max_visits=*/10000000, /*max_time=*/600.0);
  auto game = position("(;GM[1]FF[4]SZ[9];B[ee])");
  ProbeStrategy strategy(*game, json::object());
  auto waiting = std::async(std::launch::async, [&] { strategy.request_analysis(json::object()); });
  EXPECT_EQ(waiting.wait_for(300ms), std::future_status::timeout);
  auto children = child_processes("dovella-engine");
  // Exactly one engine child must exist, so the kill hits the right process.
  ASSERT_EQ(children.size(), 1u);
  ASSERT_EQ(kill(children[0], SIGKILL), 0);
  // The wait must end within 30 s with EngineError, and no move is added.
  ASSERT_EQ(waiting.wait_for(30s), std::future_status::ready);
  EXPECT_THROW(waiting.get(), EngineError);
  EXPECT_TRUE(game->current_node()->children().empty());
}

TEST_F(AIBuiltInEngine, EveryStrategyPlaysLegalMovesOrSaysWhatItLacks) {
  start(/*max_visits=*/16, /*max_time=*/10.0, /*ownership=*/true);
  std::vector<std::string_view> all(AI_STRATEGIES.begin(), AI_STRATEGIES.end());
  all.push_back(AI_SETTLE_STONES);
  // A fixed seed for the strategies' random choices.
  seed_selection_rng(2);
  for (std::string_view id : all) {
    SCOPED_TRACE(id);
    auto game = position("(;GM[1]FF[4]SZ[9]KM[7];B[ee];W[cg];B[gc];W[ce])");
    // Each strategy's settings come from the shipped configuration.
    const json settings = host_.config("ai/" + std::string(id));
    ASSERT_TRUE(settings.is_object());
    // Two moves in a row, so that each strategy also answers its own move.
    for (int i = 0; i < 2; ++i) {
      GameNode* cn = game->current_node();
      // The current position is sent for analysis before each generation.
      cn->analyze(*engine_);
      const auto stones_before = game->stones();
      try {
        auto [move, node] = generate_ai_move(*game, id, settings);
        EXPECT_EQ(move.player, cn->next_player());
        EXPECT_EQ(node->parent(), cn);
        // A pass has no point, so only moves on the board are checked against the stones.
        if (move.coords) {
          for (const Move& stone : stones_before) {
            EXPECT_NE(stone.coords, move.coords) << move.gtp();
          }
        }
        EXPECT_FALSE(node->ai_thoughts().empty());
      } catch (const AIError& e) {
        // The built-in engine has no human-trained policy.
        EXPECT_TRUE(id == AI_HUMAN || id == AI_PRO) << e.what();
        // The failure is exactly the missing-model message, and the tree is unchanged; break skips
        // the second move.
        EXPECT_EQ(e.what(), std::string(HUMAN_MODEL_MISSING));
        EXPECT_EQ(game->current_node(), cn);
        break;
      }
    }
  }
  // Waits until the last moves' analyses are answered before the fixture shuts the engine down.
  EXPECT_TRUE(test::wait_until([&] { return engine_->is_idle(); }, std::chrono::seconds(60)));
}
