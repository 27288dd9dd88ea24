#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base_dovella.h"
#include "game_node.h"

namespace dovella::test {

// Settings of a program instance whose user data lives in `folder`, logging nothing.
DovellaBase::Options quiet_options(const std::filesystem::path& folder);

// The folder of outside data beside the project (corpus, KataGo fixtures):
// $DOVELLA_SHARED_DIR, or ../shared from the project root. Absent on a plain clone.
std::optional<std::filesystem::path> shared_dir();

// Small fixtures that the project keeps itself, in tests/data.
std::filesystem::path test_data(const std::string& name);

// The folder holding the built executables (dovella, dovella-cli, ...).
std::filesystem::path bin_dir();

// The engine section for dovella-engine beside the tests, without a network, searching
// `visits` or `seconds`.
json builtin_engine_settings(int visits, double seconds);

// Waits until `done` holds, for at most `limit`, and says whether it did: every test that
// waits for another thread or process waits here, so that a regression fails with a message
// instead of hanging, and nothing sleeps a fixed time hoping the other side is done. `step`
// runs between checks (the interface tests process events there); by default the thread
// pauses a moment.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10),
                const std::function<void()>& step = {});

std::string read_file(const std::filesystem::path& path);

// The newline-ended lines of a program's output, without their newlines.
std::vector<std::string> lines(const std::string& text);

struct ProcessResult {
  int status;  // exit status, -1 when the process did not exit normally
  std::string out;
  std::string err;
};

// Runs a program through the shell with each argument quoted; `environment` holds
// "NAME=value" settings and "-u NAME" removals for env(1).
ProcessResult run_process(const std::vector<std::string>& argv,
                          const std::vector<std::string>& environment = {});

// Plays `count` moves below `from`, alternating colours, and returns the last node. Lines
// with different `lane` numbers use different points, so a variation never merges into the
// line it leaves. The moves are not checked against the rules.
GameNode* play_line(GameNode* from, int count, int lane = 0);

// A fresh empty folder, removed when the object goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

}  // namespace dovella::test

// Skips the current test, with a message, when the outside data folder is absent.
#define DOVELLA_REQUIRE_SHARED(var)                                               \
  auto var##_opt = ::dovella::test::shared_dir();                                 \
  if (!var##_opt) GTEST_SKIP() << "../shared not found (set DOVELLA_SHARED_DIR)"; \
  const std::filesystem::path var = *var##_opt
