#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "sgf_parser/sgf.h"
#include "sgf_parser/sgf_node.h"

namespace dovella {

using json = nlohmann::ordered_json;

class BaseEngine;

inline constexpr std::string_view PROGRAM_NAME = "Dovella";
inline constexpr std::string_view PROGRAM_VERSION = DOVELLA_VERSION;
// Version of the packed analysis (DV) this program writes; newer ones are refused.
inline constexpr std::string_view ANALYSIS_FORMAT_VERSION = "1.0";
// The order of a move this node knows but the latest full answer did not rank.
inline constexpr int ADDITIONAL_MOVE_ORDER = 999;

// The engine's evaluation of one position, merged from its answers. All values are from
// Black's side. A record is never changed once published: merging builds a new one, sharing
// the unchanged parts (move records, ownership, policy) with the old.
struct Analysis {
  struct MoveEntry {
    // Reads the figures from the record once, so that ranking candidates need not search it.
    MoveEntry(std::string move, std::shared_ptr<const json> record);

    std::string move;                    // GTP text the record is kept under
    std::shared_ptr<const json> record;  // the engine's per-move record (move, order, visits, ...)
    // The record's numbers that rank a candidate; absent when it has none.
    double order;  // ADDITIONAL_MOVE_ORDER when unranked
    std::optional<double> score_lead, winrate, prior;
  };
  // Move records in the order they first arrived.
  std::vector<MoveEntry> moves;
  // The engine's root information (visits, winrate, scoreLead, ...); null when absent.
  std::shared_ptr<const json> root;
  // width x height values, top row first; null when absent.
  std::shared_ptr<const std::vector<double>> ownership;
  // width x height + 1 values (the last is the pass, -1 marks illegal points); null when absent.
  std::shared_ptr<const std::vector<double>> policy;
  bool completed = false;

  // The record kept under a GTP text, or nullptr.
  const json* move(std::string_view gtp) const;
};

// One entry of a policy ranking: the network's probability of a move.
struct PolicyEntry {
  double probability;
  Move move;
};

// One ranked candidate move with the figures derived from the engine's record, all for the
// player to move.
struct RankedCandidate {
  const json* record;           // the engine's record, owned by the analysis it was ranked from
  std::string move;             // GTP text
  int order;                    // the engine's rank; ADDITIONAL_MOVE_ORDER when unranked
  double points_lost;           // against the position's evaluation
  double relative_points_lost;  // against the engine's top move
  double winrate_lost;
  std::optional<double> prior;  // the policy network's probability, when the engine gave it
};

// Where the move of a node stands in its parent's policy.
struct MovePolicyStats {
  std::optional<int> rank;  // 1-based; absent when unknown
  double probability = 0.0;
  std::vector<PolicyEntry> ranking;
};

// What a query asks for; the defaults give the analysis of a newly played move.
struct AnalyzeOptions {
  int priority = 1000;  // PRIORITY_DEFAULT
  std::optional<int> visits;
  bool ponder = false;
  bool time_limit = true;
  // Analyse the position after this move; the answer describes the move at this node.
  std::optional<Move> refine_move;
  bool analyze_fast = false;
  // Ask for moves other than those already known here.
  bool find_alternatives = false;
  std::optional<std::array<int, 4>> region_of_interest;  // xmin, xmax, ymin, ymax
  double report_every = 1.0;                             // REPORT_DT
  // Runs on the engine's reader thread after each answer has been merged.
  std::function<void(const json& result, bool partial)> after_merge;
};

// What saving writes into each node beyond its plain properties. Every option may be absent
// (copying to the clipboard writes with none of them).
struct GameSgfOptions : SgfWriteOptions {
  // "B"/"W" -> whether that player's moves get a generated comment.
  std::optional<std::map<std::string, bool, std::less<>>> save_comments_player;
  // Per evaluation class: whether a move of that class gets a generated comment.
  std::optional<std::vector<bool>> save_comments_class;
  std::optional<std::vector<double>> eval_thresholds;
  bool save_analysis = false;
  bool save_marks = false;
};

// The node of every game the program plays or studies: an SGF node with the engine's merged
// evaluation of its position, the user's note, teaching state and shortcut links.
class GameNode : public SGFNode {
 public:
  GameNode();
  std::unique_ptr<SGFNode> make_node() const override { return std::make_unique<GameNode>(); }

  GameNode* parent() const { return static_cast<GameNode*>(SGFNode::parent()); }
  GameNode* child(std::size_t i) const { return static_cast<GameNode*>(children()[i].get()); }
  std::vector<GameNode*> ordered_game_children() const;
  GameNode* play(const Move& move) { return static_cast<GameNode*>(SGFNode::play(move)); }

  // --- the analysis record ---
  // The current snapshot; never null. Safe from any thread, and never half-merged.
  std::shared_ptr<const Analysis> analysis() const;
  // Sends this position to the engine; answers are merged through set_analysis.
  void analyze(BaseEngine& engine, const AnalyzeOptions& options = {});
  // Merges one engine answer (rootInfo, moveInfos, ownership, policy).
  void set_analysis(const json& result, const std::optional<Move>& refine_move = std::nullopt,
                    bool additional_moves = false,
                    const std::optional<std::array<int, 4>>& region_of_interest = std::nullopt,
                    bool partial = false);
  // Merges one move record under a GTP text.
  void update_move_analysis(const json& move_record, const std::string& move);
  void clear_analysis();
  // Decodes the packed analysis read from the file into the record; false (with a printed
  // message) when there is none or it cannot be read.
  bool load_analysis();

  std::shared_ptr<const std::vector<double>> ownership() const { return analysis()->ownership; }
  std::shared_ptr<const std::vector<double>> policy() const { return analysis()->policy; }
  bool analysis_exists() const { return analysis()->root != nullptr; }
  bool analysis_complete() const;
  int root_visits() const;
  // Black's expected lead and win rate here; absent without analysis.
  std::optional<double> score() const;
  std::optional<double> winrate() const;
  // Points the move of this node lost for its player (negative: gained); absent while unknown.
  virtual std::optional<double> points_lost() const;
  // What the move lost measured against the position before the opponent's last move.
  std::optional<double> parent_realized_points_lost() const;
  // The ranked moves for next_player(), best first, each with pointsLost,
  // relativePointsLost and winrateLost added to the engine's entries.
  std::vector<json> candidate_moves() const;
  // The same candidates, in the same order, ranked from a snapshot of this node's analysis
  // without copying the engine's records; hold the snapshot while reading them.
  std::vector<RankedCandidate> ranked_candidates(const Analysis& analysis) const;
  // Every point and the pass by descending policy for next_player(); absent without policy.
  std::optional<std::vector<PolicyEntry>> policy_ranking() const;
  MovePolicyStats move_policy_stats() const;
  // The moves the engine has already looked at here, as GTP texts (asked to find others).
  virtual std::vector<std::string> analysed_moves() const;

  static int player_sign(std::string_view player) { return player == "B" ? 1 : player == "W" ? -1 : 0; }
  // Index into the descending thresholds: 0 for the largest losses, the last class below
  // the second-last threshold.
  static int evaluation_class(double points_lost, const std::vector<double>& thresholds);

  // --- display texts ---
  // "B+3.5"; a score of 0 or none means this node's own score. Absent without a score.
  std::optional<std::string> format_score(std::optional<double> score = std::nullopt) const;
  // "B 57.3%"; the same fallback.
  std::optional<std::string> format_winrate(std::optional<double> winrate = std::nullopt) const;
  // "BD4 Q16 R3", in link markup when interactive.
  static std::string make_pv(std::string_view player, const std::vector<std::string>& moves,
                             bool interactive);
  // The explanatory text of this move.
  std::string comment(bool sgf = false, bool teach = false, bool details = false,
                      bool interactive = true) const;

  // --- packed analysis ---
  // Three Base64 texts of gzip streams: ownership, policy, main record. Throws on failure.
  static std::vector<std::string> analysis_dumps(const Analysis& analysis);
  // IEEE half precision, little-endian, no header; no list gives no bytes.
  static std::string pack_floats(const std::vector<double>* values);
  // Exactly `count` values, or null for no bytes; throws on any other length.
  static std::shared_ptr<const std::vector<double>> unpack_floats(std::string_view bytes, std::size_t count);

  // --- SGF hooks ---
  void add_list_property(std::string_view id, PropertyValues&& values) override;
  PropertyList sgf_properties(const SgfWriteOptions& options) const override;

  // --- other fields ---
  // The highest visit count any query for this node has asked for; 0 after clearing.
  std::atomic<int> analysis_visits_requested{0};
  // The DV values read from a file, decoded on demand by load_analysis.
  std::optional<std::vector<std::string>> analysis_from_sgf;
  std::string note;
  // How the computer chose this move.
  std::string ai_thoughts() const;
  // Set on the engine's or the loop's thread while the interface may be reading it.
  void set_ai_thoughts(std::string thoughts);
  // The teaching decision: absent until decided, true when the move was taken back.
  std::optional<bool> auto_undo;
  // Drawn uniformly from [0, 1) for the teaching take-back rule.
  double undo_threshold = 0.0;
  std::optional<bool> played_mistake_sound;
  double time_used = 0.0;
  // A result set on this node, such as "B+R" after a resignation.
  std::optional<std::string> end_state;

  // Shortcuts skip a stretch of nodes in navigation: (target, via) pairs start at this node,
  // via being the child on the way to the target.
  struct Shortcut {
    GameNode* target;
    GameNode* via;
  };
  const std::vector<Shortcut>& shortcuts_to() const { return shortcuts_to_; }
  GameNode* shortcut_from() const { return shortcut_from_; }
  // Adds a shortcut to a node at least two levels below this one; anything else is ignored.
  void add_shortcut(GameNode* target);
  void remove_shortcut();

 protected:
  // Kept moves first, undecided next, taken-back moves last; creation order within each.
  std::vector<SGFNode*> order_children(std::vector<SGFNode*> children) const override;

 private:
  // Builds a new record from the current one and publishes it, retrying when another merge
  // published in between.
  void update_analysis(const std::function<void(Analysis&)>& change);
  void publish(std::shared_ptr<const Analysis> analysis);
  static void merge_move(Analysis& analysis, const json& move_record, const std::string& move);

  mutable std::mutex analysis_mutex_;  // guards the pointer and ai_thoughts_; records are immutable
  std::shared_ptr<const Analysis> analysis_;
  std::string ai_thoughts_;
  std::vector<Shortcut> shortcuts_to_;
  GameNode* shortcut_from_ = nullptr;
  std::uint64_t shortcut_id_;  // unique to this node in a written file
};

// A flat engine list (top row first) as a grid indexed [y][x], y from the bottom. Entries
// past width x height (the pass of a policy) are ignored.
template <class T>
std::vector<std::vector<T>> var_to_grid(const std::vector<T>& values, BoardSize size) {
  auto [width, height] = size;
  std::vector<std::vector<T>> grid(static_cast<std::size_t>(height),
                                   std::vector<T>(static_cast<std::size_t>(width)));
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      std::size_t i = static_cast<std::size_t>((height - 1 - y) * width + x);
      if (i < values.size()) grid[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)] = values[i];
    }
  return grid;
}

// The reader the program uses for files and pasted text: every node it makes is a GameNode.
class DovellaSGF : public SGF {
 public:
  DovellaSGF() : SGF([] { return std::make_unique<GameNode>(); }) {}

  std::unique_ptr<GameNode> parse_sgf(std::string_view text) const { return as_game(SGF::parse_sgf(text)); }
  std::unique_ptr<GameNode> parse_file(const std::filesystem::path& path,
                                       const std::optional<std::string>& encoding = std::nullopt) const {
    return as_game(SGF::parse_file(path, encoding));
  }
  std::unique_ptr<GameNode> parse_bytes(std::string_view name, const std::string& bytes) const {
    return as_game(SGF::parse_bytes(name, bytes));
  }

 private:
  static std::unique_ptr<GameNode> as_game(std::unique_ptr<SGFNode> root) {
    return std::unique_ptr<GameNode>(static_cast<GameNode*>(root.release()));
  }
};

}  // namespace dovella
