#pragma once

// What a KataGo network sees of a game: the position with the history, rules
// and bookkeeping its 22 spatial and 19 global input channels are made from,
// and the computation of those channels (ladders and pass-alive areas
// included), so that the network's answers match KataGo's for the same game.

#include <array>
#include <cstdint>
#include <vector>

#include "dovella_engine/board.h"

namespace dovella::engine {

struct NetRules {
  enum class Ko { SIMPLE, POSITIONAL, SITUATIONAL };
  enum class Tax { NONE, SEKI, ALL };
  enum class HandicapBonus { NONE, N, N_MINUS_1 };
  Ko ko = Ko::SIMPLE;
  bool territory = false;
  Tax tax = Tax::NONE;
  bool suicide = false;
  bool button = false;
  HandicapBonus bonus = HandicapBonus::N;
  bool friendly_pass_ok = true;
};

constexpr int SPATIAL_FEATURES = 22;
constexpr int GLOBAL_FEATURES = 19;

// The inputs of one evaluation: spatial[channel][y * width + x] and the globals.
struct NetInput {
  int width = 0;
  int height = 0;
  std::vector<float> spatial;
  std::array<float, GLOBAL_FEATURES> global{};
};

// A game as the network's features need it. Copyable, so a search can walk a
// copy down the tree.
class NetPosition {
 public:
  // The initial stones are placed on `board`; `to_move` plays first. Extra
  // black stones played before White's first move count as handicap through
  // note_opening_move.
  NetPosition(const Board& board, Colour to_move, NetRules rules, double komi);

  const Board& board() const { return board_; }
  Colour to_move() const { return board_.to_move(); }
  const NetRules& rules() const { return rules_; }
  double komi() const { return komi_; }
  int moves_played() const { return static_cast<int>(history_.size()); }
  bool game_over() const { return game_over_; }

  // Legal for the player to move: simple ko, superko and suicide as the rules say.
  bool is_legal(Point p) const;
  // Plays a legal move (or pass) for the player to move.
  void play(Point p);
  // Replays a recorded move leniently: ko recaptures and suicide are accepted,
  // and a move of the unexpected colour starts the history afresh.
  void replay(Colour c, Point p);

  // Komi from the player to move's side with the territory and handicap
  // adjustments, clamped as the network expects.
  double self_komi() const;

  // Fills `out` for the player to move. `history_limit` caps how many past
  // moves are shown (0 for none); `root` applies the conservative-pass rule.
  void features(NetInput& out, int history_limit, bool root) const;

  // Identifies the inputs features() would build, for caching evaluations.
  std::uint64_t cache_key(int history_limit, bool root) const;
  // Black's area score minus komi when the game ended now.
  double final_score() const;

  // Whose area each point is for the area channels (BLACK, WHITE or EMPTY),
  // rows from the top.
  std::vector<Colour> area() const;

 private:
  struct Move {
    Colour colour;
    Point point;
  };

  bool pass_would_end_phase() const;
  void reset_history();
  std::uint64_t superko_key(const Board& b) const;
  bool superko_banned(Point p) const;

  Board board_;
  NetRules rules_;
  double komi_;
  double white_bonus_ = 0.0;
  int handicap_stones_ = 0;
  bool opening_black_only_ = true;
  bool initial_white_ = false;
  int initial_black_ = 0;
  bool game_over_ = false;
  bool button_taken_ = false;
  // +0.5 when White took the button, -0.5 when Black did.
  double button_bonus_ = 0.0;
  int consecutive_passes_ = 0;
  std::vector<Move> history_;
  // Boards before each of the last two moves, newest last.
  std::vector<Board> previous_;
  // Positions since the last history reset, for superko.
  std::vector<std::uint64_t> seen_;
  // hash_with_side of positions from which each colour passed (simple ko).
  std::array<std::vector<std::uint64_t>, 3> passed_from_;
};

// Whether the chain at p (1 or 2 liberties) can be captured in a ladder with
// its owner to move; `working` receives the attacker's first moves that work
// for a 2-liberty chain. Exposed for tests.
bool ladder_capturable(const Board& b, Point p, std::vector<Point>* working = nullptr);

// Benson pass-alive areas: per point BLACK, WHITE or EMPTY (rows from the top),
// with pass-alive territory and every remaining stone counted for its colour.
std::vector<Colour> pass_alive_area(const Board& b, bool suicide);

}  // namespace dovella::engine
