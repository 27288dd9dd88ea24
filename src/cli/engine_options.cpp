/*
 * Turns the engine choices shared by several commands into overrides of the configuration's engine
 * section, and supplies the configuration and language setup those commands share. Each command
 * calls parse from its own argument loop to fill the optional fields. Afterwards, apply writes
 * only the fields that were given, so any option left out keeps the configured value.
 */
#include "engine_options.h"

#include <charconv>
#include <ostream>

#include "lang.h"

namespace dovella::cli {

// from_chars must consume the whole text: "12" gives 12, while "12x", "", " 5", "0", "-3" and
// values too large for int (result_out_of_range) give absent.
std::optional<int> positive_number(const std::string& text) {
  int value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < 1) return std::nullopt;
  return value;
}

EngineOptions::Parsed EngineOptions::parse(const std::vector<std::string>& args, std::size_t& i,
                                           const std::string& command, std::ostream& err) {
  const std::string& option = args[i];
  // At most one of slot and number is set, choosing which field receives the value.
  std::optional<std::string>* slot = option == "--katago"   ? &katago
                                     : option == "--model"  ? &model
                                     : option == "--config" ? &config
                                                            : nullptr;
  std::optional<int>* number = option == "--visits" ? &visits : option == "--engine-timeout" ? &timeout : nullptr;
  if (!slot && !number) return Parsed::not_engine_option;
  // A recognised option with nothing after it is a usage error, and i is left on the option.
  if (i + 1 >= args.size()) {
    err << "dovella-cli " << command << ": " << option << " needs a value\n";
    return Parsed::bad_value;
  }
  const std::string& value = args[++i];
  if (slot) {
    *slot = value;
    return Parsed::taken;
  }
  *number = positive_number(value);
  if (*number) return Parsed::taken;
  err << "dovella-cli " << command << ": " << option << " needs a whole number of at least 1, not '" << value
      << "'\n";
  return Parsed::bad_value;
}

json EngineOptions::apply(json engine) const {
  // A missing section (not an object) becomes an empty object, so the keys below can be set.
  if (!engine.is_object()) engine = json::object();
  // A KataGo path also forces the local backend, whatever backend was configured.
  if (katago) engine["katago"] = *katago, engine["backend"] = "local";
  if (model) engine["model"] = *model;
  if (config) engine["config"] = *config;
  if (visits) engine["max_visits"] = *visits;
  if (timeout) engine["no_answer_timeout"] = *timeout;
  return engine;
}

DovellaBase::Options user_configuration() {
  DovellaBase::Options options;
  // The arguments are set to an empty list, so the program's own command line is never read as
  // configuration arguments.
  options.args = std::vector<std::string>{};
  options.debug_level = OUTPUT_ERROR;
  return options;
}

void use_configured_language(const DovellaBase& base) {
  try {
    // switch_lang throws for an unknown code. The catch below keeps the texts already in use.
    i18n().switch_lang(base.config_value<std::string>("general/lang", std::string(DEFAULT_LANGUAGE)));
  } catch (const std::exception&) {
    // An unknown language leaves the built-in texts; that is no reason to stop.
  }
}

}  // namespace dovella::cli
