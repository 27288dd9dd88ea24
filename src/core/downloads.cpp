/*
 * Finds engine programs and network files on disk and plans downloads of the ones missing. A
 * DownloadCatalogue maps descriptions to addresses; it is read from the downloads section of the
 * config, or from the shipped config file when the user's lacks that section. model_descriptions
 * and katago_descriptions turn the catalogue into maps from file name to description. FileFinder
 * walks its search folders, describes and orders what it finds, and builds FileChoices whose
 * leading heading entries have empty value keys. missing_models and missing_katagos compare the
 * catalogue with the entries already shown and plan files inside the data folder, and
 * fetch_dist_models asks each endpoint for its current model file.
 */
#include "downloads.h"

#include <algorithm>
#include <fstream>
#include <set>
#include <system_error>

#include "base_dovella.h"
#include "lang.h"

namespace dovella {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using Descriptions = std::map<std::string, std::string, std::less<>>;

namespace {

// Paths below the program's folder are shown with this prefix, and search_folder resolves settings
// that start with it.
constexpr std::string_view PACKAGE_PREFIX = "dovella/";

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// A table that is not an object yields nothing, and entries whose value is not a string are
// skipped. Order follows the ordered JSON.
KnownDownloads read_table(const json& table) {
  KnownDownloads out;
  if (!table.is_object()) return out;
  for (const auto& [description, url] : table.items())
    if (url.is_string()) out.push_back({description, url.get<std::string>()});
  return out;
}

// Example: "a/b//" becomes "a/b"; a path made only of separators becomes empty.
std::string strip_trailing_separators(std::string path) {
  while (!path.empty() && (path.back() == '/' || path.back() == '\\')) path.pop_back();
  return path;
}

std::string forward_slashes(std::string path) {
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

// The installed program's folder with a trailing slash; files below it are shown with
// PACKAGE_PREFIX instead, so a stored path survives moving the program.
std::string package_folder_prefix() {
  std::string folder = forward_slashes(find_package_resource(PACKAGE_PREFIX));
  // The trailing slash makes shown_path's prefix test match only whole folder names: "/opt/p/"
  // does not match "/opt/pq/x".
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
}

// Example: with prefix "/opt/p/", "/opt/p/models/a.bin.gz" is shown as "dovella/models/a.bin.gz".
// Any other path is returned unchanged.
std::string shown_path(const std::string& path, const std::string& package_prefix) {
  if (path.starts_with(package_prefix))
    return std::string(PACKAGE_PREFIX) + path.substr(package_prefix.size());
  return path;
}

// The lookup key is the bare file name, while path may already be in its shown form. Without a
// description, text is just the path.
FoundFile describe(std::string path, const Descriptions& descriptions, std::string_view key) {
  FoundFile file{std::move(path), std::nullopt, {}};
  if (auto it = descriptions.find(key); it != descriptions.end()) file.description = it->second;
  file.text =
      file.description ? *file.description + std::string(DESCRIPTION_SEPARATOR) + file.path : file.path;
  return file;
}

FileChoices choices(std::vector<std::string> headings, const std::vector<FoundFile>& files) {
  FileChoices out;
  // Headings get empty value keys, which is how file_entries tells them apart. Callers pass at
  // least one heading, since text takes the first entry.
  out.value_keys.assign(headings.size(), "");
  out.entries = std::move(headings);
  for (const FoundFile& file : files) {
    out.entries.push_back(file.text);
    out.value_keys.push_back(file.path);
  }
  out.text = out.entries.front();
  return out;
}

// Files of one folder that `wanted` accepts, by name (the system's listing order is arbitrary).
std::vector<std::string> files_in(const std::string& folder,
                                  const std::function<bool(const std::string&)>& wanted) {
  std::vector<std::string> names;
  std::error_code error;
  // An error while opening or advancing ends the listing quietly and keeps what was gathered.
  // Entries whose type cannot be read are skipped.
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    std::error_code type_error;
    if (!it->is_regular_file(type_error)) continue;
    std::string name = it->path().filename().string();
    if (wanted(name)) names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Walks `candidates` as search folders, each folder once; calls `found` with the files
// `wanted` takes and returns the folders in which some turned up.
std::vector<std::string> scan_folders(const std::vector<std::string>& candidates,
                                      const std::function<bool(const std::string& name)>& wanted,
                                      const std::function<void(const std::string& path)>& found) {
  std::set<std::string> scanned;
  std::vector<std::string> yielded;
  for (const std::string& candidate : candidates) {
    std::optional<std::string> folder = search_folder(candidate);
    // Settings that resolve to no folder are skipped, and two settings that resolve to the same
    // folder are scanned only once.
    if (!folder || !scanned.insert(*folder).second) continue;
    bool any = false;
    for (const std::string& name : files_in(*folder, wanted)) {
      const std::string path = *folder + "/" + name;
      if (!wanted(path)) continue;  // the whole path is checked too (".tmp." in a folder name)
      found(path);
      any = true;
    }
    if (any) yielded.push_back(*folder);
  }
  return yielded;
}

void remember_folders(std::vector<std::string>& paths, const std::vector<std::string>& folders) {
  for (const std::string& folder : folders) {
    // A folder is appended only when no existing path already resolves to it.
    const bool known = std::any_of(paths.begin(), paths.end(),
                                   [&](const std::string& p) { return search_folder(p) == folder; });
    if (!known) paths.push_back(folder);
  }
}

// The plain file name to save a download under: nothing that could leave the data folder.
// An address without one (a service may answer anything) is logged and skipped.
std::optional<std::string> file_name_to_save(const KnownDownload& known, const Logger& log) {
  // The name is what follows the last slash, once the query and fragment are cut off. An address
  // ending in a slash gives an empty name and is rejected.
  std::string name = url_file_name(known.url);
  if (name.empty() || name == "." || name == ".." || contains(name, "\\") ||
      contains(name, std::string(1, '\0'))) {
    log("Not downloading " + known.description + ": " + known.url + " does not end in a file name",
        OUTPUT_ERROR);
    return std::nullopt;
  }
  return name;
}

bool shown(const std::vector<std::string>& entries, std::string_view name) {
  // Matches by suffix of an entry's text, so a name also counts as shown when it is the tail of a
  // longer file name.
  return std::any_of(entries.begin(), entries.end(), [&](const std::string& e) { return e.ends_with(name); });
}

std::string without_suffix(std::string name, std::string_view suffix) {
  // Only a suffix at the very end is removed.
  if (name.ends_with(suffix)) name.resize(name.size() - suffix.size());
  return name;
}

}  // namespace

DownloadCatalogue DownloadCatalogue::from_json(const json& section) {
  DownloadCatalogue catalogue;
  // A missing or non-object section yields an empty catalogue, and each missing table becomes
  // empty.
  if (!section.is_object()) return catalogue;
  catalogue.model_endpoints = read_table(section.value("model_endpoints", json::object()));
  catalogue.models = read_table(section.value("models", json::object()));
  catalogue.model_desc = read_table(section.value("model_desc", json::object()));
  const json katagos = section.value("katagos", json::object());
  // The katagos table maps each platform to its own table; platform entries that are not objects
  // are skipped.
  if (katagos.is_object())
    for (const auto& [platform, table] : katagos.items())
      if (table.is_object()) catalogue.katagos.emplace(platform, read_table(table));
  return catalogue;
}

DownloadCatalogue DownloadCatalogue::from_config(const DovellaBase& base) {
  json section = base.config(DOWNLOADS_SECTION);
  // The fallback applies only when the section is absent, not when it is present but malformed. A
  // file that cannot be read or parsed gives an empty catalogue.
  if (section.is_null() && !base.package_config_file.empty()) {
    // A user file copied from an older release lacks the section; the addresses are the
    // program's data, not the user's, so the shipped file answers.
    try {
      std::ifstream in(base.package_config_file);
      section = json::parse(in).value(std::string(DOWNLOADS_SECTION), json());
    } catch (const std::exception&) {
      section = json();
    }
  }
  return from_json(section);
}

// Chosen at compile time; missing_katagos looks this name up among the katagos platforms and
// treats "win" specially.
std::string platform_name() {
#if defined(_WIN32)
  return "win";
#elif defined(__linux__)
  return "linux";
#elif defined(__APPLE__)
  return "macosx";
#else
  return "unknown";
#endif
}

std::string url_file_name(std::string_view url) {
  // Example: "x/y/model.bin.gz#top" gives "model.bin.gz", and an address with no slash is returned
  // whole.
  url = url.substr(0, url.find_first_of("?#"));
  const std::size_t slash = url.rfind('/');
  return std::string(slash == std::string_view::npos ? url : url.substr(slash + 1));
}

std::optional<std::string> search_folder(std::string_view setting) {
  // A bare "dovella" gets a slash so that it resolves as a package path. A setting naming a file
  // is replaced by its folder: ".../models/net.bin.gz" searches ".../models". The result must be
  // an existing folder written with forward slashes.
  std::string path = strip_trailing_separators(std::string(setting));
  if (path == "dovella") path += '/';
  if (path.starts_with("dovella/") || path.starts_with("dovella\\"))
    path = strip_trailing_separators(find_package_resource(path));
  path = expand_user(path);
  std::error_code error;
  if (!fs::is_directory(path, error)) path = fs::path(path).parent_path().string();
  path = forward_slashes(path);
  if (path.empty() || !fs::is_directory(path, error)) return std::nullopt;
  return path;
}

std::vector<std::string> FileChoices::file_entries() const {
  // Headings are the entries with empty value keys. min keeps the start inside entries if
  // value_keys holds more empties than entries.
  const std::size_t headings =
      std::count_if(value_keys.begin(), value_keys.end(), [](const std::string& k) { return k.empty(); });
  return {entries.begin() + static_cast<std::ptrdiff_t>(std::min(headings, entries.size())), entries.end()};
}

Descriptions model_descriptions(const DownloadCatalogue& catalogue, const json& dist_models) {
  Descriptions out;
  auto add = [&](const KnownDownloads& table) {
    for (const KnownDownload& known : table) {
      std::string name = url_file_name(known.url);
      // An archive address is keyed under the name it unpacks to: "net.zip" becomes "net.bin.gz".
      // Later tables overwrite earlier ones, so distributed models win over model_desc, and
      // model_desc over models.
      if (name.ends_with(".zip")) name = without_suffix(name, ".zip") + ".bin.gz";
      out[name] = known.description;
    }
  };
  add(catalogue.models);
  add(catalogue.model_desc);
  add(read_table(dist_models));
  return out;
}

Descriptions katago_descriptions(const DownloadCatalogue& catalogue) {
  Descriptions out;
  for (const auto& [platform, table] : catalogue.katagos)
    for (const KnownDownload& known : table)
      out[without_suffix(url_file_name(known.url), ".zip")] = known.description;
  return out;
}

FileFinder::FileFinder(std::vector<std::string> paths, std::vector<std::string> katago_paths,
                       fs::path data_folder)
    : paths_(std::move(paths)),
      katago_paths_(std::move(katago_paths)),
      data_folder_(std::move(data_folder)) {}

FileFinder FileFinder::from_config(const DovellaBase& base, const fs::path& data_folder) {
  // Models are searched in the configured model, the humanlike model, the package models folder
  // and the data folder; programs in the configured program and the data folder.
  return FileFinder(
      {base.config_value<std::string>("engine/model", ""),
       base.config_value<std::string>("engine/humanlike_model", ""), "dovella/models", data_folder.string()},
      {base.config_value<std::string>("engine/katago", ""), data_folder.string()}, data_folder);
}

ModelScan FileFinder::scan_models(std::string_view model_path, std::string_view humanlike_model_path,
                                  const Descriptions& descriptions) {
  std::vector<std::string> folders = paths_;
  folders.emplace_back(model_path);
  folders.emplace_back(humanlike_model_path);
  // Each scan also searches the two given paths and the contribute models folder under the data
  // folder.
  folders.push_back((data_folder_ / "katago_contribute" / "kata1" / "models").string());

  const std::string package_prefix = package_folder_prefix();
  ModelScan scan;
  auto is_network = [](const std::string& name) {
    // Networks end in .bin.gz or .txt.gz. A ".tmp." anywhere in the name or path excludes the
    // file.
    return (name.ends_with(".bin.gz") || name.ends_with(".txt.gz")) && !contains(name, ".tmp.");
  };
  // Folders where files turned up are kept in paths_, so later scans still search them after the
  // settings change.
  remember_folders(paths_, scan_folders(folders, is_network, [&](const std::string& path) {
                     FoundFile file = describe(shown_path(path, package_prefix), descriptions,
                                               fs::path(path).filename().string());
                     // A file with "human" anywhere in its path appears in both lists.
                     if (contains(path, "human")) scan.humanlike.push_back(file);
                     scan.models.push_back(std::move(file));
                   }));

  auto order = [](std::vector<FoundFile>& files) {
    std::stable_sort(files.begin(), files.end(), [](const FoundFile& a, const FoundFile& b) {
      auto key = [](const FoundFile& f) {
        // Entries whose text contains "Recommended" come first, then described files, then the
        // rest by text. The stable sort keeps scan order among equal keys.
        return std::make_tuple(!contains(f.text, "Recommended"), !f.description.has_value(),
                               std::cref(f.text));
      };
      return key(a) < key(b);
    });
  };
  order(scan.models);
  order(scan.humanlike);
  scan.model_files = choices({tr_format("models available", {{"num", scan.models.size()}})}, scan.models);
  scan.humanlike_model_files =
      choices({tr_format("models available", {{"num", scan.humanlike.size()}})}, scan.humanlike);
  return scan;
}

KatagoScan FileFinder::scan_katas(std::string_view katago_path, const Descriptions& descriptions) {
  std::vector<std::string> folders = katago_paths_;
  folders.emplace_back(katago_path);

  const std::string package_prefix = package_folder_prefix();
  KatagoScan scan;
  auto is_engine = [](const std::string& name) {
    // A release archive is not a program, nor is one still arriving.
    const std::string file = fs::path(name).filename().string();
    // Example: "katago-x.zip" and "katago.part" are excluded, while "katago" and "katago.exe" are
    // taken.
    return file.starts_with("katago") && !file.ends_with(".zip") && !file.ends_with(".part");
  };
  remember_folders(paths_, scan_folders(folders, is_engine, [&](const std::string& path) {
                     const std::string name = fs::path(path).filename().string();
                     // Example: a found "katago-x.exe" is looked up as "katago-x", which
                     // katago_descriptions made from "katago-x.zip".
                     scan.katagos.push_back(describe(shown_path(path, package_prefix), descriptions,
                                                     without_suffix(name, ".exe")));
                   }));

  std::stable_sort(scan.katagos.begin(), scan.katagos.end(), [](const FoundFile& a, const FoundFile& b) {
    auto key = [](const FoundFile& f) {
      // Described programs come first; within each group, paths without "bs29" come before those
      // with it.
      return std::make_pair(!f.description.has_value(), contains(f.path, "bs29"));
    };
    return key(a) < key(b);
  });
  // Two headings lead the list, the count and the default option, both with empty value keys.
  scan.katago_files = choices(
      {tr_format("katago binaries available", {{"num", scan.katagos.size()}}), _("default katago option")},
      scan.katagos);
  return scan;
}

std::vector<PlannedDownload> missing_models(const DownloadCatalogue& catalogue, const json& dist_models,
                                            const std::vector<std::string>& shown_entries,
                                            const fs::path& data_folder, const Logger& log) {
  std::vector<PlannedDownload> out;
  KnownDownloads wanted = catalogue.models;
  // Catalogue models come before distributed ones, so on a duplicate file name the first
  // description is kept.
  for (KnownDownload& known : read_table(dist_models)) wanted.push_back(std::move(known));
  for (const KnownDownload& known : wanted) {
    const std::optional<std::string> name = file_name_to_save(known, log);
    // A file already shown, or already planned under another description (a service may
    // name a file of MODELS): two transfers must never write the same file.
    if (!name || shown(shown_entries, *name) ||
        std::any_of(out.begin(), out.end(),
                    [&](const PlannedDownload& d) { return d.file.filename() == *name; }))
      continue;
    const fs::path file = data_folder / *name;
    // A model is saved directly as its final file, so the archive and program paths are the same.
    out.push_back({known.description, known.url, file, file});
  }
  return out;
}

std::optional<std::vector<PlannedDownload>> missing_katagos(const DownloadCatalogue& catalogue,
                                                            std::string_view platform,
                                                            const std::vector<std::string>& shown_entries,
                                                            const fs::path& data_folder, const Logger& log) {
  auto table = catalogue.katagos.find(platform);
  // No table for the platform gives nullopt, which differs from an empty plan.
  if (table == catalogue.katagos.end()) return std::nullopt;
  std::vector<PlannedDownload> out;
  for (const KnownDownload& known : table->second) {
    const std::optional<std::string> name = file_name_to_save(known, log);
    if (!name) continue;
    // Example: "katago-v.zip" is saved as data/katago-v.zip with the program data/katago-v.exe on
    // win, and data/katago-v elsewhere. A name without ".zip" is its own program.
    const std::string program =
        without_suffix(*name, ".zip") + (platform == "win" && name->ends_with(".zip") ? ".exe" : "");
    if (shown(shown_entries, program)) continue;
    out.push_back({known.description, known.url, data_folder / *name, data_folder / program});
  }
  return out;
}

json fetch_dist_models(const KnownDownloads& endpoints, const json& stored, const HttpFetchOptions& options,
                       const Logger& log) {
  json dist_models = json::object();
  // Stored answers survive only for descriptions still listed as endpoints. A fresh answer
  // overwrites them, and a failed request keeps the stored one.
  for (const KnownDownload& known : read_table(stored)) {
    const bool service = std::any_of(endpoints.begin(), endpoints.end(), [&](const KnownDownload& e) {
      return e.description == known.description;
    });
    if (service) dist_models[known.description] = known.url;
  }
  for (const KnownDownload& endpoint : endpoints) {
    try {
      HttpResponse response = http_request(endpoint.url, options);
      // A status other than 200, or an answer without a string model_file, counts as a failure and
      // is logged at information level.
      if (response.status != 200)
        throw DownloadError("Request to " + endpoint.url + " returned code " +
                            std::to_string(response.status) + " != 200: " + response.body);
      const json answer = json::parse(response.body);
      if (!answer.is_object() || !answer.contains("model_file") || !answer["model_file"].is_string())
        throw DownloadError("Answer of " + endpoint.url + " names no model_file");
      dist_models[endpoint.description] = answer["model_file"];
    } catch (const std::exception& e) {
      // A failure after a stop request ends the loop, returning what was gathered so far.
      if (options.stop.stop_requested()) break;
      log(std::string("Failed to retrieve info for model: ") + e.what(), OUTPUT_INFO);
    }
  }
  return dist_models;
}

}  // namespace dovella
