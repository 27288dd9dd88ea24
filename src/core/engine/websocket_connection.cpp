#include "engine/websocket_connection.h"

#include <openssl/ssl.h>

#include <algorithm>
#include <cctype>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "blocking_queue.h"
#include "engine/websocket_beast.h"

namespace dovella {

// --- addresses ---

namespace {

// Returns -1 for any character that is not a hexadecimal digit.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A '%' without two hex digits after it is kept as it is. For example, "a%2Fb" becomes "a/b" while
// "50%" stays "50%"; '+' is not turned into a space.
std::string percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = hex_digit(text[i + 1]), low = hex_digit(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

// The span of the query's `key=value` parameter (without its separator), or npos.
std::pair<std::size_t, std::size_t> find_parameter(std::string_view target, std::string_view key) {
  // Searches only between the first '?' and the next '#', with parameters split on '&'. A bare key
  // with no '=' also matches, and the first match wins. For example, "/a?x=1&token=abc" with key
  // "token" gives {7, 9}.
  const std::size_t query = target.find('?');
  if (query == std::string_view::npos) return {std::string_view::npos, 0};
  const std::size_t end = std::min(target.find('#', query), target.size());
  for (std::size_t at = query + 1; at < end;) {
    const std::size_t next = std::min(target.find('&', at), end);
    const std::string_view parameter = target.substr(at, next - at);
    if (parameter.substr(0, parameter.find('=')) == key) return {at, next - at};
    at = next + 1;
  }
  return {std::string_view::npos, 0};
}

}  // namespace

std::optional<std::string> query_value(std::string_view target, std::string_view key) {
  const auto [at, length] = find_parameter(target, key);
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view parameter = target.substr(at, length);
  const std::size_t equals = parameter.find('=');
  // A key present without '=' gives an empty string, not nullopt.
  return percent_decode(equals == std::string_view::npos ? "" : parameter.substr(equals + 1));
}

std::string redact_token(std::string_view url) {
  const auto [at, length] = find_parameter(url, "token");
  if (at == std::string_view::npos) return std::string(url);
  return std::string(url.substr(0, at)) + "token=***" + std::string(url.substr(at + length));
}

std::optional<WebSocketUrl> WebSocketUrl::parse(std::string_view text) {
  WebSocketUrl url;
  // The default port comes from the scheme: 443 for wss and 80 for ws.
  if (text.starts_with("wss://")) {
    url.secure = true;
    url.port = "443";
    text.remove_prefix(6);
  } else if (text.starts_with("ws://")) {
    url.port = "80";
    text.remove_prefix(5);
  } else {
    return std::nullopt;
  }
  // The fragment is dropped.
  text = text.substr(0, text.find('#'));
  // The authority runs to the first '/' or '?', and everything after it, query included, becomes
  // the target.
  const std::size_t authority_end = std::min(text.find_first_of("/?"), text.size());
  const std::string_view authority = text.substr(0, authority_end);
  std::string target(text.substr(authority_end));
  if (authority.find('@') != std::string_view::npos) return std::nullopt;  // no user names
  std::string_view port;
  // A bracketed IPv6 literal: the host is stored without brackets, and only ":port" may follow the
  // ']'.
  if (authority.starts_with("[")) {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    url.host = authority.substr(1, close - 1);
    const std::string_view rest = authority.substr(close + 1);
    if (!rest.empty() && !rest.starts_with(":")) return std::nullopt;
    if (!rest.empty()) port = rest.substr(1);
  } else {
    // The first colon splits the host from the port, so an IPv6 address without brackets fails the
    // port check below.
    const std::size_t colon = authority.find(':');
    url.host = authority.substr(0, colon);
    if (colon != std::string_view::npos) port = authority.substr(colon + 1);
  }
  if (url.host.empty()) return std::nullopt;
  // An empty port, as in "h:", keeps the scheme's default. Any other port must be one to five
  // digits with a value from 1 to 65535.
  if (!port.empty()) {
    if (port.size() > 5 || !std::all_of(port.begin(), port.end(), [](char c) { return std::isdigit(c); }))
      return std::nullopt;
    const int number = std::stoi(std::string(port));
    if (number < 1 || number > 65535) return std::nullopt;
    url.port = port;
  }
  // An empty target becomes "/", and "?x=1" becomes "/?x=1".
  if (target.empty() || target.front() == '?') target.insert(target.begin(), '/');
  url.token = query_value(target, "token");
  if (url.token) {
    const auto [at, length] = find_parameter(target, "token");
    // The parameter goes with one of its separators.
    const std::size_t from = target[at - 1] == '&' ? at - 1 : at;
    std::size_t to = at + length;
    if (from == at && to < target.size() && target[to] == '&') ++to;
    target.erase(from, to - from);
    if (target.back() == '?') target.pop_back();
  }
  // The token leaves the target and is sent instead as a Bearer Authorization header by the
  // decorator in open.
  url.target = target;
  return url;
}

// --- the connection ---

namespace {

using PlainStream = websocket::stream<beast::tcp_stream>;
using TlsStream = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

constexpr auto CLOSE_TIMEOUT = std::chrono::seconds(2);

// Errors from the TLS layers get a "TLS: " prefix, so that certificate and handshake failures can
// be told apart in messages.
std::string describe(const beast::error_code& ec) {
  if (ec.category() == net::error::get_ssl_category() || ec.category() == net::ssl::error::get_stream_category())
    return "TLS: " + ec.message();
  return ec.message();
}

}  // namespace

struct WebSocketConnection::Impl {
  net::io_context io;
  ssl::context tls{ssl::context::tls_client};
  std::optional<PlainStream> plain;
  std::optional<TlsStream> secure;
  std::chrono::milliseconds timeout{};
  beast::flat_buffer read_buffer;
  BlockingQueue<Event> events;

  struct Outgoing {
    std::string text;
    // The promise is completed once the write has ended.
    std::shared_ptr<std::promise<std::string>> written;  // the failure, empty when written
  };
  std::deque<Outgoing> outbox;                 // the connection's thread only
  std::optional<std::string> close_after_writes;  // the same
  bool close_started = false;                  // the same

  std::mutex mutex;
  // Guarded by mutex, because send_text and close read and write it from other threads.
  bool accepting = true;  // sends are taken: until a close or a failure
  std::thread thread;
  std::future<void> finished;

  // Passes whichever stream open engaged to f. Both calls must return the same type.
  template <class F>
  decltype(auto) with_stream(F&& f) {
    if (secure) return f(*secure);
    return f(*plain);
  }
  beast::tcp_stream& tcp_layer() {
    return with_stream([](auto& ws) -> beast::tcp_stream& { return beast::get_lowest_layer(ws); });
  }

  void open(const WebSocketUrl& url, const Options& options);
  void start_read();
  void on_read(const beast::error_code& ec);
  void write_next();
  void fail_outbox(const std::string& why);
  void begin_close(const std::string& reason);
};

void WebSocketConnection::Impl::open(const WebSocketUrl& url, const Options& options) {
  timeout = options.timeout;
  if (url.secure) {
    // Allows only TLS 1.2 or later and verifies the peer. The system's default certificate paths
    // are used only when no files are given, and a file that cannot be read aborts the connection.
    tls.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                    ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
    tls.set_verify_mode(ssl::verify_peer);
    if (options.ca_files.empty()) tls.set_default_verify_paths();
    for (const std::string& file : options.ca_files) {
      beast::error_code ec;
      tls.load_verify_file(file, ec);
      if (ec) throw WebSocketError("cannot read the certificate file " + file + ": " + ec.message());
    }
    secure.emplace(io, tls);
    beast::error_code ec;
    // If make_address succeeds, the host is a literal address and no server name is sent.
    // host_name_verification still checks the certificate against the host either way.
    net::ip::make_address(url.host, ec);
    // Server names go in the handshake so that a server with several names shows the right
    // certificate; addresses may not.
    if (ec && !SSL_set_tlsext_host_name(secure->next_layer().native_handle(), url.host.c_str()))
      throw WebSocketError("TLS: cannot set the server name " + url.host);
    secure->next_layer().set_verify_callback(ssl::host_name_verification(url.host));
  } else {
    plain.emplace(io);
  }

  std::optional<std::string> failure;
  bool done = false;
  // Only the first outcome is recorded. Setting done is also what ends the driving loop below.
  auto finish = [&](std::optional<std::string> why) {
    if (done) return;
    done = true;
    failure = std::move(why);
  };
  websocket::response_type response;
  const std::string host_header =
      (url.host.find(':') != std::string::npos ? "[" + url.host + "]" : url.host) + ":" + url.port;
  auto upgrade = [&] {
    tcp_layer().expires_never();  // the WebSocket's own time limits take over
    with_stream([&](auto& ws) {
      // The upgrade and idle limits both equal the timeout, and keep-alive pings are on, so a
      // silent server is detected while the connection is idle.
      ws.set_option(websocket::stream_base::timeout{timeout, timeout, true});
      ws.set_option(websocket::stream_base::decorator([token = url.token](websocket::request_type& request) {
        request.set(http::field::user_agent, std::string("Dovella/") + DOVELLA_VERSION);
        if (token) request.set(http::field::authorization, "Bearer " + *token);
      }));
      // Incoming messages may be up to 64 MiB.
      ws.read_message_max(64 * 1024 * 1024);
      ws.async_handshake(response, host_header, url.target, [&](const beast::error_code& ec) {
        // A refused upgrade reports the HTTP status and reason from the server's response.
        if (ec == websocket::error::upgrade_declined)
          return finish("the server refused the connection (HTTP " + std::to_string(response.result_int()) + " " +
                        std::string(response.reason()) + ")");
        finish(ec ? std::optional(describe(ec)) : std::nullopt);
      });
    });
  };
  tcp::resolver resolver(io);
  resolver.async_resolve(url.host, url.port, [&](const beast::error_code& ec, tcp::resolver::results_type found) {
    if (ec) return finish("cannot find " + url.host + ": " + ec.message());
    // The TCP connect and the TLS handshake each get their own timeout through the tcp_stream's
    // expiry.
    tcp_layer().expires_after(timeout);
    tcp_layer().async_connect(found, [&](const beast::error_code& ec, const tcp::endpoint&) {
      if (ec) return finish(ec.message());
      // Queries are small and each is wanted at once: no waiting to fill a packet.
      beast::error_code ignored;
      tcp_layer().socket().set_option(tcp::no_delay(true), ignored);
      if (!secure) return upgrade();
      tcp_layer().expires_after(timeout);
      secure->next_layer().async_handshake(ssl::stream_base::client, [&](const beast::error_code& ec) {
        if (ec) return finish(describe(ec));
        upgrade();
      });
    });
  });
  // Resolving has no time limit of its own.
  const auto deadline = std::chrono::steady_clock::now() + timeout + std::chrono::seconds(1);
  while (!done && !io.stopped() && std::chrono::steady_clock::now() < deadline &&
         !(options.cancelled && options.cancelled()))
    io.run_for(std::chrono::milliseconds(50));
  // The handlers capture these locals by reference, so after a timeout or a cancel they are
  // cancelled and run to completion here.
  if (!done) {
    finish(options.cancelled && options.cancelled()
               ? "connecting was given up"
               : "no connection within " + std::to_string(timeout.count() / 1000) + " s");
    resolver.cancel();
    beast::error_code ignored;
    tcp_layer().socket().close(ignored);
    io.restart();
    io.run();  // the cancelled steps end here, before the state they refer to goes
  }
  if (failure) throw WebSocketError(*failure);

  // run_for or run has stopped the io_context, so it must be restarted. start_read then queues
  // work before the thread starts, so io.run has something to run.
  io.restart();
  start_read();
  std::promise<void> ended;
  finished = ended.get_future();
  // finished becomes ready when io.run returns, which happens once no read, write or close is
  // pending; the destructor waits on it.
  thread = std::thread([this, ended = std::move(ended)]() mutable {
    io.run();
    ended.set_value();
  });
}

// Only one read is outstanding at a time, and on_read starts the next.
void WebSocketConnection::Impl::start_read() {
  with_stream([this](auto& ws) {
    ws.async_read(read_buffer, [this](const beast::error_code& ec, std::size_t) { on_read(ec); });
  });
}

void WebSocketConnection::Impl::on_read(const beast::error_code& ec) {
  // Any read error ends the connection. websocket::error::closed means the server sent a close
  // frame, whose reason becomes the text. Sends stop being accepted and queued writes are failed
  // before the event is pushed. No new read is started, so io.run ends once the writes finish.
  if (ec) {
    Event event{Event::Kind::failed, describe(ec)};
    if (ec == websocket::error::closed) {
      event.kind = Event::Kind::closed;
      event.text = with_stream([](auto& ws) { return std::string(ws.reason().reason.data(), ws.reason().reason.size()); });
    }
    {
      std::lock_guard lock(mutex);
      accepting = false;
    }
    fail_outbox(event.kind == Event::Kind::closed ? "the connection is closed" : event.text);
    events.push(std::move(event));
    return;
  }
  // got_text is false for a binary frame.
  const bool binary = with_stream([](auto& ws) { return !ws.got_text(); });
  events.push({Event::Kind::message, beast::buffers_to_string(read_buffer.data()), binary});
  read_buffer.consume(read_buffer.size());
  start_read();
}

void WebSocketConnection::Impl::write_next() {
  with_stream([this](auto& ws) {
    // Every message goes out as a text frame.
    ws.text(true);
    ws.async_write(net::buffer(outbox.front().text), [this](const beast::error_code& ec, std::size_t) {
      // The front of the outbox is the write that just ended. Its promise is completed first; then
      // either the next write starts or, once the outbox is empty, a deferred close begins.
      Outgoing sent = std::move(outbox.front());
      outbox.pop_front();
      sent.written->set_value(ec ? describe(ec) : "");
      if (ec) return fail_outbox(describe(ec));
      if (!outbox.empty()) return write_next();
      if (close_after_writes) begin_close(*close_after_writes);
    });
  });
}

void WebSocketConnection::Impl::fail_outbox(const std::string& why) {
  // The write in progress, the first, is answered by its own handler.
  const std::size_t keep = outbox.empty() ? 0 : 1;
  while (outbox.size() > keep) {
    outbox.back().written->set_value(why);
    outbox.pop_back();
  }
}

void WebSocketConnection::Impl::begin_close(const std::string& reason) {
  // A close frame is a write: it waits for the one in progress.
  if (!outbox.empty()) {
    close_after_writes = reason;
    return;
  }
  if (close_started) return;
  close_started = true;
  with_stream([&](auto& ws) {
    // A stream that is no longer open, for example after a read failure, only has its socket
    // closed.
    if (!ws.is_open()) {
      beast::error_code ignored;
      beast::get_lowest_layer(ws).socket().close(ignored);
      return;
    }
    // The close handshake gets CLOSE_TIMEOUT, 2 s, and pings are turned off.
    ws.set_option(websocket::stream_base::timeout{CLOSE_TIMEOUT, timeout, false});
    ws.async_close(websocket::close_reason(websocket::close_code::normal, reason),
                   [this](const beast::error_code&) {
                     beast::error_code ignored;
                     tcp_layer().socket().close(ignored);
                   });
  });
}

WebSocketConnection::WebSocketConnection() : impl_(std::make_unique<Impl>()) {}

std::unique_ptr<WebSocketConnection> WebSocketConnection::connect(std::string_view url_text,
                                                                  const Options& options) {
  auto url = WebSocketUrl::parse(url_text);
  if (!url) throw WebSocketError("not a ws:// or wss:// address: " + redact_token(url_text));
  std::unique_ptr<WebSocketConnection> connection(new WebSocketConnection());
  connection->impl_->open(*url, options);
  return connection;
}

WebSocketConnection::~WebSocketConnection() {
  // close lets the connection's thread run out of work and end.
  close();
  Impl& impl = *impl_;
  if (!impl.thread.joinable()) return;
  // Waits 3 s for the thread. If it has not finished, the socket is closed on the io thread; if it
  // still has not finished after 1 more second, the io_context is stopped.
  if (impl.finished.wait_for(CLOSE_TIMEOUT + std::chrono::seconds(1)) != std::future_status::ready) {
    // A server that never answers the close: cut the connection.
    net::post(impl.io, [&impl] {
      beast::error_code ignored;
      impl.tcp_layer().socket().close(ignored);
    });
    if (impl.finished.wait_for(std::chrono::seconds(1)) != std::future_status::ready) impl.io.stop();
  }
  impl.thread.join();
}

void WebSocketConnection::send_text(const std::string& text) {
  Impl& impl = *impl_;
  // Shared with the posted handler, so the promise stays alive even after this call gives up on a
  // timeout.
  auto written = std::make_shared<std::promise<std::string>>();
  std::future<std::string> result = written->get_future();
  {
    std::lock_guard lock(impl.mutex);
    // The check and the post happen under the same mutex as close. Any send posted before a close
    // therefore reaches the outbox before begin_close runs, and the close waits for it.
    if (!impl.accepting) throw WebSocketError("the connection is closed");
    net::post(impl.io, [&impl, text, written] {
      impl.outbox.push_back({text, written});
      // Only the first queued message starts a write; write_next chains the rest.
      if (impl.outbox.size() == 1) impl.write_next();
    });
  }
  // A send that is not written within the timeout closes the connection before the error is
  // thrown.
  if (result.wait_for(impl.timeout) != std::future_status::ready) {
    close();
    throw WebSocketError("the server took more than " + std::to_string(impl.timeout.count() / 1000) +
                         " s to take a message");
  }
  const std::string failure = result.get();
  if (!failure.empty()) throw WebSocketError(failure);
}

WebSocketConnection::Event WebSocketConnection::receive(std::chrono::milliseconds wait) {
  // When nothing arrives within the wait, a timeout event is returned.
  auto event = impl_->events.pop(wait);
  return event ? std::move(*event) : Event{Event::Kind::timeout};
}

void WebSocketConnection::close(std::string_view reason) {
  Impl& impl = *impl_;
  std::lock_guard lock(impl.mutex);
  // A connection that never finished opening has no thread and nothing to close.
  if (!impl.thread.joinable()) return;
  const bool was_accepting = impl.accepting;
  impl.accepting = false;
  // After a failure the connection's thread may have ended: its socket is closed already.
  if (was_accepting) net::post(impl.io, [&impl, reason = std::string(reason)] { impl.begin_close(reason); });
}

}  // namespace dovella
