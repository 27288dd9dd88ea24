/*
 * Reads and orders folder contents for the load and save dialogs, and turns typed names and
 * settings into paths. list_folder reads a folder through error codes, keeps files that pass
 * matches_filters (built on glob_match) and orders the result with sort_last_modified_first.
 * subfolders and has_subfolders share the walk of each_subfolder, which skips hidden names and
 * stops as soon as its callback returns false. resolve_name is the common step behind
 * select_outcome, dialog_start_folder and game_record_favourites. The place lists test each
 * candidate with is_folder, so folders that are missing or cannot be inspected are left out
 * without an error.
 */
#include "file_listing.h"

#include <algorithm>
#include <iterator>
#include <system_error>

#include "text.h"
#include "utils.h"

namespace dovella {

namespace fs = std::filesystem;

namespace {

// "*" matches any run of characters, "?" one; everything else itself. Backtracks only to
// the last star, which is enough for patterns without character classes.
bool glob_match(std::string_view pattern, std::string_view name) {
  // `star` is the position of the last "*" seen and `resume` the name position it currently stops
  // before; npos means no star yet, so a mismatch fails at once.
  std::size_t p = 0, n = 0, star = std::string_view::npos, resume = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = n;
    } else if (star != std::string_view::npos) {
      // After a mismatch past a star, the star takes one more character and the rest of the
      // pattern is tried again. For "*b" against "ab": the star is taken, 'b' fails on 'a', the
      // star takes "a", and 'b' then matches 'b'.
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool is_folder(const fs::path& path) {
  std::error_code error;
  // With the error_code overload, a path that cannot be inspected counts as no folder instead of
  // throwing.
  return fs::is_directory(path, error);
}

void add_existing(std::vector<Place>& places, const fs::path& path, std::string label) {
  if (is_folder(path)) places.push_back({path, std::move(label)});
}

void add_folders_inside(std::vector<Place>& places, const fs::path& folder) {
  for (const fs::path& sub : subfolders(folder)) places.push_back({sub, sub.filename().string()});
}

}  // namespace

bool matches_filters(std::string_view name, const std::vector<std::string>& filters) {
  if (filters.empty()) return true;
  return std::any_of(filters.begin(), filters.end(), [name](const std::string& pattern) {
    // Each pattern is tried as written and then in upper case; one match is enough.
    return glob_match(pattern, name) || glob_match(text::to_upper(pattern), name);
  });
}

void sort_last_modified_first(std::vector<FileEntry>& entries) {
  std::sort(entries.begin(), entries.end(), [](const FileEntry& a, const FileEntry& b) {
    if (a.is_folder != b.is_folder) return a.is_folder;
    // Folders skip the time comparison, so among themselves they stay in name order whatever their
    // times are.
    if (!a.is_folder && a.modified != b.modified) return a.modified > b.modified;
    return a.name < b.name;
  });
}

std::vector<FileEntry> list_folder(const fs::path& folder, const ListingOptions& options) {
  std::error_code error;
  // The error_code constructor turns a missing or unreadable folder into a FolderError that
  // carries the system's message.
  fs::directory_iterator it(folder, error);
  if (error) throw FolderError("Cannot open folder " + folder.string() + ": " + error.message());
  std::vector<FileEntry> entries;
  // A failed step is recorded in `error` and reported after the loop, so a partly read folder
  // gives no list at all.
  for (; it != fs::directory_iterator(); it.increment(error)) {
    FileEntry entry;
    entry.path = it->path();
    entry.name = entry.path.filename().string();
    // Hidden names are dropped before the file system is asked anything else about them.
    if (!options.show_hidden && entry.name.starts_with('.')) continue;
    std::error_code failed;
    entry.is_folder = it->is_directory(failed);
    // Folders are never filtered, and files that will not be shown skip the size query below.
    if (!entry.is_folder && !matches_filters(entry.name, options.filters)) continue;
    // Only regular files get a size; any other kind of file keeps 0.
    if (!entry.is_folder && it->is_regular_file(failed)) entry.size = it->file_size(failed);
    // This is the last query written into `failed`, and each error_code call clears it on success,
    // so this call decides whether the entry is treated as broken below.
    entry.modified = it->last_write_time(failed);
    if (failed) {
      // Gone since the folder was read: left out. A link to nowhere still shows, with no
      // size and sorted last, so the user sees why it cannot be opened.
      std::error_code ignored;
      // symlink_status looks at the link itself, so a dangling link still exists here while an
      // entry removed since the read does not.
      if (!fs::exists(fs::symlink_status(entry.path, ignored))) continue;
      entry.size = 0;
      // The earliest possible time puts the entry after every file, since files go newest first.
      entry.modified = fs::file_time_type::min();
    }
    entries.push_back(std::move(entry));
  }
  if (error) throw FolderError("Cannot read folder " + folder.string() + ": " + error.message());
  sort_last_modified_first(entries);
  return entries;
}

namespace {

// Calls `found` with each visible sub-folder until it returns false.
template <class Found>
void each_subfolder(const fs::path& folder, Found&& found) {
  std::error_code error;
  // Any error ends the walk quietly, so an unreadable folder simply yields no sub-folders.
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    std::error_code ignored;
    // `found` is called only for visible directories; when it returns false the walk stops.
    if (it->is_directory(ignored) && !it->path().filename().string().starts_with('.') && !found(it->path()))
      return;
  }
}

}  // namespace

std::vector<fs::path> subfolders(const fs::path& folder) {
  std::vector<fs::path> out;
  each_subfolder(folder, [&](const fs::path& sub) {
    out.push_back(sub);
    return true;
  });
  // Every path has the same parent, so ordering the paths orders them by name.
  std::sort(out.begin(), out.end());
  return out;
}

bool has_subfolders(const fs::path& folder) {
  bool any = false;
  // The callback sets `any` and returns false, so the walk ends at the first sub-folder found.
  each_subfolder(folder, [&](const fs::path&) { return !(any = true); });
  return any;
}

std::string readable_size(std::uintmax_t bytes) {
  static const char* const UNITS[] = {"B", "KB", "MB", "GB", "TB", "PB"};
  double value = static_cast<double>(bytes);
  std::size_t unit = 0;
  // The loop never goes past the last unit, so very large sizes stay in PB, for example "2048 PB".
  while (value >= 1024 && unit + 1 < std::size(UNITS)) {
    value /= 1024;
    ++unit;
  }
  // One decimal while it says something: 1.5 KB, but 23 KB and 900 B.
  const int decimals = unit > 0 && value < 9.95 ? 1 : 0;
  std::string number = format_fixed(value, decimals);
  // A value such as 2048 bytes gives "2.0", which is shortened to "2 KB".
  if (decimals && number.ends_with(".0")) number.resize(number.size() - 2);
  return number + " " + UNITS[unit];
}

fs::path resolve_name(const fs::path& folder, std::string_view name) {
  const fs::path typed(expand_user(text::trim(name)));
  // lexically_normal works on the text alone: "." and ".." are folded without touching the disk or
  // following links.
  fs::path path = (typed.is_absolute() ? typed : folder / typed).lexically_normal();
  // "/a/b/" normalises to a path with an empty file name and becomes "/a/b"; a bare root has no
  // relative path and is kept as it is.
  if (!path.has_filename() && path.has_relative_path()) path = path.parent_path();
  return path;
}

SelectOutcome select_outcome(const fs::path& folder, std::string_view name, bool must_exist) {
  if (text::trim(name).empty()) return {SelectOutcome::REFUSE, {}};
  const fs::path path = resolve_name(folder, name);
  // The folder test comes first, so a folder name is entered even when a file must exist.
  if (is_folder(path)) return {SelectOutcome::ENTER_FOLDER, path};
  std::error_code error;
  // When no existing file is required, as when saving, any path that is not a folder is accepted,
  // including one that does not exist yet.
  if (!must_exist || fs::is_regular_file(path, error)) return {SelectOutcome::ACCEPT, path};
  return {SelectOutcome::REFUSE, path};
}

std::vector<PathSegment> path_segments(const fs::path& folder) {
  std::vector<PathSegment> out;
  fs::path so_far;
  // Iterating a path yields the root first and then each name; "/home/ann/go" gives "/", "home",
  // "ann" and "go", and `so_far` grows with each piece.
  for (const fs::path& piece : folder.lexically_normal()) {
    so_far /= piece;
    std::string label = piece.string();
    if (label.empty()) continue;  // the empty name after a trailing separator
    out.push_back({label, so_far});
  }
  return out;
}

fs::path home_directory() {
  fs::path home(expand_user("~"));
#ifdef _WIN32
  // Some Windows set-ups point the home at a profile sub-folder; the user's folders sit above.
  if (!is_folder(home / "Desktop")) home = home.parent_path();
#endif
  return home;
}

std::vector<Place> favourite_places(const fs::path& home, const std::vector<Place>& favourites) {
  std::vector<Place> out;
  // The fixed folders come before the given favourites and are labelled with their own names.
  for (const char* name : {"Desktop", "Downloads"}) add_existing(out, home / name, name);
  for (const Place& place : favourites) add_existing(out, place.path, place.label);
  return out;
}

std::vector<Place> library_places(const fs::path& home) {
  std::vector<Place> out;
  for (const char* name : {"Documents", "Music", "Pictures", "Videos"}) add_existing(out, home / name, name);
  return out;
}

std::vector<Place> linux_drive_places(const fs::path& home, const std::vector<fs::path>& mount_folders) {
  // The root and the home folder are always listed, without any check that they exist.
  std::vector<Place> out = {{"/", "/"}, {home, "~/"}};
  for (const fs::path& folder : mount_folders) add_folders_inside(out, folder);
  return out;
}

std::vector<Place> drive_places(const fs::path& home) {
#if defined(_WIN32)
  std::vector<Place> out;
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    const std::string drive = std::string(1, letter) + ":";
    // Each letter is probed as a root folder, so only drives that answer as folders appear,
    // labelled like "(C:)".
    add_existing(out, drive + "\\", "(" + drive + ")");
  }
  return out;
#elif defined(__APPLE__)
  std::vector<Place> out = {{home, "~/"}};
  add_folders_inside(out, "/Volumes");
  return out;
#else
  return linux_drive_places(home, {"/mnt", "/media"});
#endif
}

std::vector<Place> game_record_favourites(std::string_view sgf_load, std::string_view sgf_save) {
  std::vector<Place> out;
  // Each setting is paired with its catalogue key; a blank setting adds nothing. A setting that is
  // not blank never reaches the fallback of dialog_start_folder.
  for (auto [setting, key] : {std::pair{sgf_load, "Last Load Dir"}, {sgf_save, "Last Save Dir"}})
    if (!text::trim(setting).empty()) out.push_back({dialog_start_folder(setting), key});
  return out;
}

fs::path dialog_start_folder(std::string_view setting, std::string_view fallback) {
  std::string_view chosen = text::trim(setting).empty() ? fallback : setting;
  // Relative settings are taken from the process's working folder at the time of the call.
  return resolve_name(fs::current_path(), chosen.empty() ? "." : chosen);
}

}  // namespace dovella
