/*
 * Decides, with no display, what the panel beside the board shows. StatusLine keeps one message
 * behind a mutex so that any thread can offer a message or clear it. state hands out a copy, so
 * readers never hold the lock. The free functions keep no state and work only from the nodes and
 * players passed in: which node's comment and figures are shown, what those figures are, and the
 * text of each player's plate.
 */
#include "controls_state.h"

#include <cmath>

#include "game_analysis.h"
#include "lang.h"

namespace dovella {

bool StatusLine::set(const std::string& message, double level, const GameNode* node, bool check_level) {
  std::lock_guard lock(mutex_);
  // Levels count by their whole part: analysis progress may replace general information.
  const bool taken = node != state_.node || !check_level || std::floor(level) >= std::floor(state_.level) ||
                     message.empty();
  if (!taken) return false;
  StatusState next{message, level, node};
  // An identical message, level and node reports no change, so callers can skip redrawing.
  if (next == state_) return false;
  state_ = std::move(next);
  return true;
}

bool StatusLine::clear_stale(const GameNode* current, bool engine_idle) {
  std::lock_guard lock(mutex_);
  const bool own_node = state_.node && state_.node == current;
  const bool global_error = !state_.node && state_.level == STATUS_ERROR;
  const bool stale_analysis = state_.level == STATUS_ANALYSIS && engine_idle;
  // The default empty state is never cleared. Otherwise the message stays only if it belongs to
  // the current node or is an error with no node. Even then, analysis progress is dropped once the
  // engine is idle.
  if (state_ == StatusState{} || ((own_node || global_error) && !stale_analysis)) return false;
  state_ = StatusState{};
  return true;
}

StatusState StatusLine::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

const GameNode* active_comment_node(const GameNode* current, const Player& last_mover, const Player& to_move,
                                    bool play_mode) {
  if (!current) return nullptr;
  // Play mode, right after the computer moved, with a human to move. A taught human whose move was
  // taken back sees that move, which is the last child marked auto_undo. Anyone else sees the
  // parent, their own move. A root node falls through to itself.
  if (play_mode && last_mover.ai() && to_move.human()) {
    const auto& children = current->children();
    if (to_move.being_taught() && !children.empty()) {
      const auto* last_child = static_cast<const GameNode*>(children.back().get());
      if (last_child->auto_undo == true) return last_child;
    }
    if (current->parent()) return current->parent();
  } else if (last_mover.ai() && to_move.ai() && !current->analysis_exists() && current->parent()) {
    return current->parent();
  }
  return current;
}

EvaluationStats evaluation_stats(const GameNode* node) {
  EvaluationStats stats;
  // A null node or one without analysis yields empty strings, no points_lost and an empty player.
  if (!node || !node->analysis_exists()) return stats;
  stats.score = node->format_score().value_or("");
  stats.winrate = node->format_winrate().value_or("");
  stats.points_lost = node->points_lost();
  stats.player = node->player();
  return stats;
}

std::string plate_label(std::string_view player_type, std::string_view player_subtype, std::string_view name,
                        std::string_view rank) {
  // Example: a human playing normally with name N and rank 3d shows "N (3d)". A computer shows its
  // translated subtype followed by its rank. A teaching subtype never shows a rank, and a human
  // whose name is hidden shows none either.
  const bool name_shown = !name.empty() && player_type == PLAYER_HUMAN && player_subtype == PLAYING_NORMAL;
  std::string text = name_shown ? std::string(name) : _(player_subtype);
  if (!rank.empty() && player_subtype != PLAYING_TEACHING && (name_shown || player_type == PLAYER_AI))
    text += " (" + std::string(rank) + ")";
  return text;
}

std::string plate_rank(const Player& player) {
  // The computer's rank comes from its calculated strength through rank_label. A human's comes
  // from the file, or is empty when the file gives none.
  if (player.ai()) return rank_label(player.calculated_rank);
  return player.sgf_rank.value_or("");
}

}  // namespace dovella
