#include "analysis_run.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace dovella::cli {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto POLL = 100ms;
// An engine with nothing left to do while positions still wait has refused them.
constexpr auto IDLE_MEANS_REFUSED = 2s;
constexpr auto SETTLE_TIMEOUT = 30s;
constexpr auto PLAIN_PROGRESS_EVERY = 5s;
constexpr auto TERMINAL_REDRAW_EVERY = 200ms;

// --- interruption ---

// Lock-free, so safe in a handler, and seen by every thread (the handler may run on an engine thread).
std::atomic<int> interrupting_signal{0};
static_assert(std::atomic<int>::is_always_lock_free);

void note_interrupt(int signal) { interrupting_signal = signal; }

// While a command runs, Ctrl-C (or a polite kill) is only noted: the wait loop sees it, stops
// the engine and ends without writing. The handler resets itself, so a second Ctrl-C ends
// the program at once.
class InterruptGuard {
 public:
  InterruptGuard() {
    SigAction action{};
    action.sa_handler = note_interrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;
    sigaction(SIGINT, &action, &old_int_);
    sigaction(SIGTERM, &action, &old_term_);
  }
  ~InterruptGuard() {
    sigaction(SIGINT, &old_int_, nullptr);
    sigaction(SIGTERM, &old_term_, nullptr);
  }
  InterruptGuard(const InterruptGuard&) = delete;
  InterruptGuard& operator=(const InterruptGuard&) = delete;

 private:
  using SigAction = struct sigaction;
  SigAction old_int_{};
  SigAction old_term_{};
};

// The first distinct errors, and how many more there were: an engine that refuses every
// position says so once a position.
std::string joined_errors(const std::vector<std::string>& errors) {
  constexpr std::size_t SHOWN = 2;
  std::vector<std::string> distinct;
  for (const auto& e : errors)
    if (std::find(distinct.begin(), distinct.end(), e) == distinct.end()) distinct.push_back(e);
  std::string text;
  for (std::size_t i = 0; i < std::min(SHOWN, distinct.size()); ++i) text += (i ? "; " : "") + distinct[i];
  if (distinct.size() > SHOWN) text += "; and " + std::to_string(distinct.size() - SHOWN) + " more";
  return text;
}

// --- progress ---

std::string clock_text(double seconds) {
  auto s = static_cast<long long>(seconds + 0.5);
  char buf[32];
  if (s >= 3600)
    std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
  else
    std::snprintf(buf, sizeof buf, "%lld:%02lld", s / 60, s % 60);
  return buf;
}

// Positions done out of all, how fast the engine goes and how long the rest will take. On a
// terminal one line is redrawn in place; in a log, a plain line now and then.
class Progress {
 public:
  Progress(std::string name, std::size_t total, std::size_t done_at_start, bool terminal, std::ostream& err)
      : name_(std::move(name)),
        total_(total),
        done_at_start_(done_at_start),
        terminal_(terminal),
        err_(err),
        started_(Clock::now()),
        last_shown_(started_) {}

  void show(std::size_t done) {
    auto now = Clock::now();
    if (now - last_shown_ < (terminal_ ? Clock::duration(TERMINAL_REDRAW_EVERY) : PLAIN_PROGRESS_EVERY))
      return;
    draw(done, now, false);
  }
  void finish(std::size_t done) {
    draw(done, Clock::now(), true);
    if (terminal_) err_ << "\n" << std::flush;
  }
  // Clears a redrawn line before other text goes to the terminal.
  void interrupt() {
    if (terminal_ && drawn_) err_ << "\n" << std::flush;
    drawn_ = false;
  }

 private:
  void draw(std::size_t done, Clock::time_point now, bool final) {
    last_shown_ = now;
    const double elapsed = std::chrono::duration<double>(now - started_).count();
    const double rate = elapsed > 0 ? static_cast<double>(done - done_at_start_) / elapsed : 0;
    char figures[96];
    std::snprintf(figures, sizeof figures, "%zu/%zu nodes, %.1f nodes/s, ", done, total_, rate);
    std::string text =
        std::string(figures) + (final      ? clock_text(elapsed) + " taken"
                                : rate > 0 ? clock_text(static_cast<double>(total_ - done) / rate) + " left"
                                           : "--:-- left");
    if (!terminal_) {
      err_ << name_ << ": " << text << "\n" << std::flush;
      return;
    }
    constexpr std::size_t WIDTH = 24;
    const std::size_t filled = total_ ? WIDTH * done / total_ : WIDTH;
    std::string line =
        name_ + " [" + std::string(filled, '#') + std::string(WIDTH - filled, '.') + "] " + text;
    // Pads over the rest of a longer earlier line.
    err_ << "\r" << line << std::string(line.size() < width_ ? width_ - line.size() : 0, ' ') << std::flush;
    width_ = line.size();
    drawn_ = true;
  }

  std::string name_;
  std::size_t total_, done_at_start_;
  bool terminal_;
  std::ostream& err_;
  Clock::time_point started_, last_shown_;
  std::size_t width_ = 0;
  bool drawn_ = false;
};

// Waits until the engine has merged every answer that came before: it handles its lines in
// order, so once it echoes this request no earlier answer is still being merged.
bool settle(KataGoEngine& engine) {
  struct Echo {
    std::mutex mutex;
    std::condition_variable arrived;
    bool done = false;
  };
  auto echo = std::make_shared<Echo>();  // outlives this wait if the answer is late
  auto on_answer = [echo](const json&, bool = false) {
    std::lock_guard lock(echo->mutex);
    echo->done = true;
    echo->arrived.notify_all();
  };
  engine.send_query({{"action", "query_version"}}, on_answer, on_answer);
  std::unique_lock lock(echo->mutex);
  auto deadline = Clock::now() + SETTLE_TIMEOUT;
  while (!echo->done && engine.running() && !AnalysisSession::interrupted() && Clock::now() < deadline)
    echo->arrived.wait_for(lock, POLL);
  return echo->done;
}

}  // namespace

// --- the headless controller ---

// Stands in for the window and the controller: the configuration, nothing to show, and the
// engine's errors kept for the report of the file being analysed.
class AnalysisSession::Host : public QuietGameHost, public EngineHost {
 public:
  Host() : QuietGameHost(user_configuration()) {}

  using QuietGameHost::update_state;
  void log(std::string_view message, double level) override {
    if (level > OUTPUT_ERROR) return;
    std::lock_guard lock(mutex_);
    errors_.emplace_back(message);
  }
  double debug_level() const override { return OUTPUT_ERROR; }
  json config(std::string_view setting, json default_value) const override {
    return DovellaBase::config(setting, std::move(default_value));
  }
  void update_state() override {}
  void issue_command(std::string_view, json) override {}
  // An engine failure is logged first, then reported with its code: the code joins the message.
  void engine_error(const std::string& message, const std::optional<std::string>& code) override {
    if (!code) return;
    std::lock_guard lock(mutex_);
    for (auto it = errors_.rbegin(); it != errors_.rend(); ++it)
      if (*it == message) {
        *it += " (" + *code + ")";
        return;
      }
  }

  // The errors logged since the last call.
  std::vector<std::string> take_errors() {
    std::lock_guard lock(mutex_);
    return std::exchange(errors_, {});
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> errors_;
};

struct AnalysisSession::Impl {
  Host host;
  bool fast = false;
  InterruptGuard guard;
  std::shared_ptr<KataGoEngine> engine;
};

std::unique_ptr<AnalysisSession> AnalysisSession::open(const EngineOptions& engine_options, bool fast,
                                                       const std::string& command, std::ostream& err) {
  std::unique_ptr<Impl> impl;
  try {
    impl = std::make_unique<Impl>();
  } catch (const std::exception& e) {
    err << "configuration: " << e.what() << "\n";
    return nullptr;
  }
  impl->fast = fast;
  Host& host = impl->host;
  use_configured_language(host);
  json engine_section = engine_options.apply(host.config("engine", json::object()));
  // The visits asked for are the visits used, fast or not.
  if (fast && engine_options.visits) engine_section["fast_visits"] = *engine_options.visits;
  host.set_config("engine", engine_section);  // in memory: the user's file is not changed
  if (host.config_value<int>("engine/max_visits", 0) < 1) {
    err << "dovella-cli " << command << ": the engine setting max_visits is below 1; give --visits N\n";
    return nullptr;
  }
  return std::unique_ptr<AnalysisSession>(new AnalysisSession(std::move(impl)));
}

AnalysisSession::AnalysisSession(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

AnalysisSession::~AnalysisSession() {
  if (impl_->engine) impl_->engine->shutdown(false);
}

const DovellaBase& AnalysisSession::configuration() const { return impl_->host; }

bool AnalysisSession::interrupted() { return interrupting_signal != 0; }

int AnalysisSession::interrupted_status() { return 128 + interrupting_signal; }

Outcome AnalysisSession::run(const std::string& input, const std::function<bool(Game&)>& use,
                             std::string_view left_without, std::ostream& err) {
  Host& host = impl_->host;
  std::shared_ptr<KataGoEngine>& engine = impl_->engine;
  auto fail = [&](const std::string& message) {
    err << input << ": " << message << "\n";
    return Outcome::failed;
  };
  // Stops the engine and waits for its threads, so that none of them touches the nodes once
  // the game is gone; the next file starts a new one.
  auto stop_engine = [&](Outcome outcome) {
    engine->shutdown(false);
    return outcome;
  };

  std::unique_ptr<GameNode> root;
  try {
    root = DovellaSGF().parse_file(input);
    root->board_size();  // a record whose size does not read is not a usable game
  } catch (const std::exception& e) {
    return fail(e.what());
  }
  host.take_errors();
  if (!engine || !engine->running()) {
    engine = make_analysis_engine(host, host.config("engine", json::object()));
    if (!engine->running()) return fail("the engine did not start: " + joined_errors(host.take_errors()));
  }
  engine->on_new_game();

  std::shared_ptr<Game> game;
  try {
    game = std::make_shared<Game>(host, engine, std::move(root), impl_->fast);
  } catch (const std::exception& e) {
    return fail(e.what());
  }
  host.game = game.get();
  struct Release {
    Host& host;
    ~Release() { host.game = nullptr; }
  } release{host};
  // The record's player names are kept: the command line has no players of its own.
  game->external_game = true;

  game->wait_for_initial_analysis();
  std::vector<GameNode*> nodes;
  for (SGFNode* n : game->root()->nodes_in_tree()) nodes.push_back(static_cast<GameNode*>(n));
  // A node the game sent to the engine asked for visits; the others were read from the file,
  // or cannot be analysed at all (stones removed on the way to them).
  std::vector<GameNode*> sent;
  std::size_t not_analysable = 0;
  for (GameNode* node : nodes) {
    if (node->analysis_visits_requested > 0)
      sent.push_back(node);
    else if (!node->analysis_exists())
      ++not_analysable;
  }
  auto done_count = [&] {
    std::size_t waiting = 0;
    for (GameNode* node : sent) waiting += node->analysis_complete() ? 0 : 1;
    return nodes.size() - waiting;
  };

  const bool terminal = &err == &std::cerr && ::isatty(STDERR_FILENO);
  Progress progress(input, nodes.size(), nodes.size() - sent.size(), terminal, err);
  auto idle_since = Clock::now();
  bool was_idle = false;
  std::size_t done = done_count();
  while (done < nodes.size()) {
    if (interrupted()) {
      progress.interrupt();
      return stop_engine(Outcome::interrupted);
    }
    if (!engine->running()) {
      progress.interrupt();
      stop_engine(Outcome::failed);
      std::string errors = joined_errors(host.take_errors());
      return fail("the engine stopped before the analysis was complete" +
                  (errors.empty() ? "" : ": " + errors));
    }
    if (!engine->is_idle()) {
      was_idle = false;
    } else if (!was_idle) {
      was_idle = true;
      idle_since = Clock::now();
    } else if (Clock::now() - idle_since >= IDLE_MEANS_REFUSED) {
      break;
    }
    progress.show(done);
    std::this_thread::sleep_for(POLL);
    done = done_count();
  }
  progress.finish(done);
  // An engine that let its queries fail by saying nothing would only be waited for again:
  // the next file starts a new one.
  if (engine->silent())
    stop_engine(Outcome::failed);
  else if (!sent.empty() && !settle(*engine))
    stop_engine(Outcome::failed);
  if (interrupted()) return stop_engine(Outcome::interrupted);

  std::string refused;
  if (done < nodes.size()) {
    std::string errors = joined_errors(host.take_errors());
    refused = "the engine gave no analysis for " + std::to_string(nodes.size() - done) + " of " +
              std::to_string(nodes.size()) + " nodes" + (errors.empty() ? "" : " (" + errors + ")");
  }
  if (not_analysable > 0)
    err << input << ": " << not_analysable << " nodes cannot be analysed (stones are removed on the way)\n";
  if (!use(*game)) return Outcome::failed;
  if (!refused.empty()) return fail(refused + "; " + std::string(left_without));
  return Outcome::done;
}

}  // namespace dovella::cli
