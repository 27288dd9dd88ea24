/*
 * Implements the shared test helpers: bounded waiting, locating the data and build folders, engine
 * settings for the bundled engine, file reading and line splitting, running programs through the
 * shell with captured output, playing filler moves, and temporary folders. Folder paths come from
 * compile-time macros and from the DOVELLA_SHARED_DIR environment variable.
 */
#include "test_support.h"

#include <sys/wait.h>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace dovella::test {

GameNode* play_line(GameNode* from, int count, int lane) {
  GameNode* node = from;
  for (int i = 0; i < count; ++i) {
    const int n = node->depth();
    // The point comes from the node's depth n: column n % 19, row (lane * 3 + n / 19) % 19. From
    // the root, lane 0 plays (0,0), (1,0) and onward, while lane 1 starts on row 3.
    node = node->play(Move(Coords{n % 19, (lane * 3 + n / 19) % 19}, node->next_player()));
  }
  return node;
}

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit,
                const std::function<void()>& step) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    // At the deadline, `done` is checked once more, so a condition met during the last pause still
    // counts.
    if (std::chrono::steady_clock::now() >= deadline) return done();
    // `step` replaces the 2 ms pause, so a step that returns at once turns this into a busy loop.
    if (step)
      step();
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

DovellaBase::Options quiet_options(const std::filesystem::path& folder) {
  return DovellaBase::Options{.force_package_config = false,
                              .debug_level = -1,
                              .args = std::vector<std::string>{},
                              .data_folder = folder,
                              .package_config_file = std::nullopt};
}

std::optional<fs::path> shared_dir() {
  // When the variable is set but is not a folder, the result is nullopt with no fallback; an empty
  // variable counts as unset.
  if (const char* env = std::getenv("DOVELLA_SHARED_DIR"); env && *env) {
    if (fs::is_directory(env)) return fs::path(env);
    return std::nullopt;
  }
  fs::path p = fs::path(DOVELLA_SOURCE_DIR).parent_path() / "shared";
  // The sibling folder counts only when it has a corpus subfolder.
  if (fs::is_directory(p / "corpus")) return p;
  return std::nullopt;
}

fs::path test_data(const std::string& name) { return fs::path(DOVELLA_TEST_DATA_DIR) / name; }

fs::path bin_dir() { return fs::path(DOVELLA_BIN_DIR); }

json builtin_engine_settings(int visits, double seconds) {
  // `visits` sets both max_visits and fast_visits.
  return {{"backend", "local"},
          {"katago", (bin_dir() / "dovella-engine").string()},
          {"model", ""},
          {"config", ""},
          {"max_visits", visits},
          {"fast_visits", visits},
          {"max_time", seconds},
          {"wide_root_noise", 0.0},
          {"_enable_ownership", true},
          {"allow_recovery", false}};
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Text after the last newline is dropped: "a\nb" gives {"a"}.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t b = 0;
  for (std::size_t e; (e = text.find('\n', b)) != std::string::npos; b = e + 1) out.push_back(text.substr(b, e - b));
  return out;
}

namespace {

// Single-quotes the string; each ' becomes '\'' (close, escaped quote, reopen). For example, it's
// becomes 'it'\''s'.
std::string shell_quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

}  // namespace

ProcessResult run_process(const std::vector<std::string>& argv, const std::vector<std::string>& environment) {
  TempDir tmp;
  std::string cmd = "env";
  for (const auto& e : environment) {
    // Entries that begin with "-u " become env -u NAME; all others are passed as NAME=value.
    if (e.rfind("-u ", 0) == 0)
      cmd += " -u " + shell_quote(e.substr(3));
    else
      cmd += " " + shell_quote(e);
  }
  for (const auto& a : argv) cmd += " " + shell_quote(a);
  // Output goes to files in the temporary folder, which are read after the command ends and
  // removed with the folder.
  cmd += " >" + shell_quote((tmp / "out").string()) + " 2>" + shell_quote((tmp / "err").string());
  int raw = std::system(cmd.c_str());
  // A process that did not exit normally gets status -1.
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, read_file(tmp / "out"), read_file(tmp / "err")};
}

TempDir::TempDir() {
  std::random_device rd;
  for (;;) {
    // Retries with a new random name until create_directory makes a new folder, so an existing
    // folder is never reused.
    path_ = fs::temp_directory_path() / ("dovella-test-" + std::to_string(rd()));
    if (fs::create_directory(path_)) break;
  }
}

TempDir::~TempDir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

}  // namespace dovella::test
