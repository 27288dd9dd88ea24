/*
 * Fetches over HTTP(S) with libcurl in two ways. fetch backs http_get and http_request and
 * collects a capped body in memory. FileDownload::run, on the object's own thread, streams a 200
 * answer into a file through FileSink and reports a DownloadOutcome to the done callback. Both
 * paths build their handle with new_handle and run it through perform, whose multi-handle wait a
 * stop request wakes. curl's global setup runs once, before the first handle.
 */
#include "http_fetch.h"

#include <curl/curl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <mutex>
#include <system_error>

#include "text.h"

namespace dovella {

namespace fs = std::filesystem;

namespace {

constexpr long MAX_REDIRECTS = 5;

using EasyHandle = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;

// The in-memory answer with its byte cap; too_large records that append_body refused data, so
// fetch can report the size instead of curl's generic write error.
struct Body {
  std::string data;
  std::size_t limit;
  bool too_large = false;
};

std::size_t append_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* body = static_cast<Body*>(user);
  const std::size_t bytes = size * count;
  // The check comes before appending, so data never exceeds the limit: with a 100-byte limit and
  // 90 bytes held, a 20-byte chunk is refused whole.
  if (body->data.size() + bytes > body->limit) {
    body->too_large = true;
    return 0;  // makes curl stop with a write error
  }
  body->data.append(data, bytes);
  return bytes;
}

void global_init() {
  static std::once_flag once;
  // If curl_global_init fails, the lambda throws and call_once leaves the flag unset, so the next
  // fetch tries again.
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
      throw HttpFetchError("Could not start the HTTP client");
  });
}

// A handle with what every transfer shares: the address, the protocols allowed (also through
// a redirect: no file://, no other protocols), verified TLS, and no signals.
EasyHandle new_handle(const std::string& url, bool https_only, const std::optional<fs::path>& ca_file,
                      std::chrono::seconds connect_timeout, char* error_buffer) {
  global_init();
  EasyHandle curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) throw HttpFetchError("Could not start the HTTP client");
  CURL* c = curl.get();
  // The same list applies to redirects, so https_only also refuses a redirect to plain http.
  const char* protocols = https_only ? "https" : "http,https";
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, protocols);
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (ca_file) curl_easy_setopt(c, CURLOPT_CAINFO, ca_file->c_str());
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, static_cast<long>(connect_timeout.count()));
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);  // timeouts without signals: safe in threads
  curl_easy_setopt(c, CURLOPT_USERAGENT, "Dovella");
  // curl writes its detailed message here; the caller's array must outlive the transfer, which it
  // does in fetch and run.
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_buffer);
  return curl;
}

// Runs one transfer through a multi handle, whose wait a stop request wakes at once (the easy
// interface only looks at its progress callback about once a second while the line is quiet).
// Absent when stopped.
std::optional<CURLcode> perform(CURL* easy, const std::stop_token& stop) {
  std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)> multi(curl_multi_init(), &curl_multi_cleanup);
  if (!multi || curl_multi_add_handle(multi.get(), easy) != CURLM_OK)
    throw HttpFetchError("Could not start the HTTP client");
  // Declared after multi, so it is destroyed first: the easy handle leaves the multi handle before
  // that is cleaned up, on every exit, including a throw or a stop.
  struct Detach {
    CURLM* multi;
    CURL* easy;
    ~Detach() { curl_multi_remove_handle(multi, easy); }
  } detach{multi.get(), easy};
  // If stop was already requested, the callback runs at once; the check at the top of the loop
  // then returns before any transfer.
  std::stop_callback wake(stop, [m = multi.get()] { curl_multi_wakeup(m); });
  for (;;) {
    if (stop.stop_requested()) return std::nullopt;
    int running = 0;
    CURLMcode code = curl_multi_perform(multi.get(), &running);
    if (code == CURLM_OK && running == 0) break;
    // Waits at most a second, or less when the socket is active or the stop callback calls
    // curl_multi_wakeup.
    if (code == CURLM_OK) code = curl_multi_poll(multi.get(), nullptr, 0, 1000, nullptr);
    if (code != CURLM_OK)
      throw HttpFetchError(std::string("HTTP client failure: ") + curl_multi_strerror(code));
  }
  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(multi.get(), &left))
    if (message->msg == CURLMSG_DONE && message->easy_handle == easy) return message->data.result;
  // Reached only if no done message names this handle.
  return CURLE_FAILED_INIT;
}

// The reason of the last failed system call, as text.
std::string system_reason() { return std::error_code(errno, std::generic_category()).message(); }

long response_status(CURL* curl) {
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

HttpResponse fetch(const std::string& url, const HttpFetchOptions& options, bool fail_on_error) {
  char error[CURL_ERROR_SIZE] = {};
  EasyHandle curl = new_handle(url, options.https_only, options.ca_file, options.connect_timeout, error);
  Body body{{}, options.max_bytes};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, MAX_REDIRECTS);
  curl_easy_setopt(c, CURLOPT_TIMEOUT, static_cast<long>(options.timeout.count()));
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.max_bytes));
  // With fail_on_error, curl treats a status of 400 or above as a failure, which is how http_get
  // throws for it.
  curl_easy_setopt(c, CURLOPT_FAILONERROR, fail_on_error ? 1L : 0L);
  // An empty string accepts every encoding curl supports; the write callback sees decoded bytes,
  // so max_bytes caps the decoded size.
  curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &append_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);

  const std::optional<CURLcode> result = perform(c, options.stop);
  if (!result) throw HttpFetchError("The download of " + url + " was stopped");
  // Checked before the result because a refusal in append_body surfaces as curl's write error;
  // CURLE_FILESIZE_EXCEEDED covers a size the server announced up front.
  if (body.too_large || *result == CURLE_FILESIZE_EXCEEDED)
    throw HttpFetchError("The download is larger than " + std::to_string(options.max_bytes) + " bytes");
  if (*result != CURLE_OK) {
    std::string reason = error[0] ? error : curl_easy_strerror(*result);
    throw HttpFetchError("Could not download " + url + ": " + reason);
  }
  return {response_status(c), std::move(body.data)};
}

// Where a file download's bytes go: the file is opened on the first byte of a 200 answer.
struct FileSink {
  // path and progress refer to the FileDownload's members, which live until its thread has been
  // joined.
  FileSink(CURL* c, const fs::path& p, const FileDownload::Progress& on_progress)
      : curl(c), path(p), progress(on_progress) {}
  CURL* curl;
  const fs::path& path;
  const FileDownload::Progress& progress;
  std::FILE* file = nullptr;
  std::uint64_t written = 0;
  bool created = false;
  bool keep = false;  // set once the download is complete; otherwise a file made here goes again
  std::string write_error;
  std::string headers;

  // A file opened here is deleted unless keep was set: after a stop, a truncation, a failed write
  // or an exception.
  ~FileSink() {
    close();
    std::error_code ignored;
    if (created && !keep) fs::remove(path, ignored);
  }
  bool close() {
    if (!file) return true;
    // The flush and fsync mean the data is on disk when completion is reported; fclose runs even
    // when they fail, and every failure is reported.
    bool ok = std::fflush(file) == 0 && ::fsync(fileno(file)) == 0;
    ok = std::fclose(file) == 0 && ok;
    file = nullptr;
    return ok;
  }
  bool open() {
    file = std::fopen(path.c_str(), "wbe");
    // created stays true once set, so a file made earlier is still removed if a later open fails.
    created = created || file != nullptr;
    if (!file) write_error = "Could not write " + path.string() + ": " + system_reason();
    return file != nullptr;
  }
};

std::size_t write_file(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<FileSink*>(user);
  const std::size_t bytes = size * count;
  // Bytes of any other answer are accepted and dropped, so the transfer finishes and run can still
  // read the status and Location.
  if (response_status(sink->curl) != 200) return bytes;  // a redirect's or an error's page is not kept
  // The file is opened on the first byte; returning 0 aborts with a write error that open's
  // write_error explains.
  if (!sink->file && !sink->open()) return 0;
  if (std::fwrite(data, 1, bytes, sink->file) != bytes) {
    sink->write_error = "Could not write " + sink->path.string() + ": " + system_reason();
    return 0;
  }
  sink->written += bytes;
  curl_off_t total = -1;
  curl_easy_getinfo(sink->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &total);
  if (sink->progress) sink->progress(sink->written, total > 0 ? static_cast<std::uint64_t>(total) : 0);
  return bytes;
}

std::size_t keep_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<FileSink*>(user);
  std::string_view line(data, size * count);
  // Each status line starts the headers again, so only the last answer's lines are kept.
  if (line.starts_with("HTTP/")) sink->headers.clear();  // a new answer (after "100 Continue")
  sink->headers.append(line);
  return line.size();
}

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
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
  return fetch(url, options, true).body;
}

HttpResponse http_request(const std::string& url, const HttpFetchOptions& options) {
  return fetch(url, options, false);
}

FileDownload::FileDownload(std::string url, fs::path file, FileDownloadOptions options, Progress progress,
                           Done done)
    : url_(std::move(url)),
      file_(std::move(file)),
      options_(std::move(options)),
      progress_(std::move(progress)),
      done_(std::move(done)),
      thread_([this](const std::stop_token& stop) { run(stop); }) {}

FileDownload::~FileDownload() { cancel(); }

void FileDownload::cancel() {
  thread_.request_stop();
  // A thread cannot join itself, so a call from the done or progress callback only requests the
  // stop. After the first join the thread is no longer joinable, so later calls do nothing more.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void FileDownload::run(const std::stop_token& stop) {
  DownloadOutcome outcome;
  try {
    char error[CURL_ERROR_SIZE] = {};
    EasyHandle curl = new_handle(url_, true, options_.ca_file, options_.connect_timeout, error);
    CURL* c = curl.get();
    FileSink sink(c, file_, progress_);
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_BUFFERSIZE, static_cast<long>(options_.chunk_size));
    // At least 1 byte per second must arrive within each stall_timeout window, or curl aborts.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options_.stall_timeout.count()));
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &write_file);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &keep_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &sink);

    const std::optional<CURLcode> result = perform(c, stop);
    outcome.status = response_status(c);
    outcome.headers = sink.headers;
    curl_off_t announced = -1;
    curl_easy_getinfo(c, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    if (!result) {
      outcome.kind = DownloadOutcome::Kind::cancelled;
    } else if (*result != CURLE_OK) {
      outcome.kind = DownloadOutcome::Kind::failed;
      // A disk error reaches curl only as a write error, so the sink's own message comes first.
      outcome.error = !sink.write_error.empty() ? sink.write_error
                      : error[0]                ? std::string(error)
                                                : std::string(curl_easy_strerror(*result));
    } else if (outcome.status == 200) {
      // announced is -1 when the server gave no length. A short body leaves kind at failed, with
      // the counts as the error.
      if (announced >= 0 && sink.written != static_cast<std::uint64_t>(announced)) {
        outcome.error =
            "received " + std::to_string(sink.written) + " of " + std::to_string(announced) + " bytes";
      } else if ((!sink.file && !sink.open()) || !sink.close()) {
        outcome.error = sink.write_error.empty() ? "Could not write " + file_.string() : sink.write_error;
      } else {
        outcome.kind = DownloadOutcome::Kind::complete;
        // keep makes the sink's destructor, which runs at the end of this block, leave the file in
        // place.
        sink.keep = true;
      }
    } else if (is_redirect(outcome.status)) {
      outcome.kind = DownloadOutcome::Kind::redirect;
      char* location = nullptr;
      curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &location);
      // Without a Location header, location stays empty.
      if (location) outcome.location = location;
    } else {
      outcome.kind = DownloadOutcome::Kind::http_error;
    }
  } catch (const std::exception& e) {
    // Errors from new_handle or perform end up here. The sink, destroyed while unwinding, has
    // already removed any partial file.
    outcome.kind = DownloadOutcome::Kind::failed;
    outcome.error = e.what();
  }
  // The sink was destroyed with the try block, so the file is final when done runs, and it runs
  // exactly once.
  if (done_) done_(outcome);
}

}  // namespace dovella
