// A stand-in for KataGo's analysis mode, started by the engine tests as a child process.
// It answers deterministically (the same query always gets the same numbers), misbehaves
// on request (crashes, hangs, junk lines) and can replay output recorded from a real
// KataGo, so the client's plumbing is tested without a network or a GPU.
#include "script_output.h"
#include "scripted_query.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace scripted;

// Reported in the startup line on standard error and in every query_version answer.
constexpr const char* VERSION = "1.17.2";
// Under --unknown-id each analysis answer is written a second time with this id and isDuringSearch
// false, just before the real one, so the client must ignore an id it never sent.
constexpr const char* UNKNOWN_ID = "QUERY:999999";

// Replacing bad UTF-8 keeps an error that echoes a garbled input line printable.
void write_json(const json& j) { write_line(stdout, j.dump(-1, ' ', false, json::error_handler_t::replace)); }

// Never returns; the hang flags use it to keep the process alive and silent until it is killed
// from outside.
[[noreturn]] void sleep_forever() {
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

// Shape of a per-request error: the message, the request field at fault and the request's id.
json error_line(const std::string& id, const std::string& field, const std::string& message) {
  return {{"error", message}, {"field", field}, {"id", id}};
}

// ---------------------------------------------------------------------------------------
// Replay of a recorded transcript.

struct Recorded {
  // The request exactly as recorded, compared byte for byte when a new request has no string id.
  std::string raw;
  std::optional<json> request;  // when the line was a JSON object
  // Answers carrying this id are filed under this request when the transcript is loaded.
  std::optional<std::string> id;
  std::vector<std::string> lines;  // what KataGo wrote for it, in order
  // Requests with such answers are queued for the work thread; the others are answered at once
  // from the reader thread.
  bool search = false;             // some line is an analysis result
  // Each recording answers at most one new request.
  bool used = false;
};

// Actions KataGo answers with the request's id; any other action string gets an error without an
// id.
const std::set<std::string> ACTIONS = {"query_version", "query_models", "clear_cache", "terminate",
                                       "terminate_all"};

// Gives nullopt both for text that is not JSON and for JSON that is not an object, such as an
// array or a number.
std::optional<json> parse_object(const std::string& line) {
  try {
    json j = json::parse(line);
    if (j.is_object()) return j;
  } catch (const json::exception&) {
  }
  return std::nullopt;
}

// Nullopt when the id is absent or not a string, for example {"id":5}.
std::optional<std::string> string_id(const std::optional<json>& j) {
  if (j && j->contains("id") && (*j)["id"].is_string()) return (*j)["id"].get<std::string>();
  return std::nullopt;
}

// Errors for lines that KataGo cannot tie to an id come out without one.
bool answered_without_id(const std::optional<json>& j) {
  // With no string id the error cannot name one, as for a junk line or {"id":3}.
  if (!string_id(j)) return true;
  // An id with an unknown action, such as {"id":"a","action":"foo"}, is also answered without an
  // id; a query or a known action is answered with it.
  return j->contains("action") && (*j)["action"].is_string() &&
         !ACTIONS.count((*j)["action"].get<std::string>());
}

// Each transcript line is a JSON object with "line" and "dir"; "in" lines become recordings and
// "out" lines are filed under the request they answer. A malformed transcript line throws here,
// and main then exits with status 2.
std::vector<Recorded> load_transcript(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::vector<Recorded> recorded;
  // Only the first request with a given id is indexed, so answers to a repeated id all go to that
  // first request.
  std::map<std::string, size_t> by_id;
  // Id-less answers go, one each, to the oldest waiting request. Example: in "junk", in
  // {"id":"a","action":"foo"}, then two id-less out lines: the first goes to "junk", the second to
  // the action.
  std::deque<size_t> waiting_without_id;
  std::string text;
  while (std::getline(in, text)) {
    if (text.find_first_not_of(" \t\r") == std::string::npos) continue;
    const json entry = json::parse(text);
    const std::string line = entry.at("line").get<std::string>();
    const std::string dir = entry.at("dir").get<std::string>();
    if (dir == "in") {
      // Blank requests are skipped because handle_line ignores blank lines, so they could never be
      // matched.
      if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
      Recorded r{line, parse_object(line), std::nullopt, {}, false, false};
      r.id = string_id(r.request);
      if (r.id && !by_id.count(*r.id)) by_id[*r.id] = recorded.size();
      if (answered_without_id(r.request)) waiting_without_id.push_back(recorded.size());
      recorded.push_back(std::move(r));
    } else if (dir == "out") {
      const auto answer = parse_object(line);
      std::optional<size_t> owner;
      if (const auto id = string_id(answer); id && by_id.count(*id)) {
        owner = by_id[*id];
      } else if (answer && !answer->contains("id") && !waiting_without_id.empty()) {
        owner = waiting_without_id.front();
        waiting_without_id.pop_front();
      }
      // Output that fits no recorded request is dropped.
      if (!owner) continue;
      recorded[*owner].lines.push_back(line);
      // Owner is only set when the answer parsed as an object, so dereferencing it is fine; one
      // answer with isDuringSearch marks the whole request as a search.
      recorded[*owner].search = recorded[*owner].search || answer->contains("isDuringSearch");
    }
  }
  return recorded;
}

// Rewrites one field in place, so the rest of the recorded text stays byte for byte.
std::string replace_field(std::string text, const std::string& key, const std::string& from,
                          const std::string& to) {
  // Matches only the compact form without a space after the colon, and only its first occurrence.
  // Example: key id, from q1, to r7 turns "id":"q1" into "id":"r7"; text without that exact form
  // comes back unchanged.
  const std::string pattern = "\"" + key + "\":" + json(from).dump();
  const auto at = text.find(pattern);
  if (at != std::string::npos) text.replace(at, pattern.size(), "\"" + key + "\":" + json(to).dump());
  return text;
}

// The action of a request, or "" for an analysis query.
std::string kind(const json& j) {
  return j.contains("action") && j["action"].is_string() ? j["action"].get<std::string>() : "";
}

// Lets a request match its recording when only the ids differ; callers pass objects only, since
// erase on any other JSON value throws.
json without_ids(json j) {
  j.erase("id");
  j.erase("terminateId");
  return j;
}

// ---------------------------------------------------------------------------------------
// The engine: a reader thread takes lines in and answers at once what needs no search;
// the main thread searches queued turns one at a time in priority order.

struct Job {
  // Arrival order; at equal priority the earlier turn runs first.
  uint64_t seq = 0;
  // Higher values run first.
  int64_t priority = 0;
  uint64_t serial = 0;  // the query it belongs to
  std::string id;
  // Reported in the answers and matched against the turnNumbers of a terminate.
  int turn = 0;
  // Null for a replayed turn, which tells work_loop to replay rather than search.
  std::shared_ptr<const Query> query;
  std::vector<std::string> replay;  // recorded lines, for replayed queries
};

class Engine {
 public:
  // A bad transcript throws here, before any thread exists; the log is opened for appending so
  // several runs can share one file.
  explicit Engine(Options o) : opt_(std::move(o)) {
    if (!opt_.replay_file.empty()) recorded_ = load_transcript(opt_.replay_file);
    if (!opt_.log_file.empty()) log_.open(opt_.log_file, std::ios::app);
  }

  // Runs on its own thread; each line is logged before handling, and any exception becomes an
  // id-less internal error line so that reading goes on.
  void read_loop() {
    std::string line;
    while (std::getline(std::cin, line)) {
      if (log_.is_open()) log_ << line << '\n' << std::flush;
      // Under --hang input is still logged but never answered.
      if (opt_.hang) continue;
      try {
        handle_line(line);
      } catch (const std::exception& e) {
        write_json(json{{"error", std::string("Internal error: ") + e.what()}});
      }
    }
    // After end of input: --hang keeps the process alive, -quit-without-waiting exits and drops
    // queued turns, and otherwise the work loop is told to drain the queue and return.
    if (opt_.hang) sleep_forever();
    if (opt_.quit_without_waiting) exit_now(0);
    std::lock_guard lock(mutex_);
    input_closed_ = true;
    wake_.notify_all();
  }

  // Returns once stdin is closed and every queued turn is answered.
  void work_loop() {
    for (;;) {
      Job job;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return !queue_.empty() || input_closed_; });
        if (queue_.empty()) return;
        // The comparator treats a higher priority, then a lower seq, as smaller, so the minimum is
        // the next turn to run. Example: (priority 0, seq 3), (5, seq 4), (5, seq 1) picks seq 1.
        auto best = std::min_element(queue_.begin(), queue_.end(), [](const Job& a, const Job& b) {
          return a.priority != b.priority ? a.priority > b.priority : a.seq < b.seq;
        });
        job = std::move(*best);
        queue_.erase(best);
        // Recording the running turn lets terminate find it; clearing stop_running_ keeps an
        // earlier terminate from cutting this turn short.
        running_ = Running{job.id, job.turn};
        stop_running_ = false;
      }
      // Searching and replaying happen outside the lock, so the reader thread can queue and
      // terminate meanwhile.
      if (job.query)
        search(job);
      else
        replay(job);
      {
        std::lock_guard lock(mutex_);
        running_.reset();
      }
      // Called after running_ is cleared and without the lock, since finish_turn takes mutex_ and
      // may exit.
      finish_turn(job.serial);
    }
  }

 private:
  struct Running {
    std::string id;
    int turn;
  };

  // Order matters: unparsable lines may still be replayed by raw text, the crash flags come next,
  // then replay by JSON, then validation.
  void handle_line(const std::string& line) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) return;
    json j;
    try {
      j = json::parse(line);
    } catch (const json::exception& e) {
      if (!replay_line(line, std::nullopt))
        write_json(json{
            {"error", std::string(e.what()) + " - could not parse input line as json request: " + line}});
      return;
    }
    const bool is_action = j.is_object() && j.contains("action") && j["action"].is_string();
    // The crash flags fire on the first non-action request with a string id and exit with status
    // 134 before anything is answered.
    if ((opt_.uncaught_stdout || opt_.uncaught_stderr) && !is_action && string_id(j)) {
      if (opt_.uncaught_stdout) write_out("Uncaught exception: scripted failure");
      if (opt_.uncaught_stderr) {
        write_err("Uncaught exception: scripted failure");
        write_err("  what(): scripted failure");
      }
      exit_now(134);
    }
    // Replay comes before validation, so a recorded error for a bad request is replayed as
    // recorded.
    if (replay_line(line, j)) return;
    if (!j.is_object()) {
      write_json(json{{"error", "Request line was valid json but was not an object, ignoring: " + j.dump()}});
    } else if (!string_id(j)) {
      write_json(json{{"error", "Request must have a string \"id\" field"}});
    } else if (is_action) {
      handle_action(j);
    } else {
      try {
        // A QueryError becomes an error naming its field under the request's id; warnings are
        // written in accept.
        accept(std::make_shared<const Query>(parse_query(j, opt_)));
      } catch (const QueryError& e) {
        write_json(error_line(j["id"].get<std::string>(), e.field, e.message));
      }
    }
  }

  // Each answer echoes the whole request, with version or model fields added where the action asks
  // for them.
  void handle_action(const json& j) {
    const std::string id = j["id"].get<std::string>();
    const std::string action = j["action"].get<std::string>();
    json echo = j;
    if (action == "query_version") {
      echo["version"] = VERSION;
      echo["git_hash"] = "scripted";
      write_json(echo);
    } else if (action == "query_models") {
      echo["models"] = json::array({{{"internalName", "scripted"},
                                     {"maxBatchSize", 1},
                                     {"name", opt_.model},
                                     {"usesHumanSLProfile", false},
                                     {"usingFP16", "false"},
                                     {"version", 8}}});
      // The human model is listed only when -human-model was given.
      if (!opt_.human_model.empty())
        echo["models"].push_back({{"internalName", "scripted-human"},
                                  {"maxBatchSize", 1},
                                  {"name", opt_.human_model},
                                  {"usesHumanSLProfile", true},
                                  {"usingFP16", "false"},
                                  {"version", 15}});
      write_json(echo);
    } else if (action == "clear_cache") {
      write_json(echo);
    } else if (action == "terminate" || action == "terminate_all") {
      const bool all = action == "terminate_all";
      // Only terminate needs a string terminateId; terminate_all targets every id.
      if (!all && !(j.contains("terminateId") && j["terminateId"].is_string())) {
        write_json(error_line(id, "terminateId",
                              "Requests for a terminate action must have a string \"terminateId\" field"));
        return;
      }
      std::optional<std::set<int>> turns;
      if (j.contains("turnNumbers")) {
        const json& t = j["turnNumbers"];
        // Example: [1,"2"] is rejected; duplicates in a valid list collapse into one set, and an
        // empty list matches no turn.
        if (!t.is_array() ||
            !std::all_of(t.begin(), t.end(), [](const json& v) { return v.is_number_integer(); })) {
          write_json(error_line(id, "turnNumbers",
                                "If provided, must be an array of integers indicating turns to terminate"));
          return;
        }
        turns = t.get<std::set<int>>();
      }
      terminate(all ? std::nullopt : std::optional<std::string>(j["terminateId"].get<std::string>()), turns,
                echo);
    } else {
      write_json(json{{"error",
                       "'action' field must be 'query_version' or 'query_models' or 'clear_cache' or "
                       "'terminate' or 'terminate_all'"}});
    }
  }

  // Queued turns answer noResults before the acknowledgement, as KataGo does; a turn
  // being searched answers what it has as soon as the search loop notices.
  void terminate(const std::optional<std::string>& target, const std::optional<std::set<int>>& turns,
                 const json& ack) {
    // Dropped turns are answered after the lock is released, since emit and finish_turn take
    // mutex_ themselves.
    std::vector<Job> dropped;
    {
      std::lock_guard lock(mutex_);
      auto matches = [&](const std::string& id, int turn) {
        // A missing target matches any id, and missing turns match any turn.
        return (!target || id == *target) && (!turns || turns->count(turn));
      };
      for (auto it = queue_.begin(); it != queue_.end();) {
        if (matches(it->id, it->turn)) {
          dropped.push_back(std::move(*it));
          it = queue_.erase(it);
        } else {
          ++it;
        }
      }
      // The running turn stays where it is; waking its pause makes the search end early with what
      // it has.
      if (running_ && matches(running_->id, running_->turn)) {
        stop_running_ = true;
        wake_.notify_all();
      }
    }
    // Each dropped turn counts as finished, so a query whose turns were all dropped is complete.
    for (const Job& job : dropped) {
      emit(json{{"id", job.id}, {"isDuringSearch", false}, {"noResults", true}, {"turnNumber", job.turn}},
           job.serial);
      finish_turn(job.serial);
    }
    write_json(ack);
  }

  // Warnings go out first; then one job per turn shares the query's serial and its Query, with
  // priorities[i] paired to turns[i].
  void accept(const std::shared_ptr<const Query>& q) {
    for (const json& w : q->warnings) write_json(w);
    std::lock_guard lock(mutex_);
    const uint64_t serial = register_query(q->turns.size());
    for (size_t i = 0; i < q->turns.size(); ++i)
      queue_.push_back(Job{next_seq_++, q->priorities[i], serial, q->id, q->turns[i], q, {}});
    wake_.notify_all();
  }

  // Call with mutex_ held.
  uint64_t register_query(size_t turns) {
    // The very first serial is kept because --no-id strips ids from that query's answers only.
    const uint64_t serial = next_serial_++;
    if (!first_serial_) first_serial_ = serial;
    remaining_[serial] = turns;
    return serial;
  }

  // Waits as a search would; true when a terminate cut it short.
  bool pause(std::chrono::milliseconds span) {
    std::unique_lock lock(mutex_);
    // wait_for with a predicate returns the predicate's value: true when a terminate set
    // stop_running_ within the span, false on timeout.
    return wake_.wait_for(lock, span, [&] { return stop_running_; });
  }

  void search(const Job& job) {
    const Query& q = *job.query;
    // Visits after the given quarters of max_visits, at least one. Example: max_visits 100 gives
    // 25, 50 and 75 for quarters 1 to 3; max_visits 2 gives 1 for quarter 1.
    const auto stage = [&](int quarters) { return std::max<int64_t>(1, q.max_visits * quarters / 4); };
    int partials = 0;
    bool stopped = false;
    // report_every is in seconds and the interval is capped by partial_delay_ms; example: 0.1
    // seconds with a 20 ms cap gives 20 ms.
    if (q.report_every > 0) {
      const auto every = std::min(std::chrono::milliseconds(static_cast<int64_t>(q.report_every * 1000)),
                                  std::chrono::milliseconds(opt_.partial_delay_ms));
      // Two partial answers, then one more interval before the final one: a
      // terminate anywhere in there cuts the search short.
      while (!(stopped = pause(every)) && partials < 2) {
        ++partials;
        emit(analyse(q, job.turn, stage(partials), true), job.serial);
      }
    }
    if (!stopped && opt_.delay_ms > 0) stopped = pause(std::chrono::milliseconds(opt_.delay_ms));
    // A stopped search answers with the next stage: stopped after one partial gives stage(2), 50
    // of 100 visits; otherwise it reports the full max_visits.
    emit(analyse(q, job.turn, stopped ? stage(partials + 1) : q.max_visits, false), job.serial);
  }

  void replay(const Job& job) {
    // A terminate only shortens the delay; the recorded lines are all written anyway.
    if (opt_.delay_ms > 0) pause(std::chrono::milliseconds(opt_.delay_ms));
    for (const std::string& line : job.replay) emit_text(line, job.serial);
  }

  void emit(const json& answer, uint64_t serial) { emit_text(answer.dump(), serial); }

  // Every analysis answer passes here, so the misbehaviour flags apply alike to
  // scripted and replayed answers.
  void emit_text(const std::string& line, uint64_t serial) {
    // Under --malformed a junk line precedes every answer, partial ones included.
    if (opt_.malformed) write_out("{broken");
    if (opt_.unknown_id) {
      if (auto copy = parse_object(line)) {
        (*copy)["id"] = UNKNOWN_ID;
        (*copy)["isDuringSearch"] = false;
        write_json(*copy);
      }
    }
    bool strip = false;
    {
      std::lock_guard lock(mutex_);
      // answered_ counts finished queries, so with --silent-after 1 the first query is answered in
      // full and every later answer is dropped, though the junk and unknown-id lines above still
      // go out.
      if (opt_.silent_after && answered_ >= *opt_.silent_after) return;
      strip = opt_.no_id && first_serial_ == serial;
    }
    // A line that does not parse is written unchanged even when its id should be stripped.
    auto parsed = strip ? parse_object(line) : std::nullopt;
    if (parsed) {
      parsed->erase("id");
      write_json(*parsed);
    } else {
      write_out(line);
    }
  }

  // An unknown serial is ignored; when a query's last turn is answered, it counts as answered and
  // --exit-after-queries may end the process with --exit-status.
  void finish_turn(uint64_t serial) {
    bool quit = false;
    {
      std::lock_guard lock(mutex_);
      auto it = remaining_.find(serial);
      if (it == remaining_.end() || --it->second > 0) return;
      remaining_.erase(it);
      ++answered_;
      quit = opt_.exit_after_queries && answered_ >= *opt_.exit_after_queries;
    }
    if (quit) exit_now(opt_.exit_status);
  }

  // Answers from the transcript when one of its requests fits; false to answer normally.
  bool replay_line(const std::string& line, const std::optional<json>& j) {
    if (recorded_.empty()) return false;
    // The id is used only when the request is an object with a string id.
    const std::optional<std::string> id = j && j->is_object() ? string_id(j) : std::nullopt;
    Recorded* match = nullptr;
    for (Recorded& r : recorded_) {
      if (r.used) continue;
      // With an id, requests are compared without their ids; without one, by raw text or by equal
      // JSON.
      const bool same = id ? r.id && without_ids(*r.request) == without_ids(*j)
                           : r.raw == line || (j && r.request && *r.request == *j);
      if (same) {
        match = &r;
        break;
      }
    }
    // Otherwise the next recording of the same kind, so that a client whose queries
    // differ in detail (other visits, another id scheme) still gets real output.
    if (!match && id)
      for (Recorded& r : recorded_)
        if (!r.used && r.id && kind(*r.request) == kind(*j)) {
          match = &r;
          break;
        }
    if (!match) return false;
    match->used = true;
    std::vector<std::string> lines;
    for (std::string text : match->lines) {
      // Recorded ids are rewritten to the new request's, and the terminateId too when both
      // requests carry one.
      if (id) text = replace_field(text, "id", *match->id, *id);
      if (id && j->contains("terminateId") && (*j)["terminateId"].is_string() &&
          match->request->contains("terminateId") && (*match->request)["terminateId"].is_string())
        text = replace_field(text, "terminateId", (*match->request)["terminateId"].get<std::string>(),
                             (*j)["terminateId"].get<std::string>());
      lines.push_back(std::move(text));
    }
    // Answers without search results, such as action replies, are written at once from the reader
    // thread.
    if (!match->search) {
      for (const std::string& text : lines) write_out(text);
      return true;
    }
    if (opt_.warning) write_json(json{{"field", "bogus"}, {"id", *id}, {"warning", "Unknown field"}});
    std::lock_guard lock(mutex_);
    const auto moves = j->find("moves");
    // The turn number is the length of the moves array, or 0 without one.
    const int turn = moves != j->end() && moves->is_array() ? static_cast<int>(moves->size()) : 0;
    Job job{next_seq_++, 0, register_query(1), id.value_or(""), turn, nullptr, std::move(lines)};
    // Only an integer priority counts; anything else keeps 0.
    if (j->contains("priority") && (*j)["priority"].is_number_integer())
      job.priority = (*j)["priority"].get<int64_t>();
    queue_.push_back(std::move(job));
    wake_.notify_all();
    return true;
  }

  // Read by both threads without the lock, which holds because it never changes after
  // construction.
  const Options opt_;
  std::vector<Recorded> recorded_;  // touched by the reader thread only
  // Written by the reader thread only.
  std::ofstream log_;

  // Guards every field below it.
  std::mutex mutex_;
  std::condition_variable wake_;
  // Unordered; work_loop scans it for the best job each time.
  std::vector<Job> queue_;
  bool input_closed_ = false;
  std::optional<Running> running_;
  bool stop_running_ = false;
  std::map<uint64_t, size_t> remaining_;  // turns still to answer, per query
  std::optional<uint64_t> first_serial_;
  uint64_t next_seq_ = 0, next_serial_ = 0;
  // Finished queries, read by --silent-after and --exit-after-queries.
  int64_t answered_ = 0;
};

// The whole text must be a number: "12" passes, while "12ms" or an out-of-range value is rejected
// with a message naming the flag.
int64_t number(const std::string& flag, const std::string& text) {
  try {
    size_t used = 0;
    const long long v = std::stoll(text, &used);
    if (used == text.size()) return v;
  } catch (const std::exception&) {
  }
  throw std::invalid_argument(flag + " needs a whole number, got '" + text + "'");
}

Options parse_args(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) throw std::invalid_argument(a + " needs a value");
      return argv[++i];
    };
    // Each value() consumes the next argument and throws when none is left; -config and
    // -override-config values are consumed and ignored.
    if (a == "-model")
      o.model = value();
    else if (a == "-human-model")
      o.human_model = value();
    else if (a == "-config" || a == "-override-config")
      value();
    else if (a == "-quit-without-waiting")
      o.quit_without_waiting = true;
    else if (a == "--exit-at-start")
      o.exit_at_start = static_cast<int>(number(a, value()));
    else if (a == "--exit-after-queries")
      o.exit_after_queries = number(a, value());
    else if (a == "--silent-after")
      o.silent_after = number(a, value());
    else if (a == "--exit-status")
      o.exit_status = static_cast<int>(number(a, value()));
    else if (a == "--uncaught-stdout")
      o.uncaught_stdout = true;
    else if (a == "--uncaught-stderr")
      o.uncaught_stderr = true;
    else if (a == "--hang")
      o.hang = true;
    else if (a == "--hang-at-start")
      o.hang_at_start = true;
    else if (a == "--malformed")
      o.malformed = true;
    else if (a == "--no-id")
      o.no_id = true;
    else if (a == "--unknown-id")
      o.unknown_id = true;
    else if (a == "--illegal-move")
      o.illegal_move = true;
    else if (a == "--warning")
      o.warning = true;
    else if (a == "--stderr-line")
      o.stderr_lines.push_back(value());
    else if (a == "--delay-ms")
      o.delay_ms = std::max<int64_t>(0, number(a, value()));
    else if (a == "--partial-delay-ms")
      o.partial_delay_ms = std::max<int64_t>(0, number(a, value()));
    else if (a == "--log")
      o.log_file = value();
    else if (a == "--replay")
      o.replay_file = value();
    // A typo in a test's flag must fail loudly rather than test the wrong thing.
    else if (a.rfind("--", 0) == 0)
      throw std::invalid_argument("unknown flag " + a);
    // Anything else ("analysis", KataGo's own options) is accepted and ignored.
  }
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  // Ignoring SIGPIPE makes writes to a closed pipe fail instead of killing the process.
  std::signal(SIGPIPE, SIG_IGN);
  Options opt;
  std::unique_ptr<Engine> engine;
  try {
    opt = parse_args(argc, argv);
    // Argument, transcript or log errors end the run here with status 2.
    engine = std::make_unique<Engine>(opt);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "dovella-scripted-engine: %s\n", e.what());
    return 2;
  }
  write_err(std::string("KataGo v") + VERSION + " (scripted)");
  for (const std::string& line : opt.stderr_lines) write_err(line);
  // Hangs before the ready line, so the client never sees it.
  if (opt.hang_at_start) sleep_forever();
  write_err("Started, ready to begin handling requests");
  // Exits just after the ready line.
  if (opt.exit_at_start) exit_now(*opt.exit_at_start);

  // Captures engine by reference; main outlives the thread, since it joins it or never returns.
  std::thread reader([&] { engine->read_loop(); });
  if (opt.hang) sleep_forever();
  // Returns after input ends and every queued turn is answered, then the reader is joined.
  engine->work_loop();
  reader.join();
  std::fflush(stdout);
  return 0;
}
