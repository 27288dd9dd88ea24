/*
 * Builds seeded, reproducible test data for the benchmarks. full_answer makes one engine answer
 * from its seed, so equal seeds give equal answers. analysed_game plays a shuffled list of points
 * through the rules and attaches full_answer(0) to the root and full_answer(k) to the k-th
 * accepted move. trainer_with_analysis hands back an edited copy of the shared settings' trainer
 * section.
 */
#include "bench_support.h"

#include <algorithm>
#include <random>
#include <vector>

namespace dovella::bench {

// Every random value comes from one generator seeded by the argument, drawn in a fixed order, and
// unit spans [-1, 1). Candidate order runs 0 to 19, so visits fall from 500 to 500 - 20*19 = 120.
json full_answer(std::uint32_t seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  auto point = [&] {
    return Move(Coords{static_cast<int>(random() % 19), static_cast<int>(random() % 19)}).gtp();
  };
  json infos = json::array();
  for (int order = 0; order < 20; ++order) {
    json pv = json::array();
    for (int i = 0; i < 10; ++i) pv.push_back(point());
    infos.push_back({{"lcb", 0.5 + unit(random) / 10},
                     {"move", pv[0]},
                     {"order", order},
                     {"prior", 0.1 * (1 + unit(random))},
                     {"pv", pv},
                     {"scoreLead", 3 * unit(random)},
                     {"scoreMean", 3 * unit(random)},
                     {"scoreSelfplay", 3 * unit(random)},
                     {"scoreStdev", 30.0},
                     {"utility", unit(random) / 10},
                     {"utilityLcb", unit(random) / 10},
                     {"visits", 500 - 20 * order},
                     {"winrate", 0.5 + unit(random) / 10}});
  }
  json ownership = json::array(), policy = json::array();
  for (int i = 0; i < 361; ++i) {
    ownership.push_back(unit(random));
    // A uniform value on [-1, 1) is below -0.8 one time in ten, so about 36 of the 361 points get
    // -1. The rest get (1 + u) / 361, between 0 and 2/361.
    policy.push_back(unit(random) < -0.8 ? -1.0 : (1 + unit(random)) / 361);
  }
  // This makes the policy list 362 values long, one more than the board's 361 points.
  policy.push_back(0.0001);
  return {{"id", "bench"},
          {"isDuringSearch", false},
          {"moveInfos", infos},
          {"ownership", ownership},
          {"policy", policy},
          {"rootInfo",
           {{"currentPlayer", "B"},
            {"scoreLead", 0.4},
            {"scoreStdev", 30.5},
            {"symHash", "47E1EBDAE69A5DED"},
            {"thisHash", "47E1EBDAE69A5DED"},
            {"utility", 0.01},
            {"visits", 500},
            {"winrate", 0.51}}},
          {"turnNumber", 1}};
}

std::unique_ptr<BaseGame> analysed_game() {
  std::vector<Coords> points;
  for (int x = 0; x < 19; ++x)
    for (int y = 0; y < 19; ++y) points.emplace_back(x, y);
  // The fixed seed gives the same order of points, and so the same game, on every run.
  std::shuffle(points.begin(), points.end(), std::mt19937(5));
  auto game = std::make_unique<BaseGame>(settings(), nullptr, BaseGame::GameProperties{{"SZ", "19"}},
                                         std::nullopt, true);
  game->root()->set_analysis(full_answer(0));
  // A legal game, so that it also loads under the rules: points whose move is illegal
  // (suicide, ko, taken) are skipped.
  std::uint32_t moves = 0;
  // The loop cycles the shuffled points up to four times (1,444 tries). It stops at 300 accepted
  // moves or when the tries run out.
  for (std::size_t i = 0; moves < 300 && i < points.size() * 4; ++i) {
    try {
      // The colour follows the count of accepted moves, so a point the rules refuse does not break
      // the alternation.
      GameNode* next = game->play(Move(points[i % points.size()], moves % 2 ? "W" : "B"));
      // moves is raised only after play succeeds, so accepted moves get seeds 1, 2, 3 and so on
      // without gaps.
      next->set_analysis(full_answer(++moves));
    } catch (const IllegalMoveException&) {
    }
  }
  return game;
}

// trainer is a local copy, so setting save_analysis leaves the shared settings unchanged.
json trainer_with_analysis() {
  json trainer = settings().config("trainer");
  trainer["save_analysis"] = true;
  return trainer;
}

}  // namespace dovella::bench
