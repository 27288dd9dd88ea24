/*
 * Implements the three test helpers declared in the header. The recording host appends everything
 * an engine reports under one mutex and hands out copies, so a test thread can read while the
 * engine's thread is still writing. The fake server runs a Boost.Beast io_context on its own
 * thread; tests reach it through on_server, which posts work to that thread and blocks until it
 * has run, so the list of open connections is only ever touched there. The bridge helper starts
 * dovella-bridge as a child process, collects its standard error on a reader thread and takes the
 * port from its "listening on" line.
 */
#include "bridge_test_support.h"

#include <sys/stat.h>

#include <csignal>
#include <deque>
#include <fstream>
#include <future>
#include <random>

#include "engine/websocket_beast.h"

namespace dovella::test {

// --- the recording host ---

void RecordingEngineHost::log(std::string_view message, double level) {
  std::lock_guard lock(mutex_);
  logs_.emplace_back(level, std::string(message));
}

void RecordingEngineHost::issue_command(std::string_view command, json arguments) {
  std::lock_guard lock(mutex_);
  commands_.emplace_back(std::string(command), std::move(arguments));
}

void RecordingEngineHost::engine_error(const std::string& message, const std::optional<std::string>& code) {
  std::lock_guard lock(mutex_);
  errors_.emplace_back(message, code.value_or(""));
}

void RecordingEngineHost::show_status(const std::string& message) {
  std::lock_guard lock(mutex_);
  statuses_.push_back(message);
}

// With no level given, any level matches; with one given, the stored level must equal it exactly.
bool RecordingEngineHost::logged(std::string_view text, std::optional<double> level) const {
  std::lock_guard lock(mutex_);
  for (const auto& [l, m] : logs_)
    if ((!level || l == *level) && m.find(text) != std::string::npos) return true;
  return false;
}

std::string RecordingEngineHost::all_logs() const {
  std::lock_guard lock(mutex_);
  std::string all;
  // Levels are dropped and each message ends with a newline, so the whole log can be printed in a
  // failure message.
  for (const auto& [l, m] : logs_) all += m + "\n";
  return all;
}

// Returns a copy taken under the lock, so the caller can iterate while the engine keeps appending.
std::vector<std::pair<std::string, std::string>> RecordingEngineHost::errors() const {
  std::lock_guard lock(mutex_);
  return errors_;
}

std::vector<std::pair<std::string, json>> RecordingEngineHost::commands() const {
  std::lock_guard lock(mutex_);
  return commands_;
}

std::vector<std::string> RecordingEngineHost::statuses() const {
  std::lock_guard lock(mutex_);
  return statuses_;
}

// --- the scripted server ---

namespace {

// A common interface so that `open` can hold plain and TLS sessions side by side.
class FakeConnection {
 public:
  virtual ~FakeConnection() = default;
  virtual void send(std::string text) = 0;
  virtual void close(std::string reason) = 0;
  virtual void drop() = 0;
};

}  // namespace

struct FakeAnalysisServer::Impl {
  bool tls = false;
  TempDir folder;
  TestCertificates certificates;
  std::optional<ssl::context> context;
  net::io_context io;
  // Keeps io.run() from returning while no handler is pending, for example between
  // stop_listening() and listen(); the destructor resets it before stopping.
  net::executor_work_guard<net::io_context::executor_type> work = net::make_work_guard(io);
  std::optional<tcp::acceptor> acceptor;
  // Zero at first, so the system picks a free port; start_listening() writes the chosen one back,
  // so a later listen() binds the same port again.
  unsigned short port = 0;
  std::thread thread;

  // Guards received, last_request and connections, which the test thread reads while the server
  // thread writes them.
  mutable std::mutex mutex;
  std::vector<std::string> received;
  std::pair<std::string, std::string> last_request;
  int connections = 0;
  // Atomic because the test thread sets it while the server thread reads it without the mutex.
  std::atomic<bool> answering{false};
  std::vector<std::shared_ptr<FakeConnection>> open;  // the server's thread only

  // Runs `work` on the server's thread and waits for it.
  template <class Work>
  auto on_server(Work work) {
    // The task lives on the caller's stack and is captured by reference; this holds only because
    // get() blocks until it has run. Calling this from the server's own thread would wait forever
    // for a task that only that thread can run.
    std::packaged_task<decltype(work())()> task(std::move(work));
    auto result = task.get_future();
    net::post(io, [&task] { task(); });
    return result.get();
  }
  void start_listening();
  void accept();
  void on_message(FakeConnection& connection, const std::string& text);
};

namespace {

// Next is the plain tcp_stream or the ssl_stream. The HTTP upgrade request is read by hand before
// the WebSocket accept, so its target and Authorization header can be recorded.
template <class Next>
class FakeSession : public FakeConnection, public std::enable_shared_from_this<FakeSession<Next>> {
 public:
  template <class... Args>
  FakeSession(FakeAnalysisServer::Impl& server, Args&&... args) : server_(server), ws_(std::forward<Args>(args)...) {}

  void run() {
    if constexpr (!std::is_same_v<Next, beast::tcp_stream>) {
      ws_.next_layer().async_handshake(ssl::stream_base::server,
                                       [self = this->shared_from_this()](const beast::error_code& ec) {
                                         if (!ec) self->read_request();
                                       });
    } else {
      read_request();
    }
  }
  void send(std::string text) override {
    // Beast allows only one async_write at a time, so messages queue here. A write starts only
    // when the queue was empty; the completion handler sends the rest.
    outbox_.push_back(std::move(text));
    if (outbox_.size() == 1) write_next();
  }
  void close(std::string reason) override {
    // With writes still queued, write_next's handler starts the close once the queue is empty, so
    // queued messages arrive before the close frame.
    closing_ = std::move(reason);
    if (outbox_.empty()) start_close();
  }
  void drop() override {
    beast::error_code ignored;
    // Closes the socket with no close frame, so the client sees a lost connection rather than a
    // close.
    beast::get_lowest_layer(ws_).socket().close(ignored);
  }

 private:
  void read_request() {
    http::async_read(ws_.next_layer(), buffer_, request_,
                     [self = this->shared_from_this()](const beast::error_code& ec, std::size_t) {
                       // On error, no further handler holds `self`, so the session is freed.
                       if (ec) return;
                       {
                         std::lock_guard lock(self->server_.mutex);
                         const auto target = self->request_.target();
                         const auto authorization = self->request_[http::field::authorization];
                         self->server_.last_request = {std::string(target.data(), target.size()),
                                                       std::string(authorization.data(), authorization.size())};
                       }
                       self->ws_.async_accept(self->request_, [self](const beast::error_code& ec) {
                         if (ec) return;
                         {
                           std::lock_guard lock(self->server_.mutex);
                           // Counts every accepted connection and is never decremented, unlike
                           // `open`.
                           ++self->server_.connections;
                         }
                         // Runs on the server thread, and only after the WebSocket handshake
                         // succeeded, so connected() counts only upgraded sessions.
                         self->server_.open.push_back(self);
                         self->read();
                       });
                     });
  }
  void read() {
    ws_.async_read(message_, [self = this->shared_from_this()](const beast::error_code& ec, std::size_t) {
      if (ec) return;
      const std::string text = beast::buffers_to_string(self->message_.data());
      // Empties the buffer so the next message does not get appended to this one.
      self->message_.consume(self->message_.size());
      self->server_.on_message(*self, text);
      self->read();
    });
  }
  void write_next() {
    ws_.text(true);
    ws_.async_write(net::buffer(outbox_.front()), [self = this->shared_from_this()](const beast::error_code& ec,
                                                                                     std::size_t) {
      // The buffer must stay alive until the write completes, so the front is popped only here.
      self->outbox_.pop_front();
      if (ec) return;
      if (!self->outbox_.empty()) return self->write_next();
      if (self->closing_) self->start_close();
    });
  }
  void start_close() {
    // Closes with the going_away code and the test's reason; the result is ignored.
    ws_.async_close(websocket::close_reason(websocket::close_code::going_away, *closing_),
                    [self = this->shared_from_this()](const beast::error_code&) {});
  }

  FakeAnalysisServer::Impl& server_;
  websocket::stream<Next> ws_;
  beast::flat_buffer buffer_, message_;
  http::request<http::empty_body> request_;
  std::deque<std::string> outbox_;
  std::optional<std::string> closing_;
};

}  // namespace

void FakeAnalysisServer::Impl::start_listening() {
  acceptor.emplace(io);
  const tcp::endpoint endpoint(net::ip::make_address("127.0.0.1"), port);
  acceptor->open(endpoint.protocol());
  // Lets listen() bind the same port again after stop_listening(), while old sockets may still
  // hold it.
  acceptor->set_option(net::socket_base::reuse_address(true));
  acceptor->bind(endpoint);
  acceptor->listen();
  port = acceptor->local_endpoint().port();
  accept();
}

void FakeAnalysisServer::Impl::accept() {
  // Each accepted socket gets its own session, then accept() is armed again. An error ends this
  // loop, which is what happens when stop_listening() closes the acceptor.
  acceptor->async_accept([this](const beast::error_code& ec, tcp::socket socket) {
    if (ec) return;  // closed by stop_listening
    // A TLS context exists only when the server was built with tls set.
    if (context)
      std::make_shared<FakeSession<beast::ssl_stream<beast::tcp_stream>>>(*this, std::move(socket), *context)->run();
    else
      std::make_shared<FakeSession<beast::tcp_stream>>(*this, std::move(socket))->run();
    accept();
  });
}

void FakeAnalysisServer::Impl::on_message(FakeConnection& connection, const std::string& text) {
  {
    std::lock_guard lock(mutex);
    // Every message is recorded, whether answers are on or off.
    received.push_back(text);
  }
  if (!answering) return;
  // Parsing without exceptions turns invalid JSON into a value that is not an object, so it is
  // recorded but never answered.
  const json query = json::parse(text, nullptr, false);
  if (query.is_object() && query.contains("id") && !query.contains("action"))
    connection.send(answer_for(query["id"].get<std::string>()));
}

FakeAnalysisServer::FakeAnalysisServer(bool tls) : impl_(std::make_unique<Impl>()) {
  impl_->tls = tls;
  if (tls) {
    impl_->certificates = TestCertificates::make(impl_->folder.path());
    impl_->context.emplace(ssl::context::tls_server);
    impl_->context->use_certificate_chain_file(impl_->certificates.cert_file.string());
    impl_->context->use_private_key_file(impl_->certificates.key_file.string(), ssl::context::pem);
  }
  // Binding happens before the io thread starts, so the port, and with it url(), is already valid
  // when the constructor returns.
  impl_->start_listening();
  impl_->thread = std::thread([this] { impl_->io.run(); });
}

FakeAnalysisServer::~FakeAnalysisServer() {
  // Must run before io.stop(), because stop_listening() waits on the server thread through
  // on_server.
  stop_listening();
  impl_->work.reset();
  impl_->io.stop();
  impl_->thread.join();
}

std::string FakeAnalysisServer::url(const std::string& rest) const {
  return std::string(impl_->tls ? "wss" : "ws") + "://127.0.0.1:" + std::to_string(impl_->port) + "/" + rest;
}

const std::filesystem::path& FakeAnalysisServer::ca_file() const { return impl_->certificates.ca_file; }

void FakeAnalysisServer::answer_queries(bool on) { impl_->answering = on; }

std::vector<std::string> FakeAnalysisServer::received() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->received;
}

std::pair<std::string, std::string> FakeAnalysisServer::last_request() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->last_request;
}

int FakeAnalysisServer::connections() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->connections;
}

bool FakeAnalysisServer::connected() const {
  return impl_->on_server([this] { return !impl_->open.empty(); });
}

bool FakeAnalysisServer::send(const std::string& text) {
  return impl_->on_server([this, text] {
    if (impl_->open.empty()) return false;
    impl_->open.back()->send(text);
    return true;
  });
}

bool FakeAnalysisServer::close(const std::string& reason) {
  return impl_->on_server([this, reason] {
    if (impl_->open.empty()) return false;
    impl_->open.back()->close(reason);
    // Removed from `open` at once, so connected() can turn false while the close handshake goes
    // on; the session's pending handlers keep it alive until then.
    impl_->open.pop_back();
    return true;
  });
}

void FakeAnalysisServer::stop_listening() {
  impl_->on_server([this] {
    // Closing the acceptor cancels the pending async_accept, which ends the accept loop.
    if (impl_->acceptor) impl_->acceptor->close();
    impl_->acceptor.reset();
    for (auto& connection : impl_->open) connection->drop();
    impl_->open.clear();
  });
}

void FakeAnalysisServer::listen() {
  // Binds to the stored port, the same one the server had before.
  impl_->on_server([this] { impl_->start_listening(); });
}

std::string FakeAnalysisServer::answer_for(const std::string& id) {
  // A fixed answer; only the id changes, so every query gets the same move and winrate.
  json answer = json::parse(
      R"({"isDuringSearch":false,"moveInfos":[{"move":"D4","order":0,"prior":0.2,"pv":["D4","F6"],"scoreLead":0.5,
          "visits":10,"winrate":0.55}],"rootInfo":{"currentPlayer":"B","scoreLead":0.5,"visits":11,
          "winrate":0.55},"turnNumber":0})");
  answer["id"] = id;
  return answer.dump();
}

// --- the bridge as a child process ---

std::vector<std::string> scripted_engine(const std::vector<std::string>& flags) {
  // The fixed engine arguments come first; the caller's flags are appended after them.
  std::vector<std::string> command = {(bin_dir() / "dovella-scripted-engine").string(), "analysis", "-model", "m",
                                      "-config", "c"};
  command.insert(command.end(), flags.begin(), flags.end());
  return command;
}

std::vector<std::string> BridgeProcess::arguments(const std::filesystem::path& folder, const Setup& setup) {
  std::vector<std::string> args = {"--token-file", (folder / "token").string(), "--listen",
                                   "127.0.0.1:" + std::to_string(setup.port)};
  // Certificate and key are passed by path in the folder; without TLS the bridge is told to run
  // plain.
  if (setup.tls)
    args.insert(args.end(), {"--cert", (folder / "server.pem").string(), "--key", (folder / "server.key").string()});
  else
    args.push_back("--insecure-plain");
  args.insert(args.end(), setup.options.begin(), setup.options.end());
  if (!setup.engine.empty()) {
    args.push_back("--");
    args.insert(args.end(), setup.engine.begin(), setup.engine.end());
  }
  return args;
}

BridgeProcess::BridgeProcess(const std::filesystem::path& folder, Setup setup)
    : folder_(folder), setup_(std::move(setup)) {
  // An existing token file is reused, so a second bridge started in the same folder accepts the
  // same token. A new token is four random numbers joined as decimal text.
  if (!std::filesystem::exists(folder / "token")) {
    std::random_device random;
    for (int i = 0; i < 4; ++i) token_ += std::to_string(random());
    std::ofstream(folder / "token") << token_ << "\n";
    ::chmod((folder / "token").c_str(), 0600);
  } else {
    std::ifstream(folder / "token") >> token_;
  }
  if (setup_.tls) {
    if (!std::filesystem::exists(folder / "ca.pem"))
      certificates_ = TestCertificates::make(folder);
    else
      certificates_ = {folder / "ca.pem", folder / "server.pem", folder / "server.key"};
  }
  std::vector<std::string> command = {(bin_dir() / "dovella-bridge").string()};
  const auto args = arguments(folder, setup_);
  command.insert(command.end(), args.begin(), args.end());
  process_ = ChildProcess::start(command);
  // Reads standard error line by line until it ends, which is also what lets the destructor join
  // this thread.
  reader_ = std::thread([this] {
    while (auto line = process_->read_stderr_line()) {
      std::lock_guard lock(mutex_);
      log_.push_back(*line);
    }
  });
  const std::string marker = "listening on 127.0.0.1:";
  // wait_for_log returns early if the bridge exits, so a failed start throws at once with the
  // whole log.
  if (!wait_for_log(marker, std::chrono::seconds(60))) {
    std::string all;
    for (const auto& line : log()) all += line + "\n";
    throw std::runtime_error("the bridge did not start listening:\n" + all);
  }
  // stoi reads the digits after the marker and stops at the first non-digit; with setup port 0
  // this is the port the system picked.
  for (const auto& line : log())
    if (auto at = line.find(marker); at != std::string::npos)
      port_ = static_cast<unsigned short>(std::stoi(line.substr(at + marker.size())));
}

BridgeProcess::~BridgeProcess() {
  // Stops a still-running bridge first, so its standard error closes and the reader thread can
  // end.
  if (process_->running()) stop();
  reader_.join();
}

std::string BridgeProcess::url_with(const std::string& token) const {
  // With an empty token the URL has no query string at all, which tests can use to connect without
  // credentials.
  return std::string(setup_.tls ? "wss" : "ws") + "://127.0.0.1:" + std::to_string(port_) + "/" +
         (token.empty() ? "" : "?token=" + token);
}

std::vector<std::string> BridgeProcess::log() const {
  std::lock_guard lock(mutex_);
  return log_;
}

bool BridgeProcess::logged(std::string_view text) const {
  std::lock_guard lock(mutex_);
  return std::any_of(log_.begin(), log_.end(), [&](const std::string& line) { return line.find(text) != std::string::npos; });
}

bool BridgeProcess::wait_for_log(std::string_view text, std::chrono::milliseconds limit) const {
  // Waiting also ends when the bridge exits; the second check then makes that case return false
  // unless the line was already logged.
  return wait_until([&] { return logged(text) || !process_->running(); }, limit) && logged(text);
}

int BridgeProcess::stop() {
  ::kill(process_->pid(), SIGTERM);
  wait_until([&] { return !process_->running(); }, std::chrono::seconds(20));
  if (process_->running()) process_->terminate(100);
  // Falls back to -1 when no exit status can be read.
  return process_->exit_status().value_or(-1);
}

}  // namespace dovella::test
