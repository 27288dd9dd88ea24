// analyze IN...: every position of each game analysed by the engine, saved as an annotated SGF.
#include <filesystem>
#include <iostream>
#include <optional>

#include "analysis_run.h"
#include "commands.h"

namespace fs = std::filesystem;

namespace dovella::cli {

namespace {

// The switches that choose what write_sgf saves besides the moves; fast goes to the session
// instead.
struct Settings {
  bool fast = false;
  bool feedback = false;
  bool marks = false;
  bool save_analysis = false;
};

// Copies the configured trainer section and overrides only its save switches; a section that is
// not an object starts empty. save_feedback gets one flag per eval_thresholds entry, all equal to
// --feedback: three thresholds with --feedback give [true, true, true], and no thresholds give an
// empty array.
json trainer_settings(const DovellaBase& configuration, const Settings& settings) {
  json trainer = configuration.config("trainer", json::object());
  if (!trainer.is_object()) trainer = json::object();
  auto thresholds = trainer.find("eval_thresholds");
  const std::size_t classes = thresholds != trainer.end() && thresholds->is_array() ? thresholds->size() : 0;
  trainer["save_feedback"] = std::vector<bool>(classes, settings.feedback);
  trainer["save_marks"] = settings.marks;
  trainer["save_analysis"] = settings.save_analysis;
  return trainer;
}

// The output sits beside its input, with the extension replaced: "games/a.sgf" with "-analyzed"
// becomes "games/a-analyzed.sgf".
fs::path output_for(const std::string& input, const std::string& suffix) {
  fs::path in(input);
  return in.parent_path() / (in.stem().string() + suffix + ".sgf");
}

}  // namespace

int run_analyze(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  EngineOptions engine_options;
  Settings settings;
  std::optional<std::string> output, suffix;
  std::vector<std::string> inputs;
  auto usage = [&](const std::string& message) {
    err << "dovella-cli analyze: " << message << "\n"
        << "Usage: dovella-cli analyze IN... [-o OUT | --suffix S] [--visits N] [--fast]\n"
           "         [--save-analysis] [--feedback] [--marks] [--katago PATH --model FILE --config FILE]\n"
           "         [--engine-timeout SECONDS]\n";
    return EXIT_USAGE;
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Engine options get the first look at each argument, so their flags never reach the checks
    // below.
    auto parsed = engine_options.parse(args, i, "analyze", err);
    if (parsed == EngineOptions::Parsed::bad_value) return EXIT_USAGE;
    if (parsed == EngineOptions::Parsed::taken) continue;
    if (a == "-h" || a == "--help") {
      print_usage(out);
      return EXIT_OK;
    } else if (a == "-o" || a == "--output" || a == "--suffix") {
      auto& slot = a == "--suffix" ? suffix : output;
      // A missing value and a repeated -o or --suffix are both refused.
      if (i + 1 >= args.size() || slot) return usage(a + " needs exactly one value");
      slot = args[++i];
    } else if (a == "--fast") {
      settings.fast = true;
    } else if (a == "--feedback") {
      settings.feedback = true;
    } else if (a == "--marks") {
      settings.marks = true;
    } else if (a == "--save-analysis") {
      settings.save_analysis = true;
    } else if (a.size() > 1 && a[0] == '-') {
      return usage("unknown option '" + a + "'");
    } else {
      inputs.push_back(a);
    }
  }
  if (inputs.empty()) return usage("no game records given");
  if (output && suffix) return usage("-o and --suffix cannot be used together");
  // One output name for several inputs would have each file overwrite the last.
  if (output && inputs.size() > 1) return usage("-o names the output of a single input");

  auto session = AnalysisSession::open(engine_options, settings.fast, "analyze", err);
  if (!session) return EXIT_FAILED;
  // Built once, since the configuration stays the same from one file to the next.
  const json trainer = trainer_settings(session->configuration(), settings);
  int status = EXIT_OK;
  for (const auto& input : inputs) {
    const fs::path target = output ? fs::path(*output) : output_for(input, suffix.value_or("-analyzed"));
    auto write = [&](Game& game) {
      try {
        out << game.write_sgf(target, trainer) << "\n";
        return true;
      } catch (const std::exception& e) {
        err << input << ": " << e.what() << "\n";
        return false;
      }
    };
    Outcome outcome = session->run(input, write, "saved without their analysis", err);
    // A failed file marks the exit status, but the remaining files are still tried.
    if (outcome == Outcome::failed) status = EXIT_FAILED;
    // The signal is checked again because it may arrive after run has finished, while `use`
    // writes.
    if (outcome == Outcome::interrupted || AnalysisSession::interrupted()) {
      session.reset();  // stops the engine
      err << "dovella-cli analyze: interrupted\n";
      return AnalysisSession::interrupted_status();
    }
  }
  return status;
}

}  // namespace dovella::cli
