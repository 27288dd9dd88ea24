#include "https_server.h"
#include "test_certificates.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <stdexcept>

namespace dovella::test {

namespace {

// Only the listed codes get their standard phrases; any other status is sent with "Status".
const char* reason_phrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 404:
      return "Not Found";
    case 500:
      return "Internal Server Error";
    default:
      return "Status";
  }
}

// Writes in chunks of at most 16384 bytes, so the cast to int cannot overflow. It loops until all
// bytes are out and returns false at the first failed write. For example, 40000 bytes go as 16384,
// 16384 and 7232 when each write is complete.
bool write_all(SSL* ssl, const char* data, std::size_t size) {
  while (size > 0) {
    const int wrote = SSL_write(ssl, data, static_cast<int>(std::min<std::size_t>(size, 16384)));
    if (wrote <= 0) return false;
    data += wrote;
    size -= static_cast<std::size_t>(wrote);
  }
  return true;
}

}  // namespace

// Holds the OpenSSL server context, which is freed with SSL_CTX_free when the server is destroyed.
struct HttpsServer::Tls {
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context{nullptr, &SSL_CTX_free};
};

HttpsServer::HttpsServer() : tls_(std::make_unique<Tls>()) {
  std::signal(SIGPIPE, SIG_IGN);  // a client that hangs up must not end the test program

  // The certificate files live in `folder_`, which exists as long as the server does.
  const TestCertificates certificates = TestCertificates::make(folder_.path());
  ca_file_ = certificates.ca_file;
  tls_->context.reset(SSL_CTX_new(TLS_server_method()));
  if (!tls_->context ||
      SSL_CTX_use_certificate_file(tls_->context.get(), certificates.cert_file.c_str(), SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_use_PrivateKey_file(tls_->context.get(), certificates.key_file.c_str(), SSL_FILETYPE_PEM) != 1)
    throw std::runtime_error("test server: no TLS context");

  // The address is zeroed, so its port is 0 and the system picks a free port. getsockname then
  // reads that port back into `address`.
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // Any failure throws. The wake pipe made here is polled next to the listener so the destructor
  // can end accept_loop.
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, 16) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      ::pipe2(wake_, O_CLOEXEC) != 0)
    throw std::runtime_error("test server: no socket");
  port_ = ntohs(address.sin_port);
  // The accept thread starts last, once every member it reads is set.
  acceptor_ = std::thread([this] { accept_loop(); });
}

HttpsServer::~HttpsServer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    // Shutting down the open sockets under the lock makes blocked reads and writes in serve
    // return, so their threads can finish.
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
  }
  // Wakes any reply stalled in send_reply, which then sees `stopping_` and returns.
  released_cv_.notify_all();
  const char byte = 0;
  [[maybe_unused]] auto ignored = ::write(wake_[1], &byte, 1);
  // The acceptor is joined first, so no thread is added to `connections_` while they are being
  // joined.
  acceptor_.join();
  for (std::thread& connection : connections_) connection.join();
  ::close(listener_);
  ::close(wake_[0]);
  ::close(wake_[1]);
}

// A later route for the same path replaces the earlier one.
void HttpsServer::route(const std::string& path, Reply reply) {
  std::lock_guard lock(mutex_);
  routes_[path] = std::move(reply);
}

std::string HttpsServer::url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<std::string> HttpsServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

// Counts exact matches of the request target as recorded, query string included.
std::size_t HttpsServer::count(const std::string& path) const {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(std::count(requests_.begin(), requests_.end(), path));
}

void HttpsServer::release() {
  {
    std::lock_guard lock(mutex_);
    // `released_` is never reset, so any reply that stalls after this call does not wait.
    released_ = true;
  }
  released_cv_.notify_all();
}

void HttpsServer::accept_loop() {
  for (;;) {
    pollfd waits[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    // A failed poll is simply retried.
    if (::poll(waits, 2, -1) < 0) continue;
    // A readable wake pipe means the destructor is stopping, so the loop returns without
    // accepting.
    if (waits[1].revents) return;
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard lock(mutex_);
    // A connection accepted after `stopping_` was set is closed rather than served, because it
    // missed the destructor's shutdown pass.
    if (stopping_) {
      ::close(fd);
      return;
    }
    open_fds_.push_back(fd);
    connections_.emplace_back([this, fd] { serve(fd); });
  }
}

void HttpsServer::serve(int fd) {
  timeval timeout{5, 0};  // a client that never sends its request does not keep the server
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  SSL* ssl = SSL_new(tls_->context.get());
  SSL_set_fd(ssl, fd);
  // If the handshake fails, the connection is freed and closed without an answer.
  if (SSL_accept(ssl) == 1) {
    std::string request;
    char buffer[4096];
    // Reads until the blank line that ends the head, or until 64 KiB have arrived; any body after
    // the head is not read.
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
      const int got = SSL_read(ssl, buffer, sizeof buffer);
      if (got <= 0) break;
      request.append(buffer, static_cast<std::size_t>(got));
    }
    // The path is the text between the first two spaces: "GET /a.bin HTTP/1.1" gives "/a.bin". A
    // request without two spaces is neither recorded nor answered.
    const std::size_t start = request.find(' ');
    const std::size_t end = start == std::string::npos ? start : request.find(' ', start + 1);
    if (end != std::string::npos) {
      const std::string path = request.substr(start + 1, end - start - 1);
      Reply reply{404, "not found", {}, true, std::nullopt, std::nullopt};
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(path);
        // The reply is copied under the lock, so a concurrent route() cannot change it while it is
        // being sent.
        if (auto it = routes_.find(path); it != routes_.end()) reply = it->second;
      }
      send_reply(ssl, fd, reply);
    }
  }
  SSL_free(ssl);
  {
    std::lock_guard lock(mutex_);
    // The fd leaves `open_fds_` before it is closed, so the destructor never shuts down a number
    // the system may have reused.
    open_fds_.erase(std::remove(open_fds_.begin(), open_fds_.end(), fd), open_fds_.end());
  }
  ::close(fd);
}

void HttpsServer::send_reply(void* handle, int fd, const Reply& reply) {
  SSL* ssl = static_cast<SSL*>(handle);
  std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason_phrase(reply.status) + "\r\n";
  for (const auto& [name, value] : reply.headers) head += name + ": " + value + "\r\n";
  if (reply.announce_length) head += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
  // Each connection gets only one answer, so the connection is always closed after it.
  head += "Connection: close\r\n\r\n";
  if (!write_all(ssl, head.data(), head.size())) return;

  std::size_t sent = 0;
  // Writes the body from `sent` up to `until`, clamped to the body size. A limit at or below
  // `sent` writes nothing and succeeds. For example, with a 100-byte body, a stall at 30 and a cut
  // at 50 send 30 bytes and then 20 more.
  auto send_up_to = [&](std::size_t until) {
    until = std::min(until, reply.body.size());
    const bool ok = until <= sent || write_all(ssl, reply.body.data() + sent, until - sent);
    sent = std::max(sent, until);
    return ok;
  };
  if (reply.stall_after) {
    if (!send_up_to(*reply.stall_after)) return;
    std::unique_lock lock(mutex_);
    // Waits in 20 ms slices. Between slices, a readable socket (data or end of stream) means the
    // client is gone, and the reply ends there.
    while (!released_ && !stopping_) {
      released_cv_.wait_for(lock, std::chrono::milliseconds(20));
      pollfd gone{fd, POLLIN, 0};  // the client sends nothing more unless it is leaving
      if (::poll(&gone, 1, 0) > 0) return;
    }
    if (stopping_) return;
  }
  // A cut is applied after any stall, counting from the start of the body.
  if (reply.cut_after) {
    send_up_to(*reply.cut_after);
    ::shutdown(fd, SHUT_RDWR);  // no TLS close: the client sees the line drop
    return;
  }
  // The TLS close is sent only after the whole body has been written.
  if (send_up_to(reply.body.size())) SSL_shutdown(ssl);
}

}  // namespace dovella::test
