#pragma once

// A WebSocket client connection: the transport of the remote engine, and the client of the
// bridge's own tests. Plain over TCP for ws:// addresses; for wss:// over TLS, with the
// server's certificate checked against the given authorities and its name against the address.
// Beast does the protocol on a thread of the connection's own; the callers' threads only wait
// for messages and for their sends to go out, so one thread may read while others write.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace dovella {

class WebSocketError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A ws:// or wss:// address taken apart. A `token` parameter in its query is the server's
// bearer token: it goes in the Authorization header, never in the address of the request.
struct WebSocketUrl {
  bool secure = false;
  std::string host;    // without the brackets of an IPv6 address
  std::string port;    // 80 or 443 when the address names none
  std::string target;  // the path and the rest of the query; "/" at least
  std::optional<std::string> token;

  // Absent when the text is not a ws:// or wss:// address with a host and a usable port.
  static std::optional<WebSocketUrl> parse(std::string_view text);
};

// The address with its token's value shown as "***", for logs and messages.
std::string redact_token(std::string_view url);

// The percent-decoded value of `key` in the query of a request target ("/path?a=1&b=2").
std::optional<std::string> query_value(std::string_view target, std::string_view key);

class WebSocketConnection {
 public:
  struct Options {
    // For connecting (each step), for a send, and for the silence of a server that no longer
    // answers the pings sent while nothing else is heard from it.
    std::chrono::milliseconds timeout{std::chrono::seconds(120)};
    // The trusted certificate authorities (PEM files) for wss://; the system's when empty.
    std::vector<std::string> ca_files{};
    // Polled while connecting: a connection no longer wanted is given up at once.
    std::function<bool()> cancelled{};
  };

  struct Event {
    enum class Kind {
      message,  // `text` holds a whole message
      closed,   // the server closed the connection; `text` is its reason, maybe empty
      failed,   // the connection broke; `text` says why
      timeout,  // nothing arrived within the wait
    };
    Kind kind;
    std::string text{};
    bool binary = false;
  };

  // Connects and completes the handshakes; throws WebSocketError with the reason.
  static std::unique_ptr<WebSocketConnection> connect(std::string_view url, const Options& options);
  ~WebSocketConnection();
  WebSocketConnection(const WebSocketConnection&) = delete;
  WebSocketConnection& operator=(const WebSocketConnection&) = delete;

  // Sends one text message and waits until it is written; throws WebSocketError when the
  // connection is closed or breaks, or the write takes longer than the timeout.
  void send_text(const std::string& text);
  // The next event, waiting at most `wait`. After a `closed` or `failed` event only time-outs
  // follow.
  Event receive(std::chrono::milliseconds wait);
  // Closes with a close frame carrying `reason`, without waiting; later sends fail.
  void close(std::string_view reason = "");

 private:
  WebSocketConnection();
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace dovella
