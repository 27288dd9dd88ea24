#pragma once

#include <QObject>
#include <QPointer>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "downloads.h"

class QWidget;

namespace dovella {

class DovellaBase;

// The model and engine lists of a settings dialog and its two download buttons. The dialog
// shows the lists (`model_files()` and the others: entries, the key each entry stores, the
// text shown) and refills its drop-downs on `models_changed` and `katas_changed`; it places
// the two boxes in which the progress lines appear.
//
// The distributed-training services are asked on a worker thread and every file arrives on
// a thread of its own (ProgressLoader); what they report comes back as queued calls, so the
// lists, the boxes, the configuration and the log are touched on the interface thread only.
// Destroying the panel stops everything it started.
class DownloadPanel : public QObject {
  Q_OBJECT

 public:
  struct Options {
    // Where downloads go; absent: the folder of the user's configuration file (~/.dovella).
    std::optional<std::filesystem::path> data_folder;
    // Certificate authorities to trust instead of the system's; only tests set it.
    std::optional<std::filesystem::path> ca_file;
    // The engine table to use; absent: the running system's (platform_name()).
    std::optional<std::string> platform;
  };
  // The dialog's path fields as they read now. Unset ones read the configuration's
  // engine/model, engine/humanlike_model and engine/katago.
  struct PathFields {
    std::function<std::string()> model_path;
    std::function<std::string()> humanlike_model_path;
    std::function<std::string()> katago_path;
  };

  // `base` (the controller) must outlive the panel. The two boxes are made as children of
  // `parent`, which also owns the panel.
  DownloadPanel(DovellaBase& base, QWidget* parent, Options options = {});
  ~DownloadPanel() override;

  void set_path_fields(PathFields fields) { fields_ = std::move(fields); }

  // Rebuild the model lists (after each model download; the dialog calls it when the lists
  // are first shown and when the language changes).
  void check_models();
  // Rebuild the engine list.
  void check_katas();
  // The model download button: ignored within 5 seconds of the last accepted press.
  // Otherwise cancels the downloads still running in the box and starts anew.
  void download_models();
  // The engine download button: cancels the running ones and starts anew.
  void download_katas();

  const FileChoices& model_files() const { return model_files_; }
  const FileChoices& humanlike_model_files() const { return humanlike_model_files_; }
  const FileChoices& katago_files() const { return katago_files_; }
  QWidget* download_progress_box() const { return download_progress_box_; }
  QWidget* katago_download_progress_box() const { return katago_download_progress_box_; }
  // The search folders, grown by the folders in which files turned up.
  const std::vector<std::string>& paths() const { return finder_.paths(); }
  const std::vector<std::string>& katago_paths() const { return finder_.katago_paths(); }
  const std::filesystem::path& data_folder() const { return finder_.data_folder(); }

 signals:
  void models_changed();
  void katas_changed();

 private:
  std::string field(const std::function<std::string()>& read, std::string_view setting) const;
  // Runs on the interface thread with the services' answers.
  void start_model_downloads(const DownloadCatalogue& catalogue, const nlohmann::ordered_json& dist_models);
  void finish_model(const PlannedDownload& download);
  void finish_katago(const PlannedDownload& download);
  // A progress line for one planned file; `finish` runs when it is complete.
  void add_progress_line(QWidget* box, const PlannedDownload& download,
                         std::function<void(const PlannedDownload&)> finish);
  // Cancels the box's downloads and empties it.
  static void clear_box(QWidget* box);
  static void add_note(QWidget* box, const std::string& text);

  DovellaBase& base_;
  FileFinder finder_;
  std::string platform_;
  FileDownloadOptions download_options_;
  PathFields fields_;
  FileChoices model_files_;
  FileChoices humanlike_model_files_;
  FileChoices katago_files_;
  bool models_checked_ = false;
  bool katas_checked_ = false;
  // Counts accepted presses of the model button: the services' answers of an earlier press
  // that arrive after a later one are dropped.
  std::uint64_t model_presses_ = 0;
  // steady_seconds() of the last accepted press of the model button.
  std::optional<double> last_clicked_download_models_;
  QPointer<QWidget> download_progress_box_;
  QPointer<QWidget> katago_download_progress_box_;
  std::jthread services_;
};

}  // namespace dovella
