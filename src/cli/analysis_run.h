#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "engine/engine.h"
#include "engine_options.h"
#include "game_analysis.h"

// What every command that has games analysed shares: the headless controller, the engine
// kept from one file to the next, the wait for every node's answer with its progress line,
// and Ctrl-C.
namespace dovella::cli {

enum class Outcome { done, failed, interrupted };

// Has the engine the configuration names (with the command line's choices applied in memory
// only; the user's file is not changed) analyse one game after another. While it lives,
// Ctrl-C (or a polite kill) is only noted, so that the engine is stopped and nothing half
// done is written; a second Ctrl-C ends the program at once.
class AnalysisSession {
 public:
  // Reads the configuration and prepares the engine settings; absent, with the reason
  // printed under the command's name, when the configuration cannot be used.
  static std::unique_ptr<AnalysisSession> open(const EngineOptions& engine_options, bool fast,
                                               const std::string& command, std::ostream& err);
  ~AnalysisSession();
  AnalysisSession(const AnalysisSession&) = delete;
  AnalysisSession& operator=(const AnalysisSession&) = delete;

  // Reads `input`, has every node analysed (packed analysis that reads is kept) and hands the
  // game to `use`, which returns false when it failed and said why. Nodes the engine gave no
  // analysis for fail the file after `use` ran, the message ending in `left_without` (what
  // became of them). Failures print "INPUT: message" on `err`.
  Outcome run(const std::string& input, const std::function<bool(Game&)>& use, std::string_view left_without,
              std::ostream& err);

  const DovellaBase& configuration() const;
  static bool interrupted();
  // 128 plus the signal that interrupted.
  static int interrupted_status();

 private:
  class Host;
  struct Impl;
  explicit AnalysisSession(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace dovella::cli
