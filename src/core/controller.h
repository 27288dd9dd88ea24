#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base_dovella.h"
#include "blocking_queue.h"
#include "engine/contribute_engine.h"
#include "engine/engine.h"
#include "game_analysis.h"
#include "utils.h"
#include "view.h"

namespace dovella {

// The two modes of the play/analyse switch.
inline constexpr std::string_view MODE_PLAY = "play";
inline constexpr std::string_view MODE_ANALYZE = "analyze";

// One queued command and the game it was issued for.
struct CommandEntry {
  std::string game_id;  // for the log
  // Identifies the game even when two games were started within the same second (their
  // game_id texts are equal then); it never keeps the game alive.
  std::weak_ptr<const Game> game;
  std::string command;
  json args = json::array();
  json kwargs = json::object();
  // The node of the tree a window action points at; only compared with the game's nodes
  // until it is found there, since it may have been deleted meanwhile.
  const GameNode* node = nullptr;
};

// The controller of the whole program: it owns the configuration (through DovellaBase), the
// engine, the current game and the interface flags. Every user action and every engine answer
// that changes what should happen next becomes a named command. Commands ending in "popup"
// run on the interface thread; all others run one at a time on the message-loop thread, after
// which the state is re-evaluated (mistake sound, teaching take-back, the computer's turn,
// pondering) and the window is refreshed through the View.
//
// `game()` and `engine()` hand out shared references: a thread that took one keeps using it
// even when the interface thread or the loop replaces the game or the engine meanwhile.
class DovellaGui : public GameHost, public EngineHost {
 public:
  // Throws ConfigLoadError when the configuration file cannot be opened.
  DovellaGui(View& view, Options options);
  ~DovellaGui() override;

  // --- commands ---
  // Issues a command: hyphens and underscores are the same ("undo", "analyze-extra"). Nothing
  // happens without a current game. Callable from any thread.
  void issue(std::string_view command, json args = json::array(), json kwargs = json::object());
  void operator()(std::string_view command, json args = json::array(), json kwargs = json::object()) {
    issue(command, std::move(args), std::move(kwargs));
  }
  // Commands for a node the window shows (a move on the graph, a stone, a shown variation):
  // queued like every other command, so only the message loop changes the tree. A node that
  // is no longer in the game by then is reported and skipped.
  void jump_to_node(const GameNode* node);
  void add_variation(const GameNode* start, std::vector<std::string> moves);
  // The move tree's editing operations (see Game); the move tree is redrawn after each.
  void delete_node(const GameNode* node);
  void prune_branch(const GameNode* node);
  void make_main_branch(const GameNode* node);
  void toggle_collapse(const GameNode* node);
  void set_region_of_interest(const std::array<int, 4>& corners);
  // Byo-yomi periods the player has used, as the game clock counts them; interface thread.
  void set_periods_used(const std::string& bw, int periods);
  // Waits until every queued command issued before the call has been handled (or dropped).
  bool wait_for_commands(std::chrono::milliseconds timeout);

  // --- life cycle (interface thread) ---
  // Creates the engine, starts the message loop, loads the first game file of the command
  // line or starts a new game, and starts the animation tick. Does nothing the second time.
  void start();
  // Stops the message loop and the engine and lets the game go; the window is closing.
  // Subclasses call it first in their destructors, since engine threads call back into
  // the controller until it returns.
  void shutdown();
  // Replaces the engine by one built from the current settings and re-analyses the game.
  void restart_engine();
  // Starts a game: from a tree (opened in analyse mode) or a new one (play mode).
  void new_game(std::unique_ptr<GameNode> tree = nullptr, bool analyze_fast = false,
                std::optional<std::string> sgf_filename = std::nullopt);
  void update_player(const std::string& bw, std::string_view player_type = PLAYER_HUMAN,
                     std::string_view player_subtype = PLAYING_NORMAL) override;
  // Estimates both players' strength again from the current AI settings; the player
  // displays follow on the interface thread's next turn.
  void update_calculated_ranks();
  void toggle_continuous_analysis(bool quiet = false);
  void toggle_move_num();
  void set_note(const std::string& text);
  // MODE_PLAY or MODE_ANALYZE. Callable from any thread.
  std::string play_analyze_mode() const;
  // The play/analyse switch was set (by the user or by the controller); re-evaluates.
  void set_play_analyze_mode(std::string_view mode);
  void switch_ui_mode();
  std::optional<std::string> popup_open() const { return view_.open_dialog_name(); }
  // Every 0.1 s on the interface thread: the contribution animation and the pondering light.
  void animation_tick();
  // While contributing: the pause key pauses or resumes KataGo, the stop key lets it finish
  // the games in progress and stop. Any thread.
  void pause_contributing();
  void stop_contributing();
  // The contribution engine while it is the engine, else null.
  std::shared_ptr<KataGoContributeEngine> contribution() const;
  // The window refresh for a node; interface thread.
  void update_gui(const GameNode* node, bool redraw_board = false);

  // --- game files and clipboard (interface thread) ---
  // Loads a game file (SGF, NGF, GIB) into a new game; false when it could not be read.
  bool load_sgf_file(const std::filesystem::path& path, bool fast = false, bool rewind = true);
  // The load dialog's choice: remembers its folder, then loads.
  bool load_dialog_choice(const std::filesystem::path& file, bool fast, bool rewind);
  // The save dialog's choice: ".sgf" is added when missing, a name without a folder goes into
  // `browser_folder`, and a new folder becomes the default. Returns the file written to.
  std::filesystem::path save_game_as(const std::string& name, const std::filesystem::path& browser_folder);
  // The file save_game_as writes for that name, so the dialog can ask before replacing one.
  static std::filesystem::path save_target(const std::string& name, const std::filesystem::path& browser_folder);
  // Saves to the given file, else to the game's own file, else asks for a name.
  void save_game(const std::optional<std::string>& file_name = std::nullopt);
  void copy_sgf_to_clipboard();
  // Imports SGF text, or the record a pasted web address leads to.
  void load_sgf_from_clipboard();

  // --- state ---
  std::shared_ptr<Game> game() const;
  std::shared_ptr<BaseEngine> engine() const;
  // Copies of the player records, safe from any thread.
  Player player_info(std::string_view bw) const;
  Player next_player_info() const;
  Player last_player_info() const;

  // --- GameHost ---
  void log(std::string_view message, double level = OUTPUT_INFO) override;
  void set_status(const std::string& message, double level, const GameNode* node = nullptr) override;
  void set_insert_marker(const GameNode* node) override { view_.set_insert_marker(node); }
  void redraw_move_tree() override { view_.redraw_move_tree(); }
  // Queues an update_state command.
  void update_state(bool redraw_board) override;
  const BaseGame* current_game() const override { return game().get(); }

  // --- EngineHost ---
  double debug_level() const override { return DovellaBase::debug_level.load(); }
  json config(std::string_view setting, json default_value = nullptr) const override {
    return DovellaBase::config(setting, std::move(default_value));
  }
  void update_state() override { update_state(false); }
  void issue_command(std::string_view command, json arguments) override;
  void show_status(const std::string& message) override { set_status(message, STATUS_INFO); }

  // True once contribution mode has started; it lasts until the program ends.
  std::atomic<bool> contributing{false};
  std::atomic<bool> animate_contributing{false};
  std::atomic<bool> show_move_num{false};
  // How much of the interface is hidden: 0, 1 or 2.
  std::atomic<int> zen{0};
  // The pondering light of the board controls: grows while pondering, -1 otherwise.
  // Interface thread.
  int engine_status_pondering = -1;
  // The command-line arguments after the program name.
  std::vector<std::string> command_line;

 protected:
  // Prints a log line as DovellaBase does; scripting tools send it elsewhere.
  virtual void print_log(std::string_view message, double level) { DovellaBase::log(message, level); }
  // The clock that paces the shown contribution games, in seconds.
  virtual double contribution_time() const { return steady_seconds(); }

 private:
  using Handler = void (DovellaGui::*)(const json& args, const json& kwargs);
  static const std::map<std::string, Handler, std::less<>>& handlers();

  // --- the loop ---
  void message_loop(const std::stop_token& stop);
  void handle(const CommandEntry& entry);
  void report_failure(const std::string& command, const json& args, const std::exception& e);
  void run_popup(const std::string& name, const json& args);
  void refuse_while_contributing(std::string_view action);
  // Runs fn on the interface thread unless the controller is gone by then.
  void ui(std::function<void()> fn, double delay_seconds = 0.0);
  void mirror_to_status(std::string_view message, double level);

  // --- state re-evaluation ---
  void reevaluate(bool redraw_board);
  // Plays the AI's move for the player to move; false when nothing was played.
  bool ai_move(Game& game, const GameNode* node);
  void play_mistake_sound(GameNode& node);
  void play_sound(const std::string& file);
  void play_stone_sound();
  std::optional<double> mistake_threshold() const;
  void set_game(std::shared_ptr<Game> game);
  void set_engine(std::shared_ptr<BaseEngine> engine);
  // The game of a handler; throws when there is none.
  std::shared_ptr<Game> require_game() const;
  bool save_to(Game& game, const std::string& file);
  // The record of a loaded or pasted game, or a failure with the reader's message.
  static std::unique_ptr<GameNode> checked_tree(std::unique_ptr<GameNode> tree);

  // --- queued command handlers (controller_commands.cpp) ---
  void _do_update_state(const json& args, const json& kwargs);
  void _do_new_game(const json& args, const json& kwargs);
  void _do_play(const json& args, const json& kwargs);
  void _do_undo(const json& args, const json& kwargs);
  void _do_redo(const json& args, const json& kwargs);
  void _do_find_mistake(const json& args, const json& kwargs);
  void _do_switch_branch(const json& args, const json& kwargs);
  void _do_ai_move(const json& args, const json& kwargs);
  void _do_analyze_extra(const json& args, const json& kwargs);
  void _do_selfplay_setup(const json& args, const json& kwargs);
  void _do_select_box(const json& args, const json& kwargs);
  void _do_reset_analysis(const json& args, const json& kwargs);
  void _do_insert_mode(const json& args, const json& kwargs);
  void _do_resign(const json& args, const json& kwargs);
  void _do_rotate(const json& args, const json& kwargs);
  void _do_tsumego_frame(const json& args, const json& kwargs);
  void _do_katago_contribute(const json& args, const json& kwargs);
  void _do_advance_showing_game(const json& args, const json& kwargs);
  // A contribution game becomes the game on the board (message loop).
  void show_contribution_game(std::shared_ptr<Game> game);
  void _do_save_game(const json& args, const json& kwargs);
  void _do_jump_to_node(const json& args, const json& kwargs);
  void _do_add_variation(const json& args, const json& kwargs);
  void _do_set_region_of_interest(const json& args, const json& kwargs);
  void _do_edit_game(const json& args, const json& kwargs);
  void _do_delete_node(const json& args, const json& kwargs);
  void _do_prune_branch(const json& args, const json& kwargs);
  void _do_make_main_branch(const json& args, const json& kwargs);
  void _do_toggle_collapse(const json& args, const json& kwargs);
  // Runs one of the game's tree edits on the command's node, then redraws the move tree.
  void edit_tree(void (Game::*edit)(GameNode*));
  // The node of the command being handled, found in the game's tree; throws when it is gone.
  GameNode* command_node(const Game& game) const;
  void enqueue(CommandEntry entry);
  // Queues a command about a node of the current game; nothing without a game or a node.
  void enqueue_for_node(std::string_view command, const GameNode* node, json args = json::array());

  View& view_;
  // Scheduled interface callbacks hold a weak reference and skip when it has expired.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

  mutable std::mutex game_mutex_;  // game_, retired_game_, engine_
  std::shared_ptr<Game> game_;
  // The game replaced last stays alive a while longer: an engine answer for one of its nodes
  // may still be on its way through the reader thread.
  std::shared_ptr<Game> retired_game_;
  std::shared_ptr<BaseEngine> engine_;
  std::mutex new_game_mutex_;  // one new game at a time (interface thread and loop)

  mutable std::mutex players_mutex_;  // players_info as the controller changes and reads it
  mutable std::mutex mode_mutex_;
  std::string mode_{MODE_PLAY};

  BlockingQueue<CommandEntry> message_queue;
  std::mutex progress_mutex_;
  std::condition_variable progress_cv_;
  std::uint64_t issued_ = 0, processed_ = 0;
  // The animation tick queues one step of the contribution display at a time: the next
  // waits until the commands issued up to the last one have run.
  std::uint64_t advance_issued_at_ = 0;
  // The engine that announced itself last is the built-in one.
  std::atomic<bool> builtin_engine_{false};
  // The position where the computer last failed to find a move: re-evaluations do not try
  // again there (each try would fail alike and ask the engine again), the AI-move command does.
  // Only the message loop reads and writes it.
  const GameNode* ai_failed_at_ = nullptr;
  // The node of the command being handled; message loop only.
  const GameNode* command_node_ = nullptr;
  std::jthread loop_;
};

}  // namespace dovella
