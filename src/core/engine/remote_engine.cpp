/*
 * Connects the analysis engine to a remote server over a WebSocket and keeps that connection
 * going. The constructor checks the configured address and calls start, which connects on a worker
 * thread. Each connection that succeeds becomes a numbered generation with its own reader and
 * writer threads, and a thread only acts on a drop of its own generation. When a reader or a send
 * sees the connection end, connection_dropped detaches the link once and reconnect retries with a
 * growing pause, then either re-sends the unsent queries or reports the loss once through
 * report_loss. closing_, set by shutdown, stops every loop and cuts pauses short, and spawn keeps
 * every thread in workers_ so join_all can wait for them.
 */
#include "engine/remote_engine.h"

#include <chrono>

#include "lang.h"
#include "sgf_parser/encoding.h"
#include "text.h"
#include "utils.h"

namespace dovella {

namespace {

// A missing key or a non-string value gives an empty string, which the constructor treats as not
// set.
std::string text_setting(const json& section, const char* key) {
  auto it = section.find(key);
  return it != section.end() && it->is_string() ? std::string(text::trim(it->get<std::string>())) : "";
}

// The start of a line as a quoted JSON string, for logs.
std::string quoted_start(std::string_view line) {
  // Cuts the line to its first 200 bytes. The replace error handler turns invalid UTF-8 into
  // replacement characters instead of throwing while a log line is built; a cut through a
  // multi-byte character is one source of such bytes.
  return json(std::string(line.substr(0, 200))).dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace

// A connection of one generation: the socket, and the engine's send lock around every send.
class RemoteKataGoEngine::Connection : public EngineLink {
 public:
  // send_lock refers to the engine's ws_send_lock_, so one mutex is shared by the connections of
  // every generation.
  Connection(long generation, std::unique_ptr<WebSocketConnection> socket, std::mutex& send_lock)
      : EngineLink(generation), socket(std::move(socket)), send_lock_(send_lock) {}
  void send(const std::string& json_text) override {
    // Keeps two threads from calling send_text on the socket at once. The lock is held while
    // send_text waits, which can be up to the read timeout.
    std::lock_guard lock(send_lock_);
    socket->send_text(json_text);
  }
  const std::unique_ptr<WebSocketConnection> socket;

 private:
  std::mutex& send_lock_;
};

RemoteKataGoEngine::RemoteKataGoEngine(EngineHost& host, const json& engine)
    : KataGoEngine(host, engine, WithoutCommand{}) {
  // Every field is set before the address is looked at: an engine that never connected is
  // not alive, and idle.
  command_ = {"<remote websocket>"};
  remote_url_ = text_setting(engine, "remote_url");
  // The shipped bundle is used only if the file exists, and a user file from remote_ca_file, with
  // ~ expanded, is added after it. When neither is present the list stays empty and the connection
  // falls back to the system's default certificate paths.
  const std::string bundle = find_package_resource(CERTIFICATE_BUNDLE);
  if (is_file(bundle)) ca_files_.push_back(bundle);
  if (std::string own = text_setting(engine, "remote_ca_file"); !own.empty()) ca_files_.push_back(expand_user(own));
  // A bad address is reported once, and start is never called, so engine_present and running
  // return false from the beginning.
  if (remote_url_.empty()) {
    reported_dead_ = true;
    on_error(_("Remote KataGo URL is empty"), "REMOTE-URL-MISSING", false);
    return;
  }
  if (!remote_url_.starts_with("ws://") && !remote_url_.starts_with("wss://")) {
    reported_dead_ = true;
    on_error(_("Remote KataGo URL must start with ws:// or wss://"), "REMOTE-URL-INVALID", false);
    return;
  }
  start();
}

RemoteKataGoEngine::~RemoteKataGoEngine() { shutdown(false); }

std::unique_ptr<WebSocketConnection> RemoteKataGoEngine::connect() const {
  WebSocketConnection::Options options;
  // 120 s becomes 120000 ms. This one limit applies to each connecting step and to each send.
  options.timeout = std::chrono::milliseconds(static_cast<long>(READ_TIMEOUT_S * 1000));
  options.ca_files = ca_files_;
  // Lets a connection attempt that is still running give up as soon as shutdown sets closing_,
  // instead of waiting out the timeout.
  options.cancelled = [this] { return closing_.load(); };
  return WebSocketConnection::connect(remote_url_, options);
}

void RemoteKataGoEngine::start() {
  {
    std::lock_guard guard(thread_lock_);
    // Reset under thread_lock_ so that a restart begins with an empty write queue and with neither
    // the closing nor the dead flag set.
    write_queue_.clear();
    closing_ = false;
    reported_dead_ = false;
    // Connecting takes up to READ_TIMEOUT_S: it runs on a thread of its own, so that nobody
    // waits for it, and counts as a reconnection meanwhile (alive, queries held back).
    reconnecting_ = true;
    dovella.log("Connecting to remote KataGo at " + redact_token(remote_url_), OUTPUT_DEBUG);
  }
  start_watchdog();
  // The worker connects without holding the lock. Under thread_lock_ it then installs the new
  // generation, or returns if shutdown came meanwhile (the unused socket is destroyed on return),
  // or marks the engine dead.
  spawn([this] {
    std::unique_ptr<WebSocketConnection> socket;
    std::string failure;
    try {
      socket = connect();
    } catch (const std::exception& e) {
      failure = e.what();
    }
    {
      std::lock_guard guard(thread_lock_);
      reconnecting_ = false;
      if (closing_) return;
      // start_generation needs thread_lock_ held, which the guard provides here.
      if (socket) return start_generation(std::move(socket));
      reported_dead_ = true;
    }
    // The failure is reported after the lock is released.
    on_error(tr_format("Connecting to remote KataGo failed", {{"url", redact_token(remote_url_)}, {"error", failure}}),
             "REMOTE-CONNECT");
  });
}

void RemoteKataGoEngine::start_generation(std::unique_ptr<WebSocketConnection> socket) {
  // set_link publishes the connection. read_loop's test link() == connection and
  // connection_dropped's generation test both depend on it being the current link.
  auto connection = std::make_shared<Connection>(next_generation(), std::move(socket), ws_send_lock_);
  set_link(connection);
  mark_ready();
  // Both lambdas hold the shared_ptr, so the Connection and its socket stay alive until both loops
  // return, even after the link has been replaced.
  spawn([this, connection] { read_loop(connection); });
  spawn([this, connection] { write_loop(connection); });
}

// A reconnection in progress still counts as present; only a shutdown or a reported loss does not.
bool RemoteKataGoEngine::engine_present() const { return !closing_ && !reported_dead_; }

bool RemoteKataGoEngine::running() const { return engine_present(); }

void RemoteKataGoEngine::read_loop(std::shared_ptr<Connection> connection) {
  reader_id_ = std::this_thread::get_id();
  // Polls in 100 ms steps so that a replaced link or a shutdown ends the loop soon after it
  // happens.
  while (link() == connection && !closing_) {
    WebSocketConnection::Event event = connection->socket->receive(std::chrono::milliseconds(100));
    using Kind = WebSocketConnection::Event::Kind;
    switch (event.kind) {
      case Kind::timeout:
        break;
      case Kind::message:
        // Binary frames go through sanitize_utf8 before parsing; text frames are passed on as
        // received.
        dispatch(event.binary ? sanitize_utf8(event.text) : event.text);
        break;
      case Kind::closed: {
        const std::string reason(text::trim(sanitize_utf8(event.text)));
        // A close seen during shutdown is not reported. Passing this connection's generation means
        // a stale reader cannot drop a newer connection.
        if (!closing_) connection_dropped(reason.empty() ? "closed by remote" : reason, connection->generation);
        return;
      }
      case Kind::failed:
        if (!closing_) connection_dropped(event.text, connection->generation);
        return;
    }
  }
}

void RemoteKataGoEngine::dispatch(const std::string& frame_text) {
  // One message may carry several answers, a line each.
  for (std::string_view piece : text::split(frame_text, '\n')) {
    const std::string line(text::trim(piece));
    if (line.empty()) continue;
    try {
      handle_line(line);
    } catch (const json::parse_error& e) {
      dovella.log("Bad JSON from remote KataGo: " + std::string(e.what()) + " (line: " + quoted_start(line) + ")",
                  OUTPUT_ERROR);
    } catch (const std::exception& e) {
      dovella.log("Unexpected exception " + std::string(e.what()) +
                      " processing remote KataGo output: " + quoted_start(line),
                  OUTPUT_ERROR);
    }
  }
}

void RemoteKataGoEngine::on_warning(const json& analysis) {
  const json& warning = analysis["warning"];
  // A warning that is not a string is shown as its JSON text.
  const std::string text = warning.is_string() ? warning.get<std::string>() : warning.dump();
  dovella.log("Remote KataGo warning: " + text, OUTPUT_INFO);
  // A status display that throws is ignored, so a warning never interrupts the handling of
  // answers.
  try {
    dovella.show_status(text);
  } catch (const std::exception&) {
  }
}

void RemoteKataGoEngine::on_send_failed(const std::shared_ptr<EngineLink>& link, const std::exception& failure) {
  // WebSocketError is the expected failure from the socket, and any other exception is logged as
  // unexpected. Either way the failure counts as a drop of that link's generation.
  if (!dynamic_cast<const WebSocketError*>(&failure))
    dovella.log(std::string("Unexpected exception sending to remote KataGo: ") + failure.what(), OUTPUT_ERROR);
  connection_dropped(failure.what(), link->generation);
}

void RemoteKataGoEngine::connection_dropped(const std::string& error, long generation) {
  std::shared_ptr<EngineLink> dropped;
  {
    std::lock_guard guard(thread_lock_);
    // Threads of older connections see their own end, not the current connection's.
    if (closing_ || reconnecting_ || generation != this->generation()) return;
    reconnecting_ = true;
    dropped = link();
    // The link is cleared under the lock and its socket is closed outside it. Closing wakes the
    // old reader and writer.
    set_link(nullptr);
  }
  if (auto connection = std::dynamic_pointer_cast<Connection>(dropped)) connection->socket->close();
  // Reconnection runs on a worker of its own, so the failing reader or writer can return.
  spawn([this, error] { reconnect(error); });
}

bool RemoteKataGoEngine::pause(double seconds) {
  // shutdown sets closing_ under closing_mutex_ before notifying, so the predicate cannot miss the
  // wakeup. Returns true after the full pause and false as soon as closing_ is set.
  std::unique_lock lock(closing_mutex_);
  return !closing_signal_.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return closing_.load(); });
}

void RemoteKataGoEngine::reconnect(std::string error) {
  for (int attempt = 1; attempt <= RECONNECT_ATTEMPTS && !closing_; ++attempt) {
    // The pause grows by one second per attempt: 1 s, 2 s and so on up to 6 s on attempt six,
    // which stays under the 10 s cap.
    const double pause_s = std::min(RECONNECT_BACKOFF_S * attempt, RECONNECT_MAX_BACKOFF_S);
    const std::string count = std::to_string(attempt) + "/" + std::to_string(RECONNECT_ATTEMPTS);
    dovella.log("Remote KataGo disconnected (" + error + "); reconnect attempt " + count + " in " +
                    std::to_string(static_cast<int>(pause_s)) + "s",
                OUTPUT_INFO);
    dovella.show_status(tr_format("Reconnecting to remote KataGo", {{"attempt", std::to_string(attempt)},
                                                                    {"attempts", std::to_string(RECONNECT_ATTEMPTS)}}));
    // A shutdown during the pause ends the loop without a report.
    if (!pause(pause_s)) break;
    std::unique_ptr<WebSocketConnection> socket;
    try {
      socket = connect();
    } catch (const std::exception& e) {
      error = e.what();
      // The latest failure replaces error, so the final report shows the last attempt's message.
      continue;
    }
    std::shared_ptr<Connection> connection;
    {
      std::lock_guard guard(thread_lock_);
      if (closing_) break;
      // thread_lock_ is held here, as start_generation requires. Until reconnecting_ is cleared,
      // check_alive keeps answering alive.
      reported_dead_ = false;
      start_generation(std::move(socket));
      connection = std::static_pointer_cast<Connection>(link());
      // A drop from here on starts a reconnection of its own.
      reconnecting_ = false;
    }
    dovella.log("Reconnected to remote KataGo", OUTPUT_INFO);
    dovella.show_status(_("Reconnected to remote KataGo."));
    // Re-sending happens after the lock is released, because send can block for up to the read
    // timeout.
    resend_outstanding(connection);
    return;
  }
  // After the last attempt fails, the loss is reported once with the dialog allowed. reconnecting_
  // is cleared in every case, including during a shutdown.
  if (!closing_) report_loss(error, true);
  reconnecting_ = false;
}

void RemoteKataGoEngine::resend_outstanding(const std::shared_ptr<Connection>& connection) {
  // Queries ended by a new game or a termination have no entry any more: they stay unsent.
  const auto payloads = claim_unsent(connection->generation);
  dovella.log("Re-sending " + std::to_string(payloads.size()) + " outstanding queries after reconnect", OUTPUT_INFO);
  for (const auto& payload : payloads) {
    // Stops as soon as another link replaces this connection. After the first failed send the
    // remaining queries stay unsent.
    if (link() != connection) return;
    try {
      connection->send(*payload);
    } catch (const std::exception& e) {
      dovella.log(std::string("Failed to re-send query after reconnect: ") + e.what(), OUTPUT_ERROR);
      return;
    }
  }
}

void RemoteKataGoEngine::report_loss(const std::string& error, bool allow_dialog) {
  std::shared_ptr<EngineLink> lost;
  {
    std::lock_guard guard(thread_lock_);
    // Only the first caller reports. The flag is set and the link is cleared under the lock, so a
    // second report cannot slip in between.
    if (reported_dead_) return;
    reported_dead_ = true;
    lost = link();
    set_link(nullptr);
  }
  if (auto connection = std::dynamic_pointer_cast<Connection>(lost)) connection->socket->close();
  on_error(tr_format("Remote KataGo engine disconnected", {{"error", error}}), "REMOTE-DISCONNECTED", allow_dialog);
}

bool RemoteKataGoEngine::check_alive(const std::string& os_error, bool exception_if_dead, bool maybe_open_recovery) {
  // While a reconnection is running the engine answers alive, so callers wait instead of failing.
  if (reconnecting_ && !closing_) return true;
  const bool alive = link() != nullptr && !closing_;
  // The dead case only throws when the caller asks for it.
  if (alive || !exception_if_dead) return alive;
  // A deliberate stop is no loss.
  if (!closing_) report_loss(os_error, maybe_open_recovery);
  // During a shutdown it still throws; only the loss report is skipped.
  throw EngineError(tr_format("Remote KataGo engine disconnected", {{"error", os_error}}));
}

void RemoteKataGoEngine::wait_to_finish() {
  while (pending_count() > 0 && link()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

void RemoteKataGoEngine::shutdown(std::optional<bool> finish) {
  // A finish that holds true waits for pending queries first. Both true and false join the threads
  // at the end; an empty finish only closes.
  if (finish && *finish && link()) wait_to_finish();
  {
    std::lock_guard lock(closing_mutex_);
    // Set under closing_mutex_ and then notified, so that a pause in progress wakes up.
    closing_ = true;
  }
  closing_signal_.notify_all();
  auto close = [](const std::shared_ptr<EngineLink>& current) {
    if (auto connection = std::dynamic_pointer_cast<Connection>(current)) connection->socket->close();
  };
  // First without the lock: a writer waiting for a send under it gives up once its socket is
  // closed. Then under it, so that a reconnection that got in between is closed as well.
  close(link());
  std::shared_ptr<EngineLink> last;
  {
    std::lock_guard guard(thread_lock_);
    last = link();
    set_link(nullptr);
  }
  close(last);
  if (!finish) return;
  // The workers are joined first, then the watchdog.
  join_all();
  join_watchdog();
}

void RemoteKataGoEngine::spawn(std::function<void()> work) {
  // The done flag is shared with the thread and set as its last step. Before each new thread is
  // added, finished workers are joined and removed, so workers_ does not keep every thread ever
  // spawned.
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::lock_guard lock(workers_mutex_);
  for (auto it = workers_.begin(); it != workers_.end();) {
    if (*it->done) {
      it->thread.join();
      it = workers_.erase(it);
    } else {
      ++it;
    }
  }
  workers_.push_back({std::thread([work = std::move(work), done] {
                        work();
                        *done = true;
                      }),
                      done});
}

void RemoteKataGoEngine::join_all() {
  // The list is taken out under the lock and joined outside it, so a worker that calls spawn while
  // it ends cannot block on workers_mutex_ against this join.
  std::list<Worker> workers;
  {
    std::lock_guard lock(workers_mutex_);
    workers.swap(workers_);
  }
  for (Worker& worker : workers) join_unless_self(worker.thread);
}

}  // namespace dovella
