/*
 * Runs the bridge, with one io_context thread driving the engine's answers, the QueryRouter and
 * every client session. run loads the certificate, wires the router to the engine and to sessions
 * by client id, then starts the engine. The engine's first output line marks it ready, and only
 * then does listen open the port. Each accepted socket becomes a Session: it handshakes TLS when
 * enabled, reads one HTTP request, checks it, accepts the WebSocket, feeds whole messages to the
 * router and batches answers back. stop closes the acceptor and the sessions, waits up to two
 * seconds, then ends io.run.
 */
#include "bridge_server.h"

#include <csignal>
#include <deque>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>

#include "engine/websocket_beast.h"
#include "engine_process.h"
#include "query_router.h"
#include "token.h"
#include "utils.h"

namespace dovella::bridge {

namespace {

// Bounds both the TLS handshake with the HTTP request read, through the socket's expiry, and the
// WebSocket handshake that follows.
constexpr auto HANDSHAKE_TIMEOUT = std::chrono::seconds(30);
// A client that sends nothing, not even the answer to a ping, for this long is gone.
constexpr auto IDLE_TIMEOUT = std::chrono::seconds(300);
// The most read from a WebSocket at once; a message may take several reads before is_message_done.
constexpr std::size_t READ_CHUNK = 64 * 1024;
// Answers sent together in one message, a line each, when a client has several waiting.
constexpr std::size_t BATCH_BYTES = 1 << 20;
// Answers waiting for a client that does not read them: beyond this it is disconnected.
constexpr std::size_t MAX_BACKLOG_BYTES = 64 << 20;
// Requests in a row that break the protocol: then the client is disconnected.
constexpr int MAX_PROTOCOL_ERRORS = 100;
// Refusals logged per client; the rest only count.
constexpr int LOGGED_REFUSALS = 5;
// Its id is what on_engine_line looks for to log the engine's version.
constexpr const char* ENGINE_PROBE = R"({"id":"bridge:version","action":"query_version"})";
// Sent as the Server header on refusals and on accepted WebSocket handshakes.
const std::string SERVER_NAME = std::string("dovella-bridge/") + DOVELLA_VERSION;

std::string endpoint_text(const tcp::endpoint& endpoint) {
  const auto address = endpoint.address();
  return (address.is_v6() ? "[" + address.to_string() + "]" : address.to_string()) + ":" +
         std::to_string(endpoint.port());
}

// For the log only: the words are joined with single spaces and no quoting.
std::string joined(const std::vector<std::string>& words) {
  std::string out;
  for (const auto& word : words) out += (out.empty() ? "" : " ") + word;
  return out;
}

// The built-in engine beside the bridge, with the network that comes with Dovella.
std::vector<std::string> builtin_engine_command() {
  // The engine runs in analysis mode. The model and config come from the engine object of the
  // packaged config.json, each resolved through find_package_resource. When the text does not
  // parse as an object holding an engine object, parse returns a discarded value and the command
  // stays at the program and "analysis".
  std::vector<std::string> command = {(executable_folder() / "dovella-engine").string(), "analysis"};
  std::ifstream in(find_package_resource("dovella/config.json"));
  std::stringstream text;
  text << in.rdbuf();
  const json config = json::parse(text.str(), nullptr, false);
  if (config.is_object() && config.contains("engine") && config["engine"].is_object()) {
    const json& engine = config["engine"];
    if (engine.contains("model") && engine["model"].is_string())
      command.insert(command.end(), {"-model", find_package_resource(engine["model"].get<std::string>())});
    if (engine.contains("config") && engine["config"].is_string())
      command.insert(command.end(), {"-config", find_package_resource(engine["config"].get<std::string>())});
  }
  return command;
}

// Lets the server's session map and the router callback reach plain and TLS sessions alike.
class SessionBase {
 public:
  virtual ~SessionBase() = default;
  virtual void send(std::string line) = 0;
  virtual void close(websocket::close_code code, const std::string& reason) = 0;
};

}  // namespace

// Shared by all sessions and handlers, and touched only from io.run's thread, apart from the
// engine's log callback.
struct BridgeServer::Impl {
  Impl(BridgeOptions options, std::string token, BridgeLog& log)
      : options(std::move(options)), token(std::move(token)), log(log) {}

  BridgeOptions options;
  const std::string token;
  BridgeLog& log;
  // Before the io_context: the connections its handlers still hold at the end use it.
  std::optional<ssl::context> tls;
  net::io_context io;
  // Cancelled by stop, so a signal arriving after a stop does nothing.
  net::signal_set signals{io, SIGINT, SIGTERM};
  // Created only by listen, after the engine has answered.
  std::optional<tcp::acceptor> acceptor;
  // Emplaced by run before the engine starts, since the engine's lines go straight to it.
  std::optional<QueryRouter> router;
  std::unique_ptr<EngineProcess> engine;
  // Holds only sessions whose WebSocket handshake succeeded; opened inserts them and ended erases
  // them.
  std::map<ClientId, std::shared_ptr<SessionBase>> sessions;
  std::map<ClientId, int> refusals;
  // Ids start at 1 and are never reused; a session with id 0 was never opened.
  ClientId last_client = 0;
  // ready turns true on the engine's first line and stays so; stopping makes a second stop a
  // no-op.
  bool ready = false, stopping = false;
  int status = 0;

  void load_certificate();
  void start_engine();
  void on_engine_line(std::string line);
  void listen();
  void accept();
  void stop(int exit_status, const std::string& close_reason);
  void log_refusal(ClientId client, const std::string& text);
};

namespace {

// One client connection, plain or over TLS, from its first byte to its end.
template <class Next>
class Session : public SessionBase, public std::enable_shared_from_this<Session<Next>> {
 public:
  // Any stream other than a plain tcp_stream is taken as TLS.
  static constexpr bool SECURE = !std::is_same_v<Next, beast::tcp_stream>;

  template <class... Args>
  Session(BridgeServer::Impl& server, std::string address, Args&&... args)
      : server_(server), address_(std::move(address)), ws_(std::forward<Args>(args)...) {}

  void run() {
    beast::get_lowest_layer(ws_).expires_after(HANDSHAKE_TIMEOUT);
    if constexpr (SECURE) {
      ws_.next_layer().async_handshake(ssl::stream_base::server, [self = this->shared_from_this()](
                                                                     const beast::error_code& ec) {
        if (!ec) return self->read_request();
        std::string hint;
        if (ec.message().find("http request") != std::string::npos)
          hint = " (a plain ws:// client: this bridge takes wss:// only)";
        self->server_.log("TLS handshake with " + self->address_ + " failed: " + ec.message() + hint);
      });
    } else {
      read_request();
    }
  }

  // Lines for an ended or closing session are dropped. The backlog counts the new line too, so a
  // client with more than 64 MiB waiting is cut. Only one write runs at a time, and write_next
  // picks up whatever has queued meanwhile.
  void send(std::string line) override {
    if (ended_ || close_started_) return;
    outbox_bytes_ += line.size();
    outbox_.push_back(std::move(line));
    if (outbox_bytes_ > MAX_BACKLOG_BYTES) {
      cut("it reads its answers too slowly (" + std::to_string(outbox_bytes_ >> 20) + " MB waiting)");
      return;
    }
    if (!writing_) write_next();
  }

  // Only the first close request counts. It waits for a write in progress, and write_next's
  // handler starts it once the queue is empty, so queued answers still go out.
  void close(websocket::close_code code, const std::string& reason) override {
    if (ended_ || close_started_ || pending_close_) return;
    pending_close_ = websocket::close_reason(code, reason);
    if (!writing_) start_close();
  }

 private:
  // A fresh parser per request, with headers capped at 8 KiB; the request carries no body.
  void read_request() {
    parser_.emplace();
    parser_->header_limit(8 * 1024);
    http::async_read(ws_.next_layer(), buffer_, *parser_,
                     [self = this->shared_from_this()](const beast::error_code& ec, std::size_t) {
                       if (ec)
                         return self->server_.log("connection from " + self->address_ +
                                                  " ended before its request: " + ec.message());
                       self->on_request();
                     });
  }

  // The checks run in order: a WebSocket upgrade first, then the token, then stopping and the
  // client limit. So a client without a valid token gets 401 whatever the load. The token comes
  // from the request target or the Authorization header.
  void on_request() {
    request_ = parser_->release();
    if (!websocket::is_upgrade(request_))
      return refuse(http::status::upgrade_required, "not a WebSocket request",
                    "This is dovella-bridge: connect with Dovella's remote engine, wss://HOST:PORT/?token=TOKEN");
    const auto view = [](beast::string_view text) { return std::string_view(text.data(), text.size()); };
    const auto presented = presented_token(view(request_.target()), view(request_[http::field::authorization]));
    if (!presented || !token_matches(*presented, server_.token))
      return refuse(http::status::unauthorized, presented ? "wrong token" : "no token", "A valid token is required.");
    if (server_.stopping) return refuse(http::status::service_unavailable, "the bridge is stopping", "Stopping.");
    if (server_.sessions.size() >= server_.options.max_clients)
      return refuse(http::status::service_unavailable,
                    "already " + std::to_string(server_.sessions.size()) + " clients (--max-clients)",
                    "Too many clients.");
    // From here the stream has no deadline of its own: the handshake gets 30 seconds, and an idle
    // connection 300 seconds, with pings sent to keep a live one from looking idle.
    beast::get_lowest_layer(ws_).expires_never();  // the WebSocket's time limits take over
    ws_.set_option(websocket::stream_base::timeout{HANDSHAKE_TIMEOUT, IDLE_TIMEOUT, true});
    ws_.set_option(websocket::stream_base::decorator(
        [](websocket::response_type& response) { response.set(http::field::server, SERVER_NAME); }));
    // Larger messages get an error line and are skipped; far larger ones end the connection.
    ws_.read_message_max(std::max<std::size_t>(16 * server_.options.max_message_bytes, 16 << 20));
    // By now reads are capped at 16 times --max-message-bytes, with a floor of 16 MiB: 16 MiB for
    // the default 1 MiB, and 64 MiB for 4 MiB.
    ws_.async_accept(request_, [self = this->shared_from_this()](const beast::error_code& ec) {
      if (ec) return self->server_.log("WebSocket handshake with " + self->address_ + " failed: " + ec.message());
      self->opened();
    });
  }

  // The response is held by the write's handler, so it lives until the write completes. The socket
  // is then shut down whatever the write's outcome. A 401 also names the Bearer scheme.
  void refuse(http::status status, const std::string& why, const std::string& body) {
    server_.log("connection from " + address_ + " refused: " + why);
    auto response = std::make_shared<http::response<http::string_body>>(status, request_.version());
    response->set(http::field::server, SERVER_NAME);
    response->set(http::field::content_type, "text/plain; charset=utf-8");
    if (status == http::status::unauthorized) response->set(http::field::www_authenticate, "Bearer");
    response->body() = body + "\n";
    response->keep_alive(false);
    response->prepare_payload();
    http::async_write(ws_.next_layer(), *response,
                      [self = this->shared_from_this(), response](const beast::error_code&, std::size_t) {
                        beast::error_code ignored;
                        beast::get_lowest_layer(self->ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
                      });
  }

  // The id is taken only here, so refused or failed connections use none. The session is
  // registered with the server and the router before its first read.
  void opened() {
    id_ = ++server_.last_client;
    server_.sessions[id_] = this->shared_from_this();
    server_.router->add_client(id_);
    server_.log("client " + std::to_string(id_) + " connected from " + address_ + (SECURE ? " (TLS)" : ""));
    read_more();
  }

  void read_more() {
    ws_.async_read_some(read_buffer_, READ_CHUNK,
                        [self = this->shared_from_this()](const beast::error_code& ec, std::size_t) {
                          self->on_read(ec);
                        });
  }

  // After an error, the reason recorded by cut wins, then the bridge's own close reason, then the
  // client's close or the error's text. A message that would outgrow --max-message-bytes is
  // dropped whole and its memory freed. With 1 MiB and 64 KiB reads, sixteen reads fill exactly 1
  // MiB and are kept, but a seventeenth starts the discarding.
  void on_read(const beast::error_code& ec) {
    if (ec) {
      if (!cut_reason_.empty()) return ended(cut_reason_);
      // Once the bridge has closed, the read ends one way or another.
      if (close_started_)
        return ended("closed by the bridge: " +
                     std::string(pending_close_->reason.data(), pending_close_->reason.size()));
      return ended(ec == websocket::error::closed ? "closed by the client" : ec.message());
    }
    // The size is checked before anything is parsed.
    const std::size_t size = read_buffer_.size();
    if (!discarding_ && message_.size() + size > server_.options.max_message_bytes) {
      discarding_ = true;
      std::string().swap(message_);
    }
    if (!discarding_) message_ += beast::buffers_to_string(read_buffer_.data());
    read_buffer_.consume(size);
    if (ws_.is_message_done()) {
      // broken counts the protocol errors of this message, an oversized one counting as one. A
      // clean message resets the run, and 100 in a row close the connection with a policy error.
      int broken = 0;
      if (discarding_) {
        ++broken;
        const std::string text =
            "Message too large: at most " + std::to_string(server_.options.max_message_bytes) + " bytes";
        send(json{{"error", text}}.dump());
        server_.log_refusal(id_, text);
      } else {
        broken = server_.router->from_client(id_, message_);
      }
      std::string().swap(message_);
      discarding_ = false;
      errors_in_row_ = broken ? errors_in_row_ + broken : 0;
      if (errors_in_row_ >= MAX_PROTOCOL_ERRORS)
        close(websocket::close_code::policy_error, "too many requests that break the protocol");
    }
    read_more();  // also after a close: its answer arrives this way
  }

  // Joins queued lines with newlines while the batch stays under 1 MiB; the first line always
  // goes, however large. Three answers of 400 KiB go two at once, since the third would make 1200
  // KiB. writing_text_ is a member so the buffer outlives the write.
  void write_next() {
    writing_text_.clear();
    while (!outbox_.empty() &&
           (writing_text_.empty() || writing_text_.size() + outbox_.front().size() < BATCH_BYTES)) {
      if (!writing_text_.empty()) writing_text_ += '\n';
      writing_text_ += outbox_.front();
      outbox_bytes_ -= outbox_.front().size();
      outbox_.pop_front();
    }
    writing_ = true;
    ws_.text(true);
    ws_.async_write(net::buffer(writing_text_),
                    [self = this->shared_from_this()](const beast::error_code& ec, std::size_t) {
                      self->writing_ = false;
                      if (ec) return;  // the reading side ends the session
                      // More queued lines keep the writes going, and a pending close waits until
                      // the queue is empty.
                      if (!self->outbox_.empty() && !self->close_started_) return self->write_next();
                      if (self->pending_close_) self->start_close();
                    });
  }

  // Sends the close frame with the stored reason. If that fails, the socket is cut, and the
  // pending read then ends the session.
  void start_close() {
    if (close_started_) return;
    close_started_ = true;
    ws_.async_close(*pending_close_, [self = this->shared_from_this()](const beast::error_code& ec) {
      if (ec) self->cut("the close failed: " + ec.message());
    });
  }

  // Ends the connection without ceremony: the pending read ends with an error.
  void cut(const std::string& why) {
    // Only the first reason is kept, and on_read reports it once the read fails.
    if (cut_reason_.empty()) cut_reason_ = why;
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().close(ignored);
  }

  // Runs once per session. For a session that was opened, it ends its queries at the router and
  // drops the server's references. The object itself lives on until its last handler returns.
  void ended(const std::string& why) {
    if (ended_) return;
    ended_ = true;
    if (!id_) return;
    const std::size_t ended_queries = server_.router->remove_client(id_);
    server_.sessions.erase(id_);
    server_.refusals.erase(id_);
    server_.log("client " + std::to_string(id_) + " disconnected (" + why + "); " + std::to_string(ended_queries) +
                " of its queries ended");
  }

  BridgeServer::Impl& server_;
  const std::string address_;
  websocket::stream<Next> ws_;
  // buffer_ serves the HTTP request; read_buffer_ serves the WebSocket chunks that on_read moves
  // into message_.
  beast::flat_buffer buffer_, read_buffer_;
  std::optional<http::request_parser<http::empty_body>> parser_;
  http::request<http::empty_body> request_;
  ClientId id_ = 0;
  std::string message_;
  bool discarding_ = false;
  int errors_in_row_ = 0;
  std::deque<std::string> outbox_;
  // The total size of the lines in outbox_, kept in step by send and write_next.
  std::size_t outbox_bytes_ = 0;
  std::string writing_text_;
  bool writing_ = false;
  std::optional<websocket::close_reason> pending_close_;
  bool close_started_ = false, ended_ = false;
  std::string cut_reason_;
};

}  // namespace

// Nothing to load in plain mode. SSLv2, SSLv3, TLS 1.0 and TLS 1.1 are switched off, and each
// failure throws out of run before the engine starts, naming the file at fault.
void BridgeServer::Impl::load_certificate() {
  if (options.insecure_plain) return;
  tls.emplace(ssl::context::tls_server);
  tls->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                   ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1 | ssl::context::single_dh_use);
  beast::error_code ec;
  tls->use_certificate_chain_file(options.cert_file, ec);
  if (ec) throw std::runtime_error("cannot use the certificate " + options.cert_file + ": " + ec.message());
  tls->use_private_key_file(options.key_file, ssl::context::pem, ec);
  if (ec) throw std::runtime_error("cannot use the private key " + options.key_file + ": " + ec.message());
  // The last check confirms that the private key pairs with the certificate's public key.
  if (SSL_CTX_check_private_key(tls->native_handle()) != 1)
    throw std::runtime_error("the private key " + options.key_file + " does not belong to the certificate " +
                             options.cert_file);
}

// The engine's answers and its exit are posted onto the io_context, so they run on the same thread
// as the sessions. An exit during a stop is ignored; any other exit stops the bridge with status
// 1.
void BridgeServer::Impl::start_engine() {
  std::vector<std::string> command = options.engine_command.empty() ? builtin_engine_command() : options.engine_command;
  log("starting the analysis engine: " + joined(command));
  EngineProcess::Handlers handlers;
  handlers.answer = [this](std::string line) {
    net::post(io, [this, line = std::move(line)]() mutable { on_engine_line(std::move(line)); });
  };
  handlers.log = [this](std::string line) { log("engine: " + line); };
  handlers.exit = [this](int exit_status) {
    net::post(io, [this, exit_status] {
      if (stopping) return;
      log("the analysis engine stopped (exit status " + std::to_string(exit_status) + ")");
      stop(1, "analysis engine stopped");
    });
  };
  try {
    engine = std::make_unique<EngineProcess>(command, std::move(handlers));
  } catch (const std::exception& e) {
    throw std::runtime_error("cannot start the analysis engine " + command.front() + ": " + e.what());
  }
  // Clients are taken once the engine answers: a first start of KataGo may take minutes.
  engine->send(ENGINE_PROBE);
  log("waiting for the engine to answer");
}

// Whatever the engine prints first marks it ready, and only the probe's answer is read for a
// version. Every later line goes to the router.
void BridgeServer::Impl::on_engine_line(std::string line) {
  if (ready) return router->from_engine(line);
  const json answer = json::parse(line, nullptr, false);
  ready = true;
  if (answer.is_object() && answer.value("id", "") == "bridge:version")
    log("the engine is ready: version " + answer.value("version", std::string("unknown")));
  else
    log("the engine is ready");
  listen();
}

// reuse_address lets a restarted bridge bind the port again while old connections linger. A
// failure stops the bridge with status 1. The logged local endpoint names the port actually chosen
// when --listen gave port 0.
void BridgeServer::Impl::listen() {
  const tcp::endpoint endpoint(net::ip::make_address(options.listen_address), options.port);
  acceptor.emplace(io);
  beast::error_code ec;
  acceptor->open(endpoint.protocol(), ec);
  if (!ec) acceptor->set_option(net::socket_base::reuse_address(true), ec);
  if (!ec) acceptor->bind(endpoint, ec);
  if (!ec) acceptor->listen(net::socket_base::max_listen_connections, ec);
  if (ec) {
    log("cannot listen on " + endpoint_text(endpoint) + ": " + ec.message());
    return stop(1, "bridge stopping");
  }
  log("listening on " + endpoint_text(acceptor->local_endpoint()) +
      (tls ? " (TLS)" : " (plain WebSocket, this computer only)"));
  accept();
}

// Each completion queues the next accept. Closing the acceptor in stop completes the pending
// accept, and that handler then returns at once. Other errors retry after 100 ms. Nagle's delay is
// switched off, and the session type follows whether TLS is loaded.
void BridgeServer::Impl::accept() {
  acceptor->async_accept([this](const beast::error_code& ec, tcp::socket socket) {
    if (stopping) return;
    if (ec) {
      // Out of file descriptors, say: try again shortly rather than spin.
      log("accepting a connection failed: " + ec.message());
      auto timer = std::make_shared<net::steady_timer>(io, std::chrono::milliseconds(100));
      return timer->async_wait([this, timer](const beast::error_code&) {
        if (!stopping) accept();
      });
    }
    beast::error_code ignored;
    const std::string address = endpoint_text(socket.remote_endpoint(ignored));
    // Answers are small and each is wanted at once: no waiting to fill a packet.
    socket.set_option(tcp::no_delay(true), ignored);
    if (tls)
      std::make_shared<Session<beast::ssl_stream<beast::tcp_stream>>>(*this, address, std::move(socket), *tls)->run();
    else
      std::make_shared<Session<beast::tcp_stream>>(*this, address, std::move(socket))->run();
    accept();
  });
}

// Closes the sessions from a copy of the map, so the loop never walks the map while sessions
// change it. Then it polls every 20 ms until no session is left or two seconds have passed, and
// stops the io_context.
void BridgeServer::Impl::stop(int exit_status, const std::string& close_reason) {
  if (stopping) return;
  stopping = true;
  status = exit_status;
  signals.cancel();
  if (acceptor) {
    beast::error_code ignored;
    acceptor->close(ignored);
  }
  const auto open = sessions;
  for (const auto& [id, session] : open) session->close(websocket::close_code::going_away, close_reason);
  // The clients have a moment to answer the close.
  auto timer = std::make_shared<net::steady_timer>(io);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  auto wait = std::make_shared<std::function<void()>>();
  *wait = [this, timer, deadline, wait] {
    if (sessions.empty() || std::chrono::steady_clock::now() >= deadline) {
      io.stop();
      *wait = nullptr;  // no cycle left behind
      return;
    }
    timer->expires_after(std::chrono::milliseconds(20));
    timer->async_wait([wait](const beast::error_code&) {
      if (*wait) (*wait)();
    });
  };
  (*wait)();
}

// Logs the first five refusals of a client, the fifth with a note; ended clears the count.
void BridgeServer::Impl::log_refusal(ClientId client, const std::string& text) {
  const int count = ++refusals[client];
  if (count <= LOGGED_REFUSALS)
    log("client " + std::to_string(client) + ": " + text +
        (count == LOGGED_REFUSALS ? " (further refusals of this client are not logged)" : ""));
}

BridgeServer::BridgeServer(BridgeOptions options, std::string token, BridgeLog& log)
    : impl_(std::make_unique<Impl>(std::move(options), std::move(token), log)) {}

BridgeServer::~BridgeServer() = default;

// The router sends lines to the engine, and to a session by its id; a line for a client that has
// gone is dropped. A failure inside a handler ends io.run with status 1. Resetting the engine
// afterwards stops the process before the status is returned.
int BridgeServer::run() {
  Impl& impl = *impl_;
  impl.load_certificate();
  impl.router.emplace(
      impl.options.limits, [&impl](std::string line) { impl.engine->send(std::move(line)); },
      [&impl](ClientId client, std::string line) {
        if (auto it = impl.sessions.find(client); it != impl.sessions.end()) it->second->send(std::move(line));
      });
  impl.router->on_refusal([&impl](ClientId client, const std::string& text) { impl.log_refusal(client, text); });
  impl.signals.async_wait([&impl](const beast::error_code& ec, int signal) {
    if (ec) return;
    impl.log(std::string("stopping on ") + (signal == SIGINT ? "SIGINT" : "SIGTERM"));
    impl.stop(0, "bridge stopping");
  });
  impl.start_engine();
  try {
    impl.io.run();
  } catch (const std::exception& e) {
    impl.log(std::string("stopping after an unexpected failure: ") + e.what());
    impl.status = 1;
  }
  impl.engine.reset();
  impl.log("stopped");
  return impl.status;
}

}  // namespace dovella::bridge
