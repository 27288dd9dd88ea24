#pragma once

#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

// The byo-yomi clock of play mode. The window ticks it every TIMER_INTERVAL seconds on the
// interface thread; each tick charges the time since the previous one to the human player to
// move (main time first, then the current move's byo-yomi period), uses up periods, and says
// what the timer face shows and which sounds start or stop. The clock owns none of the values
// it charges: the game's main time used, the node's time used and the player's periods used
// stay where they live and are passed in by reference. Time comes from an injected source, so
// the accounting runs headless and without waiting.
namespace dovella {

class GameNode;

// The `timer` configuration section.
struct TimerSettings {
  double main_time = 0;    // minutes, shared by both players over the whole game
  double byo_length = 30;  // seconds per byo-yomi period
  int byo_periods = 5;
  double minimal_use = 0;  // seconds a move must take in byo-yomi; 0 for no limit
  bool sound = true;

  // Missing entries and entries of the wrong type keep the defaults above.
  static TimerSettings from_json(const nlohmann::ordered_json& section);

  double main_seconds() const { return main_time * 60; }
  // A period is at least one second long, and there is at least one period.
  double period_seconds() const;
  int period_count() const;
};

// What the timer face shows.
struct TimerState {
  // Main time left while there is some, otherwise the seconds left in the current period
  // (0 after a time-out).
  double seconds = 0;
  // Byo-yomi periods left, counting the current one; absent while main time remains.
  std::optional<int> periods;
  // The player to move is the computer, whose time is not counted.
  bool computer = false;

  bool timed_out() const { return periods == 0; }
  friend bool operator==(const TimerState&, const TimerState&) = default;
};

// Where the clock's sounds go; unset members are skipped.
struct ClockSounds {
  std::function<void(const std::string& file, double volume)> play;
  std::function<void(const std::string& file)> stop;
};

// The situation of the move being thought about.
struct TurnFlags {
  bool computer_to_move = false;
  bool play_mode = true;
  bool paused = false;

  // The clock charges time only to a human thinking in play mode.
  bool clock_runs() const { return play_mode && !paused && !computer_to_move; }
};

// True when a human's move at `node` (the newest move of its branch) comes before the
// minimal use of byo-yomi time has passed; the board refuses such moves. Main time carries no
// minimum.
bool move_too_fast(const TimerSettings& settings, const GameNode* node, double main_time_used,
                   const TurnFlags& turn);

class GameClock {
 public:
  // Seconds of byo-yomi left at which the countdown sound starts; the sound lasts as long.
  static constexpr double BEEP_START = 5.2;
  // Seconds between ticks.
  static constexpr double TIMER_INTERVAL = 0.07;

  // `now` gives seconds on a monotonic scale; by default the steady clock.
  explicit GameClock(ClockSounds sounds = {}, std::function<double()> now = {});

  // One tick. `node` is the current node, `main_time_used` the game's count,
  // `periods_used` that of the player to move. Returns what the face shows, or nothing
  // (leaving every value alone) when there is no current node.
  std::optional<TimerState> tick(const TimerSettings& settings, GameNode* node, double& main_time_used,
                                 int& periods_used, const TurnFlags& turn);

  // New timer settings start both players and the current move afresh.
  static void reset(int& black_periods_used, int& white_periods_used, GameNode* node, double& main_time_used);

 private:
  struct LastTick {
    const GameNode* node = nullptr;  // compared only, never followed
    double time = 0;
    bool countdown = false;
  };

  ClockSounds sounds_;
  std::function<double()> now_;
  LastTick last_;
};

}  // namespace dovella
