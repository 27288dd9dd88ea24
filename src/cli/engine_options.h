#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "base_dovella.h"
#include "game_node.h"

namespace dovella::cli {

// The engine choices every command that starts an engine takes from its command line:
// --katago PATH, --model FILE, --config FILE, --visits N and --engine-timeout SECONDS (how
// long an engine that shows no sign of life is waited for).
struct EngineOptions {
  std::optional<std::string> katago, model, config;
  std::optional<int> visits, timeout;

  enum class Parsed { not_engine_option, taken, bad_value };
  // Reads the option at args[i] and its value, leaving i on the value. A missing or
  // unusable value is printed to `err` under the command's name.
  Parsed parse(const std::vector<std::string>& args, std::size_t& i, const std::string& command,
               std::ostream& err);

  // The configuration's engine section with these choices applied. A given KataGo path
  // selects the local backend; the visits become the engine's max_visits.
  json apply(json engine_section) const;
};

// "N" as a whole number of at least 1; absent for anything else.
std::optional<int> positive_number(const std::string& text);

// The user's configuration as the commands read it: made on first use, the command line
// not looked at (it is ours), only errors logged.
DovellaBase::Options user_configuration();

// Generated texts follow the configured interface language.
void use_configured_language(const DovellaBase& base);

}  // namespace dovella::cli
