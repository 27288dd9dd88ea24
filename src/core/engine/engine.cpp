/*
 * Holds the code shared by the engine family. The factories pick a transport from the engine
 * settings, and get_engine_path finds the KataGo executable. KataGoEngine carries analysis
 * queries: build_query turns a node's path into a query, send_query queues it, and the writer
 * thread names, registers and sends it, while handle_line matches each answer line to its pending
 * query and calls that query's callbacks. The pending queries, the pondering query and the ready
 * and silent flags live under state_mutex_. thread_lock_ makes taking an item from the queue and
 * registering it one step for withdrawals and new games. delivery_mutex_ lets only one answer or
 * failure be delivered at a time, and a watchdog thread fails queries that the engine leaves
 * unanswered.
 */
#include "engine/engine.h"

#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "base_dovella.h"
#include "engine/remote_engine.h"
#include "lang.h"
#include "sgf_parser/encoding.h"
#include "text.h"
#include "utils.h"

namespace fs = std::filesystem;

namespace dovella {

namespace {

// Each move becomes a [player, GTP coordinate] pair, the form used for both the moves and the
// initialStones of a query.
json moves_json(const std::vector<Move>& moves) {
  json list = json::array();
  for (const Move& m : moves) list.push_back(json::array({m.player, m.gtp()}));
  return list;
}

}  // namespace

// --- the engine family ---

void BaseEngine::on_error(const std::string& message, std::optional<std::string> code, bool) {
  // The base engine only prints the message and code to standard output; the popup flag is
  // ignored.
  std::cout << "ERROR " << message << " " << code.value_or("") << std::endl;
}

// Empty text means the packaged KataGo. A path with a folder part is checked as it stands, while a
// bare name is looked up in the PATH folders and then in the Homebrew folder. Every failure is
// reported with code KATAGO-EXE and gives absent.
std::optional<std::string> BaseEngine::get_engine_path(const std::string& exe_text) {
  std::string exe = exe_text;
  if (exe.empty()) exe = PACKAGED_KATAGO;
  // Package paths ("dovella/KataGo/..."), not bare names that merely start with the word.
  if (exe.rfind("dovella/", 0) == 0 || exe.rfind("dovella\\", 0) == 0) exe = find_package_resource(exe);
  // "bin/katago" has a parent and is checked relative to the working folder; "katago" has none and
  // is searched for.
  if (fs::path(exe).has_parent_path()) {
    if (is_file(exe)) return exe;
    on_error(tr_format("Kata exe not found", {{"exe", exe}}), "KATAGO-EXE");
    return std::nullopt;
  }
  const char* path_env = std::getenv("PATH");
  std::vector<std::string> folders;
  // With PATH unset only "." is searched before the Homebrew folder; an empty piece, as from
  // "a::b", also stands for the current folder (see the next loop).
  for (auto piece : text::split(path_env ? path_env : ".", ':')) folders.emplace_back(piece);
  folders.push_back("/opt/homebrew/bin/");
  for (const auto& folder : folders) {
    fs::path candidate = fs::path(folder.empty() ? "." : folder) / exe;
    if (is_file(candidate)) return candidate.string();
  }
  on_error(tr_format("Kata exe not found in path", {{"exe", exe}}), "KATAGO-EXE");
  return std::nullopt;
}

// A backend named in ENGINE_BACKENDS wins, compared trimmed and in lower case; otherwise
// remote_url, then altcommand decide. Non-string values count as empty. {"backend":" Remote "}
// gives "remote"; {"backend":"foo","altcommand":"x"} gives "custom".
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

// Only "remote" gets its own class; "custom" and "local" both build a KataGoEngine from the same
// section.
std::unique_ptr<KataGoEngine> make_analysis_engine(EngineHost& host, const json& engine_section) {
  if (resolve_engine_backend(engine_section) == "remote")
    return std::make_unique<RemoteKataGoEngine>(host, engine_section);
  return std::make_unique<KataGoEngine>(host, engine_section);
}

std::unique_ptr<BaseEngine> make_engine(EngineHost& host, const json& engine_section) {
  return make_analysis_engine(host, engine_section);
}

// --- KataGoEngine: what every transport shares ---

KataGoEngine::KataGoEngine(EngineHost& host, const json& engine, WithoutCommand) : BaseEngine(host) {
  // With allow_recovery false, on_error never asks for the recovery popup.
  allow_recovery_ = engine.value("allow_recovery", true);
}

// Seconds since the steady clock's epoch: only differences between two calls mean anything.
double KataGoEngine::now_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A thread cannot join itself, so a thread that ends its own engine is detached instead; a thread
// that is not joinable, such as one already joined, is left alone.
void KataGoEngine::join_unless_self(std::thread& thread) {
  if (!thread.joinable()) return;
  if (thread.get_id() == std::this_thread::get_id())
    thread.detach();
  else
    thread.join();
}

std::shared_ptr<EngineLink> KataGoEngine::link() const {
  std::lock_guard lock(link_mutex_);
  return link_;
}

void KataGoEngine::set_link(std::shared_ptr<EngineLink> link) {
  std::lock_guard lock(link_mutex_);
  link_ = std::move(link);
}

// Clears the link only when the caller still holds the current one, so of two callers tearing down
// the same link just the first gets true.
bool KataGoEngine::take_link(const std::shared_ptr<EngineLink>& link) {
  std::lock_guard lock(link_mutex_);
  if (!link || link_ != link) return false;
  link_.reset();
  return true;
}

void KataGoEngine::start_watchdog() {
  // Apart from the writer, which may be stuck writing to an engine that reads nothing.
  watchdog_thread_ = std::thread([this] {
    // Kept so that withdraw_queries, called from a callback run here, does not wait on itself.
    watchdog_id_ = std::this_thread::get_id();
    // Polls every 100 ms for as long as engine_present holds.
    while (engine_present()) {
      check_signs_of_life();
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
}

void KataGoEngine::join_watchdog() { join_unless_self(watchdog_thread_); }

void KataGoEngine::on_error(const std::string& message, std::optional<std::string> code, bool allow_popup) {
  dovella.log(message, OUTPUT_ERROR);
  // The popup needs both the setting and the caller's leave; its arguments are the message, the
  // code or null, and the engine type.
  dovella.engine_error(message, code);
  if (allow_recovery_ && allow_popup)
    dovella.issue_command("engine_recovery_popup",
                          json::array({message, code ? json(*code) : json(nullptr), engine_type()}));
}

bool KataGoEngine::silent() const {
  std::lock_guard lock(state_mutex_);
  return silent_;
}

void KataGoEngine::mark_ready() {
  std::lock_guard lock(state_mutex_);
  // Readiness resets the silence clock, so the wait for an answer starts from here.
  ready_ = true;
  silent_ = false;
  last_sign_of_life_ = now_seconds();
}

void KataGoEngine::check_signs_of_life() {
  const json setting = dovella.config("engine/no_answer_timeout", NO_ANSWER_TIMEOUT);
  // A non-numeric setting falls back to NO_ANSWER_TIMEOUT; zero or below turns the check off.
  const double limit = setting.is_number() ? setting.get<double>() : NO_ANSWER_TIMEOUT;
  if (limit <= 0) return;
  std::string message, code;
  std::vector<std::pair<std::string, PendingQuery>> failed;
  bool report = false;
  {
    std::lock_guard lock(state_mutex_);
    if (link_waiting()) {
      // The queries are sent again once the engine is back; their wait starts then.
      last_sign_of_life_ = now_seconds();
      return;
    }
    // A ready engine with nothing pending may stay quiet for any length of time; an engine that
    // never became ready fails even with no queries, as KATAGO_NOT_READY.
    if (now_seconds() - last_sign_of_life_ < limit || (ready_ && queries_.empty())) return;
    code = ready_ ? KATAGO_SILENT : KATAGO_NOT_READY;
    // A limit of 30.0 reads "30"; 2.5 goes through format_float.
    const std::string seconds =
        limit == std::floor(limit) ? std::to_string(static_cast<long long>(limit)) : format_float(limit);
    message = tr_format(ready_ ? "Engine silent" : "Engine not ready", {{"seconds", seconds}});
    // Taken out under the lock so the callbacks run without it, and later answers to these ids are
    // discarded by handle_line.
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
    // Failed queries without an error callback are dropped without a word.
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

// Idle means nothing pending and nothing queued.
bool KataGoEngine::is_idle() const {
  std::lock_guard lock(state_mutex_);
  return queries_.empty() && write_queue_.empty();
}

int KataGoEngine::queries_remaining() const {
  std::lock_guard lock(state_mutex_);
  // However many items are queued, they count as one: 3 pending and 5 queued give 4.
  return static_cast<int>(queries_.size()) + (write_queue_.empty() ? 0 : 1);
}

std::size_t KataGoEngine::pending_count() const {
  std::lock_guard lock(state_mutex_);
  return queries_.size();
}

std::optional<json> KataGoEngine::ponder_query() const {
  std::lock_guard lock(state_mutex_);
  return ponder_query_;
}

// Gathers the payloads of pending queries not yet sent on this generation and marks them as sent,
// so a second call with the same generation returns nothing. They are sorted by the order in which
// they were first registered.
std::vector<std::shared_ptr<const std::string>> KataGoEngine::claim_unsent(long generation) {
  std::vector<std::pair<std::uint64_t, std::shared_ptr<const std::string>>> unsent;
  {
    std::lock_guard lock(state_mutex_);
    for (auto& [id, pending] : queries_) {
      if (!pending.payload || pending.generation == generation) continue;
      unsent.emplace_back(pending.sequence, pending.payload);
      pending.generation = generation;
    }
  }
  std::sort(unsent.begin(), unsent.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::shared_ptr<const std::string>> payloads;
  for (auto& [sequence, payload] : unsent) payloads.push_back(std::move(payload));
  return payloads;
}

// --- queries ---

std::optional<json> KataGoEngine::build_query(const GameNode& node, const AnalysisRequest& request) const {
  // The path is gathered from the node up to the root and then walked root first, so moves and
  // placements come in game order.
  std::vector<Move> moves, placements;
  const SGFNode* cursor = &node;
  std::vector<const SGFNode*> path;
  for (; cursor; cursor = cursor->parent()) path.push_back(cursor);
  for (auto it = path.rbegin(); it != path.rend(); ++it) {
    const SGFNode* n = *it;
    // An AE anywhere on the path cancels the whole query, and the caller gets absent.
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
  // With next_move, the position analysed is the one after that move.
  if (request.next_move) moves.push_back(*request.next_move);

  // An explicit request wins; by default ownership needs the config flag and no next_move. The
  // query masks it with next_move again.
  bool ownership = request.ownership.value_or(dovella.config("engine/_enable_ownership", false) == true &&
                                              !request.next_move);
  // Without a requested count: max_visits, or fast_visits when analyze_fast and it is a non-zero
  // number. With max 500 and fast 25 that is 25; with fast 0 it stays 500.
  int visits = request.visits.value_or(0);
  if (!request.visits) {
    visits = dovella.config("engine/max_visits", 0).get<int>();
    json fast = dovella.config("engine/fast_visits");
    if (request.analyze_fast && fast.is_number() && fast.get<int>() != 0) visits = fast.get<int>();
  }

  auto [width, height] = node.board_size();
  json avoid = json::array();
  // find_alternatives takes precedence over a region of interest.
  if (request.find_alternatives) {
    avoid.push_back({{"moves", node.analysed_moves()}, {"player", node.next_player()}, {"untilDepth", 1}});
  } else if (request.region_of_interest) {
    auto [xmin, xmax, ymin, ymax] = *request.region_of_interest;
    json outside = json::array();
    // Every point outside the inclusive box is avoided for both colours: on 19x19 with x and y in
    // 0..2 that is 361 - 9 = 352 moves each.
    for (int x = 0; x < width; ++x)
      for (int y = 0; y < height; ++y)
        if (x < xmin || x > xmax || y < ymin || y > ymax) outside.push_back(Move(Coords{x, y}).gtp());
    for (const char* player : {"B", "W"})
      avoid.push_back({{"moves", outside}, {"player", player}, {"untilDepth", 1}});
  }

  // Later layers win: the engine's override settings, then wideRootNoise, maxTime when
  // time-limited, and the request's extra settings last.
  json settings = override_settings_;
  settings["wideRootNoise"] = dovella.config("engine/wide_root_noise", 0.0);
  if (request.time_limit) settings["maxTime"] = dovella.config("engine/max_time");
  for (const auto& [key, value] : request.extra_settings.items()) settings[key] = value;

  json query;
  query["rules"] = get_rules(node.ruleset());
  query["priority"] = base_priority_ + request.priority;
  // Only the final position, after all moves, is analysed.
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
  // A marker for the writer, which removes it before the query is sent.
  query[std::string(PONDER_KEY)] = request.ponder;
  if (request.report_every) query["reportDuringSearchEvery"] = *request.report_every;
  if (!avoid.empty()) query["avoidMoves"] = avoid;
  return query;
}

void KataGoEngine::request_analysis(GameNode& node, ResultCallback callback, ErrorCallback error_callback,
                                    const AnalysisRequest& request) {
  auto query = build_query(node, request);
  // Without a query nothing is sent and the node's requested visits stay as they were.
  if (!query) return;
  int visits = (*query)["maxVisits"].get<int>();
  send_query(std::move(*query), std::move(callback), std::move(error_callback), request.next_move, &node);
  // Raises the node's requested visits only when this request asks for more; a failed exchange
  // reloads old and the test is repeated.
  int old = node.analysis_visits_requested.load();
  while (visits > old && !node.analysis_visits_requested.compare_exchange_weak(old, visits)) {
  }
}

void KataGoEngine::send_query(json query, ResultCallback callback, ErrorCallback error_callback,
                              std::optional<Move> next_move, const GameNode* node) {
  // Only queued; the id and registration come from the writer.
  write_queue_.push(
      {std::move(query), std::move(callback), std::move(error_callback), std::move(next_move), node});
}

void KataGoEngine::terminate_query(const std::string& query_id, bool ignore_further_results) {
  dovella.log("Terminating query " + query_id, OUTPUT_DEBUG);
  // A terminate action carries no callbacks and is never registered as pending.
  send_query({{"action", "terminate"}, {"terminateId", query_id}}, nullptr, nullptr);
  // Erasing the entry makes handle_line discard answers still to come; stop_pondering keeps it so
  // the last answers arrive.
  if (ignore_further_results) {
    std::lock_guard lock(state_mutex_);
    queries_.erase(query_id);
  }
}

void KataGoEngine::terminate_queries(const GameNode* node, bool lock) {
  // Callers that already hold thread_lock_ pass false, as on_new_game does.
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
    // Both the queue and the pending set are searched under thread_lock_, so an item the writer is
    // moving between them is found in one or the other.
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
    // Cleared first, so the next pondering request is not taken for the one being stopped.
    ponder_query_.reset();
  }
  if (id) terminate_query(*id, false);
}

void KataGoEngine::on_new_game() {
  // Later games' queries get a higher priority than earlier ones.
  ++base_priority_;
  if (is_idle()) return;
  std::lock_guard guard(thread_lock_);
  // The queue is emptied before the terminations are queued, so the terminate actions are kept and
  // sent.
  write_queue_.clear();
  terminate_queries(nullptr, false);
  std::lock_guard lock(state_mutex_);
  ponder_query_.reset();
  queries_.clear();
}

// --- the writer and the dispatch of answers ---

void KataGoEngine::write_loop(const std::shared_ptr<EngineLink>& current) {
  // Ends once the link is replaced; the 100 ms wait lets a change of link be noticed while the
  // queue is empty.
  for (;;) {
    if (link() != current) return;
    // An item is taken and registered under the lock, so that a withdrawal finds it either
    // still queued or among the sent queries.
    if (!write_queue_.wait_for_item(std::chrono::milliseconds(100))) continue;
    std::exception_ptr failure;
    {
      std::lock_guard guard(thread_lock_);
      // What is still queued goes out on the next connection.
      if (link() != current) return;
      auto item = write_queue_.pop(std::chrono::milliseconds(0));
      // A withdrawal may have taken the item between the wait and the pop.
      if (!item) continue;
      try {
        json& query = item->query;
        std::string id;
        bool ponder = false;
        std::shared_ptr<std::string> text;
        {
          std::unique_lock lock(state_mutex_);
          // Ids run QUERY:1, QUERY:2, and so on; the counter is shared with the terminate actions
          // built below.
          if (!query.contains("id")) query["id"] = "QUERY:" + std::to_string(++query_counter_);
          id = query["id"].get<std::string>();
          if (auto it = query.find(PONDER_KEY); it != query.end()) {
            ponder = it->is_boolean() && it->get<bool>();
            query.erase(it);
          }
          if (ponder) {
            const json previous = ponder_query_.value_or(json::object());
            // Keys are compared both ways and the id, visit count and report interval are ignored,
            // since the writer itself rewrites them for pondering.
            auto differs = [&](const json& a, const json& b) {
              for (const auto& [key, value] : a.items()) {
                if (key == "id" || key == "maxVisits" || key == "reportDuringSearchEvery") continue;
                auto other = b.find(key);
                if (other == b.end() || *other != value) return true;
              }
              return false;
            };
            // The same position and settings are being pondered already.
            if (!differs(query, previous) && !differs(previous, query)) continue;
            if (ponder_query_) {
              // Stop the old pondering query first; its last answers are still delivered.
              json stop = {{"action", "terminate"},
                           {"terminateId", (*ponder_query_)["id"]},
                           {"id", "QUERY:" + std::to_string(++query_counter_)}};
              ponder_query_.reset();
              // The state lock is not held across the send; thread_lock_ still is, so no other
              // item goes out in between.
              lock.unlock();
              send_text(*current, stop, "terminate ");
              lock.lock();
            }
            // Pondering runs with a very large visit count and reports at intervals until it is
            // terminated.
            query["maxVisits"] = 10000000;
            query["reportDuringSearchEvery"] = PONDERING_REPORT_DT;
            ponder_query_ = query;
          }
          // The wait for an answer starts with the first query of a quiet engine.
          if (queries_.empty() && ready_) last_sign_of_life_ = now_seconds();
          // Invalid UTF-8 is replaced rather than thrown; the text is shared with the pending
          // entry so claim_unsent can send it again.
          text = std::make_shared<std::string>(query.dump(-1, ' ', false, json::error_handler_t::replace));
          if (query.value("action", "") != "terminate")
            queries_[id] = PendingQuery{item->callback, item->error_callback, now_seconds(), item->next_move,
                                        item->node,     text,     current->generation, ++entries_made_};
        }
        std::string tag = ponder ? "ponder " : query.value("action", "") == "terminate" ? "terminate " : "";
        send_text(*current, query, tag, text.get());
      } catch (...) {
        failure = std::current_exception();
      }
    }
    // Handled outside thread_lock_. A query whose send failed is already registered with its
    // payload, so it stays pending for the next connection.
    if (failure) {
      try {
        std::rethrow_exception(failure);
      } catch (const std::exception& e) {
        on_send_failed(current, e);
      }
      return;
    }
  }
}

void KataGoEngine::send_text(EngineLink& link, const json& query, std::string_view tag, std::string* text) {
  std::string own;
  // Without prepared text the query is dumped here with the same settings as in the writer.
  if (!text) {
    own = query.dump(-1, ' ', false, json::error_handler_t::replace);
    text = &own;
  }
  dovella.log("Sending " + std::string(tag) + "query " + query.value("id", "") + ": " + *text, OUTPUT_DEBUG);
  link.send(*text);
}

void KataGoEngine::on_warning(const json& analysis) {
  dovella.log(analysis.dump() + " received from KataGo", OUTPUT_DEBUG);
}

void KataGoEngine::handle_line(const std::string& line) {
  // A line that is not JSON throws from here to the caller before any lock is taken.
  json analysis = json::parse(line);
  // Held through the callbacks, so answers and watchdog failures reach callers one at a time.
  std::lock_guard one_at_a_time(delivery_mutex_);
  if (!analysis.is_object() || !analysis.contains("id")) {
    dovella.log("Error without ID " + analysis.dump() + " received from " + std::string(engine_name()),
                OUTPUT_ERROR);
    return;
  }
  std::string query_id =
      analysis["id"].is_string() ? analysis["id"].get<std::string>() : analysis["id"].dump();
  const bool has_error = analysis.contains("error");
  // A warning says a field was adjusted; its query goes on, unless the same line also ends it.
  const bool has_warning = analysis.contains("warning");
  const bool only_warning = has_warning && !has_error && !analysis.contains("rootInfo") &&
                            !analysis.contains("moveInfos") && !analysis.contains("noResults");
  PendingQuery pending;
  {
    std::lock_guard lock(state_mutex_);
    auto it = queries_.find(query_id);
    // The query was terminated, withdrawn or failed by the watchdog; acknowledgements of terminate
    // actions are dropped without logging.
    if (it == queries_.end()) {
      if (analysis.value("action", "") != "terminate")
        dovella.log("Query result " + query_id + " discarded -- recent new game or node reset?",
                    OUTPUT_DEBUG);
      return;
    }
    pending = it->second;
    // Any answer to a known query counts as a sign of life and clears a silent spell.
    ready_ = true;
    silent_ = false;
    last_sign_of_life_ = now_seconds();
    // Partial reports, lone warnings and terminate acknowledgements keep the entry; a pondering
    // query stays pending until it is terminated.
    bool final_result = !has_error && !only_warning && !analysis.contains("terminateId") &&
                        !analysis.value("isDuringSearch", false);
    if (has_error || final_result) queries_.erase(it);
    delivering_ = pending.node;
  }
  // The node may be freed once the answer is handed over (withdraw_queries waits for this).
  struct Delivered {
    KataGoEngine& engine;
    // Runs on every way out, including an exception thrown from the error callback.
    ~Delivered() {
      {
        std::lock_guard lock(engine.state_mutex_);
        engine.delivering_ = nullptr;
      }
      engine.delivered_.notify_all();
    }
  } delivered{*this};
  if (has_warning) on_warning(analysis);
  if (has_error) {
    if (pending.error_callback) {
      pending.error_callback(analysis);
    } else {
      std::string error = analysis["error"].is_string() ? analysis["error"].get<std::string>() : "";
      // Illegal-move errors are expected when a query tries a next move, so they are not logged.
      if (!(pending.next_move && error.find("Illegal move") != std::string::npos))
        dovella.log(analysis.dump() + " received from " + std::string(engine_name()), OUTPUT_ERROR);
    }
  } else if (only_warning) {
    // Logged above; the answers follow.
  } else if (analysis.contains("terminateId")) {
    dovella.log(analysis.dump() + " received from " + std::string(engine_name()), OUTPUT_DEBUG);
  } else {
    bool partial = analysis.value("isDuringSearch", false);
    bool no_results = analysis.value("noResults", false);
    if (dovella.debug_level() >= OUTPUT_DEBUG) {
      char head[64];
      // The elapsed time since sending, for example "[12.3]", heads the debug line.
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
    // noResults answers reach no callback; only std::exception from a callback is caught and
    // logged.
    if (pending.callback && !no_results) {
      try {
        pending.callback(analysis, partial);
      } catch (const std::exception& e) {
        dovella.log("Error in engine callback for query " + query_id + ": " + e.what(), OUTPUT_ERROR);
      }
    }
  }
  // The state is refreshed after every answer that was delivered, whatever its kind.
  dovella.update_state();
}

}  // namespace dovella
