#pragma once

// The remote analysis engine: KataGo's analysis protocol over a WebSocket, to a server such
// as dovella-bridge. Query building, ids, priorities, pondering, the pending table and the
// dispatch of answers are KataGoEngine's; this class adds the connection: secure connections
// checked against the shipped certificate bundle, connection generations, reconnection with
// a growing pause, the queries in flight sent again with their ids, and one report when the
// server is lost for good.

#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/engine.h"
#include "engine/websocket_connection.h"

namespace dovella {

class RemoteKataGoEngine : public KataGoEngine {
 public:
  static constexpr std::string_view ENGINE_TYPE = "remote";
  static constexpr double READ_TIMEOUT_S = 120;  // connecting, each step of it, and a send
  static constexpr int RECONNECT_ATTEMPTS = 6;
  static constexpr double RECONNECT_BACKOFF_S = 1.0;
  static constexpr double RECONNECT_MAX_BACKOFF_S = 10.0;
  // The trusted certificate authorities shipped with the program (made from the building
  // system's at build time); engine/remote_ca_file adds a private one.
  static constexpr const char* CERTIFICATE_BUNDLE = "dovella/cacert.pem";

  // Checks the address (engine/remote_url) and connects; errors are reported, not thrown.
  RemoteKataGoEngine(EngineHost& host, const json& engine_section);
  ~RemoteKataGoEngine() override;

  bool check_alive(const std::string& os_error = "", bool exception_if_dead = false,
                   bool maybe_open_recovery = false) override;
  void wait_to_finish() override;
  void shutdown(std::optional<bool> finish = false) override;
  bool running() const override;
  const std::string& remote_url() const { return remote_url_; }
  // The connection generation: one more for every connection made.
  long conn_id() const { return generation(); }

 protected:
  void start() override;
  std::string_view engine_type() const override { return ENGINE_TYPE; }
  std::string_view engine_name() const override { return "remote KataGo"; }
  void on_warning(const json& analysis) override;
  void on_send_failed(const std::shared_ptr<EngineLink>& link, const std::exception& failure) override;
  bool link_waiting() const override { return reconnecting_ && !closing_; }
  bool engine_present() const override;

 private:
  class Connection;
  std::unique_ptr<WebSocketConnection> connect() const;
  // Makes `socket` the current connection with a reader and a writer of a new generation.
  // The caller holds thread_lock_.
  void start_generation(std::unique_ptr<WebSocketConnection> socket);
  void read_loop(std::shared_ptr<Connection> connection);
  void dispatch(const std::string& frame_text);
  void connection_dropped(const std::string& error, long generation);
  void reconnect(std::string error);
  void resend_outstanding(const std::shared_ptr<Connection>& connection);
  void report_loss(const std::string& error, bool allow_dialog);
  // Sleeps, unless a shutdown comes first; false then.
  bool pause(double seconds);
  void spawn(std::function<void()> work);
  void join_all();

  std::string remote_url_;
  std::vector<std::string> ca_files_;
  std::atomic<bool> closing_{false}, reconnecting_{false}, reported_dead_{false};
  std::mutex ws_send_lock_;  // every send on the socket: the writer's and the re-sender's
  mutable std::mutex closing_mutex_;
  std::condition_variable closing_signal_;
  // Readers, writers and reconnections of every generation, each joined once it has ended.
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::mutex workers_mutex_;
  std::list<Worker> workers_;
};

}  // namespace dovella
