#pragma once

// Contribution mode lends the machine to KataGo's distributed training: KataGo runs in its
// `contribute` mode, plays several self-play games at once against the training server and
// uploads them. This engine reads the moves KataGo reports, rebuilds each game as a board
// game with its analysis, and shows one game at a time, a move every few seconds, before it
// moves on to another.
//
// Threads: the two reader threads only parse, count and log; every change to a game's tree
// (new moves, the closing pass) and every choice of the shown game happens on the
// controller's message loop, in apply_reports and advance_showing_game. The counters and
// the game list are guarded by one lock, so the window may read `status` at any time.

#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/engine.h"

namespace dovella {

class Game;
class GameHost;

inline constexpr int DEFAULT_MAX_GAMES = 8;      // games at once when contribute/maxgames is 0
inline constexpr double SHOW_RESULT_TIME = 5.0;  // seconds a finished game stays on the board
inline constexpr double GIVE_UP_AFTER = 120.0;   // seconds without a new move before a shown game is left

// A contribution game's player as a player panel shows it, from the root's PB or PW. KataGo
// names its networks run-blocks-steps-data ("kata1-b18c384nbt-s9996604416-d4316597426"):
// the blocks become the type, the steps the kind. Any other name is a computer player of that
// name. Returns (type, subtype).
std::pair<std::string, std::string> contribution_player(std::string_view name);

class KataGoContributeEngine : public BaseEngine {
 public:
  // Seconds on a monotonic clock; tests pass their own.
  using Clock = std::function<double()>;
  // Makes a game the controller's current game (message loop).
  using ShowGame = std::function<void(std::shared_ptr<Game>)>;

  // Builds the command from the `contribute` settings and starts KataGo. The games are
  // created for `games`; KataGo keeps its files in `data_folder`/katago_contribute.
  KataGoContributeEngine(EngineHost& host, GameHost& games, ShowGame show, std::filesystem::path data_folder,
                         Clock clock);
  ~KataGoContributeEngine() override;

  // --- showing games (message loop) ---
  // Builds the games from the move reports read since the last call.
  void apply_reports();
  // One step of the display, called every tenth of a second while the animation is on:
  // the shown game advances a move when its time has come, a finished game goes after
  // SHOW_RESULT_TIME, a stuck one after GIVE_UP_AFTER, and then the game with the most moves
  // still to show is taken.
  void advance_showing_game() override;
  // A finished game ends with two passes: when the last reported move is a pass that the
  // engine would answer with a pass, that pass is played. The game's result, or absent.
  static std::optional<std::string> game_ended(Game& game);

  // Three lines for the information panel. Any thread.
  std::string status() const override;
  // The id of the game on the board, or absent. Any thread.
  std::optional<std::string> showing_game() const;

  // --- control words (any thread) ---
  // Pauses, or resumes when paused.
  void pause();
  // KataGo finishes the games in progress and ends.
  void graceful_shutdown();
  // forcequit, then the process is ended; the readers are joined unless finish is absent.
  void shutdown(std::optional<bool> finish = false) override;

  // Reported in the log and the status line; this mode offers no recovery dialog.
  void on_error(const std::string& message, std::optional<std::string> code = std::nullopt,
                bool allow_popup = true) override;

  // --- state ---
  // The process is there and running; a dead one is reported once and let go.
  bool check_alive(const std::string& os_error = "", bool exception_if_dead = false,
                   bool maybe_open_recovery = false) override;
  // What the server said when it failed, or absent.
  std::optional<std::string> server_error() const;
  bool paused() const;
  int uploaded_games_count() const;
  long long move_count() const;
  // Game ids in the order KataGo first reported them.
  std::vector<std::string> active_game_ids() const;
  std::size_t finished_games_count() const;
  const std::vector<std::string>& command() const { return command_; }
  // The command as logged: the password shown as "***".
  const std::string& masked_command() const { return masked_command_; }

  // Always busy while contributing; no analysis queries are taken.
  bool is_idle() const override { return false; }
  int queries_remaining() const override { return 1; }
  void request_analysis(GameNode&, ResultCallback, ErrorCallback = nullptr,
                        const AnalysisRequest& = {}) override {}
  void stop_pondering() override {}
  void terminate_queries(const GameNode* = nullptr, bool = true) override {}
  void on_new_game() override {}

  // What the standard-output reader does with one line (public for tests of odd lines).
  void handle_stdout_line(const std::string& line);

 private:
  // One move report, as read: the line and when it arrived.
  struct Report {
    json line;
    double received_at;
  };
  struct ActiveGame {
    std::string id;
    std::shared_ptr<Game> game;
  };

  using ReadLine = std::optional<std::string> (ChildProcess::*)();

  void start();
  void write_word(std::string_view word);
  // A reader thread: hands each line of one stream to `handle` until it returns false or the
  // stream ends.
  void read_lines(ChildProcess& proc, ReadLine read, const char* stream,
                  const std::function<bool(const std::string&)>& handle);
  // A server failure is kept and shown, and ends the reading (false).
  bool handle_stderr_line(const std::string& line);
  // Counts and logs a move report and queues it for apply_reports.
  void count_report(json report);
  // The report's game, created on its first report; the node of its moves gets the analysis.
  void apply_report(const Report& report);
  void pick_game_to_show(double now);
  void finish_shown_game(const std::string& id, const std::shared_ptr<Game>& game);
  std::shared_ptr<Game> active_game(const std::string& id) const;
  static int moves_left(Game& game);

  GameHost& games_;
  ShowGame show_;
  Clock clock_;
  std::filesystem::path data_folder_;
  std::vector<std::string> command_;
  std::string masked_command_;
  bool save_sgf_ = false;
  std::string save_path_ = "./dist_sgf/";
  double move_speed_ = 2.0;
  int max_buffer_games_ = 2 * DEFAULT_MAX_GAMES;

  mutable std::mutex mutex_;  // everything below but the process and the threads
  std::deque<Report> reports_;
  std::vector<ActiveGame> active_games_;  // in order of first appearance
  std::set<std::string> finished_games_;
  std::optional<std::string> showing_game_;
  double last_advance_ = 0;
  long long move_count_ = 0;
  double visits_count_ = 0;
  int uploaded_games_count_ = 0;
  std::map<std::string, double> last_move_for_game_;
  double start_time_ = 0;
  std::optional<std::string> server_error_;
  bool paused_ = false;
  bool quitting_ = false;

  ProcessSlot process_;
  std::thread stdout_thread_, stderr_thread_;
};

}  // namespace dovella
