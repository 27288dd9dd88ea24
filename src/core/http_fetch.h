#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

// Fetching over HTTP or HTTPS: small texts (game records, service answers) into memory, and
// large files (networks, engine releases) into a file on a thread of their own.
namespace dovella {

// A download that failed; the message says why (no connection, an HTTP status, too large,
// too slow, stopped).
class HttpFetchError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct HttpFetchOptions {
  // Larger answers are refused: a pasted address must not fill the memory.
  std::size_t max_bytes = 10 * 1024 * 1024;
  std::chrono::seconds timeout{20};
  std::chrono::seconds connect_timeout{10};
  // Refuses plain http, also as the target of a redirect.
  bool https_only = false;
  // PEM file of the certificate authorities to trust instead of the system's (tests bring
  // their own); verification stays on either way.
  std::optional<std::filesystem::path> ca_file{};
  // A stop request ends the transfer at once with HttpFetchError.
  std::stop_token stop{};
};

// An answer of any status.
struct HttpResponse {
  long status = 0;
  std::string body;
};

// The web address a text begins with: "http" or "https" (any case), "://", then characters
// other than white space. Absent when the text does not begin with one.
std::optional<std::string> leading_url(std::string_view text);

// The body of an HTTP GET. Follows up to five redirects, but only to http and https
// addresses; TLS certificates and host names are verified. Throws HttpFetchError, also
// for a status of 400 or above.
std::string http_get(const std::string& url, const HttpFetchOptions& options = {});

// An HTTP GET whose status the caller judges; redirects as http_get. Throws HttpFetchError
// only when no complete answer arrived.
HttpResponse http_request(const std::string& url, const HttpFetchOptions& options = {});

struct FileDownloadOptions {
  std::chrono::seconds connect_timeout{30};
  // A transfer that receives nothing for this long is given up; there is no limit on the
  // whole, a network file takes minutes on a slow line.
  std::chrono::seconds stall_timeout{60};
  std::optional<std::filesystem::path> ca_file{};  // as in HttpFetchOptions
  // The most the file grows by in one write.
  std::size_t chunk_size = 102400;
};

// How a file download ended.
struct DownloadOutcome {
  enum class Kind {
    complete,    // status 200 and every announced byte is in the file
    redirect,    // a 3xx status; `location` holds the next address when the answer named one
    http_error,  // any other status
    failed,      // no complete answer: connection, TLS, truncation, a disk error
    cancelled,
  };
  Kind kind = Kind::failed;
  long status = 0;       // the last answer's status, 0 when none arrived
  std::string error;     // why it failed, for `failed`
  std::string location;  // for `redirect`: absolute, resolved against the request's address
  std::string headers;   // the last answer's header lines as received
};

// One GET into a file, on its own thread, started by the constructor. Only https is spoken
// and redirects are not followed: the caller decides where to go next. The file is created
// when the first byte of a 200 answer arrives and removed again unless the download
// completes, so a failed request never leaves a file behind (write into a temporary name and
// rename it on success). The callbacks run on the download's thread.
class FileDownload {
 public:
  // Bytes written so far and the announced total (0 when the server gave none).
  using Progress = std::function<void(std::uint64_t current, std::uint64_t total)>;
  // Called once, last.
  using Done = std::function<void(const DownloadOutcome& outcome)>;

  FileDownload(std::string url, std::filesystem::path file, FileDownloadOptions options, Progress progress,
               Done done);
  // Cancels and waits, as cancel().
  ~FileDownload();
  FileDownload(const FileDownload&) = delete;
  FileDownload& operator=(const FileDownload&) = delete;

  // Stops the transfer and returns once its thread has ended and a partial file is gone; a
  // new download into the same file may start right after. Quick: the wait for the network
  // is woken at once. Does nothing after the download ended.
  void cancel();

  const std::string& url() const { return url_; }
  const std::filesystem::path& file() const { return file_; }

 private:
  void run(const std::stop_token& stop);

  std::string url_;
  std::filesystem::path file_;
  FileDownloadOptions options_;
  Progress progress_;
  Done done_;
  std::jthread thread_;
};

}  // namespace dovella
