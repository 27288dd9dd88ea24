#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "blocking_queue.h"
#include "constants.h"
#include "engine/child_process.h"
#include "game_node.h"
#include "rules.h"

namespace dovella {

using json = nlohmann::ordered_json;

// Relative priorities, added to the engine's base priority; higher is served first.
inline constexpr int PRIORITY_GAME_ANALYSIS = -100;
inline constexpr int PRIORITY_SWEEP = -10;
inline constexpr int PRIORITY_ALTERNATIVES = 100;
inline constexpr int PRIORITY_EQUALIZE = 100;
inline constexpr int PRIORITY_EXTRA_ANALYSIS = 100;
inline constexpr int PRIORITY_DEFAULT = 1000;
inline constexpr int PRIORITY_EXTRA_AI_QUERY = 10000;
inline constexpr int PRIORITY_REANALYSIS = -1000000;

inline constexpr double REPORT_DT = 1.0;             // seconds between partial answers of a node
inline constexpr double PONDERING_REPORT_DT = 0.25;  // the same while pondering
inline constexpr std::array<std::string_view, 3> ENGINE_BACKENDS{"local", "remote", "custom"};
inline constexpr std::string_view KATAGO_EXCEPTION = "KATAGO-INTERNAL-ERROR";
// Exit status of a Windows process that misses a library.
inline constexpr int MISSING_DLL_STATUS = static_cast<int>(3221225781u);
// Seconds without a sign of life (engine/no_answer_timeout) before the engine's queries fail.
inline constexpr double NO_ANSWER_TIMEOUT = 120.0;
inline constexpr std::string_view KATAGO_NOT_READY = "KATAGO-NOT-READY";
inline constexpr std::string_view KATAGO_SILENT = "KATAGO-SILENT";

// What an engine needs from the controller.
class EngineHost {
 public:
  virtual ~EngineHost() = default;
  virtual void log(std::string_view message, double level = OUTPUT_INFO) = 0;
  virtual double debug_level() const = 0;
  // A setting as "section/key", read afresh on every call.
  virtual json config(std::string_view setting, json default_value = nullptr) const = 0;
  // The state changed: results arrived or a query ended.
  virtual void update_state() = 0;
  // Queues a controller command, such as "engine_recovery_popup" (message, code, engine type).
  virtual void issue_command(std::string_view command, json arguments) = 0;
  // Every engine failure, with its code, whether or not a dialog follows.
  virtual void engine_error(const std::string& /*message*/, const std::optional<std::string>& /*code*/) {}
  // A message of the engine's own for the status line: a remote server's warning, or the
  // progress of reconnecting to it.
  virtual void show_status(const std::string& /*message*/) {}
};

// The engine is gone while a caller waits for it.
class EngineError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

using ResultCallback = std::function<void(const json& response, bool partial)>;
using ErrorCallback = std::function<void(const json& response)>;

// The options of one analysis request; the defaults give an ordinary query.
struct AnalysisRequest {
  std::optional<int> visits;
  bool analyze_fast = false;
  bool time_limit = true;
  bool find_alternatives = false;
  std::optional<std::array<int, 4>> region_of_interest;  // xmin, xmax, ymin, ymax, inclusive
  int priority = 0;
  bool ponder = false;
  std::optional<bool> ownership;
  std::optional<Move> next_move;
  json extra_settings = json::object();
  bool include_policy = true;
  std::optional<double> report_every;
};

// The family of engines: the operations the controller uses.
class BaseEngine {
 public:
  explicit BaseEngine(EngineHost& host) : dovella(host) {}
  virtual ~BaseEngine() = default;
  BaseEngine(const BaseEngine&) = delete;
  BaseEngine& operator=(const BaseEngine&) = delete;

  virtual void advance_showing_game() {}
  virtual std::string status() const { return ""; }
  virtual void on_error(const std::string& message, std::optional<std::string> code = std::nullopt,
                        bool allow_popup = true);

  virtual void request_analysis(GameNode& node, ResultCallback callback,
                                ErrorCallback error_callback = nullptr,
                                const AnalysisRequest& request = {}) = 0;
  virtual void stop_pondering() = 0;
  virtual void terminate_queries(const GameNode* node = nullptr, bool lock = true) = 0;
  virtual void on_new_game() = 0;
  virtual bool check_alive(const std::string& os_error = "", bool exception_if_dead = false,
                           bool maybe_open_recovery = false) = 0;
  virtual bool is_idle() const = 0;
  virtual int queries_remaining() const = 0;
  // Forgets every query, sent or still queued, of the nodes `owned` accepts, and returns once
  // no answer for them is being delivered: their owner may free them then.
  virtual void withdraw_queries(const std::function<bool(const GameNode*)>& owned) { (void)owned; }
  // finish: absent = stop without waiting or joining; false = stop and join; true = finish
  // the outstanding queries first.
  virtual void shutdown(std::optional<bool> finish = false) = 0;

  // Where a packaged KataGo would be.
  static constexpr const char* PACKAGED_KATAGO = "dovella/KataGo/katago";
  // The KataGo executable for a configured text; errors are reported through on_error.
  std::optional<std::string> get_engine_path(const std::string& exe);

 protected:
  EngineHost& dovella;
};

std::string resolve_engine_backend(const json& engine_section);
class KataGoEngine;
// The analysis engine for the settings: a RemoteKataGoEngine for the "remote" backend,
// otherwise a KataGoEngine running a child process.
std::unique_ptr<KataGoEngine> make_analysis_engine(EngineHost& host, const json& engine_section);
std::unique_ptr<BaseEngine> make_engine(EngineHost& host, const json& engine_section);

// One connection to an analysis engine as the writer sees it: a child process's standard input
// or a WebSocket. Every connection an engine object makes has a generation number of its own,
// so that a thread started for an older connection never acts on a newer one.
class EngineLink {
 public:
  explicit EngineLink(long generation) : generation(generation) {}
  virtual ~EngineLink() = default;
  // Sends one query as JSON text; throws with the reason when the connection fails.
  virtual void send(const std::string& json_text) = 0;
  const long generation;
};

// KataGo's analysis protocol: query building, ids, priorities, pondering, the table of
// pending queries, the dispatch of answers and the no-answer watchdog. The engine runs here as
// a child process; RemoteKataGoEngine replaces only the transport (start, liveness, stopping
// and the reader) and keeps all the rest.
class KataGoEngine : public BaseEngine {
 public:
  static constexpr std::string_view ENGINE_TYPE = "local";
  static constexpr std::string_view PONDER_KEY = "_dv_continuous";

  struct PendingQuery {
    ResultCallback callback;
    ErrorCallback error_callback;
    double sent_at;
    std::optional<Move> next_move;
    const GameNode* node;
    // The query exactly as it was sent, the connection it went out on, and the order in which
    // the entries were made: what a reconnection sends again.
    std::shared_ptr<const std::string> payload;
    long generation = 0;
    std::uint64_t sequence = 0;
  };

  // Builds the command from the engine settings and starts the process. The "remote" backend
  // is RemoteKataGoEngine's (make_analysis_engine chooses).
  KataGoEngine(EngineHost& host, const json& engine_section);
  ~KataGoEngine() override;

  void on_error(const std::string& message, std::optional<std::string> code = std::nullopt,
                bool allow_popup = true) override;
  void request_analysis(GameNode& node, ResultCallback callback, ErrorCallback error_callback = nullptr,
                        const AnalysisRequest& request = {}) override;
  // The query as request_analysis builds it (without sending); absent when the path to the
  // node cannot be analysed.
  std::optional<json> build_query(const GameNode& node, const AnalysisRequest& request) const;
  void send_query(json query, ResultCallback callback, ErrorCallback error_callback,
                  std::optional<Move> next_move = std::nullopt, const GameNode* node = nullptr);
  void terminate_query(const std::string& query_id, bool ignore_further_results = true);
  void terminate_queries(const GameNode* node = nullptr, bool lock = true) override;
  void stop_pondering() override;
  void on_new_game() override;
  bool check_alive(const std::string& os_error = "", bool exception_if_dead = false,
                   bool maybe_open_recovery = false) override;
  virtual void wait_to_finish();
  void shutdown(std::optional<bool> finish = false) override;
  void restart();
  bool is_idle() const override;
  int queries_remaining() const override;
  void withdraw_queries(const std::function<bool(const GameNode*)>& owned) override;

  const std::vector<std::string>& command() const { return command_; }
  bool shell() const { return shell_; }
  int base_priority() const { return base_priority_; }
  std::optional<json> ponder_query() const;
  // What the reader does with one line of the engine's output (public for measurement).
  void handle_line(const std::string& line);
  // The engine is there to take queries (for a remote engine: also while reconnecting).
  virtual bool running() const { return process() != nullptr; }
  // The engine let its queries fail by saying nothing for too long, and has said nothing since.
  bool silent() const;
  // Fails every waiting query when the engine has shown no sign of life for
  // engine/no_answer_timeout seconds: not ready since it started, or no line for any of its
  // queries since the last one. The engine's watchdog thread calls it every tenth of a second.
  void check_signs_of_life();

 protected:
  struct WithoutCommand {};
  // Sets the fields every engine has, and builds no command: for other transports.
  KataGoEngine(EngineHost& host, const json& engine_section, WithoutCommand);

  // --- what a transport provides ---
  virtual void start();
  virtual std::string_view engine_type() const { return ENGINE_TYPE; }
  // How log lines name the engine: "KataGo", "remote KataGo".
  virtual std::string_view engine_name() const { return "KataGo"; }
  // A warning line for a pending query.
  virtual void on_warning(const json& analysis);
  // The writer could not send on `link`; it ends after this.
  virtual void on_send_failed(const std::shared_ptr<EngineLink>& link, const std::exception& failure);
  // The engine is being reached again (a reconnection): the wait for signs of life pauses.
  virtual bool link_waiting() const { return false; }
  // The watchdog runs while this holds.
  virtual bool engine_present() const { return link() != nullptr; }

  // --- for transports ---
  std::shared_ptr<EngineLink> link() const;
  void set_link(std::shared_ptr<EngineLink> link);
  // Marks `link` as gone; false when another thread (or a shutdown) already did.
  bool take_link(const std::shared_ptr<EngineLink>& link);
  long next_generation() { return ++conn_id_; }
  long generation() const { return conn_id_; }
  // The writer thread's work for `link`: it ends when the link is no longer the current one,
  // leaving what is still queued for the next.
  void write_loop(const std::shared_ptr<EngineLink>& link);
  // The engine answers from now on: it is ready, and the wait for an answer starts afresh.
  void mark_ready();
  void start_watchdog();
  void join_watchdog();
  // The stored payloads of the outstanding queries not yet sent on connection `generation`, in
  // the order their entries were made; they count as sent on it from now on.
  std::vector<std::shared_ptr<const std::string>> claim_unsent(long generation);
  std::size_t pending_count() const;
  static double now_seconds();
  // Joins the thread, or lets it go when it is the calling thread (an engine thread stopping
  // its own engine).
  static void join_unless_self(std::thread& thread);

  std::mutex thread_lock_;  // the writer's bookkeeping, start-up and bulk termination
  struct WriteItem {
    json query;
    ResultCallback callback;
    ErrorCallback error_callback;
    std::optional<Move> next_move;
    const GameNode* node;
  };
  BlockingQueue<WriteItem> write_queue_;
  std::atomic<std::thread::id> reader_id_;
  // The child's argument list, or one command text for the shell; what other transports show.
  std::vector<std::string> command_;

 private:
  // dovella-engine beside this program, logged as the engine in use; absent when missing.
  std::optional<std::string> builtin_engine();
  class ProcessLink;
  std::shared_ptr<ChildProcess> process() const;
  void send_text(EngineLink& link, const json& query, std::string_view tag, std::string* text = nullptr);
  void read_loop(std::shared_ptr<EngineLink> link);
  void read_stderr_loop(std::shared_ptr<EngineLink> link);
  void join_threads();

  bool allow_recovery_ = true;
  bool shell_ = false;
  json override_settings_ = {{"reportAnalysisWinratesAs", "BLACK"}};
  std::atomic<int> base_priority_{0};

  mutable std::mutex state_mutex_;  // queries_, ponder_query_, query_counter_, delivering_
  std::map<std::string, PendingQuery> queries_;
  std::uint64_t entries_made_ = 0;
  // The node whose answer the reader is handing over (outside the lock), and the signal that
  // it is done.
  const GameNode* delivering_ = nullptr;
  std::condition_variable delivered_;
  std::atomic<std::thread::id> watchdog_id_;
  // One delivery at a time: the reader's answers and the watchdog's failures share delivering_.
  std::mutex delivery_mutex_;
  std::optional<json> ponder_query_;
  long long query_counter_ = 0;
  // Signs of life: the ready line, start-up lines before it, and lines answering a query.
  bool ready_ = false;
  double last_sign_of_life_ = 0;
  bool silent_ = false;

  std::atomic<long> conn_id_{0};
  mutable std::mutex link_mutex_;
  std::shared_ptr<EngineLink> link_;
  std::thread analysis_thread_, stderr_thread_, write_stdin_thread_, watchdog_thread_;
};

}  // namespace dovella
