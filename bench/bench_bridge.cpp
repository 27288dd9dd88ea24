// What dovella-bridge costs: one query's round trip through the bridge on loopback beside the
// same query to the built-in engine as a child process, and the answers per second of eight
// clients sharing the bridge beside one client of the engine itself. With one visit (no
// network) the built-in engine answers at once, so that the plumbing is what is measured; with
// a hundred it does some work, as any engine does.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "bench_support.h"
#include "engine/child_process.h"
#include "engine/remote_engine.h"
#include "utils.h"

using namespace dovella;

namespace {

using BenchHost = bench::QuietEngineHost;

std::string builtin_engine() { return (executable_folder() / "dovella-engine").string(); }

// dovella-bridge beside this program, on a free loopback port without TLS, serving the
// built-in engine.
class Bridge {
 public:
  Bridge() : folder_(std::filesystem::temp_directory_path() / ("dovella-bench-bridge-" + std::to_string(::getpid()))) {
    std::filesystem::create_directories(folder_);
    std::ofstream(folder_ / "token") << "bench-token-0123456789abcdef\n";
    ::chmod((folder_ / "token").c_str(), 0600);
    process_ = ChildProcess::start({(executable_folder() / "dovella-bridge").string(), "--token-file",
                                    (folder_ / "token").string(), "--insecure-plain", "--listen", "127.0.0.1:0",
                                    "--", builtin_engine(), "analysis"});
    const std::string marker = "listening on 127.0.0.1:";
    while (auto line = process_->read_stderr_line()) {
      if (auto at = line->find(marker); at != std::string::npos) {
        port_ = std::stoi(line->substr(at + marker.size()));
        break;
      }
    }
    // The bridge's log goes on; it is read so that it never fills the pipe.
    reader_ = std::thread([this] {
      while (process_->read_stderr_line()) {
      }
    });
  }
  ~Bridge() {
    ::kill(process_->pid(), SIGTERM);
    reader_.join();
    std::filesystem::remove_all(folder_);
  }
  std::string url() const { return "ws://127.0.0.1:" + std::to_string(port_) + "/?token=bench-token-0123456789abcdef"; }
  bool listening() const { return port_ != 0; }

 private:
  std::filesystem::path folder_;
  std::unique_ptr<ChildProcess> process_;
  int port_ = 0;
  std::thread reader_;
};

json query(int visits) {
  return {{"moves", json::array()}, {"rules", "tromp-taylor"}, {"komi", 7.5}, {"boardXSize", 9},
          {"boardYSize", 9},        {"maxVisits", visits},      {"includePolicy", false}};
}

// Sends `count` queries at once and waits for their final answers.
bool answer_all(KataGoEngine& engine, int count, int visits = 1) {
  std::mutex mutex;
  std::condition_variable done;
  int left = count;
  auto finish = [&] {
    std::lock_guard lock(mutex);
    if (--left == 0) done.notify_all();
  };
  for (int i = 0; i < count; ++i)
    engine.send_query(
        query(visits), [&](const json&, bool partial) { if (!partial) finish(); }, [&](const json&) { finish(); });
  std::unique_lock lock(mutex);
  return done.wait_for(lock, std::chrono::seconds(60), [&] { return left == 0; });
}

std::unique_ptr<KataGoEngine> direct_engine(BenchHost& host) {
  return make_analysis_engine(host, {{"backend", "custom"}, {"altcommand", "'" + builtin_engine() + "' analysis"}});
}

std::unique_ptr<KataGoEngine> remote_engine(BenchHost& host, const Bridge& bridge) {
  return make_analysis_engine(host, {{"backend", "remote"}, {"remote_url", bridge.url()}});
}

void round_trips(benchmark::State& state, KataGoEngine& engine) {
  if (!answer_all(engine, 1)) return state.SkipWithError("the engine did not answer");
  for (auto _ : state)
    if (!answer_all(engine, 1)) return state.SkipWithError("the engine did not answer");
}

void BM_RoundTripToTheEngineItself(benchmark::State& state) {
  BenchHost host;
  auto engine = direct_engine(host);
  round_trips(state, *engine);
}
BENCHMARK(BM_RoundTripToTheEngineItself)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_RoundTripThroughTheBridge(benchmark::State& state) {
  Bridge bridge;
  if (!bridge.listening()) return state.SkipWithError("dovella-bridge did not start");
  BenchHost host;
  auto engine = remote_engine(host, bridge);
  round_trips(state, *engine);
}
BENCHMARK(BM_RoundTripThroughTheBridge)->Unit(benchmark::kMicrosecond)->UseRealTime();

constexpr int QUERIES_PER_CLIENT = 50;

void BM_AnswersOfOneClientOfTheEngineItself(benchmark::State& state) {
  BenchHost host;
  auto engine = direct_engine(host);
  answer_all(*engine, 1);
  for (auto _ : state)
    if (!answer_all(*engine, 8 * QUERIES_PER_CLIENT, static_cast<int>(state.range(0))))
      return state.SkipWithError("the engine did not answer");
  state.counters["answers/s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * 8 * QUERIES_PER_CLIENT), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_AnswersOfOneClientOfTheEngineItself)->Arg(1)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AnswersOfEightClientsThroughTheBridge(benchmark::State& state) {
  Bridge bridge;
  if (!bridge.listening()) return state.SkipWithError("dovella-bridge did not start");
  BenchHost host;
  std::vector<std::unique_ptr<KataGoEngine>> clients;
  for (int i = 0; i < 8; ++i) {
    clients.push_back(remote_engine(host, bridge));
    answer_all(*clients.back(), 1);
  }
  for (auto _ : state) {
    std::atomic<bool> answered{true};
    std::vector<std::thread> threads;
    for (auto& client : clients)
      threads.emplace_back([&, engine = client.get()] {
        if (!answer_all(*engine, QUERIES_PER_CLIENT, static_cast<int>(state.range(0)))) answered = false;
      });
    for (auto& t : threads) t.join();
    if (!answered) return state.SkipWithError("a client had no answer");
  }
  state.counters["answers/s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * 8 * QUERIES_PER_CLIENT), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_AnswersOfEightClientsThroughTheBridge)->Arg(1)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
