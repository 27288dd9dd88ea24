// Turning a downloaded KataGo release into a program beside the user's data.
#include <zip.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <system_error>

#include "downloads.h"
#include "text.h"

namespace dovella {

namespace fs = std::filesystem;

namespace {

// A release holds one program of a few dozen megabytes; a member that inflates beyond this is
// not a KataGo release but an attempt to fill the disk.
constexpr zip_uint64_t MAX_MEMBER_BYTES = zip_uint64_t{2} << 30;

using Archive = std::unique_ptr<zip_t, decltype(&zip_discard)>;

// Turns a libzip error code, such as the one zip_open reports, into its message; the error
// structure is built from the code and released once the text has been copied out.
std::string zip_message(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

// A member name that would land outside the folder if taken as a path.
bool escapes(std::string_view name) {
  // An empty name stays inside. A leading slash or backslash, or ':' as the second character
  // ("C:x"), is absolute; "a/../b" and "a\..\b" are caught because both separators are split and
  // any ".." piece counts.
  if (name.empty()) return false;
  if (name.front() == '/' || name.front() == '\\') return true;
  if (name.size() >= 2 && name[1] == ':') return true;  // a Windows drive
  for (std::string_view part : text::split(name, '/'))
    for (std::string_view piece : text::split(part, '\\'))
      if (piece == "..") return true;
  return false;
}

// The part after the last slash or backslash: "bin/x.dll" gives "x.dll", and a folder entry ending
// in a separator gives "", which the DLL filter skips.
std::string base_name(std::string_view name) {
  const std::size_t slash = name.find_last_of("/\\");
  return std::string(slash == std::string_view::npos ? name : name.substr(slash + 1));
}

// Writes one member to `target` through a temporary file beside it.
void extract(zip_t* archive, zip_uint64_t index, const std::string& name, const fs::path& target) {
  // zip_fclose closes the member on every exit, including the throws from fail.
  std::unique_ptr<zip_file_t, decltype(&zip_fclose)> member(zip_fopen_index(archive, index, 0), &zip_fclose);
  if (!member) throw DownloadError("Could not read " + name + ": " + zip_strerror(archive));
  const fs::path part = target.string() + ".part";
  // Closes and deletes the partial file before throwing, so a failed extraction leaves no ".part"
  // file and `target` untouched.
  auto fail = [&](std::ofstream& out, const std::string& message) {
    out.close();
    std::error_code ignored;
    fs::remove(part, ignored);
    throw DownloadError(message);
  };
  {
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    if (!out) throw DownloadError("Could not write " + part.string());
    char buffer[65536];
    zip_uint64_t total = 0;
    for (;;) {
      const zip_int64_t got = zip_fread(member.get(), buffer, sizeof buffer);
      if (got < 0) fail(out, "Could not read " + name + ": " + zip_file_strerror(member.get()));
      if (got == 0) break;
      total += static_cast<zip_uint64_t>(got);
      // The size is counted as the data is inflated, not taken from the archive's declared size,
      // so a member that declares a small size but inflates past the limit is still stopped.
      if (total > MAX_MEMBER_BYTES)
        fail(out, name + " is larger than " + std::to_string(MAX_MEMBER_BYTES) + " bytes");
      out.write(buffer, got);
    }
    out.flush();
    if (!out) fail(out, "Could not write " + part.string());
  }
  // Runs only after the stream's scope has closed the file; an existing file at `target` is
  // replaced.
  fs::rename(part, target);
}

}  // namespace

void install_katago(const fs::path& download, const fs::path& program) {
  // Anything not ending in ".zip" is taken to be the program itself.
  if (!download.string().ends_with(".zip")) {
    fs::rename(download, program);
    return;
  }
  int code = 0;
  Archive archive(zip_open(download.c_str(), ZIP_RDONLY, &code), &zip_discard);
  if (!archive)
    throw DownloadError("Could not open zip file " + download.string() + ": " + zip_message(code));

  // Every name is checked before anything is written, so a single escaping or unreadable member
  // refuses the whole archive.
  const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  std::vector<std::string> names;
  std::vector<zip_uint64_t> katagos, dlls;
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    const char* raw = zip_get_name(archive.get(), index, ZIP_FL_ENC_GUESS);
    if (!raw)
      throw DownloadError("Could not read zip file " + download.string() + ": " +
                          zip_strerror(archive.get()));
    std::string name = raw;
    if (escapes(name))
      throw DownloadError("Zip file " + download.string() + " has a member outside its folder: " + name);
    // Only names that begin with "katago" count; a name inside a folder, such as "x/katago", does
    // not match.
    if (name.starts_with("katago")) katagos.push_back(index);
    if (text::ends_with_ci(name, "dll") && !base_name(name).empty()) dlls.push_back(index);
    names.push_back(std::move(name));
  }
  // Zero matches and several matches both stop the install; the message lists every member so the
  // user can see what the release held.
  if (katagos.size() != 1) {
    std::string contents;
    for (const std::string& name : names) contents += (contents.empty() ? "" : ", ") + name;
    throw DownloadError("Zip file " + download.string() +
                        " does not contain exactly 1 file starting with 'katago' (contents: " + contents +
                        ")");
  }

  const zip_uint64_t katago = katagos.front();
  extract(archive.get(), katago, names[katago], program);
  // The execute bits are added to the new file's existing permissions; others get no execute bit.
  fs::permissions(program, fs::perms::owner_exec | fs::perms::group_exec, fs::perm_options::add);
  for (zip_uint64_t dll : dlls) {
    try {
      extract(archive.get(), dll, names[dll], program.parent_path() / base_name(names[dll]));
    } catch (const std::exception&) {
      // A missing library shows when the engine starts; the program itself is in place.
    }
  }
  // The archive is closed before it is deleted; if the removal throws, the program is already in
  // place.
  archive.reset();
  fs::remove(download);
}

}  // namespace dovella
