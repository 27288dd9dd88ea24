/*
 * Finds and downloads engine models and KataGo binaries for a settings panel. check_models and
 * check_katas scan the data folder, which is the config file's folder unless the options name
 * another, and emit models_changed or katas_changed. download_models first queries the model
 * services on a background jthread, then returns to the panel's thread to store the answer as
 * dist_models and add one ProgressLoader line per missing file to download_progress_box_.
 * download_katas plans its downloads from the catalogue alone, without a background step. Each
 * file is written to its part path, renamed to its final name when complete, and then the matching
 * scan runs again.
 */
#include "download_panel.h"

#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

#include <system_error>

#include "base_dovella.h"
#include "lang.h"
#include "progress_loader.h"
#include "utils.h"
#include "widget_kit.h"

namespace dovella {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

namespace {

// Presses of the model button closer together than this are one press: the services and
// the file servers are asked once.
constexpr double MODEL_BUTTON_DEBOUNCE_SECONDS = 5.0;
// The services answer with a small JSON object.
constexpr std::size_t MAX_SERVICE_ANSWER_BYTES = 1024 * 1024;

// An empty, top-aligned, margin-free column where the progress lines and notes are stacked.
QWidget* make_box(QWidget* parent) {
  auto* box = new QWidget(parent);
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  column->setAlignment(Qt::AlignTop);
  return box;
}

}  // namespace

DownloadPanel::DownloadPanel(DovellaBase& base, QWidget* parent, Options options)
    : QObject(parent),
      base_(base),
      finder_(FileFinder::from_config(
          base, options.data_folder ? *options.data_folder : base.user_config_file.parent_path())),
      platform_(options.platform ? *options.platform : platform_name()),
      download_progress_box_(make_box(parent)),
      katago_download_progress_box_(make_box(parent)) {
  // This CA file is used both by every ProgressLoader and by the service fetch.
  download_options_.ca_file = options.ca_file;
}

DownloadPanel::~DownloadPanel() {
  // The service thread and every transfer end before the panel goes: nothing they queue can
  // reach it afterwards.
  services_ = std::jthread();
  // Clearing cancels each box's loaders before the box's children are deleted.
  clear_box(download_progress_box_);
  clear_box(katago_download_progress_box_);
}

std::string DownloadPanel::field(const std::function<std::string()>& read, std::string_view setting) const {
  // When the panel supplies a reader for the field, its value wins; otherwise the saved setting is
  // used, or "" when it is unset.
  return read ? read() : base_.config_value<std::string>(setting, "");
}

void DownloadPanel::check_models() {
  const DownloadCatalogue catalogue = DownloadCatalogue::from_config(base_);
  ModelScan scan =
      finder_.scan_models(field(fields_.model_path, "engine/model"),
                          field(fields_.humanlike_model_path, "engine/humanlike_model"),
                          model_descriptions(catalogue, base_.config("dist_models", json::object())));
  model_files_ = std::move(scan.model_files);
  humanlike_model_files_ = std::move(scan.humanlike_model_files);
  // Lets start_model_downloads skip a fresh scan once one has run.
  models_checked_ = true;
  emit models_changed();
}

void DownloadPanel::check_katas() {
  KatagoScan scan = finder_.scan_katas(field(fields_.katago_path, "engine/katago"),
                                       katago_descriptions(DownloadCatalogue::from_config(base_)));
  katago_files_ = std::move(scan.katago_files);
  katas_checked_ = true;
  emit katas_changed();
}

void DownloadPanel::download_models() {
  const double now = steady_seconds();
  // A press 3 s after the last accepted one is dropped without updating the timestamp, so the 5 s
  // window always counts from the last accepted press.
  if (last_clicked_download_models_ && now - *last_clicked_download_models_ < MODEL_BUTTON_DEBOUNCE_SECONDS)
    return;
  last_clicked_download_models_ = now;
  // Each accepted press gets a new number, and the queued result is used only if no later press
  // has come in meanwhile.
  const std::uint64_t press = ++model_presses_;

  // The previous press's service thread is stopped and joined before anything is cleared.
  services_ = std::jthread();  // a slow service of the previous press is given up
  clear_box(download_progress_box_);
  DownloadCatalogue catalogue = DownloadCatalogue::from_config(base_);
  json stored = base_.config("dist_models", json::object());
  HttpFetchOptions fetch_options;
  // Service answers are capped at 1 MiB and fetched only over HTTPS.
  fetch_options.max_bytes = MAX_SERVICE_ANSWER_BYTES;
  fetch_options.https_only = true;
  fetch_options.ca_file = download_options_.ca_file;
  services_ = std::jthread([this, press, catalogue = std::move(catalogue), stored = std::move(stored),
                            fetch_options](const std::stop_token& stop) mutable {
    // The fetch gets the thread's stop token, so a later press or the destructor can end it.
    fetch_options.stop = stop;
    json dist_models = fetch_dist_models(catalogue.model_endpoints, stored, fetch_options, base_.logger);
    // A stopped thread queues nothing.
    if (stop.stop_requested()) return;
    // With the panel as context, the lambda runs on the panel's thread through its event loop.
    QMetaObject::invokeMethod(
        this,
        [this, press, catalogue = std::move(catalogue), dist_models = std::move(dist_models)] {
          // A result from an older press is dropped.
          if (press == model_presses_) start_model_downloads(catalogue, dist_models);
        },
        Qt::QueuedConnection);
  });
}

void DownloadPanel::start_model_downloads(const DownloadCatalogue& catalogue, const json& dist_models) {
  // The service answer is kept in the config; a failed save is only logged, and the downloads
  // still start.
  base_.set_config("dist_models", dist_models);
  try {
    base_.save_config("dist_models");
  } catch (const std::exception& e) {
    base_.log(std::string("Could not save the distributed models: ") + e.what(), OUTPUT_ERROR);
  }
  // What is missing depends on the files already found, so a scan runs first if none has run yet.
  if (!models_checked_) check_models();
  // Regular and human-like models are checked against one combined list.
  std::vector<std::string> shown = model_files_.file_entries();
  for (std::string& entry : humanlike_model_files_.file_entries()) shown.push_back(std::move(entry));

  const std::vector<PlannedDownload> missing =
      missing_models(catalogue, dist_models, shown, finder_.data_folder(), base_.logger);
  for (const PlannedDownload& download : missing) {
    base_.log(
        "Downloading " + download.description + " from " + download.url + " to " + download.part().string(),
        OUTPUT_INFO);
    add_progress_line(download_progress_box_, download,
                      [this](const PlannedDownload& d) { finish_model(d); });
  }
  // The note appears only when nothing is missing.
  if (missing.empty()) add_note(download_progress_box_, _("All models downloaded"));
}

void DownloadPanel::finish_model(const PlannedDownload& download) {
  std::error_code error;
  // The error_code overload does not throw; on failure the part file stays where it is and the
  // error is logged.
  fs::rename(download.part(), download.file, error);
  if (error) {
    base_.log(
        "Download of " + download.description + " complete, but could not move file: " + error.message(),
        OUTPUT_ERROR);
  } else {
    base_.log("Download of " + download.description + " complete -> " + download.file.string(), OUTPUT_INFO);
  }
  // Rescanned whether or not the rename worked, so the panel shows what is actually on disk.
  check_models();
}

void DownloadPanel::download_katas() {
  clear_box(katago_download_progress_box_);
  // The scan must have run before missing_katagos can compare against the files found.
  if (!katas_checked_) check_katas();
  const std::optional<std::vector<PlannedDownload>> missing =
      missing_katagos(DownloadCatalogue::from_config(base_), platform_, katago_files_.file_entries(),
                      finder_.data_folder(), base_.logger);
  // nullopt means the catalogue has nothing for this platform; an empty list means everything is
  // already present.
  if (!missing) {
    add_note(katago_download_progress_box_, "No binaries available for platform " + platform_);
    return;
  }
  for (const PlannedDownload& download : *missing) {
    base_.log("Downloading binary " + download.description + " from " + download.url + " to " +
                  download.file.string(),
              OUTPUT_INFO);
    add_progress_line(katago_download_progress_box_, download,
                      [this](const PlannedDownload& d) { finish_katago(d); });
  }
  if (missing->empty()) add_note(katago_download_progress_box_, _("All binaries downloaded"));
}

void DownloadPanel::finish_katago(const PlannedDownload& download) {
  try {
    // Throwing calls: a failed rename skips install_katago, and a failure in either is logged with
    // the same message.
    fs::rename(download.part(), download.file);
    install_katago(download.file, download.program);
    base_.log(
        "Download of katago binary " + download.description + " complete -> " + download.program.string(),
        OUTPUT_INFO);
  } catch (const std::exception& e) {
    base_.log("Download of katago binary " + download.description +
                  " complete, but could not move file: " + e.what(),
              OUTPUT_ERROR);
  }
  // Rescanned after success and failure alike.
  check_katas();
}

void DownloadPanel::add_progress_line(QWidget* box, const PlannedDownload& download,
                                      std::function<void(const PlannedDownload&)> finish) {
  // With a configuration file named on the command line the data folder may not exist yet;
  // when it cannot be made, the line shows why the file could not be written.
  std::error_code ignored;
  fs::create_directories(download.file.parent_path(), ignored);
  ProgressLoader::Callbacks callbacks;
  // The download is copied into the callback, so it stays valid for as long as the loader runs.
  callbacks.download_complete = [download, finish = std::move(finish)](ProgressLoader&) { finish(download); };
  callbacks.download_redirected = [this, description = download.description](ProgressLoader& loader) {
    base_.log("Download " + description + " redirected " + loader.response_headers(), OUTPUT_DEBUG);
  };
  callbacks.download_error = [this, description = download.description](ProgressLoader&,
                                                                        const std::string& error) {
    base_.log("Download of " + description + " failed or cancelled (" + error + ")", OUTPUT_ERROR);
  };
  // The loader is a child of box, so clear_box finds it, cancels it and deletes it.
  new ProgressLoader(box, download.url, download.part(),
                     {.label_downloading_text = "Starting download for " + download.description,
                      .downloading_text = "Downloading " + download.description + ": {}"},
                     std::move(callbacks), download_options_);
}

void DownloadPanel::clear_box(QWidget* box) {
  if (!box) return;
  // Loaders are cancelled before deletion; notes, which are direct children too, are deleted as
  // well.
  for (ProgressLoader* loader : box->findChildren<ProgressLoader*>(Qt::FindDirectChildrenOnly))
    loader->cancel();
  for (QWidget* child : box->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) delete child;
}

void DownloadPanel::add_note(QWidget* box, const std::string& text) {
  auto* note = new QLabel(QString::fromStdString(text), box);
  QFont font = note->font();
  font.setFamily(font_family(i18n().font_name()));
  note->setFont(font);
  // Each note has a fixed 50-pixel height, with longer text wrapped inside it.
  note->setFixedHeight(50);
  note->setWordWrap(true);
  box->layout()->addWidget(note);
}

}  // namespace dovella
