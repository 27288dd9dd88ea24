// The controller's commands: the handlers of the queued commands and the dialogs.
#include <algorithm>
#include <cmath>

#include "controller.h"
#include "rules.h"
#include "lang.h"
#include "theme.h"
#include "tsumego_frame.h"
#include "utils.h"

namespace dovella {

namespace fs = std::filesystem;

namespace {

// Passed to undo and redo as the number of moves to walk; it is far beyond any game's length, so
// the walk is ended by the start or end of the line or by the mistake threshold given alongside,
// not by this count.
constexpr int FIND_MISTAKE_MOVES = 9999;

// The positional argument i, or null.
const json& arg(const json& args, std::size_t i) {
  // A static null value, so callers can bind the result to a const reference without it dangling;
  // a default-constructed json is null.
  static const json none;
  // Arguments that are not an array (an object, or null) behave as an empty list, and an index
  // past the end gives null rather than throwing.
  return args.is_array() && i < args.size() ? args[i] : none;
}

// A board point given as [[x, y]] or [x, y]; absent (a pass) for no argument or null.
std::optional<Coords> point_argument(const json& args) {
  const json& first = arg(args, 0);
  if (first.is_null()) return std::nullopt;
  // The nested form is checked first: args [[3, 4]] give Coords{3, 4}.
  if (first.is_array() && first.size() == 2) return Coords{first[0].get<int>(), first[1].get<int>()};
  // The flat form needs both entries to be integers: args [3, 4] give Coords{3, 4}.
  if (first.is_number_integer() && arg(args, 1).is_number_integer())
    return Coords{first.get<int>(), args[1].get<int>()};
  // Any other shape, such as [3] alone or ["a"], is an error rather than a pass.
  throw std::invalid_argument("Invalid board point " + args.dump());
}

// A dialog opened by a command ending in "popup".
struct DialogSpec {
  // Compared with the command name in run_popup, so it must match the underscored spelling
  // exactly.
  std::string_view name;  // command name with underscores
  std::string_view title_key;
  int width, height;
  bool pause_timer;
};

// Searched linearly by run_popup; a popup command whose name is not listed here fails there with
// "No handler for command".
constexpr DialogSpec DIALOGS[] = {
    {"new_game_popup", "New Game title", 800, 900, true},
    {"timer_popup", "timer settings", 600, 500, true},
    {"teacher_popup", "teacher settings", 800, 825, true},
    {"config_popup", "general settings title", 1200, 950, true},
    {"contribute_popup", "contribute settings title", 1100, 800, false},
    {"ai_popup", "ai settings", 750, 750, true},
    {"engine_recovery_popup", "engine recovery", 600, 700, false},
    {"analyze_sgf_popup", "load sgf title", 1200, 800, false},
    {"save_game_as_popup", "save sgf title", 1200, 800, false},
    {"game_analysis_popup", "analysis:game", 500, 350, false},
    {"report_popup", "analysis:report", 750, 750, false},
    {"tsumego_frame_popup", "analysis:tsumegoframe", 500, 350, false},
};

std::string absolute_folder(const std::string& folder) {
  // Expands a leading "~", resolves against the current directory and normalises, so
  // "./sgf/../games" becomes the absolute path of "games".
  return fs::absolute(expand_user(folder)).lexically_normal().string();
}

}  // namespace

const std::map<std::string, DovellaGui::Handler, std::less<>>& DovellaGui::handlers() {
  // Built once on first use; function-local static initialisation is thread-safe. std::less<> lets
  // callers look up a string_view without building a std::string.
  static const std::map<std::string, Handler, std::less<>> table{
      {"update_state", &DovellaGui::_do_update_state},
      {"new_game", &DovellaGui::_do_new_game},
      {"play", &DovellaGui::_do_play},
      {"undo", &DovellaGui::_do_undo},
      {"redo", &DovellaGui::_do_redo},
      {"find_mistake", &DovellaGui::_do_find_mistake},
      {"switch_branch", &DovellaGui::_do_switch_branch},
      {"ai_move", &DovellaGui::_do_ai_move},
      {"analyze_extra", &DovellaGui::_do_analyze_extra},
      {"selfplay_setup", &DovellaGui::_do_selfplay_setup},
      {"select_box", &DovellaGui::_do_select_box},
      {"reset_analysis", &DovellaGui::_do_reset_analysis},
      {"insert_mode", &DovellaGui::_do_insert_mode},
      {"resign", &DovellaGui::_do_resign},
      {"rotate", &DovellaGui::_do_rotate},
      {"tsumego_frame", &DovellaGui::_do_tsumego_frame},
      {"katago_contribute", &DovellaGui::_do_katago_contribute},
      {"advance_showing_game", &DovellaGui::_do_advance_showing_game},
      {"save_game", &DovellaGui::_do_save_game},
      {"jump_to_node", &DovellaGui::_do_jump_to_node},
      {"add_variation", &DovellaGui::_do_add_variation},
      {"delete_node", &DovellaGui::_do_delete_node},
      {"prune_branch", &DovellaGui::_do_prune_branch},
      {"make_main_branch", &DovellaGui::_do_make_main_branch},
      {"toggle_collapse", &DovellaGui::_do_toggle_collapse},
      {"set_region_of_interest", &DovellaGui::_do_set_region_of_interest},
      {"edit_game", &DovellaGui::_do_edit_game},
  };
  return table;
}

// --- queued commands ---

void DovellaGui::_do_update_state(const json&, const json& kwargs) {
  // A missing or non-boolean redraw_board counts as false.
  const json& redraw =
      kwargs.is_object() && kwargs.contains("redraw_board") ? kwargs["redraw_board"] : json(false);
  reevaluate(redraw.is_boolean() && redraw.get<bool>());
}

void DovellaGui::_do_new_game(const json&, const json& kwargs) {
  std::optional<std::string> file;
  // A non-string sgf_filename is ignored, so the game starts without a file name.
  if (kwargs.contains("sgf_filename") && kwargs["sgf_filename"].is_string()) file = kwargs["sgf_filename"];
  new_game(nullptr, kwargs.value("analyze_fast", false), file);
}

void DovellaGui::_do_play(const json& args, const json&) {
  auto game = require_game();
  // The principal-variation animation is stopped on the interface thread, since the board it
  // animates is about to change.
  ui([this] { view_.stop_animating_pv(); });
  const std::optional<Coords> point = point_argument(args);
  // Sums the prisoners of both colours; comparing the sum before and after the move is how a
  // capture is detected.
  auto total = [&] {
    int sum = 0;
    for (const auto& [colour, count] : game->prisoner_count()) sum += count;
    return sum;
  };
  const int before = total();
  try {
    // The move is always for the player to move at the current node, so the caller only supplies
    // the point or a pass.
    game->play(Move(point, game->current_node()->next_player()));
  } catch (const IllegalMoveException& e) {
    // An illegal move is reported on the status line and plays no sound; the game is left
    // unchanged.
    set_status(std::string("Illegal Move: ") + e.what(), STATUS_ERROR);
    return;
  }
  // E.g. 3 prisoners before and 5 after gives the capture sound; a stone with no capture gives the
  // stone sound; a pass with no capture is silent.
  if (total() > before)
    play_sound(Theme::CAPTURING_SOUND);
  else if (point)
    play_stone_sound();
}

void DovellaGui::_do_undo(const json& args, const json&) {
  auto game = require_game();
  const json& how = arg(args, 0);
  ui([this] { view_.stop_animating_pv(); });
  // Any string other than "smart" is passed on to the game as a named undo mode.
  if (how.is_string() && how.get<std::string>() != "smart") {
    game->undo(std::string_view(how.get<std::string>()));
    return;
  }
  // A number is truncated (2.7 undoes 2 moves); null or "smart" starts at 1.
  int steps = how.is_number() ? static_cast<int>(how.get<double>()) : 1;
  if (how.is_string()) {
    // Against the computer, the human's own last move goes too, not just the computer's reply.
    const GameNode* node = game->current_node();
    // In play mode, if the current node's move was the AI's and the next player is human, "smart"
    // undoes 2 moves so the human is to move again.
    if (play_analyze_mode() == MODE_PLAY && player_info(node->player()).ai() &&
        player_info(node->next_player()).human())
      steps = 2;
  }
  game->undo(steps);
}

void DovellaGui::_do_redo(const json& args, const json&) {
  const json& count = arg(args, 0);
  // Same counting as undo: a missing count redoes 1 move, 3.9 redoes 3.
  require_game()->redo(count.is_number() ? static_cast<int>(count.get<double>()) : 1);
}

void DovellaGui::_do_find_mistake(const json& args, const json&) {
  auto game = require_game();
  ui([this] { view_.stop_animating_pv(); });
  const json& direction = arg(args, 0);
  // Only the string "undo" searches backwards; anything else, including no argument, searches
  // forwards. The threshold may be absent.
  if (direction.is_string() && direction.get<std::string>() == "undo")
    game->undo(FIND_MISTAKE_MOVES, mistake_threshold());
  else
    game->redo(FIND_MISTAKE_MOVES, mistake_threshold());
}

void DovellaGui::_do_switch_branch(const json& args, const json&) {
  // Only a negative number moves backwards; a missing argument or 0 gives +1.
  const int direction = arg(args, 0).is_number() && arg(args, 0).get<double>() < 0 ? -1 : 1;
  // The rows are those the move tree has drawn, so the move tree itself moves.
  ui([this, direction] { view_.switch_branch(direction); });
}

void DovellaGui::_do_ai_move(const json&, const json&) {
  auto game = require_game();
  // Called directly rather than through a re-evaluation, so, as ai_failed_at_ describes, this
  // command tries again even at a position where the computer failed before.
  ai_move(*game, nullptr);
}

void DovellaGui::_do_analyze_extra(const json& args, const json& kwargs) {
  auto game = require_game();
  const json& mode = arg(args, 0);
  // The mode must be a string; anything else is an error and nothing is analysed.
  if (!mode.is_string()) throw std::invalid_argument("Invalid analysis mode " + mode.dump());
  ExtraAnalysisOptions options;
  // A fractional visit count is truncated by get<int>; a non-number leaves the option unset.
  if (kwargs.contains("visits") && kwargs["visits"].is_number()) options.visits = kwargs["visits"].get<int>();
  options.mistakes_only = kwargs.value("mistakes_only", false);
  // Only an array of exactly two entries sets the range, e.g. [10, 50] becomes the pair (10, 50);
  // other shapes leave it unset.
  if (kwargs.contains("move_range") && kwargs["move_range"].is_array() && kwargs["move_range"].size() == 2)
    options.move_range = std::pair{kwargs["move_range"][0].get<int>(), kwargs["move_range"][1].get<int>()};
  game->analyze_extra(mode.get<std::string>(), options);
}

void DovellaGui::_do_selfplay_setup(const json& args, const json& kwargs) {
  auto game = require_game();
  const json& until = arg(args, 0);
  std::optional<int> until_move;
  // Truncated toward zero: 12.9 becomes move 12 and -1.5 becomes -1.
  if (until.is_number()) until_move = static_cast<int>(std::trunc(until.get<double>()));
  json target = arg(args, 1);
  // The positional target wins; the keyword is used only when the second positional argument is
  // missing or null.
  if (target.is_null() && kwargs.contains("target_b_advantage")) target = kwargs["target_b_advantage"];
  game->selfplay(until_move, target.is_number() ? std::optional<double>(target.get<double>()) : std::nullopt);
}

void DovellaGui::_do_select_box(const json&, const json&) {
  // The chosen corners come back later as a set_region_of_interest command.
  set_status(_("analysis:region:start"), STATUS_INFO);
  ui([this] { view_.start_region_selection(); });
}

void DovellaGui::_do_reset_analysis(const json&, const json&) { require_game()->reset_current_analysis(); }

void DovellaGui::_do_insert_mode(const json& args, const json&) {
  auto game = require_game();
  const json& mode = arg(args, 0);
  // Insert mode is an analyse-mode action, so play mode is switched over first.
  if (play_analyze_mode() != MODE_ANALYZE) switch_ui_mode();
  // No argument toggles; any other value is passed to the game as given.
  game->set_insert_mode(mode.is_null() ? json("toggle") : mode);
}

void DovellaGui::_do_resign(const json&, const json&) {
  // No node is added: the result goes on the current node, e.g. if white just played and black
  // resigns, end_state becomes "W+R".
  GameNode* node = require_game()->current_node();
  // The side to move resigns: the player of the node's own move wins.
  node->end_state = node->player() + "+R";
}

GameNode* DovellaGui::command_node(const Game& game) const {
  // Searched by address only: the pointer is never followed until it is found in the tree.
  std::vector<GameNode*> pending{game.root()};
  // An explicit stack rather than recursion, so a long game's deep tree cannot exhaust the call
  // stack.
  while (!pending.empty()) {
    GameNode* node = pending.back();
    pending.pop_back();
    if (node == command_node_) return node;
    for (const auto& child : node->children()) pending.push_back(static_cast<GameNode*>(child.get()));
  }
  // A node deleted after the command was queued ends here, and the handler stops before touching
  // the game.
  throw std::runtime_error("The move is no longer part of the game");
}

void DovellaGui::_do_jump_to_node(const json&, const json&) {
  auto game = require_game();
  GameNode* node = command_node(*game);
  ui([this] { view_.stop_animating_pv(); });
  // Jumping to the node already current changes nothing.
  if (node != game->current_node()) game->set_current_node(node);
}

void DovellaGui::_do_add_variation(const json& args, const json&) {
  auto game = require_game();
  GameNode* start = command_node(*game);
  // The first argument must be a list of strings; any other value throws from get before the tree
  // is changed.
  game->add_variation(start, arg(args, 0).get<std::vector<std::string>>());
  redraw_move_tree();
}

void DovellaGui::edit_tree(void (Game::*edit)(GameNode*)) {
  auto game = require_game();
  ((*game).*edit)(command_node(*game));
  redraw_move_tree();
}

void DovellaGui::_do_delete_node(const json&, const json&) { edit_tree(&Game::delete_node); }
void DovellaGui::_do_prune_branch(const json&, const json&) { edit_tree(&Game::prune_branch); }
void DovellaGui::_do_make_main_branch(const json&, const json&) { edit_tree(&Game::make_main_branch); }
void DovellaGui::_do_toggle_collapse(const json&, const json&) { edit_tree(&Game::toggle_collapse); }

// The game's own facts from the new game dialog: the players' names ("names": colour -> name,
// an empty name clears it) and, when given, the rules and komi; a change of either has the
// whole game analysed again.
void DovellaGui::_do_edit_game(const json&, const json& kwargs) {
  auto game = require_game();
  bool reanalyse = false;
  {
    // The tree lock covers only the root property edits; the engine reset and re-analysis below
    // run after it is released.
    auto lock = game->lock_tree();
    GameNode* root = game->root();
    if (const auto names = kwargs.find("names"); names != kwargs.end() && names->is_object())
      for (const auto& [bw, property] : {std::pair{"B", "PB"}, {"W", "PW"}}) {
        // A colour absent from "names" counts as empty, so sending only {"B": "x"} also clears PW.
        const std::string name = names->value(bw, std::string());
        if (name.empty())
          root->clear_property(property);
        else
          root->set_property(property, name);
      }
    auto changed = [&](const char* property, const std::string& before, const std::string& after) {
      log(std::string("Property ") + property + " changed from " + before + " to " + after +
              ", triggering re-analysis of entire game.",
          OUTPUT_INFO);
      reanalyse = true;
    };
    if (const auto rules = kwargs.find("rules"); rules != kwargs.end() && rules->is_string()) {
      // The old rules default to "japanese" when RU is unset; an unrecognised RU becomes "", so
      // any given rules then count as a change.
      const std::string before = normalized_rules(root->get_property("RU", "japanese")).value_or("");
      // The new rules are compared as given, not normalised, against the normalised old ones.
      if (before != rules->get<std::string>()) {
        changed("RU", before, rules->get<std::string>());
        root->set_property("RU", rules->get<std::string>());
      }
    }
    if (const auto komi = kwargs.find("komi"); komi != kwargs.end() && komi->is_number()) {
      const double before = root->komi();
      // Exact comparison: 6.5 to 7.5 is logged as "changed from 6.5 to 7.5" and triggers
      // re-analysis.
      if (before != komi->get<double>()) {
        changed("KM", format_fixed(before, 1), format_fixed(komi->get<double>(), 1));
        root->set_property("KM", komi->get<double>());
      }
    }
  }
  if (reanalyse) {
    if (auto e = engine()) e->on_new_game();
    // The engine is told of a new game before the whole tree is queued for analysis again.
    game->analyze_all_nodes(PRIORITY_GAME_ANALYSIS, true);
  }
  // Queued whether or not anything changed, so the window always shows the edited names.
  update_state(true);
}

void DovellaGui::_do_set_region_of_interest(const json& args, const json&) {
  // All four corners are required; a missing or non-integer one throws from get<int> and nothing
  // is set.
  require_game()->set_region_of_interest({arg(args, 0).get<int>(), arg(args, 1).get<int>(),
                                          arg(args, 2).get<int>(), arg(args, 3).get<int>()});
}

void DovellaGui::_do_rotate(const json&, const json&) {
  ui([this] { view_.rotate_board(); });
}

void DovellaGui::_do_tsumego_frame(const json&, const json& kwargs) {
  auto game = require_game();
  // A frame needs stones to surround, so an empty board is left as it is.
  if (game->stones().empty()) return;
  const json ko = kwargs.value("ko", json(false));
  const json margin = kwargs.value("margin", json());
  if (!ko.is_boolean()) throw std::invalid_argument("Invalid tsumego frame ko flag " + ko.dump());
  if (!margin.is_number() || !std::isfinite(margin.get<double>()))
    throw std::invalid_argument("Invalid tsumego frame margin " + margin.dump());
  // A node added while inserting would be left off the line being inserted into.
  if (game->insert_mode) {
    set_status(_("finish inserting before navigating"), STATUS_ERROR);
    return;
  }
  // Clamped before the conversion so a huge margin cannot overflow int: 2.9 gives 2, 1e9 gives
  // 1000.
  const int lines = static_cast<int>(std::clamp(margin.get<double>(), -1000.0, 1000.0));
  const bool black_to_play = game->current_node()->next_player() == "B";
  const auto [node, region] =
      tsumego_frame_from_dovella_game(*game, game->komi(), black_to_play, ko.get<bool>(), lines);
  game->set_current_node(node);
  if (play_analyze_mode() == MODE_PLAY) switch_ui_mode();
  if (region) game->set_region_of_interest(*region);
  // The framed position is analysed only when an engine serves the player to move.
  if (auto engine = game->engine_for(node->next_player())) node->analyze(*engine);
  update_state(true);
}

void DovellaGui::_do_katago_contribute(const json&, const json&) {
  // A contribution that failed or ended may start again; a running one goes on.
  if (contributing)
    if (auto running = contribution(); running && !running->server_error() && running->check_alive()) return;
  contributing = true;
  animate_contributing = true;
  // A failure of the last contribution no longer holds the status line.
  view_.set_status("", STATUS_INFO, nullptr, false);
  if (play_analyze_mode() == MODE_PLAY) switch_ui_mode();
  // Pondering is turned off so the board's engine does not keep analysing the shown games.
  pondering = false;
  ui([this] { view_.stop_animating_pv(); });
  update_player("B", PLAYER_AI, AI_DEFAULT);
  update_player("W", PLAYER_AI, AI_DEFAULT);
  // The old engine is shut down before the contribution engine replaces it.
  if (auto old = engine()) old->shutdown(std::nullopt);
  set_engine(std::make_shared<KataGoContributeEngine>(
      *this, *this, [this](std::shared_ptr<Game> game) { show_contribution_game(std::move(game)); },
      user_config_file.parent_path(), [this] { return contribution_time(); }));
  // An empty board until KataGo reports its first moves.
  show_contribution_game(std::make_shared<Game>(*this, Game::Engines{}));
}

void DovellaGui::_do_advance_showing_game(const json&, const json&) {
  // Called on whatever engine is current; the command is queued by the animation tick one step at
  // a time.
  if (auto engine = this->engine()) engine->advance_showing_game();
}

void DovellaGui::show_contribution_game(std::shared_ptr<Game> game) {
  set_game(game);
  // The weak reference lets a game replaced before the callback runs be skipped instead of having
  // its graph drawn.
  ui([this, weak = std::weak_ptr<Game>(game)] {
    if (auto g = weak.lock()) view_.reset_graph(g->root());
  });
  update_state(true);
}

void DovellaGui::_do_save_game(const json& args, const json&) {
  const json& file = arg(args, 0);
  // A non-string argument leaves the choice to save_game: the game's own file, else a name dialog.
  save_game(file.is_string() ? std::optional<std::string>(file.get<std::string>()) : std::nullopt);
}

// --- dialogs ---

void DovellaGui::run_popup(const std::string& name, const json& args) {
  try {
    const DialogSpec* spec = nullptr;
    // Linear search over the dialog table; no name appears twice, so at most one entry matches.
    for (const DialogSpec& d : DIALOGS)
      if (d.name == name) spec = &d;
    // Unknown popup names reach report_failure through the catch below.
    if (!spec) throw std::runtime_error("No handler for command " + name);
    DialogRequest request{
        name, std::string(spec->title_key), "", spec->width, spec->height, spec->pause_timer, json::object()};
    if (name == "engine_recovery_popup") {
      const std::string message = arg(args, 0).is_string() ? arg(args, 0).get<std::string>() : "";
      // A second recovery dialog is never stacked over an open one; the refused message is logged
      // at debug level.
      if (popup_open() == "engine_recovery_popup") {
        log("Not opening engine recovery popup with " + message + " as one is already open", OUTPUT_DEBUG);
        return;
      }
      request.args = {{"error_message", message},
                      {"code", arg(args, 1)},
                      {"engine_type", arg(args, 2).is_string() ? arg(args, 2) : json("local")}};
    } else if (name == "config_popup") {
      request.title_suffix = ": " + config_file.string();
    } else if (name == "analyze_sgf_popup") {
      // The load dialog opens in the configured folder, "." by default, made absolute.
      request.args = {{"folder", absolute_folder(config_value<std::string>("general/sgf_load", "."))}};
    } else if (name == "save_game_as_popup") {
      request.args = {{"folder", absolute_folder(config_value<std::string>("general/sgf_save", "."))},
                      {"filename", require_game()->generate_filename()}};
    }
    view_.open_dialog(request);
  } catch (const std::exception& e) {
    // Every failure, including a missing game, is reported here rather than propagated to the
    // interface thread.
    report_failure(name, args, e);
  }
}

}  // namespace dovella
