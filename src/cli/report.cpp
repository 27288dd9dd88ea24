// report GAME.sgf...: how well each side played, from the analysis a record carries.
#include <algorithm>
#include <cmath>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "ai/game_report.h"
#include "analysis_run.h"
#include "commands.h"
#include "constants.h"
#include "lang.h"

namespace dovella::cli {

namespace {

using Phase = ReportPhase;

// The report's command-line choices; phase starts at the first entry of report_phases() and
// --phase repoints it to the entry whose name matches, so it always points into that table.
struct Options {
  bool json = false;
  bool analyze = false;
  const Phase* phase = &report_phases().front();
};

// Builds a fixed-point format such as "{v:.2f}" for format_message, so number(3.14159, 2) gives
// "3.14".
std::string number(double value, int decimals) {
  return format_message("{v:." + std::to_string(decimals) + "f}", {{"v", value}});
}

// "moves 12 to 32", the moves a phase counts on this board.
std::string phase_moves(const Phase& phase, BoardSize size) {
  // A phase without a filter covers the whole game, so there is no range to compute.
  if (!phase.filter) return "all moves";
  const double points = static_cast<double>(size.first) * size.second;
  // The filter bounds are fractions of the board's point count; on 19x19 (361 points) a filter
  // {0.14, 0.4} gives from ceil(50.54) = 51 and to ceil(144.4) - 1 = 144, printed "moves 51 to
  // 144". The max keeps a lower bound of 0 at move 1.
  const int from = std::max(1, static_cast<int>(std::ceil(phase.filter->first * points)));
  const int to = static_cast<int>(std::ceil(phase.filter->second * points)) - 1;
  // An upper bound that reaches the point count or beyond is printed as an open-ended range.
  if (to >= points) return "from move " + std::to_string(from);
  return "moves " + std::to_string(from) + " to " + std::to_string(to);
}

// The per-colour facts both printers need: the key for GameReport::player, the heading, and the
// root property ids holding the player's name and rank.
struct Side {
  std::string_view colour;  // "B" or "W"
  std::string_view title;
  const char* name_property;
  const char* rank_property;
};
// Black comes first, which fixes the order of the sides in both text and JSON output.
constexpr Side SIDES[] = {{"B", "Black", "PB", "BR"}, {"W", "White", "PW", "WR"}};

// A record property as shown; generated player names lose the marker that tags them.
std::string root_property(const BaseGame& game, const char* id) {
  // A missing property reads as an empty string.
  std::string value = game.root()->get_property(id, "");
  // The search resumes at the same position after each erase, because erasing pulls the following
  // text back into it; this removes every occurrence, including adjacent ones.
  for (auto at = value.find(SGF_INTERNAL_COMMENTS_MARKER); at != std::string::npos;
       at = value.find(SGF_INTERNAL_COMMENTS_MARKER, at))
    value.erase(at, SGF_INTERNAL_COMMENTS_MARKER.size());
  return value;
}

void print_text(std::ostream& out, const std::string& file, const BaseGame& game, const Options& options,
                const std::vector<double>& thresholds, const GameReport& report) {
  out << file << "\n  phase: " << options.phase->name << " ("
      << phase_moves(*options.phase, game.board_size()) << ")\n";
  // One label per evaluation class, in the same order as each player's histogram counts.
  const auto labels = report_class_labels(thresholds);
  for (const Side& side : SIDES) {
    const PlayerReport& player = report.player(side.colour);
    auto field = [&](std::string_view label, const std::string& value) {
      // Pads each label to 18 columns so the values line up; the longest label used here is 16
      // characters.
      out << "    " << label << std::string(18 - label.size(), ' ') << value << "\n";
    };
    auto property = [&](const char* id) {
      std::string value = root_property(game, id);
      // An empty or missing property is shown as "-" so the column is never blank.
      return value.empty() ? std::string("-") : value;
    };
    out << "  " << side.title << "\n";
    field("name:", property(side.name_property));
    field("rank:", property(side.rank_property));
    // The move count is the number of point-loss entries the report holds for this side.
    field("moves:", std::to_string(player.points_lost.size()));
    const auto& s = player.summary;
    // Reads a ReportSummary member through a member pointer, scales it and appends a unit; a scale
    // of 100 with "%" turns 0.4235 into "42.4%". Without a summary every figure shows "-".
    auto figure = [&](auto member, int decimals, double scale = 1, std::string_view unit = "") {
      return s ? number((*s).*member * scale, decimals) + std::string(unit) : std::string("-");
    };
    field("accuracy:", figure(&ReportSummary::accuracy, 1));
    field("mean point loss:", figure(&ReportSummary::mean_ptloss, 2));
    field("AI top move:", figure(&ReportSummary::ai_top_move, 1, 100, "%"));
    field("AI top 5:", figure(&ReportSummary::ai_top5_move, 1, 100, "%"));
    field("complexity:", figure(&ReportSummary::complexity, 2));
    std::string histogram;
    // Joins "label: count" pairs with commas; player.histogram is read at the same indices as
    // labels.
    for (std::size_t i = 0; i < labels.size(); ++i)
      histogram += (i ? ", " : "") + labels[i] + ": " + std::to_string(player.histogram[i]);
    field("points lost:", histogram);
  }
}

// Writes one JSON object per record on a single line; ordered_json keeps keys in insertion order,
// so file, phase and thresholds come before the B and W entries.
void print_json(std::ostream& out, const std::string& file, const BaseGame& game, const Options& options,
                const std::vector<double>& thresholds, const GameReport& report) {
  using ojson = nlohmann::ordered_json;
  ojson j;
  j["file"] = file;
  j["phase"] = options.phase->name;
  // The phase filter becomes a two-element array of its fractions, or null when the phase covers
  // all moves.
  j["depth_filter"] = options.phase->filter
                          ? ojson::array({options.phase->filter->first, options.phase->filter->second})
                          : ojson();
  j["thresholds"] = thresholds;
  j["labels"] = report_class_labels(thresholds);
  for (const Side& side : SIDES) {
    const PlayerReport& player = report.player(side.colour);
    // A side without a summary gets an empty object rather than null, so readers can always index
    // into "summary".
    ojson summary = ojson::object();
    if (const auto& s = player.summary) {
      summary["accuracy"] = s->accuracy;
      summary["complexity"] = s->complexity;
      summary["mean_ptloss"] = s->mean_ptloss;
      summary["weighted_ptloss"] = s->weighted_ptloss;
      summary["ai_top_move"] = s->ai_top_move;
      summary["ai_top5_move"] = s->ai_top5_move;
    }
    // Keyed "B" or "W"; name and rank stay empty strings here, unlike the "-" of the text output.
    j[std::string(side.colour)] = {{"name", root_property(game, side.name_property)},
                                   {"rank", root_property(game, side.rank_property)},
                                   {"moves", player.points_lost.size()},
                                   {"summary", std::move(summary)},
                                   {"histogram", player.histogram},
                                   {"points_lost", player.points_lost}};
  }
  // Compact one-line output; the replace handler substitutes invalid UTF-8 from record properties
  // instead of letting dump throw.
  out << j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
}

// The configured evaluation classes; the shipped ones when the configuration's do not read.
std::vector<double> eval_thresholds(const DovellaBase& configuration) {
  // The value falls back to the shipped list when it is not an array, is empty, or holds any
  // non-number; the size comparison catches entries the loop skipped.
  json value = configuration.config("trainer/eval_thresholds", json());
  std::vector<double> thresholds;
  if (value.is_array())
    for (const auto& t : value)
      if (t.is_number()) thresholds.push_back(t.get<double>());
  if (thresholds.empty() || thresholds.size() != value.size()) {
    // A fresh DovellaBase over the shipped defaults is built only to read the same key; get throws
    // if that value is not an array of numbers.
    json shipped = DovellaBase(DovellaBase::shipped_defaults()).config("trainer/eval_thresholds", json());
    thresholds = shipped.get<std::vector<double>>();
  }
  return thresholds;
}

void report_game(const std::string& file, const BaseGame& game, const Options& options,
                 const std::vector<double>& thresholds, std::ostream& out) {
  // The phase filter is passed to game_report, which computes the per-side figures; the output
  // format then follows --json.
  GameReport report = game_report(game, thresholds, options.phase->filter);
  if (options.json)
    print_json(out, file, game, options, thresholds, report);
  else
    print_text(out, file, game, options, thresholds, report);
}

}  // namespace

// Parses the arguments, then either analyses each record through an engine session (--analyze) or
// reports from analysis already stored in the records. Returns EXIT_USAGE for bad arguments,
// EXIT_FAILED if any file failed, and the session's interrupted status on interruption.
int run_report(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  EngineOptions engine_options;
  Options options;
  std::vector<std::string> files;
  auto usage = [&](const std::string& message) {
    err << "dovella-cli report: " << message << "\n"
        << "Usage: dovella-cli report GAME.sgf... [--json] [--phase all|opening|midgame|endgame]\n"
           "         [--analyze [--visits N] [--katago PATH --model FILE --config FILE]]\n";
    return EXIT_USAGE;
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Engine options see each argument first and may consume its value by advancing i; a bad value
    // has already been reported on err.
    auto parsed = engine_options.parse(args, i, "report", err);
    if (parsed == EngineOptions::Parsed::bad_value) return EXIT_USAGE;
    if (parsed == EngineOptions::Parsed::taken) continue;
    if (a == "-h" || a == "--help") {
      print_usage(out);
      return EXIT_OK;
    } else if (a == "--json") {
      options.json = true;
    } else if (a == "--analyze") {
      options.analyze = true;
    } else if (a == "--phase") {
      // --phase takes the next argument as the phase name and skips over it.
      if (i + 1 >= args.size()) return usage("--phase needs one of all, opening, midgame, endgame");
      const std::string& name = args[++i];
      auto phase = std::find_if(report_phases().begin(), report_phases().end(), [&](const Phase& p) { return p.name == name; });
      if (phase == report_phases().end())
        return usage("unknown phase '" + name + "' (all, opening, midgame, endgame)");
      options.phase = &*phase;
    } else if (a.size() > 1 && a[0] == '-') {
      return usage("unknown option '" + a + "'");
    } else {
      files.push_back(a);
    }
  }
  if (files.empty()) return usage("no game records given");
  // Engine settings only matter when a session is opened, so giving them without --analyze is
  // rejected.
  if (!options.analyze &&
      (engine_options.visits || engine_options.katago || engine_options.model || engine_options.config))
    return usage("the engine options need --analyze");

  int status = EXIT_OK;
  if (options.analyze) {
    // One session serves every file; its configuration also supplies the thresholds.
    auto session = AnalysisSession::open(engine_options, false, "report", err);
    if (!session) return EXIT_FAILED;
    const auto thresholds = eval_thresholds(session->configuration());
    for (const auto& file : files) {
      auto report = [&](Game& game) {
        report_game(file, game, options, thresholds, out);
        return true;
      };
      Outcome outcome = session->run(file, report, "reported without them", err);
      // A failed file marks the exit status, but the remaining files are still reported.
      if (outcome == Outcome::failed) status = EXIT_FAILED;
      // Interruption is seen either in this file's outcome or through the global flag; the session
      // is reset before the message so the engine is stopped first.
      if (outcome == Outcome::interrupted || AnalysisSession::interrupted()) {
        session.reset();  // stops the engine
        err << "dovella-cli report: interrupted\n";
        return AnalysisSession::interrupted_status();
      }
    }
    return status;
  }

  // The optional lets the configuration be constructed inside the try, so a configuration that
  // fails to load ends the run with EXIT_FAILED.
  std::optional<DovellaBase> configuration;
  try {
    configuration.emplace(user_configuration());
  } catch (const std::exception& e) {
    err << "configuration: " << e.what() << "\n";
    return EXIT_FAILED;
  }
  const auto thresholds = eval_thresholds(*configuration);
  for (const auto& file : files) {
    try {
      BaseGame game(*configuration, DovellaSGF().parse_file(file));
      std::size_t analysed = 0;
      // Every node in the tree is asked to load its stored analysis; the cast relies on the tree
      // holding GameNode objects.
      for (SGFNode* node : game.root()->nodes_in_tree())
        analysed += static_cast<GameNode*>(node)->load_analysis() ? 1 : 0;
      // A record with no analysed node at all is an error for that file only; the loop moves on.
      if (analysed == 0) {
        err << file
            << ": the record carries no analysis; save it with analyze --save-analysis or give --analyze\n";
        status = EXIT_FAILED;
        continue;
      }
      report_game(file, game, options, thresholds, out);
    } catch (const std::exception& e) {
      err << file << ": " << e.what() << "\n";
      status = EXIT_FAILED;
    }
  }
  return status;
}

}  // namespace dovella::cli
