#include "test_support.h"

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

namespace fs = std::filesystem;

namespace dovella::test {

std::optional<fs::path> shared_dir() {
  if (const char* env = std::getenv("DOVELLA_SHARED_DIR"); env && *env) {
    if (fs::is_directory(env)) return fs::path(env);
    return std::nullopt;
  }
  fs::path p = fs::path(DOVELLA_SOURCE_DIR).parent_path() / "shared";
  if (fs::is_directory(p / "corpus")) return p;
  return std::nullopt;
}

fs::path test_data(const std::string& name) { return fs::path(DOVELLA_TEST_DATA_DIR) / name; }

fs::path bin_dir() { return fs::path(DOVELLA_BIN_DIR); }

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TempDir::TempDir() {
  std::random_device rd;
  for (;;) {
    path_ = fs::temp_directory_path() / ("dovella-test-" + std::to_string(rd()));
    if (fs::create_directory(path_)) break;
  }
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

}  // namespace dovella::test
