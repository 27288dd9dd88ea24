// The engine plumbing: reading answers and building queries.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <thread>

#include "bench_support.h"
#include "engine/engine.h"

using namespace dovella;

namespace {

// The engine settings of the shipped configuration that queries read.
bench::QuietEngineHost quiet_host() {
  // With these five values the host answers the settings that build_query and the reader look up.
  return bench::QuietEngineHost({{"max_visits", 500}, {"fast_visits", 25}, {"max_time", 8.0},
                                 {"wide_root_noise", 0.04}, {"_enable_ownership", true}});
}

// %.9g keeps up to nine significant digits, so 0.4612345678 becomes "0.461234568". The 32-byte
// buffer holds any double in this form.
std::string number(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.9g", v);
  return buf;
}

// A partial 19x19 answer shaped like KataGo's, with ownership and policy (about 15 KB).
std::string answer_line(const std::string& id) {
  // The fixed seed makes every call produce the same text apart from the id.
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> u(-1, 1);
  std::string s = "{\"id\":\"" + id + "\",\"isDuringSearch\":true,\"moveInfos\":[";
  const char* moves[] = {"Q16", "D4", "Q4", "D16", "R16", "C4", "Q3", "D17", "K10", "R4"};
  for (int i = 0; i < 10; ++i) {
    if (i) s += ",";
    // For move i, visits run 100 - 9i, from 100 for Q16 down to 19 for R4. The order field is i.
    s += "{\"lcb\":" + number(0.45 + u(rng) / 50) + ",\"move\":\"" + moves[i] + "\",\"order\":" + std::to_string(i) +
         ",\"prior\":" + number(0.1 + u(rng) / 20) + ",\"pv\":[\"" + moves[i] + "\",\"D4\",\"Q4\",\"D16\"]" +
         ",\"scoreLead\":" + number(u(rng)) + ",\"scoreMean\":" + number(u(rng)) +
         ",\"scoreSelfplay\":" + number(u(rng)) + ",\"scoreStdev\":" + number(30 + u(rng)) +
         ",\"utility\":" + number(u(rng) / 10) + ",\"utilityLcb\":" + number(u(rng) / 10) +
         ",\"visits\":" + std::to_string(100 - 9 * i) + ",\"weight\":" + number(100.0 - 9 * i) +
         ",\"winrate\":" + number(0.45 + u(rng) / 50) + "}";
  }
  s += "],\"ownership\":[";
  // The 361 ownership values lie in [-1/3, 1/3].
  for (int i = 0; i < 361; ++i) s += (i ? "," : "") + number(u(rng) / 3);
  s += "],\"policy\":[";
  // The 362 policy values are the 361 points plus pass, each in [0, 1/362).
  for (int i = 0; i < 362; ++i) s += (i ? "," : "") + number((u(rng) + 1) / 724);
  s += "],\"rootInfo\":{\"currentPlayer\":\"B\",\"scoreLead\":0.4,\"scoreSelfplay\":0.5,\"scoreStdev\":30.1,"
       "\"utility\":-0.01,\"visits\":500,\"weight\":500.0,\"winrate\":0.47},\"turnNumber\":0}";
  return s;
}

void BM_ReaderAnswer19WithOwnershipAndPolicy(benchmark::State& state) {
  bench::QuietEngineHost host = quiet_host();
  // cat swallows every query and never answers, so the only answers are the lines handed to
  // handle_line.
  json section = {{"backend", "custom"}, {"altcommand", "cat > /dev/null"}};
  KataGoEngine engine(host, section);
  GameNode root;
  std::atomic<long> delivered{0};
  engine.send_query(json{{"moves", json::array()}}, [&](const json& r, bool) { delivered += r["moveInfos"].size(); },
                    nullptr);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the writer registers and sends it
  std::string line = answer_line("QUERY:1");
  // handle_line runs here on the benchmark thread, so each iteration times parsing and dispatch of
  // one 19x19 answer.
  for (auto _ : state) engine.handle_line(line);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * line.size()));
  state.counters["answers/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  // delivered stays zero if the id QUERY:1 reached no registered callback, and the timings then
  // count for nothing.
  if (delivered == 0) state.SkipWithError("no answer reached the callback");
}
BENCHMARK(BM_ReaderAnswer19WithOwnershipAndPolicy)->Unit(benchmark::kMicrosecond);

void BM_BuildQuery300Moves(benchmark::State& state) {
  bench::QuietEngineHost host = quiet_host();
  json section = {{"backend", "custom"}, {"altcommand", "cat > /dev/null"}};
  KataGoEngine engine(host, section);
  std::string sgf = "(;SZ[19]KM[6.5]RU[japanese]";
  for (int i = 0; i < 300; ++i) {
    sgf += i % 2 ? ";W[" : ";B[";
    // Within each run of 19 moves, 7i mod 19 hits every column once, because 7 and 19 share no
    // factor. All 300 points are therefore distinct: i=1 is W at "ha" and i=19 is B at "ab".
    sgf += static_cast<char>('a' + (i * 7) % 19);
    sgf += static_cast<char>('a' + (i / 19) % 19);
    sgf += "]";
  }
  auto root = DovellaSGF().parse_sgf(sgf + ")");
  GameNode* leaf = root.get();
  while (!leaf->children().empty()) leaf = leaf->child(0);
  // dump() is inside the timed call, so turning the query into text is measured with building it.
  for (auto _ : state) benchmark::DoNotOptimize(engine.build_query(*leaf, {})->dump());
}
BENCHMARK(BM_BuildQuery300Moves)->Unit(benchmark::kMicrosecond);

}  // namespace
