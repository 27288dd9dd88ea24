#pragma once

#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "test_support.h"

namespace dovella::test {

// A small HTTPS server on 127.0.0.1 for the download tests. It makes a certificate authority
// and a server certificate for 127.0.0.1 when it starts (so nothing expires), and writes the
// authority to ca_file() for the client to trust: verification stays on in every test.
// Each connection gets one answer, chosen by the request's path, and is then closed.
class HttpsServer {
 public:
  struct Reply {
    int status = 200;
    std::string body{};
    // Further header lines, such as {"Location", "https://..."}.
    std::vector<std::pair<std::string, std::string>> headers{};
    // Without Content-Length the body ends when the connection closes.
    bool announce_length = true;
    // Drops the connection, without a TLS goodbye, after this many bytes of the body.
    std::optional<std::size_t> cut_after{};
    // Sends this many bytes of the body, then waits for release() (or the client to leave).
    std::optional<std::size_t> stall_after{};
  };

  HttpsServer();
  ~HttpsServer();
  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;

  // Paths without a reply get 404.
  void route(const std::string& path, Reply reply);
  std::string url(const std::string& path) const;
  const std::filesystem::path& ca_file() const { return ca_file_; }
  // The paths asked for so far, in order.
  std::vector<std::string> requests() const;
  std::size_t count(const std::string& path) const;
  // Lets every stalled reply (and each later one) send the rest of its body.
  void release();

 private:
  struct Tls;
  void accept_loop();
  void serve(int fd);
  void send_reply(void* ssl, int fd, const Reply& reply);

  TempDir folder_;
  std::filesystem::path ca_file_;
  std::unique_ptr<Tls> tls_;
  int listener_ = -1;
  int wake_[2] = {-1, -1};
  int port_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable released_cv_;
  bool released_ = false;
  bool stopping_ = false;
  std::map<std::string, Reply> routes_;
  std::vector<std::string> requests_;
  std::vector<int> open_fds_;
  std::vector<std::thread> connections_;
  std::thread acceptor_;
};

}  // namespace dovella::test
