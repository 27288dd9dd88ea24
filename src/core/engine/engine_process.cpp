// KataGoEngine's transport: KataGo (or the built-in engine, or a custom command) as a child
// process, queries on its standard input, answers on its standard output, and its standard
// error read for readiness and failures.
#include <chrono>
#include <filesystem>

#include "base_dovella.h"
#include "engine/engine.h"
#include "lang.h"
#include "sgf_parser/encoding.h"
#include "text.h"
#include "utils.h"

namespace fs = std::filesystem;

namespace dovella {

namespace {

// At the end of a stream the process is usually ending: give it a moment to report its status.
void wait_for_exit(ChildProcess& proc) {
  // Polls at most 50 times at 20 ms, so the wait is about one second at most; it returns early
  // once the process has stopped.
  for (int i = 0; i < 50 && proc.running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

// Formats an argument list for logs, e.g. {"katago", "analysis"} becomes "['katago', 'analysis']".
std::string joined(const std::vector<std::string>& argv) {
  std::string out = "[";
  for (std::size_t i = 0; i < argv.size(); ++i) out += (i ? ", '" : "'") + argv[i] + "'";
  return out + "]";
}

}  // namespace

// The child process as a connection: queries go to its standard input, one a line.
class KataGoEngine::ProcessLink : public EngineLink {
 public:
  ProcessLink(long generation, std::shared_ptr<ChildProcess> process)
      : EngineLink(generation), process(std::move(process)) {}
  // The newline ends each query: the engine reads one JSON query per line.
  void send(const std::string& json_text) override { process->write(json_text + "\n"); }
  const std::shared_ptr<ChildProcess> process;
};

// Delegates to the WithoutCommand constructor for the fields every engine shares. "remote" is
// refused here, "custom" runs the single altcommand text through the shell, and anything else
// builds a KataGo analysis argument list. If no executable is found, the constructor returns
// without calling start, so no link exists and running() stays false.
KataGoEngine::KataGoEngine(EngineHost& host, const json& engine) : KataGoEngine(host, engine, WithoutCommand{}) {
  std::string backend = resolve_engine_backend(engine);
  if (backend == "remote")
    throw std::invalid_argument("the remote backend runs as a RemoteKataGoEngine (make_analysis_engine)");
  if (backend == "custom") {
    command_ = {engine.value("altcommand", std::string())};
    shell_ = true;
  } else {
    std::string model = find_package_resource(engine.value("model", std::string()));
    std::string config = find_package_resource(engine.value("config", std::string()));
    std::string katago = std::string(text::trim(engine.value("katago", std::string())));
    std::optional<std::string> exe;
    // The built-in engine is tried only when the katago setting is blank and no packaged KataGo
    // file exists; otherwise get_engine_path resolves the text and reports failures through
    // on_error.
    if (katago.empty() && !is_file(find_package_resource(PACKAGED_KATAGO))) exe = builtin_engine();
    if (!exe) exe = get_engine_path(katago);
    if (!exe) return;
    command_ = {*exe, "analysis", "-model", model};
    // A missing human model file is logged and its argument left out, so the engine still starts
    // without it.
    std::string human = engine.value("humanlike_model", std::string());
    if (!human.empty()) {
      std::string human_path = find_package_resource(human);
      if (is_file(human_path)) {
        command_.insert(command_.end(), {"-human-model", human_path});
      } else {
        dovella.log("Human model not found at " + human_path, OUTPUT_ERROR);
      }
    }
    // homeDataDir is overridden on the command line so KataGo keeps its data in this program's
    // data folder.
    command_.insert(command_.end(), {"-config", config, "-override-config",
                                     "homeDataDir=" + expand_user(DovellaBase::DATA_FOLDER)});
  }
  start();
}

std::optional<std::string> KataGoEngine::builtin_engine() {
  const fs::path path = executable_folder() / "dovella-engine";
  if (!is_file(path)) return std::nullopt;
  dovella.log(
      "No KataGo is configured or packaged: Dovella's built-in engine analyses instead. "
      "KataGo gives far stronger analysis; set its path in the engine settings.",
      OUTPUT_INFO);
  return path.string();
}

// The link is cleared before terminating so the reader threads see link() != current and stop
// quietly instead of reporting a dead engine.
KataGoEngine::~KataGoEngine() {
  if (auto p = process()) {
    set_link(nullptr);
    p->terminate(500);
  }
  join_threads();
}

// Null when there is no link or the current link is not a ProcessLink.
std::shared_ptr<ChildProcess> KataGoEngine::process() const {
  auto process_link = std::dynamic_pointer_cast<ProcessLink>(link());
  return process_link ? process_link->process : nullptr;
}

void KataGoEngine::start() {
  // Clears anything still queued, so queries written for an earlier process are not sent to the
  // new one.
  std::lock_guard guard(thread_lock_);
  write_queue_.clear();
  dovella.log("Starting KataGo with " + joined(command_), OUTPUT_DEBUG);
  std::shared_ptr<ChildProcess> child;
  try {
    child = shell_ ? ChildProcess::start_shell(command_.at(0)) : ChildProcess::start(command_);
  } catch (const std::exception& e) {
    // A start failure leaves no link and starts no threads; the error carries code "c".
    on_error(tr_format("Starting Kata failed", {{"command", joined(command_)}, {"error", e.what()}}), "c");
    return;
  }
  {
    // Readiness is reset before the link is published, so the watchdog measures silence from this
    // start.
    std::lock_guard lock(state_mutex_);
    ready_ = false;
    silent_ = false;
    last_sign_of_life_ = now_seconds();
  }
  // Each start takes a new generation; every thread captures this link and ends once a newer link,
  // or none, replaces it.
  auto current = std::make_shared<ProcessLink>(next_generation(), std::move(child));
  set_link(current);
  analysis_thread_ = std::thread([this, current] { read_loop(current); });
  stderr_thread_ = std::thread([this, current] { read_stderr_loop(current); });
  write_stdin_thread_ = std::thread([this, current] { write_loop(current); });
  start_watchdog();
}

void KataGoEngine::join_threads() {
  // join_unless_self lets a reader thread that ends up shutting its own engine down avoid joining
  // itself.
  for (std::thread* t : {&analysis_thread_, &stderr_thread_, &write_stdin_thread_}) join_unless_self(*t);
  join_watchdog();
}

bool KataGoEngine::check_alive(const std::string& os_error, bool exception_if_dead,
                               bool maybe_open_recovery) {
  auto current = link();
  auto process_link = std::dynamic_pointer_cast<ProcessLink>(current);
  // Alive only if the current link is a child process that is still running.
  bool alive = process_link && process_link->process->running();
  if (alive || !exception_if_dead) return alive;
  // Several threads may find the process dead at once: only the one that takes it reports.
  std::string message;
  // take_link makes sure only one of several threads that find the process dead reports it; the
  // exit status is -1 when none is known.
  if (process_link && take_link(current)) {
    int status = process_link->process->exit_status().value_or(-1);
    if (status == MISSING_DLL_STATUS)
      message = _("Engine missing DLL");
    else
      message =
          tr_format("Engine died unexpectedly", {{"error", os_error + " status " + std::to_string(status)}});
    // Status 1 is how KataGo ends on a bad command line or setting: no recovery dialog, but
    // the status is still said.
    if (status != 1)
      on_error(message, std::to_string(status), maybe_open_recovery);
    else
      dovella.log(message, OUTPUT_ERROR);
  } else {
    // Another thread already reported, or there was no process: only a debug line, but callers
    // still get EngineError.
    message = tr_format("Engine died unexpectedly", {{"error", os_error}});
    dovella.log(message, OUTPUT_DEBUG);
  }
  throw EngineError(message);
}

void KataGoEngine::wait_to_finish() {
  for (;;) {
    // Polls every 100 ms until no query is pending or the process is gone.
    if (pending_count() == 0) return;
    auto p = process();
    if (!p || !p->running()) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

void KataGoEngine::shutdown(std::optional<bool> finish) {
  if (finish && *finish && process()) wait_to_finish();
  if (auto p = process()) {
    // Clearing the link first makes the readers treat the end of their streams as a requested
    // stop.
    set_link(nullptr);
    dovella.log("Terminating KataGo process", OUTPUT_DEBUG);
    p->terminate();
    dovella.log("Terminated KataGo process", OUTPUT_DEBUG);
  }
  // An absent finish returns without joining; false or true both join the threads.
  if (finish) join_threads();
}

void KataGoEngine::restart() {
  {
    std::lock_guard lock(state_mutex_);
    // Dropped queries never get their callbacks; shutdown(false) joins the old threads before
    // start assigns new ones.
    queries_.clear();
  }
  shutdown(false);
  start();
}

void KataGoEngine::on_send_failed(const std::shared_ptr<EngineLink>&, const std::exception& failure) {
  dovella.log(std::string("Exception in writing to katago: ") + failure.what(), OUTPUT_DEBUG);
}

void KataGoEngine::read_loop(std::shared_ptr<EngineLink> current) {
  reader_id_ = std::this_thread::get_id();
  // Only start launches this thread, and always with a ProcessLink.
  ChildProcess& proc = *static_cast<ProcessLink&>(*current).process;
  for (;;) {
    if (link() != current) return;
    std::optional<std::string> raw;
    try {
      raw = proc.read_stdout_line();
    } catch (const std::exception& e) {
      try {
        // A read failure is reported with the recovery dialog allowed; the EngineError that
        // follows only ends the reader.
        check_alive(e.what(), true, true);
      } catch (const EngineError&) {
      }
      return;
    }
    std::string line(text::trim(raw.value_or("")));
    if (line.empty()) {
      // An absent line means end of stream: if the process still runs after up to a second, the
      // reader retries every 100 ms.
      if (!raw) {
        wait_for_exit(proc);
        if (proc.running()) {
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
          continue;
        }
      }
      // A replaced link means a requested stop, so nothing is reported.
      if (link() != current) return;
      try {
        // A blank line from a live process is skipped; a dead process is reported and throws,
        // which ends the reader.
        if (!check_alive("", true, true)) return;
      } catch (const EngineError&) {
        return;
      }
      continue;
    }
    if (line.find("Uncaught exception") != std::string::npos) {
      // The reader that takes the link reports the failure with the KATAGO_EXCEPTION code.
      if (take_link(current)) on_error("KataGo Engine Failed: " + line, std::string(KATAGO_EXCEPTION));
      return;
    }
    try {
      // A line that cannot be handled is logged, and reading goes on.
      handle_line(line);
    } catch (const std::exception& e) {
      dovella.log("Unexpected exception " + std::string(e.what()) + " while processing KataGo output " + line,
                  OUTPUT_ERROR);
    }
  }
}

void KataGoEngine::read_stderr_loop(std::shared_ptr<EngineLink> current) {
  ChildProcess& proc = *static_cast<ProcessLink&>(*current).process;
  for (;;) {
    if (link() != current) return;
    std::optional<std::string> raw;
    try {
      raw = proc.read_stderr_line();
    } catch (const std::exception& e) {
      dovella.log(std::string("Exception in reading stderr: ") + e.what(), OUTPUT_DEBUG);
      return;
    }
    if (!raw) {
      wait_for_exit(proc);
      try {
        // At the end of stderr the death is reported without the recovery dialog; the stdout
        // reader is the one that may open it.
        if (!check_alive("", true, false)) return;
      } catch (const EngineError& e) {
        dovella.log(std::string("Exception in reading stderr: ") + e.what(), OUTPUT_DEBUG);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      continue;
    }
    std::string line = sanitize_utf8(*raw);
    if (line.find("Uncaught exception") != std::string::npos || line.find("what()") != std::string::npos) {
      // Drops the first 9 characters, e.g. "Uncaught exception: x" becomes "exception: x".
      std::string rest = line.size() > 9 ? line.substr(9) : "";
      if (take_link(current))
        on_error("KataGo Engine Failed: " + std::string(text::trim(rest)), std::string(KATAGO_EXCEPTION));
      return;
    }
    std::string trimmed(text::trim(line));
    {
      // Until it is ready every line counts: a first start may tune for minutes.
      std::lock_guard lock(state_mutex_);
      // After readiness, stderr lines no longer refresh last_sign_of_life_; only answers to
      // queries count then.
      if (!ready_) {
        last_sign_of_life_ = now_seconds();
        // The match ignores case, e.g. a line containing "Ready" marks the engine ready.
        if (text::to_lower(trimmed).find("ready") != std::string::npos) ready_ = true;
      }
    }
    if (!trimmed.empty()) dovella.log(trimmed, OUTPUT_KATAGO_STDERR);
  }
}

}  // namespace dovella
