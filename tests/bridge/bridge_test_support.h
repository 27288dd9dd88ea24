#pragma once

// What the remote engine's and the bridge's tests share: a host that records what an engine
// tells it, a scripted WebSocket server, and dovella-bridge run as a child process. Every
// socket is on 127.0.0.1, on a port the system picks.

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/child_process.h"
#include "engine/engine.h"
#include "game_analysis.h"
#include "test_certificates.h"
#include "test_support.h"

namespace dovella::test {

// Stands in for the controller (and the window) and records what the engine says.
class RecordingEngineHost : public QuietGameHost, public EngineHost {
 public:
  explicit RecordingEngineHost(const std::filesystem::path& folder) : QuietGameHost(quiet_options(folder)) {}

  void log(std::string_view message, double level) override;
  double debug_level() const override { return OUTPUT_DEBUG; }
  json config(std::string_view setting, json default_value) const override {
    return DovellaBase::config(setting, std::move(default_value));
  }
  using QuietGameHost::update_state;
  void update_state() override {}
  void issue_command(std::string_view command, json arguments) override;
  void engine_error(const std::string& message, const std::optional<std::string>& code) override;
  void show_status(const std::string& message) override;

  bool logged(std::string_view text, std::optional<double> level = std::nullopt) const;
  std::string all_logs() const;
  std::vector<std::pair<std::string, std::string>> errors() const;  // message, code
  std::vector<std::pair<std::string, json>> commands() const;
  std::vector<std::string> statuses() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<double, std::string>> logs_;
  std::vector<std::pair<std::string, std::string>> errors_;
  std::vector<std::pair<std::string, json>> commands_;
  std::vector<std::string> statuses_;
};

// A WebSocket server scripted by the test: it keeps every message and request it receives,
// answers analysis queries when told to, sends what the test gives it on the latest
// connection, closes it with a reason, and stops and starts listening on its port.
class FakeAnalysisServer {
 public:
  explicit FakeAnalysisServer(bool tls = false);
  ~FakeAnalysisServer();
  FakeAnalysisServer(const FakeAnalysisServer&) = delete;
  FakeAnalysisServer& operator=(const FakeAnalysisServer&) = delete;

  // ws://127.0.0.1:PORT/ (wss:// with TLS), followed by `rest`.
  std::string url(const std::string& rest = "") const;
  // The authority its certificate comes from (TLS only).
  const std::filesystem::path& ca_file() const;

  // Each analysis query (a message with an id and no action) gets a final answer at once.
  void answer_queries(bool on);
  // Every message received, in order, over all connections.
  std::vector<std::string> received() const;
  // The request target and the Authorization header of the latest WebSocket request.
  std::pair<std::string, std::string> last_request() const;
  int connections() const;
  bool connected() const;

  // On the latest connection; false when there is none.
  bool send(const std::string& text);
  bool close(const std::string& reason);
  // Drops every connection and stops listening: connecting is refused until listen().
  void stop_listening();
  void listen();

  // A final answer for the query id, shaped like KataGo's.
  static std::string answer_for(const std::string& id);

  struct Impl;  // defined with the connections in the source

 private:
  std::unique_ptr<Impl> impl_;
};

// dovella-bridge as a child process, with its log (standard error) collected.
class BridgeProcess {
 public:
  struct Setup {
    bool tls = true;
    std::vector<std::string> options{};  // further options before "--"
    std::vector<std::string> engine{};   // the engine command; empty: the built-in engine
    unsigned short port = 0;
  };
  // Makes a token file and (for TLS) certificates in `folder`, starts the bridge and waits
  // until it listens; throws when it does not.
  BridgeProcess(const std::filesystem::path& folder, Setup setup);
  ~BridgeProcess();

  const std::string& token() const { return token_; }
  unsigned short port() const { return port_; }
  const std::filesystem::path& ca_file() const { return certificates_.ca_file; }
  // ws(s)://127.0.0.1:PORT/?token=TOKEN, or with the given token (none when empty).
  std::string url() const { return url_with(token_); }
  std::string url_with(const std::string& token) const;
  std::vector<std::string> log() const;
  bool logged(std::string_view text) const;
  // Waits until the log has a line with `text`.
  bool wait_for_log(std::string_view text, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
  // SIGTERM, then waits for the exit; returns the exit status.
  int stop();
  // The command line the bridge was started with (without the program).
  static std::vector<std::string> arguments(const std::filesystem::path& folder, const Setup& setup);

 private:
  std::filesystem::path folder_;
  Setup setup_;
  std::string token_;
  TestCertificates certificates_;
  unsigned short port_ = 0;
  std::shared_ptr<ChildProcess> process_;
  mutable std::mutex mutex_;
  std::vector<std::string> log_;
  std::thread reader_;
};

// The scripted test engine, with its flags.
std::vector<std::string> scripted_engine(const std::vector<std::string>& flags = {});

}  // namespace dovella::test
