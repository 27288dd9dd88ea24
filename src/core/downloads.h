#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "http_fetch.h"
#include "utils.h"

// The KataGo networks ("models") and engine programs on disk and the ones that can be
// downloaded: the search folders, the descriptions of known files, the drop-down lists of
// the settings dialogs, the distributed-training services and installing a downloaded
// engine release. The transfers themselves are FileDownload's; the window runs them (see
// gui/download_panel.h).
namespace dovella {

class DovellaBase;

// A download that could not be turned into a usable file; the message says why.
class DownloadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The configuration section that holds the download addresses.
inline constexpr std::string_view DOWNLOADS_SECTION = "downloads";
// How a recognised file is shown: its description, this, its path.
inline constexpr std::string_view DESCRIPTION_SEPARATOR = "  -  ";

// One known download: what the user reads and where it comes from.
struct KnownDownload {
  std::string description;
  std::string url;
};
using KnownDownloads = std::vector<KnownDownload>;

// Every known download, in the configuration's order. Files are recognised by the last part
// of their address, so the file names in the configuration must stay as KataGo publishes them.
struct DownloadCatalogue {
  // Distributed-training services answering a GET with {"model_file": address}.
  KnownDownloads model_endpoints;
  // Networks the model download button fetches.
  KnownDownloads models;
  // Networks that are only described when found.
  KnownDownloads model_desc;
  // Engine releases per platform name (see platform_name()).
  std::map<std::string, KnownDownloads, std::less<>> katagos;

  // Reads the section's members "model_endpoints", "models", "model_desc" (each a map
  // description -> address) and "katagos" (platform -> such a map); missing or malformed
  // members are empty.
  static DownloadCatalogue from_json(const nlohmann::ordered_json& section);
  // The configuration's section, or the shipped file's when the user's file predates it.
  static DownloadCatalogue from_config(const DovellaBase& base);
};

// The running system as the engine tables name it: "linux", "win", or another name.
std::string platform_name();

// The last part of an address, without query or fragment ("" for an address ending in "/").
std::string url_file_name(std::string_view url);

// A path setting as a folder to search: trailing slashes and backslashes stripped, a package
// path ("dovella/...") resolved inside the installed program, "~" expanded, a file replaced
// by its folder; written with forward slashes. Absent when that is not a folder.
std::optional<std::string> search_folder(std::string_view path);

// A file found on disk and how the drop-down shows it.
struct FoundFile {
  std::string path;  // as shown and stored: inside the program with "dovella/" for its folder
  std::optional<std::string> description;
  std::string text;  // description, DESCRIPTION_SEPARATOR, path; or the path alone
};

// One drop-down: the shown entries, the key each entry stores (`value_keys`; empty for the
// heading entries) and the text shown while nothing is chosen.
struct FileChoices {
  std::vector<std::string> entries;
  std::vector<std::string> value_keys;
  std::string text;

  // The entries after the headings.
  std::vector<std::string> file_entries() const;
};

struct ModelScan {
  std::vector<FoundFile> models;     // every network, in shown order
  std::vector<FoundFile> humanlike;  // those whose path contains "human"
  FileChoices model_files;
  FileChoices humanlike_model_files;
};

struct KatagoScan {
  std::vector<FoundFile> katagos;
  FileChoices katago_files;
};

// File name -> description of every known network: MODELS, MODEL_DESC, then the stored
// distributed models (a later table wins). Release archives (".zip") are known by the name
// of the network inside them (".bin.gz").
std::map<std::string, std::string, std::less<>> model_descriptions(const DownloadCatalogue& catalogue,
                                                                   const nlohmann::ordered_json& dist_models);
// Program name (without ".zip", ".exe") -> description of every engine release of any platform.
std::map<std::string, std::string, std::less<>> katago_descriptions(const DownloadCatalogue& catalogue);

// The folders a settings dialog searches. They start from the configuration and grow by the
// folders in which files turn up, for as long as the dialog lives.
class FileFinder {
 public:
  FileFinder(std::vector<std::string> paths, std::vector<std::string> katago_paths,
             std::filesystem::path data_folder);
  // A new dialog's folders: the configured model files, the program's models and the data
  // folder for networks; the configured engine and the data folder for engines.
  static FileFinder from_config(const DovellaBase& base, const std::filesystem::path& data_folder);

  // Networks (*.bin.gz, *.txt.gz, nothing with ".tmp." in its path) in the search folders,
  // the folders of the two model path fields and the contribution's models folder; listed
  // with "Recommended" first, then described files, then by text.
  ModelScan scan_models(std::string_view model_path, std::string_view humanlike_model_path,
                        const std::map<std::string, std::string, std::less<>>& descriptions);
  // Engines (files named katago*, not archives or partial downloads) in the engine folders
  // and the folder of the engine path field; described first, "bs29" builds last in their
  // group, otherwise as found. Their folders join the model search folders.
  KatagoScan scan_katas(std::string_view katago_path,
                        const std::map<std::string, std::string, std::less<>>& descriptions);

  const std::vector<std::string>& paths() const { return paths_; }
  const std::vector<std::string>& katago_paths() const { return katago_paths_; }
  const std::filesystem::path& data_folder() const { return data_folder_; }

 private:
  std::vector<std::string> paths_;
  std::vector<std::string> katago_paths_;
  std::filesystem::path data_folder_;
};

// A file to fetch: its bytes go to part(), which becomes `file` once complete; for an engine
// `program` is then made from it (for a network it is `file` itself).
struct PlannedDownload {
  std::string description;
  std::string url;
  std::filesystem::path file;
  std::filesystem::path program;

  std::filesystem::path part() const { return file.string() + ".part"; }
};

// The networks of MODELS, then of the distributed models, that no shown entry ends in, each
// file once; into `data_folder`. An address that does not end in a plain file name is logged
// and skipped.
std::vector<PlannedDownload> missing_models(const DownloadCatalogue& catalogue,
                                            const nlohmann::ordered_json& dist_models,
                                            const std::vector<std::string>& shown_entries,
                                            const std::filesystem::path& data_folder, const Logger& log);
// The engine releases of `platform` whose program no shown entry ends in; absent when the
// platform has no table.
std::optional<std::vector<PlannedDownload>> missing_katagos(const DownloadCatalogue& catalogue,
                                                            std::string_view platform,
                                                            const std::vector<std::string>& shown_entries,
                                                            const std::filesystem::path& data_folder,
                                                            const Logger& log);

// The distributed models after asking each service: the stored ones (only descriptions of the
// services) with each answer's "model_file" put in. A service that fails keeps its stored
// address and is logged at the info level as "Failed to retrieve info for model: " and why.
// Stops quietly, returning what it has, when `options.stop` is requested.
nlohmann::ordered_json fetch_dist_models(const KnownDownloads& endpoints,
                                         const nlohmann::ordered_json& stored,
                                         const HttpFetchOptions& options, const Logger& log);

// Makes the engine program from a complete download. A ".zip" release must hold exactly one
// member whose name begins with "katago": it is written to `program` with execute permission
// for owner and group; members ending in "dll" go beside it under their own file names
// (failures of those are ignored); then the archive is deleted. An archive with a member
// named absolutely or through "..", or that cannot be read, is refused before anything is
// written. Any other download is moved to `program`. Throws DownloadError (std::
// filesystem_error for a failed move); the archive then stays.
void install_katago(const std::filesystem::path& download, const std::filesystem::path& program);

}  // namespace dovella
