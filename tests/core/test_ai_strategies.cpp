// Every computer strategy against answers the test writes itself: each identifier plays a
// legal move, then the rules of each family on the cases that tell them apart (handicap
// advantage, jigo choice, score-loss weights, settledness with attachment and tenuki
// geometry, the pick samples with their weights and thresholds, human profiles).
#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "ai/engine_strategies.h"
#include "ai/human_strategy.h"
#include "ai/ownership_strategies.h"
#include "ai/policy_strategies.h"
#include "ai_test_support.h"

using namespace dovella;
using namespace dovella::ai_test;

namespace {

// One candidate of a hand-made answer. The root's lead is 0, so a candidate's lead is what
// Black gains with it.
struct Candidate {
  // GTP point of the candidate, or "pass"; analysis_of copies it into both "move" and a one-move
  // "pv".
  std::string move;
  // Black's score lead after the move. With Black to move a negative lead is a loss; with White to
  // move it is White's gain.
  double lead = 0;
  // 50 visits by default, which is above the min_visits of 3 in ownership_settings, so only
  // candidates given fewer visits on purpose get filtered.
  int visits = 50;
  // Left empty, the moveInfos entry gets no "ownership" key, which is how the ownership strategies
  // are made to drop a candidate or fail.
  std::optional<std::vector<double>> ownership = std::nullopt;
  double prior = 0.1;
};

// Builds an answer shaped like one from the analysis engine: a root of 100 visits at 0.5 win rate,
// then one moveInfos entry per candidate in list order. The first candidate is therefore the
// engine's top move. For example, {{"D4", 0.0}, {"F6", -2.0}} yields D4 with order 0 and F6 with
// order 1. An empty list gives a root with no moves.
json analysis_of(const std::vector<Candidate>& candidates, std::optional<std::vector<double>> policy = std::nullopt) {
  json result = {{"id", "QUERY:1"},
                 {"rootInfo", {{"visits", 100}, {"winrate", 0.5}, {"scoreLead", 0.0}}},
                 {"moveInfos", json::array()}};
  // The order numbers follow the list, so tests that rely on "order 1" or "order 2" get them from
  // the candidate's position.
  int order = 0;
  for (const Candidate& c : candidates) {
    // Every candidate has the same 0.5 win rate, so only lead, visits, prior and ownership
    // separate them.
    json info = {{"move", c.move}, {"order", order++},  {"visits", c.visits}, {"winrate", 0.5},
                 {"scoreLead", c.lead}, {"prior", c.prior}, {"pv", json::array({c.move})}};
    if (c.ownership) info["ownership"] = *c.ownership;
    result["moveInfos"].push_back(info);
  }
  // Without a policy the answer has no "policy" key, and the policy strategies fall back as shown
  // in PolicyStrategiesFallBackWhereTheyCannotPlayTheirWay.
  if (policy) result["policy"] = *policy;
  return result;
}

// A policy over a board: `top` lists (GTP point, probability); every other empty point
// shares what is left, occupied points get -1, the pass gets `pass`.
std::vector<double> policy_of(const Game& game, const std::vector<std::pair<std::string, double>>& top,
                              double pass = 0.0) {
  // There is one entry per point plus the pass as the last entry. Rows run from the top of the
  // board, so a point's index is (height - 1 - y) * width + x, with y counted from the bottom.
  auto [width, height] = game.board_size();
  std::vector<double> policy(static_cast<std::size_t>(width * height) + 1, 0.0);
  // For example, on 9x9 C3 is (2, 2), which gives index (8 - 2) * 9 + 2 = 56.
  // HumanStyleDrawsFromTheHumanPolicy relies on the same index.
  auto index = [&](int x, int y) { return static_cast<std::size_t>((height - 1 - y) * width + x); };
  // Occupied points are marked before the even share is handed out, so the -1 is never overwritten
  // by it.
  for (const Move& stone : game.stones()) policy[index(stone.coords->first, stone.coords->second)] = -1;
  // The amount left is 1 - pass, minus each probability listed in `top`. With the C3 0.12, G5 0.1,
  // D4 0.08 policy of the first test and no pass, 0.7 is left.
  double left = 1.0 - pass;
  for (const auto& [gtp, p] : top) {
    auto c = *Move::from_gtp(gtp).coords;
    policy[index(c.first, c.second)] = p;
    left -= p;
  }
  // Only entries still at exactly 0.0 count as free: not occupied and not listed. In the first
  // test that is 81 - 4 - 3 = 74 points, each getting 0.7 / 74, about 0.0095.
  std::size_t rest = 0;
  for (std::size_t i = 0; i + 1 < policy.size(); ++i) rest += policy[i] == 0.0;
  for (std::size_t i = 0; i + 1 < policy.size(); ++i)
    if (policy[i] == 0.0) policy[i] = left / static_cast<double>(rest);
  // The pass value is written last, after the loops, because both loops stop before the final
  // entry.
  policy.back() = pass;
  return policy;
}

// Ownership of `size` points all `value` (Black positive).
std::vector<double> flat(std::size_t size, double value) { return std::vector<double>(size, value); }

// Fixture that runs a strategy through generate_ai_move while answering the engine queries the
// strategy sends. engine_ and host_ come from AITest.
class Strategies : public AITest {
 protected:
  // Generates a move with `id` and settings, answering extra queries with `extra` as they come.
  std::pair<Move, GameNode*> generate(Game& game, std::string_view id, const json& settings,
                                      const std::function<json(const FakeEngine::Query&)>& extra = {}) {
    // The move is generated in the background because the strategy waits for answers that only
    // this loop can deliver.
    auto result = in_background([&] { return generate_ai_move(game, id, settings); });
    // The loop polls every 5ms and keeps draining engine_ until the strategy finishes. Queries
    // that arrive later in the run are answered too.
    while (result.wait_for(5ms) != std::future_status::ready) {
      for (auto& query : engine_->take()) {
        if (query.request.priority != PRIORITY_EXTRA_AI_QUERY) continue;  // a played move's analysis
        extra_queries.push_back(query.request);
        // Without an `extra` callback the extra queries are only recorded and never answered.
        if (extra) query.callback(extra(query), false);
      }
    }
    // get hands back the move and node, or rethrows what the strategy threw. The EXPECT_THROW
    // checks on generate depend on that.
    return result.get();
  }
  bool logged(std::string_view text) { return host_.logged(text, OUTPUT_DEBUG); }

  // Requests build up across every generate call in one test, so tests that call it repeatedly
  // either clear the list or read entry 0.
  std::vector<AnalysisRequest> extra_queries;
};

// The default settings of a strategy, as the program ships them.
json shipped(Host& host, std::string_view id) { return host.config("ai/" + std::string(id), json::object()); }

}  // namespace

// --- every identifier ---

TEST_F(Strategies, EveryIdentifierPlaysALegalMoveWithItsShippedSettings) {
  // AI_SETTLE_STONES is appended separately so it is covered along with the strategies in
  // AI_STRATEGIES.
  std::vector<std::string_view> all(AI_STRATEGIES.begin(), AI_STRATEGIES.end());
  all.push_back(AI_SETTLE_STONES);
  // A fixed seed keeps the random strategies' draws the same on every run.
  seed_selection_rng(7);
  for (std::string_view id : all) {
    SCOPED_TRACE(id);
    auto game = load("(;SZ[9];B[ee];W[cc];B[gg];W[gc])");
    GameNode* cn = game->current_node();
    auto policy = policy_of(*game, {{"C3", 0.12}, {"G5", 0.1}, {"D4", 0.08}});
    // The current analysis gives every strategy family something to use. Flat ownership feeds the
    // ownership strategies, the policy feeds the policy and pick strategies, and the candidates
    // feed the score-based ones.
    cn->set_analysis(analysis_of({{"C3", 0.5, 80, flat(81, 0.3)},
                                  {"D4", -0.4, 40, flat(81, 0.6)},
                                  {"F5", -3.0, 20, flat(81, 0.2)}},
                                 policy));
    // The same extra answer serves every strategy that sends a query. It carries the same
    // humanPolicy so the human style strategy can draw from it.
    auto [move, node] = generate(*game, id, shipped(host_, id), [&](const FakeEngine::Query&) {
      json extra = analysis_of({{"D4", 0.0}, {"C3", -1.0}});
      extra["humanPolicy"] = policy;
      return extra;
    });
    // The game has four moves, so Black is to move and the generated move must be Black's.
    EXPECT_EQ(move.player, "B");
    EXPECT_EQ(node, game->current_node());
    EXPECT_EQ(node->parent(), cn);
    // A pass has no coordinates and is allowed. Any placed stone must avoid E5, C7, G3 and G7, the
    // four points already taken.
    if (move.coords) {
      for (const Move& stone : std::vector<Move>{Move::from_gtp("E5"), Move::from_gtp("C7", "W"),
                                                 Move::from_gtp("G3"), Move::from_gtp("G7", "W")})
        EXPECT_NE(move.coords, stone.coords);
    }
    // Every strategy must explain its choice in the node's thoughts, whatever it played.
    EXPECT_FALSE(node->ai_thoughts().empty());
  }
}

TEST_F(Strategies, SettingsAreCheckedByKeyAndValue) {
  // The default strategy reads no settings at all, while the handicap strategy reads exactly two.
  EXPECT_EQ(ai_setting_keys(AI_DEFAULT), std::vector<std::string_view>{});
  EXPECT_EQ(ai_setting_keys(AI_HANDICAP), (std::vector<std::string_view>{"automatic", "pda"}));
  for (std::string_view id : AI_STRATEGIES) {
    const json settings = shipped(host_, id);
    const auto keys = ai_setting_keys(id);
    // Each key in a shipped configuration must be one the strategy declares. Declared keys that
    // ship no value are allowed.
    for (const auto& [key, value] : settings.items())
      EXPECT_NE(std::find(keys.begin(), keys.end(), key), keys.end()) << id << " ships " << key << " that it never reads";
  }

  EXPECT_EQ(parse_ai_setting("pick_frac", "0.35"), json(0.35));
  EXPECT_EQ(parse_ai_setting("pick_n", "5"), json(5));
  EXPECT_EQ(parse_ai_setting("automatic", "false"), json(false));
  EXPECT_EQ(parse_ai_setting("target_score", "-12.5"), json(-12.5));  // a free number
  EXPECT_EQ(parse_ai_setting("kyu_rank", "7.5"), json(7.5));           // between the offered choices
  struct Bad {
    const char* key;
    const char* text;
    const char* message;
  };
  // Each bad value must raise an AIError whose text names the value, the key and the accepted
  // form. "nan" counts as not a number, and 20 lies outside the -2 to 15 range.
  for (const Bad& bad : {Bad{"automatic", "yes", "'yes' is not a value for automatic (true or false)"},
                         Bad{"pick_n", "five", "'five' is not a value for pick_n (a number)"},
                         Bad{"kyu_rank", "20", "'20' is not a value for kyu_rank (from -2 to 15)"},
                         Bad{"pick_frac", "nan", "'nan' is not a value for pick_frac (a number)"}}) {
    try {
      parse_ai_setting(bad.key, bad.text);
      ADD_FAILURE() << bad.text << " was accepted";
    } catch (const AIError& e) {
      EXPECT_STREQ(e.what(), bad.message);
    }
  }
}

// --- engine-driven strategies ---

TEST(HandicapAdvantage, AutomaticPdaFromStonesAndKomi) {
  struct Case {
    int stones;
    double komi, pda;
  };
  // These cases show the automatic advantage held to the range -3 to 3: 9 and 30 stones give -3.0,
  // and komi 200 gives 3.0. Zero and one handicap stone give the same value. Komi 6.5 and 7.5 give
  // values of opposite sign.
  for (const Case& c : {Case{0, 6.5, -0.0134}, Case{1, 6.5, -0.0134}, Case{4, 0.5, -1.2991}, Case{9, 0.5, -3.0},
                        Case{0, 7.5, 0.0134}, Case{30, 0.5, -3.0}, Case{0, 200, 3.0}})
    EXPECT_NEAR(HandicapStrategy::automatic_pda(c.stones, c.komi), c.pda, 1e-4) << c.stones << " " << c.komi;
}

TEST_F(Strategies, HandicapAsksForTheAdvantageOfBlackAndPlaysTheExtraAnswersTopMove) {
  struct Case {
    const char* sgf;
    json settings;
    double pda;
  };
  // In the automatic case the pda setting of 2 is ignored. The value sent is the one computed from
  // 4 stones and komi 0.5.
  for (const Case& c : {Case{"(;SZ[9]KM[0.5]HA[4]AB[cc][gc][cg][gg])", json{{"automatic", true}, {"pda", 2}}, -1.2991},
                        // Set by hand it is sent unchanged, also when the computer plays White.
                        Case{"(;SZ[9]KM[6.5];B[ee])", json{{"automatic", false}, {"pda", -1.5}}, -1.5}}) {
    SCOPED_TRACE(c.sgf);
    extra_queries.clear();
    auto game = load(c.sgf);
    game->current_node()->set_analysis(analysis_of({{"E5", 0.0}}));
    // The extra answer's top move C5 differs from the current analysis's E5, so playing C5 proves
    // the extra answer was used.
    auto [move, node] = generate(*game, AI_HANDICAP, c.settings, [](const FakeEngine::Query&) {
      json extra = analysis_of({{"C5", 0.0}, {"E5", 0.0}});
      extra["rootInfo"]["scoreLead"] = 12.3;
      extra["rootInfo"]["winrate"] = 0.8;
      return extra;
    });
    // Exactly one extra query is sent per move. The list is cleared at the start of each case, so
    // this counts only the current case.
    ASSERT_EQ(extra_queries.size(), 1u);
    EXPECT_NEAR(extra_queries[0].extra_settings["playoutDoublingAdvantage"].get<double>(), c.pda, 1e-4);
    // The advantage goes to Black in both cases, including the second one, where White is to move.
    EXPECT_EQ(extra_queries[0].extra_settings["playoutDoublingAdvantagePla"], "BLACK");
    EXPECT_EQ(move.gtp(), "C5");
    // The root of the extra answer supplies the score and win rate in the thoughts: 12.3 is shown
    // as B+12.3 and 0.8 as B 80.0%.
    EXPECT_EQ(node->ai_thoughts(), "Handicap strategy found 2 moves returned from the engine and chose C5 as top move. "
                                   "PDA based score B+12.3 and win rate B 80.0%");
  }
  EXPECT_TRUE(logged("[HandicapStrategy] - Handicap stones: 4"));
  EXPECT_TRUE(logged("[HandicapStrategy] - Komi: 0.5"));
}

TEST_F(Strategies, AFailedExtraQueryFallsBackToTheDefaultStrategy) {
  for (std::string_view id : {AI_HANDICAP, AI_ANTIMIRROR}) {
    auto game = load("(;SZ[9];B[ee])");
    game->current_node()->set_analysis(analysis_of({{"D6", 0.0}, {"F4", -1.0}}));
    // The query is answered by hand here instead of through generate, so that an error can be sent
    // in place of an answer.
    auto result = in_background([&] { return generate_ai_move(*game, id, json{{"automatic", true}}); });
    auto query = engine_->next_query();
    // Answering with an error makes both strategies fall back to the default strategy, which plays
    // the top move of the analysis already on the node.
    query.error_callback(json{{"id", "QUERY:3"}, {"error", "bad settings"}});
    auto [move, node] = result.get();
    EXPECT_EQ(move.gtp(), "D6") << id;
    EXPECT_EQ(node->ai_thoughts(), "Default strategy found 2 moves returned from the engine and chose D6 as top move");
  }
  EXPECT_TRUE(host_.logged("[HandicapStrategy] Error getting handicap-based move, falling back to DefaultStrategy",
                           OUTPUT_ERROR));
  EXPECT_TRUE(host_.logged("[AntimirrorStrategy] Error getting antimirror move, falling back to DefaultStrategy",
                           OUTPUT_ERROR));
}

TEST_F(Strategies, AntimirrorPlaysTheEnginesDefenceAndAnEmptyAnswerPlaysNothing) {
  auto game = load("(;SZ[9];B[ee])");
  GameNode* cn = game->current_node();
  // D6 is the top move of the current analysis, so C3 below can only come from the antimirror
  // query's answer.
  cn->set_analysis(analysis_of({{"D6", 0.0}}));
  auto [move, node] = generate(*game, AI_ANTIMIRROR, json::object(),
                               [](const FakeEngine::Query&) { return analysis_of({{"C3", 1.0}, {"G7", 0.0}}); });
  // The query overrides exactly one engine setting and nothing else.
  EXPECT_EQ(extra_queries.at(0).extra_settings, (json{{"antiMirror", true}}));
  EXPECT_EQ(move.gtp(), "C3");
  EXPECT_TRUE(node->ai_thoughts().starts_with(
      "AntiMirror strategy found 2 moves returned from the engine and chose C3 as top move. antiMirror based score"));
  EXPECT_TRUE(logged("[AntimirrorStrategy] Move #1: C3 - visits: 50, points lost: N/A"));

  // The node is reset to the position before the first move so the second attempt starts from the
  // same place.
  game->set_current_node(cn);
  // An extra answer with no moves raises an AIError instead of playing. The current node is left
  // where it was.
  EXPECT_THROW(generate(*game, AI_ANTIMIRROR, json::object(), [](const FakeEngine::Query&) { return analysis_of({}); }),
               AIError);
  EXPECT_EQ(game->current_node(), cn);
}

TEST_F(Strategies, JigoPlaysTheCandidateNearestTheTargetMarginForThePlayerToMove) {
  auto game = load("(;SZ[9];B[ee])");  // White to move
  // The leads are Black's. With White to move, C3 at -2.5 is a 2.5 point White lead, D4 a 0.3
  // White lead, and F6 a 1.0 Black lead. That makes C3 the best move for White.
  game->current_node()->set_analysis(analysis_of({{"C3", -2.5}, {"D4", -0.3}, {"F6", 1.0}}));
  auto [move, node] = generate(*game, AI_JIGO, json{{"target_score", 0.5}});
  // The distances from a 0.5 point White win are 2.0 for C3, 0.2 for D4 and 1.5 for F6, so D4 is
  // nearest.
  EXPECT_EQ(move.gtp(), "D4");  // White ahead by 0.3
  EXPECT_EQ(node->ai_thoughts(),
            "Jigo strategy found 3 candidate moves (best C3) and chose D4 as closest to 0.5 point win");
  // Without its setting the strategy plays nothing.
  game->set_current_node(node->parent());
  EXPECT_THROW(generate(*game, AI_JIGO, json::object()), AIError);
}

TEST_F(Strategies, ScoreLossWeighsCandidatesByThePointsTheyLose) {
  auto game = load("(;SZ[9];B[ee];W[cc])");  // Black to move: a lead of -2 loses 2 points
  GameNode* cn = game->current_node();
  // With Black to move, D4 loses 0, F6 loses 2.0 and G3 gains 0.5.
  cn->set_analysis(analysis_of({{"D4", 0.0}, {"F6", -2.0}, {"G3", 0.5}}));
  seed_selection_rng(3);
  auto [move, node] = generate(*game, AI_SCORELOSS, json{{"strength", 1}});
  // The weights fall with the points lost: 0.135335 is e^-2 for a 2 point loss at strength 1. The
  // zero loss and the 0.5 gain both keep weight 1.
  EXPECT_TRUE(logged("[ScoreLossStrategy] Move 0: D4 - Points lost: 0.00, Weight: 1.000000"));
  EXPECT_TRUE(logged("[ScoreLossStrategy] Move 1: F6 - Points lost: 2.00, Weight: 0.135335"));
  EXPECT_TRUE(logged("[ScoreLossStrategy] Move 2: G3 - Points lost: -0.50, Weight: 1.000000"));  // gains: full weight
  EXPECT_TRUE(node->ai_thoughts().starts_with("ScoreLoss strategy found 3 candidate moves (best D4) and chose " +
                                              move.gtp() + " (weight "));

  // Strength 0 weighs every candidate alike: over many draws each is played.
  std::map<std::string, int> played;
  // With all three weights equal, 60 draws make it very likely that each candidate is played at
  // least once. The test relies on that.
  for (int i = 0; i < 60; ++i) {
    game->set_current_node(cn);
    played[generate(*game, AI_SCORELOSS, json{{"strength", 0}}).first.gtp()]++;
  }
  EXPECT_EQ(played.size(), 3u);

  // A top pass is played without a draw.
  auto passing = load("(;SZ[9];B[ee];W[cc])");
  passing->current_node()->set_analysis(analysis_of({{"pass", 0.0}, {"D4", -0.1}}));
  // The pass is the first candidate, and it is played even at strength 0, where a draw would
  // otherwise choose among equal weights.
  auto [pass, pass_node] = generate(*passing, AI_SCORELOSS, json{{"strength", 0}});
  EXPECT_TRUE(pass.is_pass());
  EXPECT_EQ(pass_node->ai_thoughts(), "Top move is pass, so passing regardless of strategy.");
}

TEST_F(Strategies, EngineStrategiesPassWithoutCandidates) {
  // The shipped settings are used so that each strategy has whatever settings it needs before its
  // empty-analysis case is checked.
  for (std::string_view id : {AI_JIGO, AI_SCORELOSS, AI_SIMPLE_OWNERSHIP}) {
    auto game = load("(;SZ[9];B[ee])");
    game->current_node()->set_analysis(analysis_of({}));
    json settings = shipped(host_, id);
    // A root without moves and without policy has no candidate at all.
    auto [move, node] = generate(*game, id, settings);
    EXPECT_TRUE(move.is_pass()) << id;
  }
}

// --- ownership strategies ---

namespace {

// Inherits only the constructors. The tests build it directly over a game and settings, then call
// its ranking and shape checks without generating a move.
struct OwnershipProbe : SimpleOwnershipStrategy {
  using SimpleOwnershipStrategy::SimpleOwnershipStrategy;
};

// A candidate may lose less than 1.5 points and needs at least 3 visits. Only the weight on
// settledness changes from test to test.
json ownership_settings(double settled_weight = 0) {
  return json{{"max_points_lost", 1.5}, {"min_visits", 3},          {"attach_penalty", 1.0},
              {"tenuki_penalty", 0.5},  {"settled_weight", settled_weight}, {"opponent_fac", 0.5}};
}

// Keeps just the GTP points of a ranking, in ranking order, so that whole orderings can be
// compared at once.
std::vector<std::string> moves_of(const std::vector<OwnershipBaseStrategy::Ranked>& ranked) {
  std::vector<std::string> out;
  for (const auto& r : ranked) out.push_back(r.move.gtp());
  return out;
}

}  // namespace

// Black is to move, so a negative lead is the number of points a candidate loses.
TEST_F(Strategies, OwnershipCandidatesAreFilteredByLossVisitsAndPass) {
  auto game = load("(;SZ[9];B[ee];W[ce])");  // Black to move
  const auto own = flat(81, 0.1);
  game->current_node()->set_analysis(analysis_of({
      {"G5", 0.0, 50, own},
      {"C3", -1.0, 1, own},    // order 1: kept whatever its visits
      {"G3", -0.2, 2, own},    // order 2 with 2 visits: too few
      {"G7", -1.5, 50, own},   // loses exactly max_points_lost
      {"C7", -0.1, 50},        // no ownership
      {"pass", -0.5, 50, own}, // a pass losing 0.5 may be chosen
      {"H1", -0.3, 3, own},
  }));
  // The survivors come out in order of points lost: G5 0, H1 0.3, pass 0.5, C3 1.0. The flat
  // ownership and zero settled weight add nothing to separate them.
  OwnershipProbe strategy(*game, ownership_settings());
  EXPECT_EQ(moves_of(strategy.get_moves_with_settledness()), (std::vector<std::string>{"G5", "H1", "pass", "C3"}));

  auto passing = load("(;SZ[9];B[ee];W[ce])");
  passing->current_node()->set_analysis(analysis_of({{"G5", 0.0, 50, own}, {"pass", -1.0, 50, own}}));
  // Here the pass loses 1.0 and is dropped, even though C3 losing 1.0 was kept in the ranking
  // above.
  OwnershipProbe losing_pass(*passing, ownership_settings());
  EXPECT_EQ(moves_of(losing_pass.get_moves_with_settledness()), (std::vector<std::string>{"G5"}));

  // When every move loses too much the game goes on with the engine's top move.
  auto lost = load("(;SZ[9];B[ee];W[ce])");
  // G5 loses 2.0 and C3 loses 3.0. Both are past the 1.5 limit, so nothing passes the filter.
  lost->current_node()->set_analysis(analysis_of({{"G5", -2.0, 50, own}, {"C3", -3.0, 50, own}}));
  auto [move, node] = generate(*lost, AI_SIMPLE_OWNERSHIP, ownership_settings());
  EXPECT_EQ(move.gtp(), "G5");
  EXPECT_EQ(node->ai_thoughts(), "No candidate loses less than 1.5 points, so playing the engine's top move G5.");
}

TEST_F(Strategies, SettlednessDecidesAndEqualScoresKeepTheEnginesOrder) {
  auto game = load("(;SZ[9];B[ee];W[ce])");
  // D6 leaves the board settled for Black, G5 does not; both lose nothing.
  game->current_node()->set_analysis(analysis_of({{"G5", 0.0, 50, flat(81, 0.1)}, {"D6", 0.0, 50, flat(81, 0.9)}}));
  // With weight 1 the settledness decides between two moves that lose nothing. D6, with ownership
  // 0.9 on every point, ranks ahead of G5 at 0.1.
  EXPECT_EQ(moves_of(OwnershipProbe(*game, ownership_settings(1.0)).get_moves_with_settledness()),
            (std::vector<std::string>{"D6", "G5"}));
  // Without weight on settledness the two are equal, and the engine's order stands.
  EXPECT_EQ(moves_of(OwnershipProbe(*game, ownership_settings(0.0)).get_moves_with_settledness()),
            (std::vector<std::string>{"G5", "D6"}));
  // The thoughts show 0.9 × 81 = 72.9 and 0.1 × 81 = 8.1 as settledness. Opponent settledness is
  // 0.0 because no point is owned by White.
  auto [move, node] = generate(*game, AI_SIMPLE_OWNERSHIP, ownership_settings(1.0));
  EXPECT_EQ(move.gtp(), "D6");
  EXPECT_EQ(node->ai_thoughts(),
            "ai:simple strategy. Top 5 Candidates D6 (0.0 pt lost, 50 visits, 72.9 settledness, 0.0 opponent "
            "settledness), G5 (0.0 pt lost, 50 visits, 8.1 settledness, 0.0 opponent settledness) ");
}

TEST_F(Strategies, AttachmentsAndTenukisByTheirShapes) {
  // White stands at E5; Black plays next to it at E4 (below) with one own stone nearby.
  struct Case {
    const char* own_stone;  // SGF point of a black stone, or none
    bool attachment;
  };
  // E4 is (4, 3). Own stones at (-2, 0) and (2, 0) make it a block, not an attachment;
  // at (-1, 0) or (0, -1) they do not count.
  for (const Case& c : {Case{"", true}, Case{"cf", false}, Case{"gf", false}, Case{"df", true}, Case{"eg", true},
                        Case{"fe", false}}) {
    SCOPED_TRACE(c.own_stone);
    // An empty own_stone leaves out the AB property. The moves B[aa] and W[ee] then put White on
    // E5 with Black to move.
    std::string sgf = std::string("(;SZ[9]") + (*c.own_stone ? std::string("AB[") + c.own_stone + "]" : "") +
                      ";B[aa];W[ee])";
    auto game = load(sgf);
    OwnershipProbe strategy(*game, ownership_settings());
    // In SGF, cf is C4 (-2, 0), gf is G4 (2, 0), df is D4 (-1, 0), eg is E3 (0, -1), and fe is F5
    // (1, 1). A diagonal stone at F5 also keeps E4 from being an attachment.
    EXPECT_EQ(strategy.is_attachment(Move::from_gtp("E4")), c.attachment);
  }
  auto game = load("(;SZ[19];B[dd];W[pp])");  // D16, then Q4
  OwnershipProbe strategy(*game, ownership_settings());
  // The distances quoted are the larger of the column and row differences. K10 is (9, 9), Q4 is
  // (15, 3) and D16 is (3, 15), six apart each way.
  EXPECT_TRUE(strategy.is_tenuki(Move::from_gtp("K10")));   // 6 from Q4, 6 from D16
  EXPECT_FALSE(strategy.is_tenuki(Move::from_gtp("M8")));   // 4 from Q4
  // A distance of exactly 5 from the last move already counts as a tenuki.
  EXPECT_TRUE(strategy.is_tenuki(Move::from_gtp("L9")));    // exactly 5 from Q4, 7 from D16
  EXPECT_FALSE(strategy.is_tenuki(Move(std::nullopt, "B")));
  // With only one move played there is no earlier move of the player to compare against, and a
  // pass has no point to compare at all.
  auto early = load("(;SZ[19];B[dd])");  // one move into the game: never a tenuki
  EXPECT_FALSE(OwnershipProbe(*early, ownership_settings()).is_tenuki(Move::from_gtp("Q4", "W")));
  EXPECT_FALSE(OwnershipProbe(*early, ownership_settings()).is_attachment(Move(std::nullopt, "W")));
}

TEST_F(Strategies, OwnershipStrategiesFailWithoutPerMoveOwnership) {
  // Both candidates lack ownership. Each strategy must refuse with the same message instead of
  // playing.
  for (std::string_view id : {AI_SIMPLE_OWNERSHIP, AI_SETTLE_STONES}) {
    auto game = load("(;SZ[9];B[ee])");
    GameNode* cn = game->current_node();
    cn->set_analysis(analysis_of({{"D6", 0.0}, {"F4", -1.0}}));
    try {
      generate(*game, id, shipped(host_, id));
      ADD_FAILURE() << id << " played without ownership";
    } catch (const AIError& e) {
      EXPECT_STREQ(e.what(), "No moves found - are you using an older KataGo with no per-move ownership info?");
    }
    // A failed move adds no child to the node.
    EXPECT_TRUE(cn->children().empty());
  }
  EXPECT_TRUE(host_.logged(
      "[SettleStonesStrategy] Error: No moves found - are you using an older KataGo with no per-move ownership info?",
      OUTPUT_ERROR));
}

TEST_F(Strategies, SettleStonesMeasuresOnlyThePlayersStones) {
  auto game = load("(;SZ[9];B[ee];W[cc])");  // Black stone at E5 (4, 4): grid index (8-4)*9+4 = 40
  std::vector<double> settles(81, 0.0), elsewhere(81, 0.9);
  settles[40] = -0.7;  // any sign counts for a stone
  elsewhere[40] = 0.0;
  SettleStonesStrategy strategy(*game, ownership_settings());
  // Only the stone's own point counts, and its ownership counts by size whatever its sign: -0.7
  // gives 0.7.
  EXPECT_DOUBLE_EQ(strategy.settledness(json{{"ownership", settles}}, 1, "B"), 0.7);
  EXPECT_DOUBLE_EQ(strategy.settledness(json{{"ownership", elsewhere}}, 1, "B"), 0.0);
  // The simple ownership strategy measures every point instead. That is 80 points at 0.9 plus the
  // stone's point at 0, giving 72.
  EXPECT_DOUBLE_EQ(OwnershipProbe(*game, ownership_settings()).settledness(json{{"ownership", elsewhere}}, 1, "B"),
                   0.9 * 80);
}

// --- policy and pick-based strategies ---

namespace {

// Builds n entries, each with probability 0.001, laid out row by row on a 19-wide grid. The first
// 19 go on row 0, the next on row 1, and so on.
std::vector<PolicyEntry> legal_moves(std::size_t n) {
  std::vector<PolicyEntry> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back({0.001, Move(Coords{int(i % 19), int(i / 19)})});
  return out;
}

struct RankProbe : RankStrategy {
  using RankStrategy::RankStrategy;
};

}  // namespace

TEST_F(Strategies, RankSampleSizesAndOverridesFollowTheRankAndTheLegalMoves) {
  auto game = load("(;SZ[19])");
  struct Case {
    double kyu_rank;
    std::size_t legal, n;
  };
  // The sample grows as the kyu rank falls, and grows with the number of legal moves at the same
  // rank: 42 for 300 legal moves and 75 for 361 at 5 kyu.
  for (const Case& c : {Case{0, 300, 72}, Case{5, 300, 42}, Case{15, 300, 13}, Case{5, 361, 75}}) {
    RankProbe rank(*game, json{{"kyu_rank", c.kyu_rank}});
    EXPECT_EQ(rank.get_n_moves(legal_moves(c.legal)), c.n) << c.kyu_rank << " " << c.legal;
  }
  // 300 legal moves on 19x19: override 0.8 (1 - 0.5 x 61/361), about 73.24%.
  auto policy = legal_moves(300);
  policy[0].probability = 0.7330;
  RankProbe weak(*game, json{{"kyu_rank", 12}});
  EXPECT_EQ(weak.should_play_top_move(policy, false, 0.0, 1.0).second,
            "Top policy move has weight > 73.2%, so overriding other strategies.");
  policy[0].probability = 0.7320;
  EXPECT_FALSE(weak.should_play_top_move(policy, false, 0.0, 1.0).first);
  // With the top move at 0.7320, together the two top moves hold 0.932.
  policy[1].probability = 0.20;  // together 93.2%: above 0.93 at 12 kyu, and above 0.85 at 8 kyu
  EXPECT_EQ(weak.should_play_top_move(policy, false).second,
            "Top two policy moves have cumulative weight > 93.0%, so overriding other strategies.");
  policy[1].probability = 0.19;  // 92.2%
  EXPECT_FALSE(weak.should_play_top_move(policy, false).first);
  // The same 92.2% that is too little at 12 kyu passes the 0.85 mark at 8 kyu.
  EXPECT_TRUE(RankProbe(*game, json{{"kyu_rank", 8}}).should_play_top_move(policy, false).first);
}

TEST_F(Strategies, PickSampleSizes) {
  auto game = load("(;SZ[19])");
  // 0.1 × 200 legal moves gives 20, and pick_n adds 5, making 25.
  EXPECT_EQ(PickStrategy(*game, json{{"pick_frac", 0.1}, {"pick_n", 5}}).get_n_moves(legal_moves(200)), 25u);
  EXPECT_EQ(PickStrategy(*game, json::object()).get_n_moves(legal_moves(200)), 1u);
  // Even with both settings at zero, one move is still drawn.
  EXPECT_EQ(PickStrategy(*game, json{{"pick_frac", 0.0}, {"pick_n", 0}}).get_n_moves(legal_moves(200)), 1u);
  // pick_frac without pick_n raises an AIError.
  EXPECT_THROW(PickStrategy(*game, json{{"pick_frac", 0.1}}).get_n_moves(legal_moves(200)), AIError);
}

TEST(PickWeights, InfluenceAndTerritoryByDistanceFromTheThresholdLine) {
  // Every point has the same policy 0.002, so the weights alone tell the points apart.
  std::vector<std::vector<double>> grid(19, std::vector<double>(19, 0.002));
  auto weight_at = [](const std::vector<WeightedPoint>& points, int x, int y) {
    for (const auto& p : points)
      if (p.x == x && p.y == y) return p.weight;
    return -1.0;
  };
  // Influence with threshold 3 and factor 10 gives weight 1 on (2, 2), 0.1 on (1, 3) and 1e-4 on
  // the corner, in the order the test checks.
  auto [influence, influence_text] = generate_influence_territory_weights(AI_INFLUENCE, 3, 10, grid, {19, 19});
  EXPECT_NEAR(weight_at(influence, 0, 0), 1e-4, 1e-12);
  EXPECT_NEAR(weight_at(influence, 1, 3), 0.1, 1e-12);
  EXPECT_NEAR(weight_at(influence, 2, 2), 1.0, 1e-12);
  EXPECT_NEAR(influence[0].policy, 0.002 * 1e-4, 1e-15);  // the policy value is weighted too
  EXPECT_EQ(influence_text,
            "Generated weights for ai:p:influence according to weight factor 10 and distance from 3th line. ");
  auto [territory, territory_text] = generate_influence_territory_weights(AI_TERRITORY, 3, 10, grid, {19, 19});
  EXPECT_NEAR(weight_at(territory, 2, 5), 1.0, 1e-12);
  EXPECT_NEAR(weight_at(territory, 9, 9), 1e-7, 1e-15);
  // With factor 1, every point weighs 1.0, whatever its line and even with a fractional threshold.
  auto [fractional, text] = generate_influence_territory_weights(AI_TERRITORY, 2.5, 1, grid, {19, 19});
  for (const auto& p : fractional) EXPECT_EQ(p.weight, 1.0);
  EXPECT_EQ(text, "Generated weights for ai:p:territory according to weight factor 1 and distance from 2.5th line. ");
  // A weight factor of 0 raises an AIError.
  EXPECT_THROW(generate_influence_territory_weights(AI_INFLUENCE, 3, 0, grid, {19, 19}), AIError);

  grid[0][0] = 0;  // a point the policy rules out is never offered
  auto [local, local_text] = generate_local_tenuki_weights(AI_LOCAL, 3, {3, 3}, grid, {19, 19});
  // The point with policy 0 is left out, leaving 361 - 1 = 360 offered points.
  EXPECT_EQ(local.size(), 360u);
  EXPECT_NEAR(weight_at(local, 3, 3), 1.0, 1e-12);
  // (6, 3) is 3 from (3, 3). With variance 9 the gaussian gives exp(-3² / (2 × 9)) = exp(-0.5).
  EXPECT_NEAR(weight_at(local, 6, 3), std::exp(-0.5), 1e-12);
  EXPECT_EQ(local_text, "Generated weights based on gaussian with variance 9 around coordinates 3,3. ");
  // Tenuki uses one minus the gaussian, so the centre itself weighs 0. Its variance is 2.5² =
  // 6.25.
  auto [tenuki, tenuki_text] = generate_local_tenuki_weights(AI_TENUKI, 2.5, {3, 3}, grid, {19, 19});
  EXPECT_NEAR(weight_at(tenuki, 3, 3), 0.0, 1e-12);
  EXPECT_EQ(tenuki_text, "Generated weights based on one minus gaussian with variance 6.25 around coordinates 3,3. ");
  // A spread of 0 raises an AIError for tenuki.
  EXPECT_THROW(generate_local_tenuki_weights(AI_TENUKI, 0, {3, 3}, grid, {19, 19}), AIError);
}

TEST_F(Strategies, TheEndgameSwitchesToEqualWeightsAfterItsMoveNumber) {
  // A 19x19 game 270 or 271 moves long, passes standing in for the moves.
  for (int depth : {270, 271}) {
    std::string sgf = "(;SZ[19]";
    // The moves alternate B and W, all passes, so the move number reaches `depth` without a single
    // stone on the board.
    for (int i = 0; i < depth; ++i) sgf += i % 2 ? ";W[]" : ";B[]";
    sgf += ")";
    auto game = load(sgf);
    std::vector<std::vector<double>> grid(19, std::vector<double>(19, 0.002));
    // Outside the endgame these settings would draw only 3 moves: a fraction of 0 plus pick_n 3.
    InfluenceStrategy strategy(*game, json{{"threshold", 3}, {"line_weight", 10}, {"pick_frac", 0.0}, {"pick_n", 3}});
    auto endgame = strategy.handle_endgame(legal_moves(300), grid, {19, 19});
    // 270 is below the 270.75 mark in the message, while 271 reaches it.
    EXPECT_EQ(endgame.has_value(), depth == 271);
    if (endgame) {
      EXPECT_EQ(std::get<1>(*endgame), "Generated equal weights as move number >= 270.75. ");
      // The endgame raises the sample to 150, half of the 300 legal moves, well above the 3 the
      // settings ask for.
      EXPECT_EQ(std::get<2>(*endgame), 150u);  // at least half the legal moves
      for (const auto& p : std::get<0>(*endgame)) EXPECT_EQ(p.weight, 1.0);
    }
    // The plain pick strategy never reports the endgame.
    EXPECT_FALSE(PickStrategy(*game, json::object()).handle_endgame(legal_moves(300), grid, {19, 19}));
  }
}

TEST_F(Strategies, PickPlaysTheDrawnPointThePolicyLikesBestUnlessThePassIsBetter) {
  auto game = load("(;SZ[9];B[ee];W[cc])");
  GameNode* cn = game->current_node();
  // Every point drawn: the best of them by policy is C3.
  cn->set_analysis(analysis_of({{"D4", 0.0}}, policy_of(*game, {{"C3", 0.3}, {"G7", 0.2}}, 0.001)));
  // pick_frac 1.0 draws every legal point: 81 points less the 2 stones gives the 79 in the
  // thoughts. The pass at 0.001 is below C3, so C3 is played.
  auto [move, node] = generate(*game, AI_PICK, json{{"pick_override", 0.95}, {"pick_frac", 1.0}, {"pick_n", 0}});
  EXPECT_EQ(move.gtp(), "C3");
  // The ranked list shows policy values as percentages: C3 at 0.3 is 30.00% and G7 at 0.2 is
  // 20.00%.
  EXPECT_TRUE(node->ai_thoughts().starts_with("Generated equal weights for all moves. Picked 79 random moves according "
                                              "to weights. Top 5 among these were C3 (30.00%), G7 (20.00%), "))
      << node->ai_thoughts();

  // One point drawn at random, and the pass rated above it: the top policy move is played.
  game->set_current_node(cn);
  auto passing = load("(;SZ[9];B[ee];W[cc])");
  passing->current_node()->set_analysis(
      analysis_of({{"D4", 0.0}}, policy_of(*passing, {{"C3", 0.3}, {"G7", 0.2}, {"D4", 0.12}, {"F6", 0.12}, {"D6", 0.1}, {"F4", 0.08}}, 0.05)));
  seed_selection_rng(11);
  // The seed fixes which single point the default settings draw. The pass at 5% must rate above
  // it, which sends the strategy to the top policy move C3.
  auto [top, top_node] = generate(*passing, AI_PICK, json{{"pick_override", 0.95}});
  EXPECT_EQ(top.gtp(), "C3");
  const std::string& thoughts = top_node->ai_thoughts();
  EXPECT_NE(thoughts.find("But found pass (5.00% to be higher rated than"), std::string::npos) << thoughts;
}

TEST_F(Strategies, PolicyStrategiesFallBackWhereTheyCannotPlayTheirWay) {
  // No policy: the default strategy's move.
  auto game = load("(;SZ[9];B[ee])");
  game->current_node()->set_analysis(analysis_of({{"D6", 0.0}}));
  for (std::string_view id : {AI_POLICY, AI_WEIGHTED, AI_PICK, AI_RANK}) {
    // Each strategy starts from the node after B[ee]. The loop resets to it because every generate
    // call moves the current node to the new child.
    game->set_current_node(game->root()->child(0));
    // The answer carries no policy, so every one of these strategies hands over to the default
    // strategy, which plays D6.
    auto [move, node] = generate(*game, id, shipped(host_, id));
    EXPECT_EQ(node->ai_thoughts(), "Default strategy found 1 moves returned from the engine and chose D6 as top move")
        << id;
  }
  EXPECT_TRUE(logged("[RankStrategy] No policy data available, falling back to DefaultStrategy"));

  // Right after a pass, or at the root, the local strategy plays as a mild weighted one.
  auto after_pass = load("(;SZ[9];B[ee];W[])");
  after_pass->current_node()->set_analysis(analysis_of({{"D6", 0.0}}, policy_of(*after_pass, {{"C3", 0.95}})));
  // The last move was a pass, so there is no point for the local gaussian to centre on. The
  // weighted strategy's override then plays C3 at 95%, above its 90% mark.
  auto [local_move, local_node] = generate(*after_pass, AI_LOCAL, json{{"stddev", 0}, {"pick_override", 0.0}});
  EXPECT_EQ(local_move.gtp(), "C3");
  EXPECT_EQ(local_node->ai_thoughts(), "Top policy move has weight > 90.0%, so overriding other strategies.");
  EXPECT_TRUE(logged("[LocalStrategy] No previous move with valid coordinates found, falling back to WeightedStrategy"));

  // The policy strategy plays the weighted opening even from the root at opening_moves 0.
  auto root = load("(;SZ[9])");
  root->current_node()->set_analysis(analysis_of({{"D6", 0.0}}, policy_of(*root, {{"C3", 0.5}})));
  // At the root, with no moves played, opening_moves 0 still sends the policy strategy to a
  // weighted random move.
  auto [opening, opening_node] = generate(*root, AI_POLICY, json{{"opening_moves", 0}});
  EXPECT_TRUE(opening_node->ai_thoughts().starts_with("Playing policy-weighted random move")) << opening_node->ai_thoughts();
  EXPECT_TRUE(logged("[PolicyStrategy] In opening phase, using WeightedStrategy instead"));
  auto later = load("(;SZ[9];B[ee];W[cc])");
  later->current_node()->set_analysis(analysis_of({{"D6", 0.0}}, policy_of(*later, {{"G3", 0.5}})));
  // Two moves in, the policy strategy plays its top policy move, G3.
  EXPECT_EQ(generate(*later, AI_POLICY, json{{"opening_moves", 0}}).second->ai_thoughts(), "Playing top policy move G3.");
}

TEST(PolicyWeightedMove, TheWeakeningFactorFlattensTheDraw) {
  // With a lower bound of 0.1, only D4 at 0.64 and Q16 at 0.16 qualify. The pass is never drawn,
  // and C3 at 0.05 is below the bound.
  const std::vector<PolicyEntry> policy = {{0.64, Move::from_gtp("D4")}, {0.16, Move::from_gtp("Q16")},
                                           {0.15, Move(std::nullopt, "B")}, {0.05, Move::from_gtp("C3")}};
  seed_selection_rng(5);
  auto share_of_d4 = [&](double weaken_fac) {
    int d4 = 0;
    const int draws = 4000;
    // 4000 draws keep the sampled share within the 0.03 tolerance used below.
    for (int i = 0; i < draws; ++i) d4 += policy_weighted_move(policy, 0.1, weaken_fac).first.gtp() == "D4";
    return double(d4) / draws;
  };
  // With weaken_fac 1 the share is 0.64 / (0.64 + 0.16) = 0.8.
  EXPECT_NEAR(share_of_d4(1), 0.64 / 0.80, 0.03);  // in proportion to the policy, C3 and the pass left out
  // The square roots are 0.8 and 0.4, so D4's share drops to 0.8 / 1.2, about 0.67.
  EXPECT_NEAR(share_of_d4(2), 0.8 / 1.2, 0.03);    // in proportion to the square roots
  auto [move, text] = policy_weighted_move(policy, 0.1, 1);
  EXPECT_TRUE(text.ends_with("from 2 moves above lower_bound of 10.0%.")) << text;
  // At a 0.9 bound no move other than the pass qualifies, so the top move D4 is played without a
  // draw.
  auto [top, top_text] = policy_weighted_move(policy, 0.9, 1);
  EXPECT_EQ(top.gtp(), "D4");
  EXPECT_EQ(top_text, "Playing top policy move because no non-pass move > above lower_bound of 90.0%.");
}

// --- human style ---

TEST(HumanProfiles, FromRankOrYear) {
  struct Case {
    json settings;
    const char* profile;
  };
  // A kyu rank of 0 or below maps to dan ranks: 0 is 1d, -1 is 2d and -8 is 9d. modern_style false
  // switches to the preaz profiles, and a fractional kyu rank of 2.5 gives 2k. A fractional
  // pro_year of 1950.4 gives 1950.
  for (const Case& c : {Case{{{"human_kyu_rank", 0}, {"modern_style", true}}, "rank_1d"},
                        Case{{{"human_kyu_rank", 1}, {"modern_style", true}}, "rank_1k"},
                        Case{{{"human_kyu_rank", -8}, {"modern_style", true}}, "rank_9d"},
                        Case{{{"human_kyu_rank", 5}, {"modern_style", true}}, "rank_5k"},
                        Case{{{"human_kyu_rank", -1}, {"modern_style", false}}, "preaz_2d"},
                        Case{{{"human_kyu_rank", 2.5}, {"modern_style", false}}, "preaz_2k"},
                        Case{{{"human_kyu_rank", 2.5}, {"modern_style", true}}, "rank_2k"},
                        Case{{{"pro_year", 1985}}, "proyear_1985"},
                        Case{{{"pro_year", 1950.4}}, "proyear_1950"}})
    EXPECT_EQ(HumanStyleStrategy::profile(c.settings), c.profile) << c.settings.dump();
}

TEST_F(Strategies, HumanStyleDrawsFromTheHumanPolicy) {
  auto game = load("(;SZ[9];B[ee];W[cc])");
  GameNode* cn = game->current_node();
  // On 9x9 the human policy has 82 entries: only C3 and the pass are possible.
  std::vector<double> human(82, 0.0);
  // Index 56 is C3 on 9x9. The pass, in the last entry, gets the remaining 0.6.
  human[(8 - 2) * 9 + 2] = 0.4;
  human.back() = 0.6;
  std::map<std::string, int> played;
  seed_selection_rng(1);
  // Each of the 20 generations starts from the same node, so every draw is made in the same
  // position.
  for (int i = 0; i < 20; ++i) {
    game->set_current_node(cn);
    auto [move, node] = generate(*game, AI_HUMAN, json{{"human_kyu_rank", 5}, {"modern_style", true}},
                                 [&](const FakeEngine::Query&) {
                                   json extra = analysis_of({{"D4", 0.0}});
                                   extra["humanPolicy"] = human;
                                   return extra;
                                 });
    played[move.gtp()]++;
    // The ranking puts the pass first at 60.0%, ahead of C3 at 40.0%, however the draw turns out.
    const std::string ranking = "\n#1: pass - 60.0%\n#2: C3 - 40.0%\n\n";
    EXPECT_EQ(node->ai_thoughts(), ranking + (move.is_pass() ? "Played move pass (60.0%) as the #1 top move."
                                                             : "Played move C3 (40.0%) as the #2 top move."));
  }
  // Over 20 draws with seed 1, both the pass and C3 are played.
  EXPECT_EQ(played.size(), 2u);
  EXPECT_EQ(extra_queries.at(0).extra_settings,
            (json{{"humanSLProfile", "rank_5k"}, {"ignorePreRootHistory", false}}));
  // 362 is 19 × 19 + 1, so the warning compares the 9x9 policy's length against a 19x19 one and
  // still plays.
  EXPECT_TRUE(host_.logged("[HumanStyleStrategy] WARNING: Human policy length 82 != 362", OUTPUT_ERROR));
}

TEST_F(Strategies, HumanStyleFailsWithoutAHumanModelAndFallsBackOnOtherErrors) {
  auto game = load("(;SZ[9];B[ee])");
  GameNode* cn = game->current_node();
  cn->set_analysis(analysis_of({{"D6", 0.0}}, policy_of(*game, {{"G3", 0.5}})));
  struct Case {
    const char* name;
    std::function<void(FakeEngine::Query&)> answer;
    std::optional<std::string> failure;
    std::string thoughts;
  };
  const std::string no_model = std::string(HUMAN_MODEL_MISSING);
  // Two of the cases treat the human model as missing and must fail. Only the third, a different
  // error, falls back to a move.
  const Case cases[] = {
      {"an answer without a human policy", [](FakeEngine::Query& q) { q.callback(analysis_of({{"D6", 0.0}}), false); },
       no_model, ""},
      {"KataGo without a human model refuses the profile",
       [](FakeEngine::Query& q) {
         q.error_callback(json{{"id", "QUERY:2"},
                               {"field", "overrideSettings"},
                               {"error", "Could not set settings: WARNING: humanSLProfile is specified as config "
                                         "param but model(s) don't use it: model.bin.gz\n"}});
       },
       no_model, ""},
      {"another error plays the policy's top move",
       [](FakeEngine::Query& q) { q.error_callback(json{{"id", "QUERY:2"}, {"error", "Unknown human SL network profile"}}); },
       std::nullopt, "Falling back to policy move due to error in human analysis."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    game->set_current_node(cn);
    // The human query is answered by hand so each case can send its own answer or error. pro_year
    // 2000 sets the profile.
    auto result = in_background([&] { return generate_ai_move(*game, AI_PRO, json{{"pro_year", 2000}}); });
    // The strategy is waiting on this query, so the call returns the request the case answers.
    auto query = engine_->next_query();
    c.answer(query);
    if (c.failure) {
      try {
        result.get();
        ADD_FAILURE() << "a move was played";
      } catch (const AIError& e) {
        EXPECT_EQ(e.what(), *c.failure);
      }
      // On failure the current node must stay where it was, with no move played.
      EXPECT_EQ(game->current_node(), cn);
    } else {
      auto [move, node] = result.get();
      // G3 is the top move of the node's own policy, so playing it shows the fallback used the
      // existing analysis.
      EXPECT_EQ(move.gtp(), "G3");
      EXPECT_EQ(node->ai_thoughts(), c.thoughts);
    }
  }
}
