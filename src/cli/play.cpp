// play: a game between moves given on the command line and the computer, run through the
// program's own controller and command loop with the built-in engine; prints it as SGF.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cmath>
#include <iostream>
#include <mutex>
#include <thread>

#include "ai/ai.h"
#include "commands.h"
#include "controller.h"
#include "engine_options.h"
#include "game_analysis.h"
#include "text.h"
#include "utils.h"

namespace dovella::cli {

namespace {

using Clock = std::chrono::steady_clock;

// Bounds each wait for a computer move, for the command loop to drain, and for the final analysis.
constexpr auto MOVE_TIMEOUT = std::chrono::seconds(300);
// How often wait_for runs the interface callbacks and rechecks its condition.
constexpr auto POLL = std::chrono::milliseconds(10);
constexpr int DEFAULT_VISITS = 50;
constexpr int DEFAULT_MAX_MOVES = 1000;

// The controller of a scripted game: its log goes to standard error, never into the SGF.
class ScriptedGui : public DovellaGui {
 public:
  // The destructor shuts the controller down, so its engine stops on every return path of
  // run_play, since gui is a unique_ptr.
  ScriptedGui(View& view, Options options, std::ostream& err, bool verbose)
      : DovellaGui(view, std::move(options)), err_(err), verbose_(verbose) {}
  ~ScriptedGui() override { shutdown(); }

  // How many errors have been logged so far.
  int errors() const { return errors_; }

 protected:
  // Every error-level message is counted, even when not printed, because run_play compares counts
  // to notice new failures. Errors always print with "ERROR: ". Other messages print only with
  // --verbose and at info level or more important. The count is atomic and the writes take a lock,
  // since logging may come from other threads.
  void print_log(std::string_view message, double level) override {
    if (level <= OUTPUT_ERROR) errors_ += 1;
    if (level > OUTPUT_ERROR && !(verbose_ && level <= OUTPUT_INFO)) return;
    std::lock_guard lock(mutex_);
    err_ << (level <= OUTPUT_ERROR ? "ERROR: " : "") << message << "\n";
  }

 private:
  std::atomic<int> errors_{0};
  std::mutex mutex_;
  std::ostream& err_;
  bool verbose_;
};

// Defaults to a human playing normally. For a computer player, subtype holds the strategy name.
struct PlayerChoice {
  std::string type{PLAYER_HUMAN};
  std::string subtype{PLAYING_NORMAL};
  json options = json::object();  // the strategy's settings given on the command line
};

struct PlayOptions {
  PlayerChoice black, white;
  std::optional<int> size;
  std::optional<double> komi;
  std::vector<std::string> moves;
  int visits = DEFAULT_VISITS;
  int max_moves = DEFAULT_MAX_MOVES;
  std::optional<std::uint64_t> seed;
  bool verbose = false;
  // --black-option and --white-option in the order given, checked once both players are known.
  std::vector<std::pair<std::string, std::string>> black_options, white_options;
};

// Adds KEY=VALUE to the player's settings; the problem when the strategy has no such key or
// the value does not suit it.
std::optional<std::string> add_option(PlayerChoice& choice, const std::string& option, const std::string& text) {
  // Only computer players take settings. The key must be one that ai_setting_keys lists for the
  // strategy. For example, "kyu_rank=8" splits into the key kyu_rank and the text "8", which
  // parse_ai_setting converts or rejects by throwing AIError.
  if (choice.type != PLAYER_AI) return option + " needs a computer player with settings";
  auto eq = text.find('=');
  if (eq == std::string::npos) return option + " needs KEY=VALUE, not '" + text + "'";
  const std::string key = text.substr(0, eq);
  const auto keys = ai_setting_keys(choice.subtype);
  if (std::find(keys.begin(), keys.end(), key) == keys.end()) {
    std::string known;
    for (auto k : keys) known += (known.empty() ? "" : ", ") + std::string(k);
    return option + ": " + choice.subtype + " has no setting '" + key + "'" +
           (known.empty() ? " (it has none)" : " (it has " + known + ")");
  }
  try {
    choice.options[key] = parse_ai_setting(key, text.substr(eq + 1));
  } catch (const AIError& e) {
    return option + ": " + e.what();
  }
  return std::nullopt;
}

// Accepts "human" or a name registered in STRATEGY_REGISTRY; anything else gives absent.
std::optional<PlayerChoice> player_choice(const std::string& text) {
  if (text == "human") return PlayerChoice{};
  if (STRATEGY_REGISTRY.contains(text)) return PlayerChoice{std::string(PLAYER_AI), text};
  return std::nullopt;
}

// Reads the command line; prints the problem and returns absent on a usage error.
std::optional<PlayOptions> parse_options(const std::vector<std::string>& args, std::ostream& err) {
  PlayOptions options;
  auto fail = [&](const std::string& message) -> std::optional<PlayOptions> {
    err << "dovella-cli play: " << message << "\n";
    return std::nullopt;
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& option = args[i];
    if (option == "--verbose") {
      options.verbose = true;
      continue;
    }
    if (i + 1 >= args.size()) return fail(option + " needs a value");
    const std::string& value = args[++i];
    if (option == "--black" || option == "--white") {
      auto choice = player_choice(value);
      if (!choice) return fail(option + " needs human or a strategy such as ai:default, not '" + value + "'");
      (option == "--black" ? options.black : options.white) = *choice;
    } else if (option == "--black-option" || option == "--white-option") {
      (option == "--black-option" ? options.black_options : options.white_options).emplace_back(option, value);
    } else if (option == "--seed") {
      auto number = text::parse_int(value);
      // parse_int reads the value; it must be at least 0 before it is widened to 64 bits.
      if (!number || *number < 0) return fail("--seed needs a whole number of at least 0, not '" + value + "'");
      options.seed = static_cast<std::uint64_t>(*number);
    } else if (option == "--size" || option == "--visits" || option == "--max-moves") {
      auto number = positive_number(value);
      // Board size runs from 1 to 25. Visits and the move limit only need to be at least 1.
      if (!number || (option == "--size" && *number > 25))
        return fail(option + " needs a whole number" +
                    (option == "--size" ? " from 1 to 25" : " of at least 1") + ", not '" + value + "'");
      if (option == "--size")
        options.size = *number;
      else if (option == "--visits")
        options.visits = *number;
      else
        options.max_moves = *number;
    } else if (option == "--komi") {
      options.komi = text::parse_double(value);
      // Infinity and NaN are refused along with text that is not a number.
      if (!options.komi || !std::isfinite(*options.komi))
        return fail("--komi needs a number, not '" + value + "'");
    } else if (option == "--moves") {
      // Each move is only checked for form here, so a move that cannot be read fails before
      // anything starts. Legality is judged during play.
      for (auto move : text::split_whitespace(value)) {
        try {
          Move::from_gtp(move);
        } catch (const std::exception&) {
          return fail("'" + std::string(move) + "' is not a move such as D4 or pass");
        }
        options.moves.emplace_back(move);
      }
    } else {
      return fail("unknown option '" + option + "'");
    }
  }
  // Player settings are applied after the whole line has been read, so "--white-option kyu_rank=8"
  // may come before "--white ai:p:rank".
  for (auto& [choice, given] : {std::pair{&options.black, &options.black_options},
                                std::pair{&options.white, &options.white_options}})
    for (const auto& [option, text] : *given)
      if (auto problem = add_option(*choice, option, text)) return fail(*problem);
  return options;
}

// Polls until done() holds, running the interface callbacks meanwhile; false on time-out.
template <class Done>
bool wait_for(HeadlessView& view, Done done) {
  const auto deadline = Clock::now() + MOVE_TIMEOUT;
  while (!done()) {
    view.pump();
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(POLL);
  }
  view.pump();
  return true;
}

}  // namespace

int run_play(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  auto options = parse_options(args, err);
  if (!options) return EXIT_USAGE;
  // The built-in engine is expected next to the program's executable.
  const std::filesystem::path builtin = executable_folder() / "dovella-engine";
  if (!std::filesystem::exists(builtin)) {
    err << "dovella-cli play: the built-in engine " << builtin.string() << " is missing\n";
    return EXIT_FAILED;
  }

  HeadlessView view;
  std::unique_ptr<ScriptedGui> gui;
  try {
    gui = std::make_unique<ScriptedGui>(view, user_configuration(), err, options->verbose);
  } catch (const std::exception& e) {
    err << "dovella-cli play: " << e.what() << "\n";
    return EXIT_FAILED;
  }
  use_configured_language(*gui);

  json engine = gui->config("engine", json::object());
  // Overrides the engine section for this game: the local built-in engine with no humanlike model
  // and no config file, the same visits for full and fast analysis, and no recovery.
  engine.update(json{{"backend", "local"},
                     {"katago", builtin.string()},
                     {"humanlike_model", ""},
                     {"config", ""},
                     {"max_visits", options->visits},
                     {"fast_visits", options->visits},
                     {"allow_recovery", false}});
  gui->set_config("engine", engine);
  if (options->size) gui->set_config("game/size", *options->size);
  if (options->komi) gui->set_config("game/komi", *options->komi);
  gui->set_config("game/handicap", 0);
  // Both players using the same strategy share one "ai/<strategy>" section, so different settings
  // for each side are rejected. Equal settings are accepted.
  if (options->black.type == PLAYER_AI && options->white.type == PLAYER_AI &&
      options->black.subtype == options->white.subtype && options->black.options != options->white.options) {
    err << "dovella-cli play: both players use " << options->black.subtype
        << ", which has one set of settings; give them to one side only or to both alike\n";
    return EXIT_USAGE;
  }
  for (const auto& [bw, choice] : {std::pair{"B", options->black}, std::pair{"W", options->white}}) {
    if (choice.type == PLAYER_AI) {
      json settings = gui->config("ai/" + choice.subtype);
      if (settings.is_null()) {
        err << "dovella-cli play: the configuration has no settings for " << choice.subtype << "\n";
        return EXIT_FAILED;
      }
      // Only for this game: the user's saved settings stay as they are.
      settings.update(choice.options);
      gui->set_config("ai/" + choice.subtype, settings);
    }
    gui->update_player(bw, choice.type, choice.subtype);
  }
  // Seeded before start, so every random choice of the strategies in this game comes from the
  // seed.
  if (options->seed) seed_selection_rng(*options->seed);
  gui->start();
  if (!gui->engine() || !gui->engine()->check_alive()) {
    err << "dovella-cli play: the built-in engine could not be started\n";
    return EXIT_FAILED;
  }

  const bool any_human = options->black.type == PLAYER_HUMAN || options->white.type == PLAYER_HUMAN;
  std::size_t next_move = 0;
  auto game = gui->game();
  auto depth = [&] { return game->current_node()->depth(); };
  // Play stops at the end of the game, or once the current node's depth reaches --max-moves.
  while (!game->end_result() && depth() < options->max_moves) {
    const GameNode* node = game->current_node();
    const int before = node->depth();
    // On a human turn the next given move is played, and when the given moves are used up the game
    // stops there. A pass goes out with null coordinates.
    if (gui->next_player_info().human()) {
      if (next_move >= options->moves.size()) break;
      const std::string& text = options->moves[next_move++];
      const Move move = Move::from_gtp(text);
      gui->issue("play", json::array({move.coords ? json::array({move.coords->first, move.coords->second})
                                                  : json(nullptr)}));
      gui->wait_for_commands(std::chrono::duration_cast<std::chrono::milliseconds>(MOVE_TIMEOUT));
      view.pump();
      // An unchanged depth means the controller refused the move. Its reason is in the view's
      // status, and the move is reported by number, before + 1.
      if (depth() == before) {
        err << "dovella-cli play: move " << before + 1 << " (" << text << "): " << view.status() << "\n";
        return EXIT_FAILED;
      }
      continue;
    }
    // The computer answers every given move, and moves alone only when nobody else plays.
    const bool own_last_move = node->move() && gui->player_info(node->player()).ai();
    // Once a human takes part and the given moves are used up, the computer does not play a move
    // following one of its own.
    if (any_human && next_move >= options->moves.size() && own_last_move) break;
    // The error count taken before waiting lets the wait stop as soon as a new error is logged.
    const int errors = gui->errors();
    if (!wait_for(view,
                  [&] {
                    return depth() != before || game->end_result() || gui->errors() != errors ||
                           !gui->engine()->check_alive();
                  }) ||
        depth() == before) {
      // Let the loop finish reporting what went wrong before the game is given up.
      gui->wait_for_commands(std::chrono::duration_cast<std::chrono::milliseconds>(MOVE_TIMEOUT));
      view.pump();
      err << "dovella-cli play: the computer found no move " << before + 1 << "\n";
      return EXIT_FAILED;
    }
  }
  // Drains pending commands, so the record reflects every move before it is written.
  gui->wait_for_commands(std::chrono::duration_cast<std::chrono::milliseconds>(MOVE_TIMEOUT));
  // The result of a finished game is counted from the last position's analysis.
  if (game->end_result())
    wait_for(view, [&] { return game->current_node()->analysis_complete() || !gui->engine()->check_alive(); });
  {
    // The tree stays locked while the root properties are refreshed and the SGF is written, so the
    // controller cannot change it in between.
    auto tree = game->lock_tree();
    game->update_root_properties();
    out << game->root()->sgf(GameSgfOptions{}) << "\n";
  }
  return EXIT_OK;
}

}  // namespace dovella::cli
