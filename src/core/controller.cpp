/*
 * Runs the interface controller: the view's requests go through issue and enqueue into
 * message_queue, and a single loop thread started by start pops them, drops those meant for a game
 * that is no longer current, and dispatches each through the handlers() table. After every command
 * that is not a display step, reevaluate plays mistake sounds, takes back taught moves, lets an AI
 * move, and schedules update_gui on the interface thread through ui. The current game, the engine
 * and the retired game are guarded by game_mutex_, players_info by players_mutex_, and the mode by
 * mode_mutex_. The issued_ and processed_ counters let callers and the animation wait for queued
 * work. shutdown must clear alive_ before anything is released, so that callbacks still queued on
 * the interface thread do nothing.
 */
#include "controller.h"

#include <cxxabi.h>

#include <fstream>
#include <random>
#include <typeinfo>

#include "ai/ai.h"
#include "lang.h"
#include "text.h"
#include "theme.h"

namespace dovella {

namespace fs = std::filesystem;

namespace {

// The loop wakes at least this often to check its stop token, even when no command arrives.
constexpr auto LOOP_POLL = std::chrono::milliseconds(100);

// The arguments after the program name, as the kernel recorded them.
std::vector<std::string> process_command_line() {
  std::vector<std::string> args;
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string arg;
  // The arguments are separated by NUL bytes, and the first piece, the program name, is skipped.
  // If the file cannot be opened, getline fails at once and the list is empty.
  for (bool first = true; std::getline(in, arg, '\0'); first = false)
    if (!first) args.push_back(arg);
  return args;
}

// Lets "update-state" and "update_state" reach the same handler, and gives the popup and
// contributing checks one spelling to compare.
std::string underscored(std::string_view name) {
  std::string out(name);
  std::replace(out.begin(), out.end(), '-', '_');
  return out;
}

std::string demangled_type(const std::exception& e) {
  int status = 0;
  // __cxa_demangle returns a malloc'd buffer, so the unique_ptr frees it with std::free. On a
  // nonzero status or a null result, the mangled name is returned instead.
  std::unique_ptr<char, decltype(&std::free)> name(
      abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status), &std::free);
  return status == 0 && name ? name.get() : typeid(e).name();
}

bool is_game_file(const std::string& arg) {
  std::error_code error;
  // The error_code overload makes a path that cannot be inspected count as "not a game file"
  // instead of throwing.
  if (!fs::is_regular_file(arg, error)) return false;
  const std::string lower = text::to_lower(arg);
  // The whole lowercased path is matched without a dot, so "game.SGF" matches, and so does any
  // path ending in "sgf".
  return lower.ends_with("sgf") || lower.ends_with("ngf") || lower.ends_with("gib");
}

// Only these commands run while contributing.
bool allowed_while_contributing(std::string_view name) {
  // Names are compared after underscored, so hyphenated spellings of these commands are allowed
  // too.
  for (std::string_view allowed : {"katago_contribute", "redo", "undo", "update_state", "save_game",
                                   "find_mistake", "advance_showing_game"})
    if (name == allowed) return true;
  return false;
}

}  // namespace

DovellaGui::DovellaGui(View& view, Options options)
    : GameHost(options), command_line(options.args ? *options.args : process_command_line()), view_(view) {}

DovellaGui::~DovellaGui() { shutdown(); }

void DovellaGui::shutdown() {
  *alive_ = false;
  loop_.request_stop();
  // Stopping the engine first ends any wait of a computer move on the loop.
  if (auto engine = this->engine()) engine->shutdown(false);
  if (loop_.joinable()) loop_.join();
  // These locals take the last references held here, so the game and engine destructors run at
  // function exit, after game_mutex_ is released.
  std::shared_ptr<Game> game, retired;
  std::shared_ptr<BaseEngine> engine;
  {
    std::lock_guard lock(game_mutex_);
    game = std::move(game_);
    retired = std::move(retired_game_);
    engine = std::move(engine_);
  }
  // Released outside the lock: a game's analysis thread asks for the current game as it ends.
}

// --- shared state ---

std::shared_ptr<Game> DovellaGui::game() const {
  std::lock_guard lock(game_mutex_);
  // Hands out a shared reference, so the caller keeps the game alive even if set_game replaces it
  // meanwhile.
  return game_;
}

std::shared_ptr<BaseEngine> DovellaGui::engine() const {
  std::lock_guard lock(game_mutex_);
  return engine_;
}

void DovellaGui::set_game(std::shared_ptr<Game> game) {
  std::shared_ptr<Game> released;
  {
    std::lock_guard lock(game_mutex_);
    // The new game becomes current and the previous current one becomes retired_game_. The game
    // retired before that is moved into `released`.
    released = std::exchange(retired_game_, std::exchange(game_, std::move(game)));
  }
  // `released` ends here, outside the lock: its destructor joins its analysis thread.
}

void DovellaGui::set_engine(std::shared_ptr<BaseEngine> engine) {
  std::lock_guard lock(game_mutex_);
  engine_ = std::move(engine);
}

std::shared_ptr<Game> DovellaGui::require_game() const {
  auto game = this->game();
  // Inside handle this exception is caught and logged like any other command failure.
  if (!game) throw std::runtime_error("There is no game");
  return game;
}

Player DovellaGui::player_info(std::string_view bw) const {
  std::lock_guard lock(players_mutex_);
  auto it = players_info.find(bw);
  // An unknown colour yields a default human Player of that colour instead of throwing; the caller
  // always gets a copy.
  return it != players_info.end() ? it->second : Player(std::string(bw));
}

Player DovellaGui::next_player_info() const {
  auto game = require_game();
  return player_info(game->current_node()->next_player());
}

Player DovellaGui::last_player_info() const {
  auto game = require_game();
  return player_info(game->current_node()->player());
}

std::string DovellaGui::play_analyze_mode() const {
  std::lock_guard lock(mode_mutex_);
  return mode_;
}

void DovellaGui::set_play_analyze_mode(std::string_view mode) {
  {
    std::lock_guard lock(mode_mutex_);
    if (mode_ == mode) return;
    mode_ = mode;
  }
  std::string shown(mode);
  // The mode is copied into `shown` because the string_view may no longer be valid when the
  // interface thread runs the callback.
  ui([this, shown] { view_.mode_changed(shown); });
  update_state(false);
}

void DovellaGui::switch_ui_mode() {
  set_play_analyze_mode(play_analyze_mode() == MODE_PLAY ? MODE_ANALYZE : MODE_PLAY);
}

void DovellaGui::ui(std::function<void()> fn, double delay_seconds) {
  // Each callback checks alive_ through a weak pointer and runs only while the controller exists
  // and shutdown has not cleared the flag.
  view_.run_on_ui(
      [alive = std::weak_ptr<bool>(alive_), fn = std::move(fn)] {
        if (auto a = alive.lock(); a && *a) fn();
      },
      delay_seconds);
}

// --- issuing commands and the message loop ---

void DovellaGui::issue(std::string_view command, json args, json kwargs) {
  auto game = this->game();
  // With no current game the command is dropped silently, not queued.
  if (!game) return;
  // Arguments are normalized to an array: null becomes [], a single value 5 becomes [5], and an
  // existing array is kept.
  if (!args.is_array()) args = args.is_null() ? json::array() : json::array({std::move(args)});
  if (!kwargs.is_object()) kwargs = json::object();
  const std::string name = underscored(command);
  // Popups bypass the queue and open on the interface thread. While contributing, only popups
  // whose name contains "save" and the contribute popup itself are let through.
  if (name.ends_with("popup")) {
    if (contributing && name.find("save") == std::string::npos && name != "contribute_popup") {
      refuse_while_contributing(command);
      return;
    }
    ui([this, name, args = std::move(args)] { run_popup(name, args); });
    return;
  }
  // The entry records the game it was issued for, so that handle can drop it if another game is
  // current by the time it is processed.
  enqueue(CommandEntry{game->game_id, game, std::string(command), std::move(args), std::move(kwargs)});
}

void DovellaGui::enqueue(CommandEntry entry) {
  // The push and the increment happen under one lock, so a target read by wait_for_commands counts
  // every entry already pushed.
  std::lock_guard lock(progress_mutex_);
  message_queue.push(std::move(entry));
  ++issued_;
}

void DovellaGui::enqueue_for_node(std::string_view command, const GameNode* node, json args) {
  auto game = this->game();
  // The node travels in the entry and handle places it in command_node_ just before dispatch. A
  // null node or a missing game enqueues nothing.
  if (!game || !node) return;
  enqueue(CommandEntry{game->game_id, game, std::string(command), std::move(args), json::object(), node});
}

void DovellaGui::jump_to_node(const GameNode* node) { enqueue_for_node("jump_to_node", node); }

void DovellaGui::add_variation(const GameNode* start, std::vector<std::string> moves) {
  // The handler receives the whole move list as one argument; an empty list enqueues nothing.
  if (!moves.empty()) enqueue_for_node("add_variation", start, json::array({moves}));
}

void DovellaGui::delete_node(const GameNode* node) { enqueue_for_node("delete_node", node); }
void DovellaGui::prune_branch(const GameNode* node) { enqueue_for_node("prune_branch", node); }
void DovellaGui::make_main_branch(const GameNode* node) { enqueue_for_node("make_main_branch", node); }
void DovellaGui::toggle_collapse(const GameNode* node) { enqueue_for_node("toggle_collapse", node); }

void DovellaGui::set_region_of_interest(const std::array<int, 4>& corners) {
  issue("set_region_of_interest", json::array({corners[0], corners[1], corners[2], corners[3]}));
}

void DovellaGui::set_periods_used(const std::string& bw, int periods) {
  // Only an existing record is changed. This runs directly on the caller's thread under
  // players_mutex_, not through the queue.
  std::lock_guard lock(players_mutex_);
  if (auto it = players_info.find(bw); it != players_info.end()) it->second.periods_used = periods;
}

void DovellaGui::issue_command(std::string_view command, json arguments) {
  issue(command, std::move(arguments));
}

void DovellaGui::update_state(bool redraw_board) {
  // The redraw flag travels as a keyword argument, not a positional one.
  issue("update_state", json::array(), {{"redraw_board", redraw_board}});
}

bool DovellaGui::wait_for_commands(std::chrono::milliseconds timeout) {
  std::unique_lock lock(progress_mutex_);
  // Only commands issued before this call are awaited. With issued_ 7 and processed_ 5, the wait
  // ends after two more finish. Returns false on timeout.
  const std::uint64_t target = issued_;
  return progress_cv_.wait_for(lock, timeout, [&] { return processed_ >= target; });
}

void DovellaGui::message_loop(const std::stop_token& stop) {
  while (!stop.stop_requested()) {
    auto entry = message_queue.pop(LOOP_POLL);
    if (!entry) continue;
    // handle catches std::exception itself, so an entry that failed or was skipped still counts as
    // processed below.
    handle(*entry);
    {
      std::lock_guard lock(progress_mutex_);
      ++processed_;
    }
    progress_cv_.notify_all();
  }
}

void DovellaGui::handle(const CommandEntry& entry) {
  try {
    log("Message Loop Received " + entry.command + ": " + entry.args.dump() + " for Game " + entry.game_id,
        OUTPUT_EXTRA_DEBUG);
    auto game = this->game();
    // The comparison is against the game object, not its id, so an entry for a replaced game is
    // dropped even if the ids match.
    if (!game || entry.game.lock() != game) {
      log("Message skipped as it is outdated (current game is " + (game ? game->game_id : std::string()) +
              ")",
          OUTPUT_EXTRA_DEBUG);
      return;
    }
    const std::string name = underscored(entry.command);
    // While contributing, only the listed commands run; the rest are refused with a status
    // message.
    if (contributing && !allowed_while_contributing(name)) {
      refuse_while_contributing(entry.command);
      return;
    }
    auto it = handlers().find(name);
    if (it == handlers().end()) throw std::runtime_error("No handler for command " + name);
    // Assigned for every entry, so a node left over from an earlier command never reaches the next
    // handler.
    command_node_ = entry.node;
    (this->*(it->second))(entry.args, entry.kwargs);
    // A display step that changed something asks for its own update.
    if (name != "update_state" && name != "advance_showing_game") reevaluate(false);
  } catch (const std::exception& e) {
    // Failures in the handler or in the following reevaluate end up here. The loop then carries on
    // with the next entry.
    report_failure(entry.command, entry.args, e);
  }
}

void DovellaGui::report_failure(const std::string& command, const json& args, const std::exception& e) {
  log("Exception in processing message " + command + " " + args.dump() + ": " + e.what(), OUTPUT_ERROR);
  log("The failure was of type " + demangled_type(e), OUTPUT_DEBUG);
}

void DovellaGui::refuse_while_contributing(std::string_view action) {
  // The refusal is shown on the status line only and is not logged.
  view_.set_status(tr_format("gui-locked", {{"action", std::string(action)}}), STATUS_INFO, nullptr, false);
}

// --- log and status line ---

void DovellaGui::log(std::string_view message, double level) {
  print_log(message, level);
  mirror_to_status(message, level);
}

void DovellaGui::mirror_to_status(std::string_view message, double level) {
  const std::string lower = text::to_lower(message);
  // Engine stderr lines affect the status only while it shows no error, so progress lines never
  // hide an earlier error. While contributing, every such line is shown.
  if (level == OUTPUT_KATAGO_STDERR && view_.status().find("ERROR") == std::string::npos) {
    if (contributing) {
      view_.set_status(std::string(message), STATUS_INFO, nullptr, true);
    } else if (lower.find("starting") != std::string::npos) {
      // The built-in engine names itself on its first line; the ready line then says so.
      builtin_engine_ = lower.find("dovella engine") != std::string::npos;
      view_.set_status(_("KataGo engine starting..."), STATUS_INFO, nullptr, true);
    } else if (message.starts_with("Tuning")) {
      view_.set_status(_("KataGo is tuning settings for first startup, please wait.") + std::string(message),
                       STATUS_INFO, nullptr, true);
      return;
    } else if (lower.find("ready") != std::string::npos) {
      view_.set_status(_(builtin_engine_ ? "Built-in engine ready." : "KataGo engine ready."), STATUS_INFO, nullptr,
                       true);
    }
  }
  // An engine stderr line mentioning "error" (but not "tuning") counts as an error: "Error loading
  // model" is shown as "ERROR: Error loading model".
  const bool stderr_error = level == OUTPUT_KATAGO_STDERR && lower.find("error") != std::string::npos &&
                            lower.find("tuning") == std::string::npos;
  if (level == OUTPUT_ERROR || stderr_error)
    view_.set_status("ERROR: " + std::string(message), STATUS_ERROR, nullptr, true);
}

void DovellaGui::set_status(const std::string& message, double level, const GameNode* node) {
  view_.set_status(message, level, node, true);
}

// --- start, engine, new game, players ---

void DovellaGui::start() {
  // Returns when an engine already exists, so a second call starts no second loop.
  if (engine()) return;
  set_engine(std::shared_ptr<BaseEngine>(make_engine(*this, config("engine"))));
  loop_ = std::jthread([this](std::stop_token stop) { message_loop(stop); });
  // Only the first argument that names an existing game file is loaded; the rest are ignored.
  for (const std::string& arg : command_line) {
    if (!is_game_file(arg)) continue;
    load_sgf_file(arg, true, true);
    break;
  }
  // Without a game every command is ignored, so a file that failed to load still gets one.
  if (!game()) new_game();
  // Runs every 0.1 s on the interface thread, guarded by alive_ like every ui callback.
  view_.run_every(
      [alive = std::weak_ptr<bool>(alive_), this] {
        if (auto a = alive.lock(); a && *a) animation_tick();
      },
      0.1);
}

void DovellaGui::restart_engine() {
  log("Restarting engine", OUTPUT_INFO);
  set_status(_("restarting engine"), STATUS_INFO);
  // The old engine is shut down before the new one is created. Both colours are then bound to the
  // new engine, and every node is queued for analysis again.
  if (auto old = engine()) old->shutdown(std::nullopt);
  std::shared_ptr<BaseEngine> fresh(make_engine(*this, config("engine")));
  set_engine(fresh);
  if (auto game = this->game()) {
    game->set_engines({{"B", fresh}, {"W", fresh}});
    game->analyze_all_nodes(PRIORITY_GAME_ANALYSIS, true);
  }
  update_state(false);
}

void DovellaGui::new_game(std::unique_ptr<GameNode> tree, bool analyze_fast,
                          std::optional<std::string> sgf_filename) {
  // Serializes concurrent new-game requests so that players and game switch together.
  std::lock_guard guard(new_game_mutex_);
  pondering = false;
  const bool loaded = tree != nullptr;
  const std::string mode = play_analyze_mode();
  // Loaded games open in analyse mode, new games in play mode.
  if ((loaded && mode == MODE_PLAY) || (!loaded && mode == MODE_ANALYZE)) switch_ui_mode();
  ui([this] {
    view_.stop_animating_pv();
    view_.reset_rotation();
  });
  auto engine = this->engine();
  if (engine) engine->on_new_game();
  // New games (no tree) always use fast analysis; loaded trees use it only on request.
  auto game = std::make_shared<Game>(*this, engine, std::move(tree), analyze_fast || !loaded,
                                     BaseGame::GameProperties{}, sgf_filename);
  set_game(game);
  for (const std::string bw : {"B", "W"}) {
    // The previous player types are read before the records are changed, so they can be restored
    // below.
    Player player = player_info(bw);
    {
      std::lock_guard lock(players_mutex_);
      Player& record = players_info.at(bw);
      // Reads the rank properties "BR" and "WR" from the root. Any calculated rank is cleared, to
      // be recomputed by update_player.
      record.sgf_rank = game->root()->get_property(bw + "R");
      record.calculated_rank.reset();
    }
    // When a file name is given, both colours become normal humans; otherwise each keeps its
    // previous type, so an AI opponent carries over to the new game.
    if (sgf_filename)
      update_player(bw);
    else
      update_player(bw, player.player_type, player.player_subtype);
  }
  // Interface callbacks never own a game: one that outlived the controller would call into it.
  ui([this, weak = std::weak_ptr<Game>(game)] {
    if (auto g = weak.lock()) view_.reset_graph(g->root());
  });
  update_state(true);
}

void DovellaGui::update_player(const std::string& bw, std::string_view player_type,
                               std::string_view player_subtype) {
  {
    std::lock_guard lock(players_mutex_);
    // The base method changes players_info, so it runs under the same lock that player_info reads
    // with.
    DovellaBase::update_player(bw, player_type, player_subtype);
  }
  auto game = this->game();
  if (!game) return;
  // The name comes from the root's "PB" or "PW" property. Empty names and names containing the
  // marker are dropped.
  std::optional<std::string> name = game->root()->get_property("P" + bw);
  // Names the program generated itself carry the marker: those are not shown as names.
  if (name && (name->empty() || name->find(SGF_INTERNAL_COMMENTS_MARKER) != std::string::npos)) name.reset();
  {
    std::lock_guard lock(players_mutex_);
    players_info.at(bw).name = name;
  }
  ui([this] { view_.update_players(); });
  update_state(false);
}

void DovellaGui::update_calculated_ranks() {
  {
    std::lock_guard lock(players_mutex_);
    DovellaBase::update_calculated_ranks();
  }
  ui([this] { view_.update_players(); });
}

void DovellaGui::toggle_continuous_analysis(bool quiet) {
  // While contributing, only the animation flag flips; pondering is untouched.
  if (contributing) {
    animate_contributing = !animate_contributing;
    return;
  }
  // Turning pondering off clears the status line; turning it on shows hints unless quiet is set.
  if (pondering)
    view_.set_status("", STATUS_INFO, nullptr, true);
  else if (!quiet)
    ui([this] { view_.show_hints(); });
  pondering = !pondering;
  update_state(false);
}

void DovellaGui::toggle_move_num() {
  show_move_num = !show_move_num;
  update_state(false);
}

void DovellaGui::set_note(const std::string& text) {
  // Writes straight into the current node on the caller's thread, not through the message loop.
  if (auto game = this->game()) game->current_node()->note = text;
}

void DovellaGui::animation_tick() {
  const bool animating = contributing && animate_contributing;
  // The step itself runs on the message loop, which alone changes the games.
  if (animating) {
    bool step_done;
    {
      std::lock_guard lock(progress_mutex_);
      // At most one advance is outstanding: with advance_issued_at_ at 12 and processed_ at 11,
      // this tick issues nothing.
      step_done = processed_ >= advance_issued_at_;
    }
    if (step_done) {
      issue("advance_showing_game");
      std::lock_guard lock(progress_mutex_);
      // issue may have enqueued nothing when no game exists; issued_ is then unchanged, so the
      // next tick tries again.
      advance_issued_at_ = issued_;
    }
  }
  // Grows by 5 each tick while the engine is busy on its own, and is -1 otherwise.
  engine_status_pondering = animating || pondering ? engine_status_pondering + 5 : -1;
}

std::shared_ptr<KataGoContributeEngine> DovellaGui::contribution() const {
  // Null unless the current engine is a KataGoContributeEngine, which makes the contribution
  // controls no-ops for other engines.
  return std::dynamic_pointer_cast<KataGoContributeEngine>(engine());
}

void DovellaGui::pause_contributing() {
  if (auto engine = contribution()) engine->pause();
}

void DovellaGui::stop_contributing() {
  if (auto engine = contribution()) engine->graceful_shutdown();
}

// --- re-evaluating the state ---

std::optional<double> DovellaGui::mistake_threshold() const {
  auto thresholds = config_value<std::vector<double>>("trainer/eval_thresholds", {});
  // The fourth threshold from the end is used: with [12, 6, 3, 1.5, 0.5, 0] that is 3. With fewer
  // than four entries there is no threshold, and mistake sounds are off.
  if (thresholds.size() < 4) return std::nullopt;
  return thresholds[thresholds.size() - 4];
}

void DovellaGui::reevaluate(bool redraw_board) {
  // The moves KataGo reported since the last update join their games first.
  if (contributing)
    if (auto engine = contribution()) engine->apply_reports();
  auto game = this->game();
  // With no game or node, no interface refresh is scheduled either.
  if (!game) return;
  GameNode* node = game->current_node();
  if (!node) return;
  if (!contributing) {
    const Player last = player_info(node->player());
    const Player next = player_info(node->next_player());
    // Sounds, automatic take-backs and AI moves happen only in play mode while no side menu or
    // dialog is open.
    if (play_analyze_mode() == MODE_PLAY && !view_.side_menu_open() && !view_.open_dialog_name()) {
      const bool complete = node->analysis_complete();
      const auto threshold = mistake_threshold();
      if (last.human() && complete && threshold)
        if (auto lost = node->points_lost(); lost && *lost > *threshold) play_mistake_sound(*node);

      // A teaching take-back needs a move by a taught human, both this node's and its parent's
      // analysis complete, no children and no game result.
      const bool teaching = node->move().has_value() && last.being_taught() && node->parent();
      if (teaching && complete && node->parent()->analysis_complete() && node->children().empty() &&
          !game->end_result())
        game->analyze_undo(node);

      // Skipping the node where the last AI move threw keeps a failing strategy from being retried
      // on every reevaluate. While teaching, the AI waits until auto_undo has been decided for the
      // move.
      if (complete && next.ai() && node->children().empty() && !game->end_result() && node != ai_failed_at_ &&
          (!teaching || node->auto_undo.has_value())) {
        // The stone sound plays only when a move was generated, 0.25 s later.
        if (ai_move(*game, node)) ui([this] { play_stone_sound(); }, 0.25);
      }
    }
    if (auto engine = this->engine()) {
      if (pondering)
        game->analyze_extra("ponder");
      else
        engine->stop_pondering();
    }
  }
  // The node belongs to this game; once another game is current its refresh is moot.
  ui([this, weak = std::weak_ptr<Game>(game), node, redraw_board] {
    if (weak.lock() == this->game()) update_gui(node, redraw_board);
  });
}

bool DovellaGui::ai_move(Game& game, const GameNode* node) {
  // Returns false when the current node has moved on since the caller looked at it.
  if (node && node != game.current_node()) return false;  // a teaching take-back moved on
  const Player next = player_info(game.current_node()->next_player());
  const std::string strategy = next.strategy();
  // Settings come from the "ai/<strategy>" section. A missing section is logged and no move is
  // played.
  const json settings = config("ai/" + strategy);
  if (settings.is_null()) {
    log("AI Mode " + strategy + " not found!", OUTPUT_ERROR);
    return false;
  }
  GameNode* at = game.current_node();
  try {
    // On failure the node is remembered so that reevaluate does not retry there, and the exception
    // is rethrown for handle to log. Success clears the mark.
    generate_ai_move(game, strategy, settings);
  } catch (...) {
    ai_failed_at_ = at;
    throw;
  }
  ai_failed_at_ = nullptr;
  return true;
}

void DovellaGui::update_gui(const GameNode* node, bool redraw_board) {
  auto game = this->game();
  if (!game) return;
  GuiState state;
  state.node = node;
  state.redraw_board = redraw_board;
  // The next player comes from the current node, which can differ from `node`, the node being
  // shown.
  state.next_player = game->current_node()->next_player();
  state.captures = game->prisoner_count();
  auto engine = this->engine();
  // With no engine or a dead one the status is down, and the queue count falls back to 0.
  if (!engine || !engine->check_alive())
    state.engine_status = EngineStatus::down;
  else
    state.engine_status = engine->is_idle() ? EngineStatus::ready : EngineStatus::busy;
  state.queries_remaining = engine ? engine->queries_remaining() : 0;
  view_.refresh(state);
}

// --- sounds ---

void DovellaGui::play_sound(const std::string& file) {
  // config_value returns false when the setting is missing or not boolean, so sound stays off
  // unless explicitly enabled.
  if (config_value<bool>("timer/sound", false)) view_.play_sound(file, 1.0);
}

namespace {
// Which of several sounds plays is not part of a game, so it keeps out of the seeded draws.
std::size_t pick_sound(std::size_t count) {
  // Seeded once per thread from random_device; count must be at least 1, which the callers check
  // before calling.
  thread_local std::mt19937 rng{std::random_device{}()};
  return std::uniform_int_distribution<std::size_t>(0, count - 1)(rng);
}
}  // namespace

void DovellaGui::play_stone_sound() {
  if (Theme::STONE_SOUNDS.empty()) return;
  play_sound(Theme::STONE_SOUNDS[pick_sound(Theme::STONE_SOUNDS.size())]);
}

void DovellaGui::play_mistake_sound(GameNode& node) {
  if (!config_value<bool>("timer/sound", false) || node.played_mistake_sound || Theme::MISTAKE_SOUNDS.empty())
    return;
  // The flag is set before playing, so each node plays its mistake sound at most once.
  node.played_mistake_sound = true;
  view_.play_sound(Theme::MISTAKE_SOUNDS[pick_sound(Theme::MISTAKE_SOUNDS.size())], 1.0);
}

}  // namespace dovella
