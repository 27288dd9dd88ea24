// Reading and writing game records. Run a release build:
//   cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release && cmake --build build-release
//   build-release/bin/dovella_bench
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "sgf_parser/encoding.h"
#include "sgf_parser/sgf.h"

namespace fs = std::filesystem;
using namespace dovella;

namespace {

// DOVELLA_SHARED_DIR wins when set. Otherwise the folder is "shared" beside the source tree, a
// sibling of DOVELLA_SOURCE_DIR. A missing corpus/pro folder gives nullopt, which the corpus
// benchmarks turn into a skip.
std::optional<fs::path> corpus_pro() {
  fs::path shared = std::getenv("DOVELLA_SHARED_DIR") ? fs::path(std::getenv("DOVELLA_SHARED_DIR"))
                                                       : fs::path(DOVELLA_SOURCE_DIR).parent_path() / "shared";
  fs::path pro = shared / "corpus" / "pro";
  if (fs::is_directory(pro)) return pro;
  return std::nullopt;
}

struct Corpus {
  std::vector<fs::path> files;
  // texts[i] is files[i] decoded, since one text is pushed per file in sorted order.
  std::vector<std::string> texts;  // decoded to UTF-8
  // Sum of the decoded UTF-8 sizes, not the sizes on disk. Every corpus benchmark reports this as
  // its bytes per pass.
  std::size_t bytes = 0;
};

const Corpus& corpus() {
  // Built once, on the first call. That call comes from need_corpus before any timed loop, so
  // reading and decoding are never measured here.
  static Corpus c = [] {
    Corpus c;
    auto dir = corpus_pro();
    if (!dir) return c;
    for (const auto& e : fs::recursive_directory_iterator(*dir))
      if (e.is_regular_file()) c.files.push_back(e.path());
    // Sorting fixes the order, because the directory iterator's order is unspecified.
    std::sort(c.files.begin(), c.files.end());
    for (const auto& f : c.files) {
      std::ifstream in(f, std::ios::binary);
      std::stringstream ss;
      ss << in.rdbuf();
      std::string bytes = ss.str();
      // An encoding declared in the record takes precedence. Detection from the bytes runs only
      // when none is declared.
      std::string enc = declared_sgf_encoding(bytes);
      c.texts.push_back(decode_to_utf8(bytes, enc.empty() ? detect_encoding(bytes) : enc));
      c.bytes += c.texts.back().size();
    }
    return c;
  }();
  return c;
}

bool need_corpus(benchmark::State& state) {
  if (corpus().texts.empty()) {
    // Skipping rather than failing lets the synthetic benchmarks below still run without the
    // corpus.
    state.SkipWithError("../shared/corpus/pro not found (set DOVELLA_SHARED_DIR)");
    return false;
  }
  return true;
}

void report(benchmark::State& state, std::size_t bytes, std::size_t games) {
  // Bytes are iterations times the bytes of one pass. Marking games/s kIsRate makes the library
  // divide the game total by elapsed time: 3 passes over 500 games report 1,500 games over the
  // run's seconds.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.counters["games/s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * games), benchmark::Counter::kIsRate);
}

void BM_CorpusRead(benchmark::State& state) {
  if (!need_corpus(state)) return;
  SGF reader;
  for (auto _ : state)
    for (const auto& t : corpus().texts) benchmark::DoNotOptimize(reader.parse_sgf(t));
  report(state, corpus().bytes, corpus().texts.size());
}
BENCHMARK(BM_CorpusRead)->Unit(benchmark::kMillisecond);

// Files from disk: reading, encoding detection and decoding included.
void BM_CorpusParseFile(benchmark::State& state) {
  if (!need_corpus(state)) return;
  SGF reader;
  for (auto _ : state)
    for (const auto& f : corpus().files) benchmark::DoNotOptimize(reader.parse_file(f));
  report(state, corpus().bytes, corpus().files.size());
}
BENCHMARK(BM_CorpusParseFile)->Unit(benchmark::kMillisecond);

void BM_CorpusWrite(benchmark::State& state) {
  if (!need_corpus(state)) return;
  SGF reader;
  std::vector<std::unique_ptr<SGFNode>> trees;
  // Trees are parsed before the loop, so only writing is timed.
  for (const auto& t : corpus().texts) trees.push_back(reader.parse_sgf(t));
  std::size_t out_bytes = 0;
  for (auto _ : state) {
    // Reset each pass, so out_bytes ends as one pass's output size, which report multiplies by the
    // iteration count.
    out_bytes = 0;
    for (const auto& tree : trees) out_bytes += tree->sgf().size();
  }
  report(state, out_bytes, trees.size());
}
BENCHMARK(BM_CorpusWrite)->Unit(benchmark::kMillisecond);

void BM_CorpusReadWrite(benchmark::State& state) {
  if (!need_corpus(state)) return;
  SGF reader;
  for (auto _ : state)
    for (const auto& t : corpus().texts) benchmark::DoNotOptimize(reader.parse_sgf(t)->sgf());
  report(state, corpus().bytes, corpus().texts.size());
}
BENCHMARK(BM_CorpusReadWrite)->Unit(benchmark::kMillisecond);

// A main line of n moves on 19x19, alternating colours over the whole board.
std::string main_line(int n) {
  std::string s = "(;GM[1]FF[4]SZ[19]KM[6.5]";
  for (int i = 0; i < n; ++i) {
    s += i % 2 ? ";W[" : ";B[";
    // Column (i*7)%19 and row (i/19)%19. For i = 20 that is column 140 % 19 = 7 ('h') and row 1
    // ('b'), so ";B[hb]". Since 7 and 19 share no factor, points repeat only after 361 moves.
    s += static_cast<char>('a' + (i * 7) % 19);
    s += static_cast<char>('a' + (i / 19) % 19);
    s += "]";
  }
  return s + ")";
}

void BM_ReadMainLine(benchmark::State& state) {
  std::string text = main_line(static_cast<int>(state.range(0)));
  SGF reader;
  for (auto _ : state) benchmark::DoNotOptimize(reader.parse_sgf(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  // With Complexity(oN), the library fits the measured times as linear in this n.
  state.SetComplexityN(state.range(0));
}
// Multiplier 10 over 1000..100000 runs n = 1000, 10000 and 100000.
BENCHMARK(BM_ReadMainLine)->RangeMultiplier(10)->Range(1000, 100000)->Complexity(benchmark::oN);

// A 50-move trunk with n short variations hanging from it.
std::string variations(int n) {
  std::string s = "(;SZ[19]";
  // Rows start at 'c' and go up to 'e', since 49/19 = 2.
  for (int i = 0; i < 50; ++i) s += std::string(";") + (i % 2 ? "W" : "B") + "[" + char('a' + i % 19) + char('c' + i / 19) + "]";
  for (int i = 0; i < n; ++i) {
    // Each variation is appended after the trunk's last node, so all n hang there as siblings,
    // each three moves long with a comment.
    s += "(;B[";
    s += static_cast<char>('a' + i % 19);
    s += static_cast<char>('a' + (i / 19) % 19);
    s += "];W[aa];B[bb]C[variation " + std::to_string(i) + "])";
  }
  return s + ")";
}

void BM_ReadVariations(benchmark::State& state) {
  std::string text = variations(static_cast<int>(state.range(0)));
  SGF reader;
  for (auto _ : state) benchmark::DoNotOptimize(reader.parse_sgf(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ReadVariations)->Arg(500)->Arg(5000)->Arg(50000)->Complexity(benchmark::oN);

void BM_WriteMainLine(benchmark::State& state) {
  // The 10,000-move tree is parsed once, so only writing is timed. bytes keeps the last pass's
  // size.
  auto tree = SGF().parse_sgf(main_line(10000));
  std::size_t bytes = 0;
  for (auto _ : state) bytes = tree->sgf().size();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_WriteMainLine);

}  // namespace


