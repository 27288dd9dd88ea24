// engine-check: start the configured engine, ask it about an empty board, and say how it went.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <mutex>

#include "base_dovella.h"
#include "commands.h"
#include "engine/engine.h"
#include "engine_options.h"

namespace dovella::cli {

namespace {

using Clock = std::chrono::steady_clock;

// Measures on the steady clock, so changes to the wall clock cannot skew the result; 1250 ms after
// t gives 1.25.
double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Stands in for the controller: keeps the engine settings, prints errors, remembers when the
// engine said it was ready and what failed.
class CheckHost : public EngineHost {
 public:
  // The engine section is kept by value and handed out through config; err must outlive the host
  // because log writes to it.
  CheckHost(json engine, bool verbose, std::ostream& err)
      : engine_(std::move(engine)), verbose_(verbose), err_(err) {}

  // Engine stderr lines are scanned for the word "ready", and only the first such line sets
  // ready_at, so start-up time is measured once. Other messages are printed only with --verbose
  // and at debug level or more important. The lock covers both err_ and ready_at, because the
  // engine may log from its own threads.
  void log(std::string_view message, double level) override {
    std::lock_guard lock(mutex_);
    if (level == OUTPUT_KATAGO_STDERR) {
      if (!ready_at && message.find("ready") != std::string_view::npos) ready_at = Clock::now();
      if (verbose_) err_ << "engine: " << message << "\n";
    } else if (verbose_ && level <= OUTPUT_DEBUG) {
      err_ << message << "\n";
    }
  }
  // With --verbose the engine is told to log at debug level, otherwise at info level.
  double debug_level() const override { return verbose_ ? OUTPUT_DEBUG : OUTPUT_INFO; }
  // Only "engine/..." settings are answered, from the engine section passed in, for example
  // "engine/max_visits" becomes the key "max_visits". Any other section, a setting without a
  // slash, or a missing key returns default_value.
  json config(std::string_view setting, json default_value) const override {
    auto slash = setting.find('/');
    if (slash == std::string_view::npos || setting.substr(0, slash) != "engine") return default_value;
    auto it = engine_.find(std::string(setting.substr(slash + 1)));
    return it == engine_.end() ? default_value : *it;
  }
  // The check has no interface to refresh and no command loop, so both calls do nothing.
  void update_state() override {}
  void issue_command(std::string_view, json) override {}
  // Collects errors for report_errors to print at the end; a code is appended, giving "message
  // (code X)".
  void engine_error(const std::string& message, const std::optional<std::string>& code) override {
    std::lock_guard lock(mutex_);
    errors.emplace_back(message + (code ? " (code " + *code + ")" : ""));
  }

  // These fields are public because run_engine_check reads them. Each read and write holds mutex_.
  std::mutex mutex_;
  std::optional<Clock::time_point> ready_at;
  std::vector<std::string> errors;

 private:
  json engine_;
  bool verbose_;
  std::ostream& err_;
};

std::string percent(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f%%", v * 100);
  return buf;
}

std::string signed_score(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%+.1f", v);
  return buf;
}

}  // namespace

// Options may come in any order. Engine options are offered to EngineOptions::parse first, and
// only the rest are matched here.
int run_engine_check(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  EngineOptions engine_options;
  double timeout = 120;
  bool verbose = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // On taken, parse has already moved i past the option's value, so the loop continues with the
    // next option.
    auto parsed = engine_options.parse(args, i, "engine-check", err);
    if (parsed == EngineOptions::Parsed::bad_value) return EXIT_USAGE;
    if (parsed == EngineOptions::Parsed::taken) continue;
    if (a == "-h" || a == "--help") {
      print_usage(out);
      return EXIT_OK;
    } else if (a == "--verbose" || a == "-v") {
      verbose = true;
    } else if (a == "--timeout" && i + 1 < args.size()) {
      // atof yields 0 for text that is not a number, so the wait below then ends at once.
      timeout = std::atof(args[++i].c_str());
    } else {
      err << "dovella-cli engine-check: unknown or incomplete option '" << a << "'\n";
      return EXIT_USAGE;
    }
  }

  // An optional, because the configuration must be built inside the try yet stay in use after it.
  std::optional<DovellaBase> base;
  try {
    base.emplace(user_configuration());
  } catch (const std::exception& e) {
    err << "configuration: " << e.what() << "\n";
    return EXIT_FAILED;
  }
  use_configured_language(*base);
  // Command-line engine options override the configured engine section for this run only.
  json engine = engine_options.apply(base->config("engine", json::object()));

  out << "configuration: " << base->config_file.string() << "\n"
      << "backend:       " << resolve_engine_backend(engine) << "\n";
  // The host is declared before the engine that holds a reference to it, so it is destroyed after
  // the engine.
  CheckHost host(engine, verbose, err);
  auto started = Clock::now();
  const std::unique_ptr<KataGoEngine> engine_object = make_analysis_engine(host, engine);
  KataGoEngine& kata = *engine_object;
  std::string command;
  // Joins the command's pieces with single spaces, so {"a","b"} becomes "a b". An empty result
  // means the backend runs no local command.
  for (const auto& piece : kata.command()) command += (command.empty() ? "" : " ") + piece;
  out << "command:       " << (command.empty() ? "(none)" : command) << "\n";

  // Takes the host's lock because engine_error may still append from engine threads.
  auto report_errors = [&] {
    std::lock_guard lock(host.mutex_);
    for (const auto& e : host.errors) out << "error:         " << e << "\n";
  };

  GameNode root;
  root.set_property("SZ", 19);
  root.set_property("KM", 7.5);
  root.set_property("RU", std::string("japanese"));
  std::mutex answer_mutex;
  std::condition_variable answered;
  std::optional<json> answer, error_answer;
  AnalysisRequest request;  // visits: the engine section's max_visits
  request.time_limit = false;
  // An engine that failed to start gets no query. The wait loop then ends at once because
  // running() is false.
  if (kata.running())
    kata.request_analysis(
        root,
        [&](const json& response, bool partial) {
          // Only the final answer counts, so partial results neither store anything nor wake the
          // waiter.
          if (partial) return;
          std::lock_guard lock(answer_mutex);
          answer = response;
          answered.notify_all();
        },
        [&](const json& response) {
          std::lock_guard lock(answer_mutex);
          error_answer = response;
          answered.notify_all();
        },
        request);

  {
    // Waking every 100 ms lets the loop notice an engine that exits or a passed deadline, because
    // neither of these signals the condition variable. For example, a timeout of 120 sets the
    // deadline 120 s from now.
    std::unique_lock lock(answer_mutex);
    auto deadline =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeout));
    while (!answer && !error_answer && kata.running() && Clock::now() < deadline)
      answered.wait_for(lock, std::chrono::milliseconds(100));
  }
  double elapsed = seconds_since(started);
  {
    std::lock_guard lock(host.mutex_);
    // Start-up time is printed only if a "ready" line was seen, and it is measured from before the
    // engine was made.
    if (host.ready_at)
      out << "start-up:      " << std::chrono::duration<double>(*host.ready_at - started).count() << " s\n";
  }
  // The answer lock is held until return, so the callbacks cannot change answer or error_answer
  // while they are read.
  std::lock_guard lock(answer_mutex);
  if (answer) {
    out << "first answer:  " << elapsed << " s, " << (*answer)["rootInfo"].value("visits", 0) << " visits\n"
        << "top moves:\n";
    int shown = 0;
    for (const auto& info : (*answer)["moveInfos"]) {
      // Shows at most five moves: the sixth pass sees shown equal to 5 and stops.
      if (shown++ == 5) break;
      out << "  " << info.value("move", std::string("?")) << "  visits " << info.value("visits", 0)
          << "  black win rate " << percent(info.value("winrate", 0.0)) << "  black score "
          << signed_score(info.value("scoreLead", 0.0)) << "\n";
    }
    kata.shutdown(false);
    report_errors();
    return EXIT_OK;
  }
  // Decided before shutdown, because it depends on the engine still running after the deadline
  // with neither an answer nor a rejection.
  bool timed_out = !error_answer && kata.running();
  kata.shutdown(false);
  if (error_answer) out << "error:         the engine rejected the query: " << error_answer->dump() << "\n";
  if (timed_out) out << "error:         no answer within " << timeout << " s\n";
  report_errors();
  std::lock_guard host_lock(host.mutex_);
  // This message appears only when nothing else explains the failure: no logged errors, no
  // rejection, a local command that was started, and an engine no longer running.
  if (host.errors.empty() && !error_answer && !command.empty() && !kata.running())
    out << "error:         the engine stopped without an answer\n";
  return EXIT_FAILED;
}

}  // namespace dovella::cli
