/*
 * Small shared helpers: version parsing, home-folder expansion, locating package resources,
 * shortening JSON for logs, atomic file writes, a monotonic clock and locale-independent number
 * text. The only shared state is the remembered package folder, which find_package_resource fills
 * on first use under package_folder_mutex and reset_package_folder_cache clears under the same
 * lock.
 */
#include "utils.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <system_error>

namespace fs = std::filesystem;

namespace dovella {

// Splits at each dot and parses every piece in turn: "2.+3" gives [2, 3, 0], while "1..2" or a
// trailing dot leaves an empty piece and throws.
std::vector<int> parse_version(std::string_view text) {
  std::vector<int> version;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = text.find('.', start);
    std::string_view piece =
        text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    std::string_view digits = piece;
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    int value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // Requiring the parse to end at the piece's end makes "1a" throw; a piece too large for int
    // fails with out of range and throws too.
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) {
      throw std::invalid_argument("version piece is not a whole number: '" + std::string(piece) +
                                  "'");
    }
    version.push_back(value);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  while (version.size() < 3) version.push_back(0);
  return version;
}

std::string expand_user(std::string_view path) {
  // "~user/x" is left as it is because the second character is not a slash; "~" alone and "~/..."
  // expand.
  if (path.empty() || path.front() != '~' || (path.size() > 1 && path[1] != '/')) {
    return std::string(path);
  }
  std::string home;
  // An empty HOME counts as unset, so the password database is asked next.
  if (const char* env = std::getenv("HOME"); env && *env) {
    home = env;
  } else if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) {
    home = pw->pw_dir;
  } else {
    return std::string(path);
  }
  return home + std::string(path.substr(1));
}

namespace {

// Filled by the first successful lookup; a failed lookup stores nothing, so the next call searches
// again.
std::mutex package_folder_mutex;
std::optional<fs::path> package_folder_cache;

// Throws with the reason when the folder cannot be found.
fs::path locate_package_folder() {
  // A relative DOVELLA_DATA_DIR is resolved against the current folder at the moment of the first
  // lookup.
  if (const char* env = std::getenv("DOVELLA_DATA_DIR"); env && *env) {
    fs::path folder = fs::absolute(env).lexically_normal();
    if (!fs::is_directory(folder)) {
      throw std::runtime_error("DOVELLA_DATA_DIR is not a folder: " + folder.string());
    }
    return folder;
  }
  // An executable in /opt/p/bin gives /opt/p/share/dovella.
  fs::path folder = (executable_folder() / ".." / "share" / "dovella").lexically_normal();
  if (!fs::is_directory(folder)) throw std::runtime_error("no data folder at " + folder.string());
  return folder;
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t pos = text.find(from); pos != std::string::npos;
       pos = text.find(from, pos + to.size())) {
    text.replace(pos, from.size(), to);
  }
  return text;
}

}  // namespace

bool is_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// Reads the Linux /proc link; read_symlink throws when it cannot, and find_package_resource
// catches that as a lookup failure.
fs::path executable_folder() { return fs::read_symlink("/proc/self/exe").parent_path(); }

void reset_package_folder_cache() {
  std::lock_guard lock(package_folder_mutex);
  package_folder_cache.reset();
}

std::string find_package_resource(std::string_view path) {
  if (path.starts_with("dovella/") || path.starts_with("dovella\\")) {
    fs::path folder;
    try {
      std::lock_guard lock(package_folder_mutex);
      if (!package_folder_cache) package_folder_cache = locate_package_folder();
      folder = *package_folder_cache;
    } catch (const std::exception& e) {
      std::cerr << "Package path not found, installation possibly broken. Error: " << e.what()
                << std::endl;
      return "FILENOTFOUND/" + std::string(path);
    }
    // Every occurrence is removed, not only the prefix: "dovella\models/dovella/x" becomes
    // "models/x".
    std::string rest = replace_all(replace_all(std::string(path), "dovella\\", "dovella/"),
                                   "dovella/", "");
    return (folder / rest).string();
  }
  std::string expanded = expand_user(path);
  // An empty path names the current folder.
  fs::path result = expanded.empty() ? fs::current_path() : fs::absolute(expanded);
  result = result.lexically_normal();
  // "folder/" and "folder" name the same place; keep the form without the separator.
  if (!result.has_filename() && result.has_relative_path()) result = result.parent_path();
  return result.string();
}

nlohmann::ordered_json json_truncate_arrays(const nlohmann::ordered_json& data,
                                            std::size_t limit) {
  if (data.is_array()) {
    // Whether a list holds maps is judged by its first element alone; such lists are never
    // collapsed, and their elements are shortened with the default limit, not the caller's.
    if (!data.empty() && data.front().is_object()) {
      auto out = nlohmann::ordered_json::array();
      for (const auto& element : data) out.push_back(json_truncate_arrays(element));
      return out;
    }
    if (data.size() > limit) {
      return nlohmann::ordered_json::array(
          {std::to_string(data.size()) + " x " + data.front().type_name()});
    }
    return data;
  }
  if (data.is_object()) {
    auto out = nlohmann::ordered_json::object();
    for (const auto& [key, value] : data.items()) out[key] = json_truncate_arrays(value);
    return out;
  }
  return data;
}

namespace {

[[noreturn]] void throw_write_error(const fs::path& path, int error) {
  throw std::runtime_error("Failed to write " + path.string() + ": " + std::strerror(error));
}

}  // namespace

void write_file_atomically(const fs::path& path, std::string_view content, mode_t mode) {
  // Through a symbolic link the file it points to is replaced, not the link.
  fs::path target = path;
  std::error_code ec;
  // When the link cannot be resolved, the link's own path stays the target.
  if (fs::is_symlink(path, ec)) {
    fs::path resolved = fs::canonical(path, ec);
    if (!ec) target = resolved;
  }
  fs::path dir = target.parent_path();
  if (dir.empty()) dir = ".";

  struct stat st {};
  mode_t final_mode = mode;
  // Copying the existing mode matters because mkstemp creates the file with 0600.
  if (::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) final_mode = st.st_mode & 07777;

  std::string tmp_name = ".";
  tmp_name += target.filename().string();
  tmp_name += ".tmpXXXXXX";
  std::string tmp = (dir / tmp_name).string();
  // mkstemp rewrites the XXXXXX in place, hence the mutable buffer; the file sits in the target's
  // folder so the rename stays on one filesystem.
  int fd = ::mkstemp(tmp.data());
  if (fd < 0) throw_write_error(path, errno);

  auto fail = [&](int error) {
    if (fd >= 0) ::close(fd);
    ::unlink(tmp.c_str());
    throw_write_error(path, error);
  };

  const char* data = content.data();
  std::size_t left = content.size();
  while (left > 0) {
    ssize_t n = ::write(fd, data, left);
    if (n < 0) {
      // An interrupted write is retried, and a partial write only advances the pointer and loops.
      if (errno == EINTR) continue;
      fail(errno);
    }
    data += n;
    left -= static_cast<std::size_t>(n);
  }
  if (::fchmod(fd, final_mode) != 0) fail(errno);
  if (::fsync(fd) != 0) fail(errno);
  int closed = ::close(fd);
  // Cleared before checking the result so that fail does not close the descriptor a second time.
  fd = -1;
  if (closed != 0) fail(errno);
  if (::rename(tmp.c_str(), target.c_str()) != 0) fail(errno);

  // Make the rename itself durable; a failure here leaves a complete file either way.
  if (int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY); dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
}

double steady_seconds() {
  // The clock's epoch is arbitrary; only differences between two calls mean anything.
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::string format_fixed(double value, int decimals) {
  char buffer[400];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
  // format_fixed(3.14159, 2) gives "3.14"; a result too long for the buffer gives "nan".
  return ec == std::errc() ? std::string(buffer, end) : std::string("nan");
}

std::string format_float(double value) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  std::string text(buf, ec == std::errc() ? end : buf);
  // Digits alone mean a whole value; "inf" and "nan" stay as they are.
  if (text.find_first_not_of("-0123456789") == std::string::npos) text += ".0";
  return text;
}

}  // namespace dovella
