#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// What the file browser of the load and save dialogs shows and decides, without a widget:
// the listing of a folder in its order, the places beside it, the path bar's pieces and
// what the select button does with the name typed.
namespace dovella {

// The patterns of the game records the program reads.
inline const std::vector<std::string> GAME_RECORD_FILTERS = {"*.sgf", "*.ngf", "*.gib"};

// One entry of a folder.
struct FileEntry {
  std::string name;
  std::filesystem::path path;
  bool is_folder = false;
  std::uintmax_t size = 0;  // bytes; 0 for folders
  std::filesystem::file_time_type modified{};
};

// A folder that cannot be listed; the text names it and says why.
class FolderError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct ListingOptions {
  // File name patterns ("*" any run of characters, "?" one); folders pass whatever they say.
  // Empty lists every file.
  std::vector<std::string> filters;
  // Names beginning with a dot.
  bool show_hidden = false;
};

// Whether `name` matches one of the patterns or a pattern's upper-case form ("*.sgf" takes
// "a.sgf" and "A.SGF", not "a.Sgf"). An empty list matches every name.
bool matches_filters(std::string_view name, const std::vector<std::string>& filters);

// Folders first by name, then files newest first; files of the same time by name, so the
// order never depends on how the folder happened to be read.
void sort_last_modified_first(std::vector<FileEntry>& entries);

// The entries of a folder in that order. Entries that vanish while the folder is read are
// left out. Throws FolderError when the folder cannot be read.
std::vector<FileEntry> list_folder(const std::filesystem::path& folder, const ListingOptions& options);

// The sub-folders of a folder by name, without hidden ones; none when it cannot be read.
std::vector<std::filesystem::path> subfolders(const std::filesystem::path& folder);
// Whether it has one (reads only until the first is found).
bool has_subfolders(const std::filesystem::path& folder);

// A file size for people: "0 B", "900 B", "1.5 KB", "23 KB", "4.2 MB" (units of 1024).
std::string readable_size(std::uintmax_t bytes);

// The absolute path a typed name means: "~" expanded, a relative name taken from `folder`,
// "." and ".." resolved; a trailing separator is dropped. Surrounding blanks are ignored.
std::filesystem::path resolve_name(const std::filesystem::path& folder, std::string_view name);

// What the select button does with the typed name.
struct SelectOutcome {
  enum Kind {
    ENTER_FOLDER,  // the name is a folder: the browser moves into it
    ACCEPT,        // a file name the dialog may use
    REFUSE,        // nothing happens: no name, or a missing file where one must exist
  };
  Kind kind;
  std::filesystem::path path;  // resolved; empty when refused for having no name
};
SelectOutcome select_outcome(const std::filesystem::path& folder, std::string_view name, bool must_exist);

// The clickable pieces of a path bar: "/home/ann/go" gives "/" (/), "home" (/home),
// "ann" (/home/ann) and "go" (/home/ann/go).
struct PathSegment {
  std::string label;
  std::filesystem::path path;
};
std::vector<PathSegment> path_segments(const std::filesystem::path& folder);

// A place of the browser's side pane: a folder with the text shown for it. Favourites given
// by the dialogs may use a catalogue key as their label; the pane translates every label.
struct Place {
  std::filesystem::path path;
  std::string label;
  friend bool operator==(const Place&, const Place&) = default;
};

// The user's home folder; on Windows its parent when it has no Desktop folder.
std::filesystem::path home_directory();

// Desktop and Downloads of the home folder, then the given favourites, each only when its
// folder exists.
std::vector<Place> favourite_places(const std::filesystem::path& home, const std::vector<Place>& favourites);

// Documents, Music, Pictures and Videos of the home folder that exist.
std::vector<Place> library_places(const std::filesystem::path& home);

// The roots of the computer: on Linux "/" and the home folder ("~/"), then every folder
// directly inside each of `mount_folders` by name, labelled with its name.
std::vector<Place> linux_drive_places(const std::filesystem::path& home,
                                      const std::vector<std::filesystem::path>& mount_folders);
// The roots of this computer: linux_drive_places over /mnt and /media; the drive letters
// in use on Windows ("(C:)"); the home folder and the volumes on macOS.
std::vector<Place> drive_places(const std::filesystem::path& home);

// The favourites of the load and save dialogs: the last folders loaded from and saved to, as
// absolute paths (an empty setting is left out), labelled with their catalogue keys.
std::vector<Place> game_record_favourites(std::string_view sgf_load, std::string_view sgf_save);

// The folder a dialog opens in: the setting with "~" expanded and made absolute; `fallback`
// when the setting is empty, the working folder when both are.
std::filesystem::path dialog_start_folder(std::string_view setting, std::string_view fallback = ".");

}  // namespace dovella
