// dovella-engine: the built-in analysis engine, speaking KataGo's JSON analysis
// protocol on standard input and output so the program cannot tell it from KataGo
// except by strength. Its gtp mode plays games against other programs.

#include <algorithm>
#include <atomic>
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

struct Job {
  std::shared_ptr<const Query> query;
  int turn = 0;
  int priority = 0;
  std::uint64_t arrival = 0;
};

class Server {
 public:
  Server(dovella::engine::EngineConfig config, std::uint64_t seed, bool quit_without_waiting)
      : config_(std::move(config)), seed_(seed), quit_without_waiting_(quit_without_waiting) {}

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
      handle_request(line);
    } catch (const std::exception& e) {
      print(Json{{"error", std::string("Could not handle request: ") + e.what()}});
    }
  }

  void handle_request(const std::string& line) {
    auto request = dovella::engine::parse_request(line, config_);
    for (const Json& m : request.messages) print(m);
    if (request.action) {
      handle_action(*request.action);
      return;
    }
    if (!request.query) return;
    auto query = std::make_shared<const Query>(std::move(*request.query));
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < query->turns.size(); ++i)
      queue_.push_back(Job{query, query->turns[i], query->priorities[i], arrivals_++});
    wake_.notify_all();
  }

  void handle_action(const Json& action) {
    const std::string name = action["action"].get<std::string>();
    if (name != "terminate" && name != "terminate_all") {
      print(dovella::engine::action_reply(action, config_));
      return;
    }
    const bool all = name == "terminate_all";
    const std::string target = all ? "" : action["terminateId"].get<std::string>();
    std::vector<int> turns;
    if (action.contains("turnNumbers")) turns = action["turnNumbers"].get<std::vector<int>>();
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
      if (running_ && matches(*running_->query, running_->turn)) stop_ = true;
    }
    for (const Job& j : dropped) print(dovella::engine::no_results_json(*j.query, j.turn));
    print(action);
  }

  void reader() {
    std::string line;
    while (std::getline(std::cin, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.find_first_not_of(" \t") == std::string::npos) continue;
      handle_line(line);
    }
    std::lock_guard lock(mutex_);
    closed_ = true;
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
        if (queue_.empty()) return;
        auto best = queue_.begin();
        for (auto it = queue_.begin(); it != queue_.end(); ++it)
          if (it->priority > best->priority ||
              (it->priority == best->priority && it->arrival < best->arrival))
            best = it;
        job = *best;
        queue_.erase(best);
        running_ = job;
        stop_ = false;
      }
      const Json answer = dovella::engine::analyse_turn(
          *job.query, job.turn, seed_ + static_cast<std::uint64_t>(job.turn), &stop_,
          [&](const Json& partial) { print(partial); });
      bool quit = false;
      {
        std::lock_guard lock(mutex_);
        running_.reset();
        quit = closed_ && quit_without_waiting_;
      }
      if (!quit) print(answer);
    }
  }

 private:
  dovella::engine::EngineConfig config_;
  std::uint64_t seed_;
  bool quit_without_waiting_;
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
  return 2;
}

// KataGo's model and configuration options are accepted so a command line written
// for KataGo's gtp mode starts this engine too; they change nothing here.
int run_gtp(const std::vector<std::string>& args) {
  dovella::engine::GtpOptions options;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (i + 1 >= args.size()) return usage();
    const std::string& value = args[++i];
    if (a == "-model" || a == "-config" || a == "-override-config") continue;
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
      if (used != value.size()) return usage();
    } catch (const std::exception&) {
      return usage();
    }
  }
  dovella::engine::Gtp gtp(options);
  gtp.run(std::cin, std::cout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && args[0] == "gtp") return run_gtp(args);
  if (args.empty() || args[0] != "analysis") return usage();
  dovella::engine::EngineConfig config;
  std::uint64_t seed = 1;
  bool quit_without_waiting = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool has_value = i + 1 < args.size();
    if ((a == "-model" || a == "-config" || a == "-human-model" || a == "-override-config") &&
        has_value) {
      // Only the model's name is used: it appears in some error messages.
      if (a == "-model") config.model_name = args[i + 1];
      ++i;
    } else if (a == "-quit-without-waiting") {
      quit_without_waiting = true;
    } else if (a == "--seed" && has_value) {
      try {
        seed = std::stoull(args[++i]);
      } catch (const std::exception&) {
        return usage();
      }
    } else {
      return usage();
    }
  }
  std::fputs("Dovella engine (KataGo analysis protocol), starting\n", stderr);
  Server server(config, seed, quit_without_waiting);
  std::fputs("Started, ready to begin handling requests\n", stderr);
  std::fflush(stderr);
  std::thread reader([&] { server.reader(); });
  server.worker();
  reader.join();
  return 0;
}
