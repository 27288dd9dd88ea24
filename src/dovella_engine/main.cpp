// dovella-engine: the built-in analysis engine, speaking KataGo's JSON analysis
// protocol on standard input and output so the program cannot tell it from KataGo
// except by strength. Its gtp mode plays games against other programs.

#include <algorithm>
#include <atomic>
#include <fstream>
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "dovella_engine/gtp.h"
#include "dovella_engine/protocol.h"

namespace {

using dovella::engine::Json;
using dovella::engine::Query;

// One turn of an analysis query. All the jobs of a query share one parsed Query, and arrival is a
// running counter that breaks ties between equal priorities.
struct Job {
  std::shared_ptr<const Query> query;
  int turn = 0;
  int priority = 0;
  std::uint64_t arrival = 0;
};

class Server {
 public:
  Server(dovella::engine::EngineConfig config, std::uint64_t seed, bool quit_without_waiting,
         dovella::engine::NetOptions net)
      : config_(std::move(config)), seed_(seed), quit_without_waiting_(quit_without_waiting), net_(net) {}

  // out_mutex_ keeps the reader and the worker from interleaving output; each reply is exactly one
  // line, flushed at once.
  void print(const Json& j) {
    std::lock_guard lock(out_mutex_);
    // Echoed input may hold invalid UTF-8; replace it rather than fail.
    std::fputs((j.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n").c_str(), stdout);
    std::fflush(stdout);
  }

  // Runs on the reader thread: answers what needs no search at once so that
  // terminations reach a running search.
  void handle_line(const std::string& line) {
    try {
      // Any exception from parsing or from answering becomes one error line, and the reader goes
      // on to the next request.
      handle_request(line);
    } catch (const std::exception& e) {
      print(Json{{"error", std::string("Could not handle request: ") + e.what()}});
    }
  }

  void handle_request(const std::string& line) {
    auto request = dovella::engine::parse_request(line, config_);
    // Messages that came out of parsing, such as warnings, are printed before the request is
    // queued or answered.
    for (const Json& m : request.messages) print(m);
    if (request.action) {
      handle_action(*request.action);
      return;
    }
    if (!request.query) return;
    auto query = std::make_shared<const Query>(std::move(*request.query));
    std::lock_guard lock(mutex_);
    // One job per requested turn; priorities is indexed in step with turns.
    for (std::size_t i = 0; i < query->turns.size(); ++i)
      queue_.push_back(Job{query, query->turns[i], query->priorities[i], arrivals_++});
    wake_.notify_all();
  }

  void handle_action(const Json& action) {
    const std::string name = action["action"].get<std::string>();
    // Every action other than the two terminations is answered on the reader thread; clear_cache
    // also empties the network's cache when a network is loaded.
    if (name != "terminate" && name != "terminate_all") {
      if (name == "clear_cache" && net_.evaluator) net_.evaluator->clear_cache();
      print(dovella::engine::action_reply(action, config_));
      return;
    }
    const bool all = name == "terminate_all";
    const std::string target = all ? "" : action["terminateId"].get<std::string>();
    std::vector<int> turns;
    if (action.contains("turnNumbers")) turns = action["turnNumbers"].get<std::vector<int>>();
    // terminate_all matches every query. An empty or missing turnNumbers matches every turn, while
    // turnNumbers [3] matches only turn 3.
    const auto matches = [&](const Query& q, int turn) {
      if (!all && q.id != target) return false;
      return turns.empty() || std::find(turns.begin(), turns.end(), turn) != turns.end();
    };
    std::vector<Job> dropped;
    {
      std::lock_guard lock(mutex_);
      for (auto it = queue_.begin(); it != queue_.end();) {
        if (matches(*it->query, it->turn)) {
          dropped.push_back(*it);
          it = queue_.erase(it);
        } else {
          ++it;
        }
      }
      // The running search is not removed from anything here: stop_ asks it to end, and the worker
      // still prints whatever analyse_turn returns.
      if (running_ && matches(*running_->query, running_->turn)) stop_ = true;
    }
    // Dropped jobs are answered outside the lock, each with a no-results reply, before the action
    // itself is echoed.
    for (const Job& j : dropped) print(dovella::engine::no_results_json(*j.query, j.turn));
    print(action);
  }

  void reader() {
    std::string line;
    for (;;) {
      const auto read = dovella::engine::read_line(std::cin, line);
      if (read == dovella::engine::LineRead::END) break;
      if (read == dovella::engine::LineRead::TOO_LONG) {
        print(dovella::engine::line_too_long_json(line));
        continue;
      }
      // A CR left by CRLF line endings is removed so that the JSON parses.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      // Lines of only spaces and tabs are skipped without any reply.
      if (line.find_first_not_of(" \t") == std::string::npos) continue;
      handle_line(line);
    }
    std::lock_guard lock(mutex_);
    closed_ = true;
    // Without quit-without-waiting the worker still finishes every queued job after the input
    // ends; with it, the queue is emptied and the running search is stopped.
    if (quit_without_waiting_) {
      queue_.clear();
      stop_ = true;
    }
    wake_.notify_all();
  }

  // Searches queued turns one at a time, highest priority first, then by arrival.
  void worker() {
    for (;;) {
      Job job;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return !queue_.empty() || closed_; });
        // The worker returns only once the input is closed and the queue is empty.
        if (queue_.empty()) return;
        auto best = queue_.begin();
        // A linear scan that picks the highest priority and, among equals, the earliest arrival.
        // For example, priorities 0, 5, 5 with arrivals 0, 1, 2 pick arrival 1.
        for (auto it = queue_.begin(); it != queue_.end(); ++it)
          if (it->priority > best->priority ||
              (it->priority == best->priority && it->arrival < best->arrival))
            best = it;
        job = *best;
        queue_.erase(best);
        running_ = job;
        // stop_ is cleared under the lock as the job becomes running_, so a stop left over from an
        // earlier job does not end this one.
        stop_ = false;
      }
      // The seed is seed_ plus the turn number, so a given turn gets the same seed on every run.
      // Partial results and warnings go out through print while the search runs.
      const Json answer = dovella::engine::analyse_turn(
          *job.query, job.turn, seed_ + static_cast<std::uint64_t>(job.turn), &stop_,
          [&](const Json& partial) { print(partial); }, net_, [&](const Json& warning) { print(warning); });
      bool quit = false;
      {
        std::lock_guard lock(mutex_);
        running_.reset();
        // After end of input with quit-without-waiting the finished answer is thrown away.
        quit = closed_ && quit_without_waiting_;
      }
      if (!quit) print(answer);
    }
  }

 private:
  dovella::engine::EngineConfig config_;
  std::uint64_t seed_;
  bool quit_without_waiting_;
  dovella::engine::NetOptions net_;
  std::mutex out_mutex_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<Job> queue_;
  std::optional<Job> running_;
  std::atomic<bool> stop_{false};
  bool closed_ = false;
  std::uint64_t arrivals_ = 0;
};

int usage() {
  std::fputs(
      "Usage: dovella-engine analysis [-model FILE] [-config FILE] [-override-config k=v,...]\n"
      "                               [-human-model FILE] [-quit-without-waiting] [--seed N]\n"
      "       dovella-engine gtp [--visits N] [--seed N] [-model FILE] [-config FILE]\n"
      "                          [-override-config k=v,...]\n",
      stderr);
  // Exit status 2 for every command-line error.
  return 2;
}

// The few KataGo settings this engine reads, from a KataGo-style configuration
// file ("key = value" lines, # comments) and -override-config "k=v,k=v".
struct Settings {
  int search_threads = 2;

  void set(std::string key, std::string value) {
    const auto trim = [](std::string& t) {
      t.erase(0, t.find_first_not_of(" \t"));
      // On an all-blank string find_last_not_of returns npos, and npos + 1 wraps to 0, so the
      // whole string is erased.
      t.erase(t.find_last_not_of(" \t\r") + 1);
    };
    trim(key);
    trim(value);
    // numSearchThreads is the only key read; other keys are ignored.
    if (key != "numSearchThreads") return;
    try {
      // The thread count is clamped to 1..64. stoi takes a leading number, so "8x" gives 8, and
      // text with no number leaves the old value.
      search_threads = std::clamp(std::stoi(value), 1, 64);
    } catch (const std::exception&) {
    }
  }

  void read_file(const std::string& path) {
    // A file that cannot be opened reads as empty, without any message.
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
      line = line.substr(0, line.find('#'));
      const auto eq = line.find('=');
      // Lines are split at their first '=' once any # comment is cut off; lines without '=' are
      // ignored.
      if (eq != std::string::npos) set(line.substr(0, eq), line.substr(eq + 1));
    }
  }

  void read_overrides(const std::string& list) {
    std::size_t start = 0;
    // The <= makes the text after the last comma an item too. For "a=1,b=2" the items are "a=1"
    // and "b=2", and the loop ends with start at size + 1.
    while (start <= list.size()) {
      const auto end = std::min(list.find(',', start), list.size());
      const std::string item = list.substr(start, end - start);
      const auto eq = item.find('=');
      if (eq != std::string::npos) set(item.substr(0, eq), item.substr(eq + 1));
      start = end + 1;
    }
  }
};

// Loads the network named on the command line, saying on the start-up lines
// what is used; without one the playout search answers.
std::unique_ptr<dovella::engine::NetEvaluator> load_network(const std::string& path) {
  // Without a model the evaluator is null, and every search falls back to playouts.
  if (path.empty()) {
    std::fputs("No model given (-model): analysing with the playout search, without a network\n", stderr);
    return nullptr;
  }
  try {
    auto model = dovella::engine::load_model(path);
    auto evaluator = std::make_unique<dovella::engine::NetEvaluator>(model);
    std::fprintf(stderr, "Analysing with the network %s (model version %d, %zu blocks x %d channels) from %s\n",
                 model->name.c_str(), model->version, model->blocks.size(), model->trunk_channels, path.c_str());
    return evaluator;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Could not load the model: %s; analysing with the playout search instead\n", e.what());
    return nullptr;
  }
}

struct CommonOptions {
  std::string model;
  Settings settings;
};

// -model, -config and -override-config, shared by both modes; false when the
// argument is none of them.
bool common_option(const std::string& a, const std::string& value, CommonOptions& out) {
  if (a == "-model") {
    out.model = value;
  } else if (a == "-config") {
    out.settings.read_file(value);
  } else if (a == "-override-config") {
    out.settings.read_overrides(value);
  } else {
    return false;
  }
  return true;
}

int run_gtp(const std::vector<std::string>& args) {
  dovella::engine::GtpOptions options;
  CommonOptions common;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Every gtp option takes a value, so an option in last place fails the whole command line.
    if (i + 1 >= args.size()) return usage();
    const std::string& value = args[++i];
    if (common_option(a, value, common)) continue;
    try {
      std::size_t used = 0;
      if (a == "--visits") {
        options.visits = std::stoi(value, &used);
        if (options.visits < 1) return usage();
      } else if (a == "--seed") {
        options.seed = std::stoull(value, &used);
      } else {
        return usage();
      }
      // The whole value must be a number, so "--visits 10x" is rejected.
      if (used != value.size()) return usage();
    } catch (const std::exception&) {
      return usage();
    }
  }
  // The evaluator lives until run_gtp returns, which covers the whole session that holds its raw
  // pointer.
  const auto evaluator = load_network(common.model);
  options.net = {evaluator.get(), common.settings.search_threads};
  dovella::engine::Gtp gtp(options);
  gtp.run(std::cin, std::cout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // gtp mode has its own parser; everything else must start with "analysis".
  if (!args.empty() && args[0] == "gtp") return run_gtp(args);
  if (args.empty() || args[0] != "analysis") return usage();
  dovella::engine::EngineConfig config;
  CommonOptions common;
  std::uint64_t seed = 1;
  bool quit_without_waiting = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool has_value = i + 1 < args.size();
    // A common option is consumed only when a value follows it; one given without a value ends in
    // usage.
    if (has_value && common_option(a, args[i + 1], common)) {
      ++i;
    } else if (a == "-human-model" && has_value) {
      // The -human-model value is accepted and not used.
      ++i;
    } else if (a == "-quit-without-waiting") {
      quit_without_waiting = true;
    } else if (a == "--seed" && has_value) {
      try {
        // Unlike gtp mode, this stoull has no whole-token check, so "5x" is read as 5.
        seed = std::stoull(args[++i]);
      } catch (const std::exception&) {
        return usage();
      }
    } else {
      return usage();
    }
  }
  std::fputs("Dovella engine (KataGo analysis protocol), starting\n", stderr);
  const auto evaluator = load_network(common.model);
  // The model path becomes the model name reported in replies.
  if (!common.model.empty()) config.model_name = common.model;
  Server server(config, seed, quit_without_waiting, {evaluator.get(), common.settings.search_threads});
  std::fprintf(stderr, "Search threads: %d\n", common.settings.search_threads);
  std::fputs("Started, ready to begin handling requests\n", stderr);
  std::fflush(stderr);
  // The reader runs on its own thread so that terminations arrive while the main thread searches;
  // join waits for it after the worker has drained the queue.
  std::thread reader([&] { server.reader(); });
  server.worker();
  reader.join();
  return 0;
}
