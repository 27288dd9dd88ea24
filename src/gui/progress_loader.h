#pragma once

#include <QWidget>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "http_fetch.h"

class QGraphicsOpacityEffect;
class QLabel;

namespace dovella {

class BusyIndicator;

// One file being downloaded, as a line in a dialog: a turning busy indicator and a label with
// the progress or the error. It adds itself to its container and starts on the next pass of
// the event loop, and fades in after a second, so a quick download never flickers. The
// transfer runs on its own thread (FileDownload); progress and the end come back here as
// queued calls, so everything below happens on the interface thread.
class ProgressLoader : public QWidget {
  Q_OBJECT

 public:
  struct Texts {
    // Shown until the first progress.
    std::string label_downloading_text = "Downloading...";
    // "{}" is replaced by the progress ("12.5%") or the error ("Error: Failure (404)").
    std::string downloading_text = "Downloading: {}";
  };
  // Each is skipped when unset.
  struct Callbacks {
    std::function<void(ProgressLoader& loader)> download_complete;
    std::function<void(ProgressLoader& loader, const std::string& error)> download_error;
    std::function<void(ProgressLoader& loader)> download_redirected;
  };

  // `container` must have a layout; the line goes at its end.
  ProgressLoader(QWidget* container, std::string download_url, std::filesystem::path path_to_file,
                 Texts texts, Callbacks callbacks, FileDownloadOptions options = {});
  // Stops a running transfer; its partial file is gone when this returns.
  ~ProgressLoader() override;

  // Stops the transfer and shows it as an error, "Cancelled". Nothing after the end.
  void cancel();

  // The address asked for now: a redirect replaces it.
  const std::string& download_url() const { return download_url_; }
  const std::filesystem::path& path_to_file() const { return path_to_file_; }
  // The last answer's status (0 before any) and header lines.
  long status() const { return status_; }
  const std::string& response_headers() const { return headers_; }
  // True from the start until success, an error or cancellation.
  bool running() const { return running_; }
  QString text() const;
  double opacity() const;

 private:
  void request();
  void update_progress(std::uint64_t current, std::uint64_t total);
  void finished(const DownloadOutcome& outcome);
  void handle_success();
  void handle_redirect(const DownloadOutcome& outcome);
  void handle_error(const std::string& error);
  void show_text(const std::string& value);
  // Runs `fn` on the interface thread unless this line or its request has gone by then.
  void post(std::function<void()> fn);

  QWidget* container_;
  std::string download_url_;
  std::filesystem::path path_to_file_;
  Texts texts_;
  Callbacks callbacks_;
  FileDownloadOptions options_;
  long status_ = 0;
  std::string headers_;
  bool running_ = true;
  int redirects_ = 0;
  // Counts requests: calls queued by an earlier request (or before a cancel) are dropped.
  std::uint64_t generation_ = 0;
  BusyIndicator* busy_ = nullptr;
  QLabel* label_ = nullptr;
  QGraphicsOpacityEffect* fade_ = nullptr;
  std::unique_ptr<FileDownload> request_;
};

}  // namespace dovella
