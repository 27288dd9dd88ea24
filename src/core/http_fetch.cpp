#include "http_fetch.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

#include "text.h"

namespace dovella {

namespace {

constexpr long MAX_REDIRECTS = 5;

struct Body {
  std::string data;
  std::size_t limit;
  bool too_large = false;
};

std::size_t append_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* body = static_cast<Body*>(user);
  const std::size_t bytes = size * count;
  if (body->data.size() + bytes > body->limit) {
    body->too_large = true;
    return 0;  // makes curl stop with a write error
  }
  body->data.append(data, bytes);
  return bytes;
}

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
      throw HttpFetchError("Could not start the HTTP client");
  });
}

}  // namespace

std::optional<std::string> leading_url(std::string_view text) {
  std::size_t scheme = 0;
  if (text::starts_with_ci(text, "https://"))
    scheme = 8;
  else if (text::starts_with_ci(text, "http://"))
    scheme = 7;
  else
    return std::nullopt;
  std::size_t end = scheme;
  while (end < text.size() && !text::is_space(text[end])) ++end;
  if (end == scheme) return std::nullopt;
  return std::string(text.substr(0, end));
}

std::string http_get(const std::string& url, const HttpFetchOptions& options) {
  global_init();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) throw HttpFetchError("Could not start the HTTP client");
  Body body{{}, options.max_bytes};
  char error[CURL_ERROR_SIZE] = {};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  // Only web addresses: no file://, no other protocols, also not through a redirect.
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, MAX_REDIRECTS);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT, static_cast<long>(options.timeout.count()));
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, static_cast<long>(options.connect_timeout.count()));
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.max_bytes));
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);  // timeouts without signals: safe in threads
  curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(c, CURLOPT_USERAGENT, "Dovella");
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &append_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);

  const CURLcode result = curl_easy_perform(c);
  if (body.too_large || result == CURLE_FILESIZE_EXCEEDED)
    throw HttpFetchError("The download is larger than " + std::to_string(options.max_bytes) + " bytes");
  if (result != CURLE_OK) {
    std::string reason = error[0] ? error : curl_easy_strerror(result);
    throw HttpFetchError("Could not download " + url + ": " + reason);
  }
  return std::move(body.data);
}

}  // namespace dovella
