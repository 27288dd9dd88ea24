#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "constants.h"

namespace dovella {

// A log function handed to parts that log without knowing the controller.
struct Logger {
  std::function<void(std::string_view message, double level)> fn;

  void operator()(std::string_view message, double level = OUTPUT_INFO) const {
    if (fn) fn(message, level);
  }
};

// "1.17" -> [1, 17, 0]: the dotted pieces as numbers, padded with zeros to at least three.
// Throws std::invalid_argument when a piece is not a whole number.
std::vector<int> parse_version(std::string_view text);

// A leading "~" (alone or followed by a slash) becomes the user's home folder.
std::string expand_user(std::string_view path);

// Paths beginning with "dovella/" or "dovella\" name files shipped with the program and
// resolve into the package data folder; any other path gets "~" expanded and is made
// absolute. The package folder is $DOVELLA_DATA_DIR, or share/dovella beside the folder of
// the running executable; when it cannot be found the result is "FILENOTFOUND/" + path.
std::string find_package_resource(std::string_view path);

// A regular file is there (a path that cannot be examined counts as none).
bool is_file(const std::filesystem::path& path);

// The folder of the running executable; the other programs of the package sit beside it.
std::filesystem::path executable_folder();

// Forgets the remembered package folder so that the next lookup searches again. Only
// tests that change DOVELLA_DATA_DIR need this.
void reset_package_folder_cache();

// Shortens data for log output: maps and lists of maps are shortened element by element
// (inner levels with the limit 20); any other list longer than `limit` becomes a
// one-element list such as ["361 x number"].
nlohmann::ordered_json json_truncate_arrays(const nlohmann::ordered_json& data,
                                            std::size_t limit = 20);

// Writes a temporary file in the target's folder, syncs it and renames it over the target,
// so that readers never see a half-written file. An existing target keeps its permission
// bits, a new one gets `mode`. Throws std::runtime_error naming the file on failure, and
// leaves no temporary file behind.
void write_file_atomically(const std::filesystem::path& path, std::string_view content,
                           mode_t mode = 0600);

// The shortest text that reads back as the same double, with at least one digit after the
// point for whole values: 6.5, 7.0, 0.25, 1e+20.
std::string format_float(double value);

// Seconds on the monotonic clock, for measuring intervals (timers, key timing).
double steady_seconds();

// Fixed-point text with `decimals` digits after the point, "3.5" whatever the system locale.
// Every number shown to the user goes through it or format_float.
std::string format_fixed(double value, int decimals);

}  // namespace dovella
