#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base_dovella.h"
#include "game_node.h"

// What the panel beside the board shows, decided without a display: the status line, the
// node whose comment and figures are shown, the figures themselves and the players' plates.
namespace dovella {

// The status line: a message, its level and the node it concerns.
struct StatusState {
  std::string message;
  double level = -1e9;
  const GameNode* node = nullptr;

  bool operator==(const StatusState&) const = default;
};

// The status line as every thread writes it: the loop, the engines' readers and the window.
class StatusLine {
 public:
  // With check_level, a message is taken only when it concerns another node, is empty, or
  // its level's whole part is at least that of the current one (information never replaces
  // a teaching message at the same node). Returns true when what is shown changed.
  bool set(const std::string& message, double level, const GameNode* node, bool check_level);
  // Before every refresh: a message of another node goes (errors without a node stay), and
  // analysis progress goes once the engine is idle. Returns true when it was cleared.
  bool clear_stale(const GameNode* current, bool engine_idle);
  StatusState state() const;

 private:
  mutable std::mutex mutex_;
  StatusState state_;
};

// The node whose comment and figures the panel shows. Against the computer in play mode,
// that is the human's own last move rather than the computer's reply (or the move the
// teacher took back); between two computers, the last analysed move.
const GameNode* active_comment_node(const GameNode* current, const Player& last_mover, const Player& to_move,
                                    bool play_mode);

// The comment's details are shown when asked for, unless the computer's view is locked in
// play mode.
inline bool details_shown(bool detailed, bool lock_ai, bool play_mode) { return detailed && !(lock_ai && play_mode); }

// The figures of the statistics box.
struct EvaluationStats {
  std::string score;    // "B+3.5", empty without analysis
  std::string winrate;  // "B 57.3%"
  std::optional<double> points_lost;
  std::string player;  // who played the move
};
EvaluationStats evaluation_stats(const GameNode* node);

// A player's name plate: the name for a human playing normally, otherwise the translated
// type of play; the rank follows in brackets unless the player is being taught, and for a
// human only when the name is shown.
std::string plate_label(std::string_view player_type, std::string_view player_subtype, std::string_view name,
                        std::string_view rank);
// The rank a plate shows: the file's rank for a human, the estimated strength for the computer.
std::string plate_rank(const Player& player);

}  // namespace dovella
