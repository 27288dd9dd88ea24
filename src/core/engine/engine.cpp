#include "engine/engine.h"

#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "base_dovella.h"
#include "lang.h"
#include "sgf_parser/encoding.h"
#include "text.h"
#include "utils.h"

namespace fs = std::filesystem;

namespace dovella {

namespace {

double now_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

// At the end of a stream the process is usually ending: give it a moment to report its status.
void wait_for_exit(ChildProcess& proc) {
  for (int i = 0; i < 50 && proc.running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

std::string joined(const std::vector<std::string>& argv) {
  std::string out = "[";
  for (std::size_t i = 0; i < argv.size(); ++i) out += (i ? ", '" : "'") + argv[i] + "'";
  return out + "]";
}

json moves_json(const std::vector<Move>& moves) {
  json list = json::array();
  for (const Move& m : moves) list.push_back(json::array({m.player, m.gtp()}));
  return list;
}

}  // namespace

// --- the engine family ---

void BaseEngine::on_error(const std::string& message, std::optional<std::string> code, bool) {
  std::cout << "ERROR " << message << " " << code.value_or("") << std::endl;
}

std::optional<std::string> BaseEngine::get_engine_path(const std::string& exe_text) {
  std::string exe = exe_text;
  if (exe.empty()) exe = PACKAGED_KATAGO;
  // Package paths ("dovella/KataGo/..."), not bare names that merely start with the word.
  if (exe.rfind("dovella/", 0) == 0 || exe.rfind("dovella\\", 0) == 0) exe = find_package_resource(exe);
  if (fs::path(exe).has_parent_path()) {
    if (is_file(exe)) return exe;
    on_error(tr_format("Kata exe not found", {{"exe", exe}}), "KATAGO-EXE");
    return std::nullopt;
  }
  const char* path_env = std::getenv("PATH");
  std::vector<std::string> folders;
  for (auto piece : text::split(path_env ? path_env : ".", ':')) folders.emplace_back(piece);
  folders.push_back("/opt/homebrew/bin/");
  for (const auto& folder : folders) {
    fs::path candidate = fs::path(folder.empty() ? "." : folder) / exe;
    if (is_file(candidate)) return candidate.string();
  }
  on_error(tr_format("Kata exe not found in path", {{"exe", exe}}), "KATAGO-EXE");
  return std::nullopt;
}

std::string resolve_engine_backend(const json& engine) {
  auto text_of = [&](const char* key) {
    auto it = engine.find(key);
    return it != engine.end() && it->is_string() ? std::string(text::trim(it->get<std::string>())) : "";
  };
  std::string backend = text::to_lower(text_of("backend"));
  for (auto b : ENGINE_BACKENDS)
    if (backend == b) return backend;
  if (!text_of("remote_url").empty()) return "remote";
  if (!text_of("altcommand").empty()) return "custom";
  return "local";
}

std::unique_ptr<BaseEngine> make_engine(EngineHost& host, const json& engine_section) {
  return std::make_unique<KataGoEngine>(host, engine_section);
}

// --- KataGoEngine: start and stop ---

KataGoEngine::KataGoEngine(EngineHost& host, const json& engine) : BaseEngine(host) {
  allow_recovery_ = engine.value("allow_recovery", true);
  std::string backend = resolve_engine_backend(engine);
  if (backend == "remote") {
    // Analysis servers are not supported by this version: say so rather than pretend.
    on_error(
        "The remote engine backend is not available in this version of Dovella; choose the local engine.",
        "REMOTE-CONNECT");
    return;
  }
  if (backend == "custom") {
    command_ = {engine.value("altcommand", std::string())};
    shell_ = true;
  } else {
    std::string model = find_package_resource(engine.value("model", std::string()));
    std::string config = find_package_resource(engine.value("config", std::string()));
    std::string katago = std::string(text::trim(engine.value("katago", std::string())));
    std::optional<std::string> exe;
    if (katago.empty() && !is_file(find_package_resource(PACKAGED_KATAGO))) exe = builtin_engine();
    if (!exe) exe = get_engine_path(katago);
    if (!exe) return;
    command_ = {*exe, "analysis", "-model", model};
    std::string human = engine.value("humanlike_model", std::string());
    if (!human.empty()) {
      std::string human_path = find_package_resource(human);
      if (is_file(human_path)) {
        command_.insert(command_.end(), {"-human-model", human_path});
      } else {
        dovella.log("Human model not found at " + human_path, OUTPUT_ERROR);
      }
    }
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

KataGoEngine::~KataGoEngine() {
  if (auto p = process()) {
    clear_process();
    p->terminate(500);
  }
  join_threads();
}

std::shared_ptr<ChildProcess> KataGoEngine::process() const {
  std::lock_guard lock(process_mutex_);
  return process_;
}

bool KataGoEngine::take_process(const std::shared_ptr<ChildProcess>& proc) {
  std::lock_guard lock(process_mutex_);
  if (!proc || process_ != proc) return false;
  process_.reset();
  return true;
}

void KataGoEngine::clear_process() {
  std::lock_guard lock(process_mutex_);
  process_.reset();
}

void KataGoEngine::start() {
  std::lock_guard guard(thread_lock_);
  write_queue_.clear();
  dovella.log("Starting KataGo with " + joined(command_), OUTPUT_DEBUG);
  std::shared_ptr<ChildProcess> child;
  try {
    child = shell_ ? ChildProcess::start_shell(command_.at(0)) : ChildProcess::start(command_);
  } catch (const std::exception& e) {
    on_error(tr_format("Starting Kata failed", {{"command", joined(command_)}, {"error", e.what()}}), "c");
    return;
  }
  {
    std::lock_guard lock(state_mutex_);
    ready_ = false;
    silent_ = false;
    last_sign_of_life_ = now_seconds();
  }
  {
    std::lock_guard lock(process_mutex_);
    process_ = child;
  }
  analysis_thread_ = std::thread([this] { read_loop(); });
  stderr_thread_ = std::thread([this] { read_stderr_loop(); });
  write_stdin_thread_ = std::thread([this] { write_loop(); });
  // Apart from the writer, which may be stuck writing to an engine that reads nothing.
  watchdog_thread_ = std::thread([this] {
    watchdog_id_ = std::this_thread::get_id();
    while (process()) {
      check_signs_of_life();
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
}

void KataGoEngine::join_threads() {
  for (std::thread* t : {&analysis_thread_, &stderr_thread_, &write_stdin_thread_, &watchdog_thread_}) {
    if (!t->joinable()) continue;
    if (t->get_id() == std::this_thread::get_id())
      t->detach();  // an engine thread stopping its own engine
    else
      t->join();
  }
}

void KataGoEngine::on_error(const std::string& message, std::optional<std::string> code, bool allow_popup) {
  dovella.log(message, OUTPUT_ERROR);
  dovella.engine_error(message, code);
  if (allow_recovery_ && allow_popup)
    dovella.issue_command("engine_recovery_popup",
                          json::array({message, code ? json(*code) : json(nullptr), ENGINE_TYPE}));
}

bool KataGoEngine::check_alive(const std::string& os_error, bool exception_if_dead,
                               bool maybe_open_recovery) {
  auto proc = process();
  bool alive = proc && proc->running();
  if (alive || !exception_if_dead) return alive;
  // Several threads may find the process dead at once: only the one that takes it reports.
  bool taken = take_process(proc);
  std::string message;
  if (taken) {
    int status = proc->exit_status().value_or(-1);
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
    message = tr_format("Engine died unexpectedly", {{"error", os_error}});
    dovella.log(message, OUTPUT_DEBUG);
  }
  throw EngineError(message);
}

void KataGoEngine::wait_to_finish() {
  for (;;) {
    {
      std::lock_guard lock(state_mutex_);
      if (queries_.empty()) return;
    }
    auto p = process();
    if (!p || !p->running()) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

bool KataGoEngine::silent() const {
  std::lock_guard lock(state_mutex_);
  return silent_;
}

void KataGoEngine::check_signs_of_life() {
  const json setting = dovella.config("engine/no_answer_timeout", NO_ANSWER_TIMEOUT);
  const double limit = setting.is_number() ? setting.get<double>() : NO_ANSWER_TIMEOUT;
  if (limit <= 0) return;
  std::string message, code;
  std::vector<std::pair<std::string, PendingQuery>> failed;
  bool report = false;
  {
    std::lock_guard lock(state_mutex_);
    if (now_seconds() - last_sign_of_life_ < limit || (ready_ && queries_.empty())) return;
    code = ready_ ? KATAGO_SILENT : KATAGO_NOT_READY;
    const std::string seconds =
        limit == std::floor(limit) ? std::to_string(static_cast<long long>(limit)) : format_float(limit);
    message = tr_format(ready_ ? "Engine silent" : "Engine not ready", {{"seconds", seconds}});
    failed.assign(queries_.begin(), queries_.end());
    queries_.clear();
    // A pondering query that failed is sent again when asked for, not taken as running.
    ponder_query_.reset();
    // Said once a silent spell; queries sent later fail again after the same time.
    report = !silent_;
    silent_ = true;
    last_sign_of_life_ = now_seconds();
  }
  if (report) on_error(message, code);
  for (auto& [id, pending] : failed) {
    if (!pending.error_callback) continue;
    // Handed over like an answer, so that a withdrawal waits for it (see handle_line).
    std::lock_guard one_at_a_time(delivery_mutex_);
    {
      std::lock_guard lock(state_mutex_);
      delivering_ = pending.node;
    }
    try {
      pending.error_callback(json{{"id", id}, {"error", message}});
    } catch (const std::exception& e) {
      dovella.log("Error in engine callback for query " + id + ": " + e.what(), OUTPUT_ERROR);
    }
    {
      std::lock_guard lock(state_mutex_);
      delivering_ = nullptr;
    }
    delivered_.notify_all();
  }
  dovella.update_state();
}

void KataGoEngine::shutdown(std::optional<bool> finish) {
  if (finish && *finish && process()) wait_to_finish();
  if (auto p = process()) {
    clear_process();
    dovella.log("Terminating KataGo process", OUTPUT_DEBUG);
    p->terminate();
    dovella.log("Terminated KataGo process", OUTPUT_DEBUG);
  }
  if (finish) join_threads();
}

void KataGoEngine::restart() {
  {
    std::lock_guard lock(state_mutex_);
    queries_.clear();
  }
  shutdown(false);
  start();
}

bool KataGoEngine::is_idle() const {
  std::lock_guard lock(state_mutex_);
  return queries_.empty() && write_queue_.empty();
}

int KataGoEngine::queries_remaining() const {
  std::lock_guard lock(state_mutex_);
  return static_cast<int>(queries_.size()) + (write_queue_.empty() ? 0 : 1);
}

std::optional<json> KataGoEngine::ponder_query() const {
  std::lock_guard lock(state_mutex_);
  return ponder_query_;
}

// --- queries ---

std::optional<json> KataGoEngine::build_query(const GameNode& node, const AnalysisRequest& request) const {
  std::vector<Move> moves, placements;
  const SGFNode* cursor = &node;
  std::vector<const SGFNode*> path;
  for (; cursor; cursor = cursor->parent()) path.push_back(cursor);
  for (auto it = path.rbegin(); it != path.rend(); ++it) {
    const SGFNode* n = *it;
    if (n->has_property("AE")) {
      dovella.log(
          "Not analyzing node " + std::to_string(node.depth()) + " as there are AE commands in the path",
          OUTPUT_DEBUG);
      return std::nullopt;
    }
    auto node_moves = n->moves();
    moves.insert(moves.end(), node_moves->begin(), node_moves->end());
    if (n->has_property("AB") || n->has_property("AW")) {
      auto p = n->placements();
      placements.insert(placements.end(), p.begin(), p.end());
    }
  }
  if (request.next_move) moves.push_back(*request.next_move);

  bool ownership = request.ownership.value_or(dovella.config("engine/_enable_ownership", false) == true &&
                                              !request.next_move);
  int visits = request.visits.value_or(0);
  if (!request.visits) {
    visits = dovella.config("engine/max_visits", 0).get<int>();
    json fast = dovella.config("engine/fast_visits");
    if (request.analyze_fast && fast.is_number() && fast.get<int>() != 0) visits = fast.get<int>();
  }

  auto [width, height] = node.board_size();
  json avoid = json::array();
  if (request.find_alternatives) {
    avoid.push_back({{"moves", node.analysed_moves()}, {"player", node.next_player()}, {"untilDepth", 1}});
  } else if (request.region_of_interest) {
    auto [xmin, xmax, ymin, ymax] = *request.region_of_interest;
    json outside = json::array();
    for (int x = 0; x < width; ++x)
      for (int y = 0; y < height; ++y)
        if (x < xmin || x > xmax || y < ymin || y > ymax) outside.push_back(Move(Coords{x, y}).gtp());
    for (const char* player : {"B", "W"})
      avoid.push_back({{"moves", outside}, {"player", player}, {"untilDepth", 1}});
  }

  json settings = override_settings_;
  settings["wideRootNoise"] = dovella.config("engine/wide_root_noise", 0.0);
  if (request.time_limit) settings["maxTime"] = dovella.config("engine/max_time");
  for (const auto& [key, value] : request.extra_settings.items()) settings[key] = value;

  json query;
  query["rules"] = get_rules(node.ruleset());
  query["priority"] = base_priority_ + request.priority;
  query["analyzeTurns"] = json::array({moves.size()});
  query["maxVisits"] = visits;
  query["komi"] = node.komi();
  query["boardXSize"] = width;
  query["boardYSize"] = height;
  query["includeOwnership"] = ownership && !request.next_move;
  query["includeMovesOwnership"] = ownership && !request.next_move;
  query["includePolicy"] = request.include_policy;
  query["initialStones"] = moves_json(placements);
  query["initialPlayer"] = node.initial_player();
  query["moves"] = moves_json(moves);
  query["overrideSettings"] = settings;
  query[std::string(PONDER_KEY)] = request.ponder;
  if (request.report_every) query["reportDuringSearchEvery"] = *request.report_every;
  if (!avoid.empty()) query["avoidMoves"] = avoid;
  return query;
}

void KataGoEngine::request_analysis(GameNode& node, ResultCallback callback, ErrorCallback error_callback,
                                    const AnalysisRequest& request) {
  auto query = build_query(node, request);
  if (!query) return;
  int visits = (*query)["maxVisits"].get<int>();
  send_query(std::move(*query), std::move(callback), std::move(error_callback), request.next_move, &node);
  int old = node.analysis_visits_requested.load();
  while (visits > old && !node.analysis_visits_requested.compare_exchange_weak(old, visits)) {
  }
}

void KataGoEngine::send_query(json query, ResultCallback callback, ErrorCallback error_callback,
                              std::optional<Move> next_move, const GameNode* node) {
  write_queue_.push(
      {std::move(query), std::move(callback), std::move(error_callback), std::move(next_move), node});
}

void KataGoEngine::terminate_query(const std::string& query_id, bool ignore_further_results) {
  dovella.log("Terminating query " + query_id, OUTPUT_DEBUG);
  send_query({{"action", "terminate"}, {"terminateId", query_id}}, nullptr, nullptr);
  if (ignore_further_results) {
    std::lock_guard lock(state_mutex_);
    queries_.erase(query_id);
  }
}

void KataGoEngine::terminate_queries(const GameNode* node, bool lock) {
  std::unique_lock guard(thread_lock_, std::defer_lock);
  if (lock) guard.lock();
  std::vector<std::string> ids;
  {
    std::lock_guard state(state_mutex_);
    for (const auto& [id, pending] : queries_)
      if (!node || pending.node == node) ids.push_back(id);
  }
  for (const auto& id : ids) terminate_query(id, true);
}

void KataGoEngine::withdraw_queries(const std::function<bool(const GameNode*)>& owned) {
  // Only the engine's own state is touched: the game may go after the controller that hosts
  // this engine, so nothing is logged or sent; answers still to come find no query.
  {
    std::lock_guard guard(thread_lock_);
    write_queue_.remove_if([&](const WriteItem& item) { return item.node && owned(item.node); });
    std::lock_guard lock(state_mutex_);
    std::erase_if(queries_, [&](const auto& entry) { return entry.second.node && owned(entry.second.node); });
  }
  // Answers already on their way are waited out, unless this is the reader itself (a callback
  // that lets a game go).
  if (reader_id_.load() == std::this_thread::get_id() || watchdog_id_.load() == std::this_thread::get_id()) return;
  std::unique_lock lock(state_mutex_);
  delivered_.wait(lock, [&] { return !delivering_ || !owned(delivering_); });
}

void KataGoEngine::stop_pondering() {
  std::optional<std::string> id;
  {
    std::lock_guard lock(state_mutex_);
    if (ponder_query_) id = (*ponder_query_)["id"].get<std::string>();
    ponder_query_.reset();
  }
  if (id) terminate_query(*id, false);
}

void KataGoEngine::on_new_game() {
  ++base_priority_;
  if (is_idle()) return;
  std::lock_guard guard(thread_lock_);
  write_queue_.clear();
  terminate_queries(nullptr, false);
  std::lock_guard lock(state_mutex_);
  ponder_query_.reset();
  queries_.clear();
}

// --- the three threads ---

void KataGoEngine::write_loop() {
  for (;;) {
    auto proc = process();
    if (!proc) return;
    // An item is taken and registered under the lock, so that a withdrawal finds it either
    // still queued or among the sent queries.
    if (!write_queue_.wait_for_item(std::chrono::milliseconds(100))) continue;
    std::lock_guard guard(thread_lock_);
    auto item = write_queue_.pop(std::chrono::milliseconds(0));
    if (!item) continue;
    json& query = item->query;
    std::string id;
    bool ponder = false;
    {
      std::unique_lock lock(state_mutex_);
      if (!query.contains("id")) query["id"] = "QUERY:" + std::to_string(++query_counter_);
      id = query["id"].get<std::string>();
      if (auto it = query.find(PONDER_KEY); it != query.end()) {
        ponder = it->is_boolean() && it->get<bool>();
        query.erase(it);
      }
      if (ponder) {
        const json previous = ponder_query_.value_or(json::object());
        bool same = true;
        auto differs = [&](const json& a, const json& b) {
          for (const auto& [key, value] : a.items()) {
            if (key == "id" || key == "maxVisits" || key == "reportDuringSearchEvery") continue;
            auto other = b.find(key);
            if (other == b.end() || *other != value) return true;
          }
          return false;
        };
        same = !differs(query, previous) && !differs(previous, query);
        if (same) continue;  // the same position and settings are being pondered already
        if (ponder_query_) {
          // Stop the old pondering query first; its last answers are still delivered.
          json stop = {{"action", "terminate"},
                       {"terminateId", (*ponder_query_)["id"]},
                       {"id", "QUERY:" + std::to_string(++query_counter_)}};
          ponder_query_.reset();
          lock.unlock();
          if (!write_line(*proc, stop, "terminate ")) return;
          lock.lock();
        }
        query["maxVisits"] = 10000000;
        query["reportDuringSearchEvery"] = PONDERING_REPORT_DT;
        ponder_query_ = query;
      }
      // The wait for an answer starts with the first query of a quiet engine.
      if (queries_.empty() && ready_) last_sign_of_life_ = now_seconds();
      if (query.value("action", "") != "terminate")
        queries_[id] =
            PendingQuery{item->callback, item->error_callback, now_seconds(), item->next_move, item->node};
    }
    std::string tag = ponder ? "ponder " : query.value("action", "") == "terminate" ? "terminate " : "";
    if (!write_line(*proc, query, tag)) return;
  }
}

bool KataGoEngine::write_line(ChildProcess& proc, const json& query, std::string_view tag) {
  std::string text = query.dump(-1, ' ', false, json::error_handler_t::replace);
  dovella.log("Sending " + std::string(tag) + "query " + query.value("id", "") + ": " + text, OUTPUT_DEBUG);
  try {
    proc.write(text + "\n");
  } catch (const std::exception& e) {
    dovella.log(std::string("Exception in writing to katago: ") + e.what(), OUTPUT_DEBUG);
    return false;
  }
  return true;
}

void KataGoEngine::read_loop() {
  reader_id_ = std::this_thread::get_id();
  for (;;) {
    auto proc = process();
    if (!proc) return;
    std::optional<std::string> raw;
    try {
      raw = proc->read_stdout_line();
    } catch (const std::exception& e) {
      try {
        check_alive(e.what(), true, true);
      } catch (const EngineError&) {
      }
      return;
    }
    std::string line(text::trim(raw.value_or("")));
    if (line.empty()) {
      if (!raw) {
        wait_for_exit(*proc);
        if (proc->running()) {
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
          continue;
        }
      }
      if (!process()) return;
      try {
        if (!check_alive("", true, true)) return;
      } catch (const EngineError&) {
        return;
      }
      continue;
    }
    if (line.find("Uncaught exception") != std::string::npos) {
      if (take_process(proc)) on_error("KataGo Engine Failed: " + line, std::string(KATAGO_EXCEPTION));
      return;
    }
    try {
      handle_line(line);
    } catch (const std::exception& e) {
      dovella.log("Unexpected exception " + std::string(e.what()) + " while processing KataGo output " + line,
                  OUTPUT_ERROR);
    }
  }
}

void KataGoEngine::handle_line(const std::string& line) {
  json analysis = json::parse(line);
  std::lock_guard one_at_a_time(delivery_mutex_);
  if (!analysis.is_object() || !analysis.contains("id")) {
    dovella.log("Error without ID " + analysis.dump() + " received from KataGo", OUTPUT_ERROR);
    return;
  }
  std::string query_id =
      analysis["id"].is_string() ? analysis["id"].get<std::string>() : analysis["id"].dump();
  PendingQuery pending;
  {
    std::lock_guard lock(state_mutex_);
    auto it = queries_.find(query_id);
    if (it == queries_.end()) {
      if (analysis.value("action", "") != "terminate")
        dovella.log("Query result " + query_id + " discarded -- recent new game or node reset?",
                    OUTPUT_DEBUG);
      return;
    }
    pending = it->second;
    ready_ = true;
    silent_ = false;
    last_sign_of_life_ = now_seconds();
    bool final_result = !analysis.contains("error") && !analysis.contains("warning") &&
                        !analysis.contains("terminateId") && !analysis.value("isDuringSearch", false);
    if (analysis.contains("error") || final_result) queries_.erase(it);
    delivering_ = pending.node;
  }
  // The node may be freed once the answer is handed over (withdraw_queries waits for this).
  struct Delivered {
    KataGoEngine& engine;
    ~Delivered() {
      {
        std::lock_guard lock(engine.state_mutex_);
        engine.delivering_ = nullptr;
      }
      engine.delivered_.notify_all();
    }
  } delivered{*this};
  if (analysis.contains("error")) {
    if (pending.error_callback) {
      pending.error_callback(analysis);
    } else {
      std::string error = analysis["error"].is_string() ? analysis["error"].get<std::string>() : "";
      if (!(pending.next_move && error.find("Illegal move") != std::string::npos))
        dovella.log(analysis.dump() + " received from KataGo", OUTPUT_ERROR);
    }
  } else if (analysis.contains("warning") || analysis.contains("terminateId")) {
    dovella.log(analysis.dump() + " received from KataGo", OUTPUT_DEBUG);
  } else {
    bool partial = analysis.value("isDuringSearch", false);
    bool no_results = analysis.value("noResults", false);
    if (dovella.debug_level() >= OUTPUT_DEBUG) {
      char head[64];
      std::snprintf(head, sizeof head, "[%.1f]", now_seconds() - pending.sent_at);
      std::size_t candidates = analysis.contains("moveInfos") ? analysis["moveInfos"].size() : 0;
      std::string visits = no_results ? "n/a"
                           : analysis.contains("rootInfo")
                               ? analysis["rootInfo"].value("visits", json(0)).dump()
                               : "0";
      dovella.log(std::string(head) + "[" + query_id + "][" + (partial ? "...." : "done") +
                      "] KataGo analysis received: " + std::to_string(candidates) + " candidate moves, " +
                      visits + " visits",
                  OUTPUT_DEBUG);
      if (dovella.debug_level() >= OUTPUT_EXTRA_DEBUG)
        dovella.log(json_truncate_arrays(analysis).dump(), OUTPUT_EXTRA_DEBUG);
    }
    if (pending.callback && !no_results) {
      try {
        pending.callback(analysis, partial);
      } catch (const std::exception& e) {
        dovella.log("Error in engine callback for query " + query_id + ": " + e.what(), OUTPUT_ERROR);
      }
    }
  }
  dovella.update_state();
}

void KataGoEngine::read_stderr_loop() {
  for (;;) {
    auto proc = process();
    if (!proc) return;
    std::optional<std::string> raw;
    try {
      raw = proc->read_stderr_line();
    } catch (const std::exception& e) {
      dovella.log(std::string("Exception in reading stderr: ") + e.what(), OUTPUT_DEBUG);
      return;
    }
    if (!raw) {
      wait_for_exit(*proc);
      try {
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
      std::string rest = line.size() > 9 ? line.substr(9) : "";
      if (take_process(proc))
        on_error("KataGo Engine Failed: " + std::string(text::trim(rest)), std::string(KATAGO_EXCEPTION));
      return;
    }
    std::string trimmed(text::trim(line));
    {
      // Until it is ready every line counts: a first start may tune for minutes.
      std::lock_guard lock(state_mutex_);
      if (!ready_) {
        last_sign_of_life_ = now_seconds();
        if (text::to_lower(trimmed).find("ready") != std::string::npos) ready_ = true;
      }
    }
    if (!trimmed.empty()) dovella.log(trimmed, OUTPUT_KATAGO_STDERR);
  }
}

}  // namespace dovella
