#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

// Fetching small texts (game records) over HTTP or HTTPS.
namespace dovella {

// A download that failed; the message says why (no connection, an HTTP status, too large,
// too slow).
class HttpFetchError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct HttpFetchOptions {
  // Larger answers are refused: a pasted address must not fill the memory.
  std::size_t max_bytes = 10 * 1024 * 1024;
  std::chrono::seconds timeout{20};
  std::chrono::seconds connect_timeout{10};
};

// The web address a text begins with: "http" or "https" (any case), "://", then characters
// other than white space. Absent when the text does not begin with one.
std::optional<std::string> leading_url(std::string_view text);

// The body of an HTTP GET. Follows up to five redirects, but only to http and https
// addresses; TLS certificates and host names are verified. Throws HttpFetchError.
std::string http_get(const std::string& url, const HttpFetchOptions& options = {});

}  // namespace dovella
