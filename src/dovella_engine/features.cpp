/*
 * Turns a position into neural-net inputs. `Ladder` reads ladders by alternating attacker and
 * defender moves on board copies, bounded by a move budget and a depth limit. `benson` computes
 * pass-alive chains and regions, and `NetPosition` wraps a `Board` with move history, superko
 * keys, pass bookkeeping and komi adjustments. `features` fills spatial planes and global values
 * from this state. `cache_key` mixes the same inputs into one 64-bit key.
 */
#include "dovella_engine/features.h"

#include <algorithm>
#include <cmath>

namespace dovella::engine {
namespace {

// Total board copies one `Ladder` may play. Exceeding it throws `Exhausted`, which `captured`
// reports as not captured.
constexpr int LADDER_BUDGET = 25000;

// The distinct liberties of p's chain, at most `max` of them.
int chain_liberties(const Board& b, Point p, Point* out, int max) {
  const int s = b.stride();
  const int offs[4] = {1, -1, s, -s};
  int n = 0;
  Point q = p;
  do {
    for (int d : offs) {
      const Point l = static_cast<Point>(q + d);
      if (b.at(l) != EMPTY || std::find(out, out + n, l) != out + n) continue;
      out[n++] = l;
      if (n == max) return n;
    }
    q = b.next_stone(q);
  } while (q != p);
  return n;
}

// Result is 0..4; border cells do not count.
int empty_neighbours(const Board& b, Point q) {
  const int s = b.stride();
  return (b.at(static_cast<Point>(q + 1)) == EMPTY) + (b.at(static_cast<Point>(q - 1)) == EMPTY) +
         (b.at(static_cast<Point>(q + s)) == EMPTY) + (b.at(static_cast<Point>(q - s)) == EMPTY);
}

// A depth-first ladder reader: the attacker keeps the chain in atari, the
// defender extends or captures, until the chain has three liberties or none.
class Ladder {
 public:
  // The depth cap is one and a half times the board area, e.g. 361*3/2 = 541 on 19x19.
  Ladder(const Board& b, Point chain)
      : loc_(chain), defender_(b.at(chain)), attacker_(opponent(b.at(chain))),
        max_depth_(b.width() * b.height() * 3 / 2) {}

  // Defender to move; kos are assumed to help the defender.
  bool captured(const Board& start) {
    // Works on a copy with ko cleared and suicide forbidden, so the reading never plays suicide.
    Board b = start;
    b.clear_ko();
    b.set_rules(Rules{false});
    try {
      return defend(b, 0);
    } catch (const Exhausted&) {
      return false;
    }
  }

 private:
  struct Exhausted {};

  // Each call copies the board. The throw unwinds the whole recursive search at once.
  Board after(const Board& b, Point p, Colour c) {
    if (++played_ > LADDER_BUDGET) throw Exhausted{};
    Board n = b;
    n.play(p, c);
    return n;
  }

  // Defender to move; returns true when the chain is captured. A vanished chain counts as
  // captured. Reaching the depth cap also returns true.
  bool defend(const Board& b, int depth) {
    if (b.at(loc_) != defender_) return true;
    const int libs = b.liberties(loc_);
    // Two or more liberties means escape. A ko left by the attacker's move also counts as escape,
    // per the assumption that kos help the defender.
    if (libs >= 2 || b.ko_point() != NO_POINT) return false;
    if (depth >= max_depth_) return true;
    const int s = b.stride();
    const int offs[4] = {1, -1, s, -s};
    Point moves[64];
    int n = 0;
    Point heads[64];
    int h = 0;
    Point q = loc_;
    do {
      for (int d : offs) {
        const Point a = static_cast<Point>(q + d);
        if (b.at(a) != attacker_ || !b.in_atari(a)) continue;
        const Point head = b.chain_head(a);
        // Deduplicates attacker chains by head. `heads` holds at most 64; `moves` stops at 63 so
        // the extension below still fits.
        if (std::find(heads, heads + h, head) != heads + h || h == 64) continue;
        heads[h++] = head;
        const Point lib = b.atari_liberty(a);
        if (std::find(moves, moves + n, lib) == moves + n && n < 63) moves[n++] = lib;
      }
      q = b.next_stone(q);
    } while (q != loc_);
    Point lib = NO_POINT;
    // With one liberty, this finds the extension point. It is appended unless it is already a
    // capturing move.
    chain_liberties(b, loc_, &lib, 1);
    if (std::find(moves, moves + n, lib) == moves + n) moves[n++] = lib;
    int lower = 0, upper = 0;
    bounds(b, moves[n - 1], lower, upper);
    // Even the cheap lower bound reaches three liberties, so the chain escapes without search. An
    // only move whose upper bound is one cannot escape.
    if (lower >= 3) return false;
    if (n == 1 && upper <= 1) return true;
    for (int i = 0; i < n; ++i) {
      if (!b.is_legal(moves[i], defender_)) continue;
      // Any legal defender move that the attacker then fails against means escape. If no move is
      // legal, the chain is captured.
      if (!attack(after(b, moves[i], defender_), depth + 1)) return false;
    }
    return true;
  }

  // Cheap liberty bounds for a defender stone placed at q.
  void bounds(const Board& b, Point q, int& lower, int& upper) const {
    const int s = b.stride();
    const int offs[4] = {1, -1, s, -s};
    int imm = 0, caps = 0, cap_stones = 0, conn = 0, max_conn = 0;
    for (int d : offs) {
      const Point n = static_cast<Point>(q + d);
      const Colour c = b.at(n);
      if (c == EMPTY) {
        ++imm;
      } else if (c == attacker_) {
        if (b.in_atari(n)) {
          ++caps;
          cap_stones += b.chain_size(n);
        }
      } else if (c == defender_) {
        const int l = b.liberties(n) - 1;
        conn += l;
        max_conn = std::max(max_conn, l);
      }
    }
    lower = caps + std::max(max_conn, imm);
    upper = imm + cap_stones + conn;
  }

  // The attacker at q would retake a ko: q is surrounded by defender stones
  // and edges and takes exactly one lone defender stone.
  bool ko_capture(const Board& b, Point q) const {
    const int s = b.stride();
    const int offs[4] = {1, -1, s, -s};
    int atari_dirs = 0;
    bool single = false;
    for (int d : offs) {
      const Point n = static_cast<Point>(q + d);
      const Colour c = b.at(n);
      if (c == BORDER) continue;
      if (c != defender_) return false;
      if (b.in_atari(n)) {
        ++atari_dirs;
        single = b.chain_size(n) == 1;
      }
    }
    return atari_dirs == 1 && single;
  }

  // A defender capture next to the chain is still available.
  bool has_attacker_in_atari(const Board& b) const {
    const int s = b.stride();
    const int offs[4] = {1, -1, s, -s};
    Point q = loc_;
    do {
      for (int d : offs) {
        const Point a = static_cast<Point>(q + d);
        if (b.at(a) == attacker_ && b.in_atari(a)) return true;
      }
      q = b.next_stone(q);
    } while (q != loc_);
    return false;
  }

  // Scores a candidate: 2 per empty neighbour, plus 2l-3 for each adjacent defender chain with l >
  // 1 liberties. Example: 2 empties and one chain of 3 liberties gives 4 + 3 = 7.
  int score(const Board& b, Point q, int empties) const {
    const int s = b.stride();
    const int offs[4] = {1, -1, s, -s};
    int total = 2 * empties;
    for (int d : offs) {
      const Point n = static_cast<Point>(q + d);
      if (b.at(n) != defender_) continue;
      const int l = b.liberties(n);
      if (l > 1) total += 2 * l - 3;
    }
    return total;
  }

  // Attacker to move; returns true if some attacker move leads to capture. One liberty or none
  // counts as captured, three or more as escaped.
  bool attack(const Board& b, int depth) {
    if (b.at(loc_) != defender_) return true;
    const int libs = b.liberties(loc_);
    if (libs <= 1) return true;
    if (libs >= 3) return false;
    if (depth >= max_depth_) return true;
    Point lib[2];
    chain_liberties(b, loc_, lib, 2);
    const int la = empty_neighbours(b, lib[0]);
    const int lb = empty_neighbours(b, lib[1]);
    // Both liberties are enclosed points where the attacker would retake a ko. Each defender fill
    // is tried on a suicide-allowing copy. If both leave at most two liberties and no adjacent
    // attacker chain is in atari, the chain counts as captured.
    if (la == 0 && lb == 0 && ko_capture(b, lib[0]) && ko_capture(b, lib[1])) {
      bool short_both = true;
      for (Point q : lib) {
        Board n = b;
        n.set_rules(Rules{true});
        n.play(q, defender_);
        short_both = short_both && n.at(loc_) == defender_ && n.liberties(loc_) <= 2;
      }
      if (short_both && !has_attacker_in_atari(b)) return true;
    }
    Point cands[2] = {lib[0], lib[1]};
    int n = 2;
    const int s = b.stride();
    const int diff = std::abs(lib[0] - lib[1]);
    const bool adjacent = diff == 1 || diff == s;
    // With non-adjacent liberties, a liberty with three or more empty neighbours becomes the only
    // move tried. If both liberties qualify, the chain escapes.
    if (!adjacent) {
      if (la >= 3 && lb >= 3) return false;
      if (la >= 3) {
        n = 1;
      } else if (lb >= 3) {
        cands[0] = lib[1];
        n = 1;
      }
    }
    // The liberty with the higher score is tried first.
    if (n == 2 && score(b, lib[1], lb) > score(b, lib[0], la)) std::swap(cands[0], cands[1]);
    for (int i = 0; i < n; ++i) {
      if (!b.is_legal(cands[i], attacker_)) continue;
      if (defend(after(b, cands[i], attacker_), depth + 1)) return true;
    }
    return false;
  }

  Point loc_;
  Colour defender_;
  Colour attacker_;
  int max_depth_;
  // Counts boards played across the whole search, not per branch.
  int played_ = 0;
};

// Marks (1.0) every stone of a ladder-capturable chain in `stones`, and the
// working first moves against capturable `working_colour` chains of two
// liberties in `working`, both indexed y * width + x.
void ladder_channels(const Board& b, float* stones, float* working, Colour working_colour) {
  const int w = b.width(), h = b.height();
  // Indexed by padded chain head so that each chain is read once.
  std::vector<std::uint8_t> done(Board::MAX_POINTS, 0);
  std::vector<Point> works;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const Point p = b.point(x, y);
      const Colour c = b.at(p);
      if ((c != BLACK && c != WHITE) || done[b.chain_head(p)]) continue;
      done[b.chain_head(p)] = 1;
      Point libs[3];
      const int n = chain_liberties(b, p, libs, 3);
      // A count of 3 means three or more liberties, so no ladder is possible.
      if (n > 2) continue;
      works.clear();
      if (!ladder_capturable(b, p, &works)) continue;
      Point q = p;
      do {
        stones[b.y_of(q) * w + b.x_of(q)] = 1.0f;
        q = b.next_stone(q);
      } while (q != p);
      if (working && c == working_colour && n == 2)
        for (Point m : works) working[b.y_of(m) * w + b.x_of(m)] = 1.0f;
    }
  }
}

// Benson's pass-alive test for colour p, written into `result` (padded
// indices): pass-alive chains and the regions they enclose become p's.
void benson(const Board& b, Colour pla, bool suicide, bool safe_big, bool unsafe_big,
            std::vector<Colour>& result) {
  const Colour opp = opponent(pla);
  const int w = b.width(), h = b.height(), s = b.stride();
  const int offs[4] = {1, -1, s, -s};
  // Chains of pla, numbered by head.
  std::vector<int> chain_of(Board::MAX_POINTS, -1);
  std::vector<Point> heads;
  bool any_pla = false;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const Point p = b.point(x, y);
      if (b.at(p) != pla) continue;
      any_pla = true;
      const Point hd = b.chain_head(p);
      if (chain_of[hd] < 0) {
        chain_of[hd] = static_cast<int>(heads.size());
        heads.push_back(hd);
      }
    }
  const auto chain_at = [&](Point p) { return chain_of[b.chain_head(p)]; };
  // A region is a connected set of empty points and opponent stones. `vital` lists the chains
  // adjacent to each of its points (only the empty ones unless suicide is allowed). `internal`
  // counts, up to 2, points touching none of pla's chains. `flagged` marks a region whose
  // bordering chain was found not alive.
  struct Region {
    std::vector<Point> points;
    std::vector<int> vital;
    int internal = 0;
    bool has_opp = false;
    bool flagged = false;
  };
  std::vector<Region> regions;
  std::vector<int> region_of(Board::MAX_POINTS, -1);
  std::vector<Point> stack;
  const auto adjacent_chains = [&](Point p, int* out) {
    int n = 0;
    for (int d : offs) {
      const Point q = static_cast<Point>(p + d);
      if (b.at(q) != pla) continue;
      const int c = chain_at(q);
      if (std::find(out, out + n, c) == out + n) out[n++] = c;
    }
    return n;
  };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const Point seed = b.point(x, y);
      if (b.at(seed) != EMPTY || region_of[seed] >= 0) continue;
      Region r;
      int cand[4];
      const int nc = adjacent_chains(seed, cand);
      // Starts from the chains around the seed; each later point removes the chains it does not
      // touch. Example: a one-point eye inside chain A keeps vital = {A}.
      r.vital.assign(cand, cand + nc);
      const int id = static_cast<int>(regions.size());
      stack.assign(1, seed);
      region_of[seed] = id;
      while (!stack.empty()) {
        const Point p = stack.back();
        stack.pop_back();
        r.points.push_back(p);
        if (b.at(p) == opp) r.has_opp = true;
        int adj[4];
        const int na = adjacent_chains(p, adj);
        if (na == 0 && r.internal < 2) ++r.internal;
        if (suicide || b.at(p) == EMPTY)
          std::erase_if(r.vital, [&](int c) { return std::find(adj, adj + na, c) == adj + na; });
        for (int d : offs) {
          const Point q = static_cast<Point>(p + d);
          const Colour c = b.at(q);
          if ((c == EMPTY || c == opp) && region_of[q] < 0) {
            region_of[q] = id;
            stack.push_back(q);
          }
        }
      }
      regions.push_back(std::move(r));
    }
  std::vector<int> vital_count(heads.size(), 0);
  for (const Region& r : regions)
    for (int c : r.vital) ++vital_count[static_cast<std::size_t>(c)];
  std::vector<bool> alive(heads.size(), true);
  // A chain with fewer than two vital regions is not alive. Regions touching its stones are
  // flagged and withdraw their vital credit from every chain, which may drop other chains below
  // two. The loop repeats until nothing changes.
  for (bool changed = true; changed;) {
    changed = false;
    for (std::size_t c = 0; c < heads.size(); ++c) {
      if (!alive[c] || vital_count[c] >= 2) continue;
      alive[c] = false;
      changed = true;
      Point q = heads[c];
      do {
        for (int d : offs) {
          const int rid = region_of[q + d];
          if (rid < 0 || regions[static_cast<std::size_t>(rid)].flagged) continue;
          Region& r = regions[static_cast<std::size_t>(rid)];
          r.flagged = true;
          for (int v : r.vital) --vital_count[static_cast<std::size_t>(v)];
        }
        q = b.next_stone(q);
      } while (q != heads[c]);
    }
  }
  for (std::size_t c = 0; c < heads.size(); ++c) {
    if (!alive[c]) continue;
    Point q = heads[c];
    do {
      result[static_cast<std::size_t>(q)] = pla;
      q = b.next_stone(q);
    } while (q != heads[c]);
  }
  // With no pla stones, no region is claimed, e.g. on an empty board.
  if (!any_pla) return;
  for (const Region& r : regions) {
    // Unflagged regions with at most one interior point, or with no opponent stones when
    // `safe_big` is set, are pla's. The `unsafe_big` branch fills the remaining opponent-free
    // regions, flagged ones included, but only where the result is still EMPTY.
    if (!r.flagged && (r.internal <= 1 || (safe_big && !r.has_opp))) {
      for (Point p : r.points) result[static_cast<std::size_t>(p)] = pla;
    } else if (unsafe_big && !r.has_opp) {
      for (Point p : r.points)
        if (result[static_cast<std::size_t>(p)] == EMPTY) result[static_cast<std::size_t>(p)] = pla;
    }
  }
}

// Pass-alive areas plus every other stone for its colour, on padded indices.
std::vector<Colour> area_padded(const Board& b, bool suicide) {
  // White's call writes unconditionally where its chains live or its first region branch applies,
  // so it can replace Black's entries. Stones still unowned afterwards keep their own colour.
  std::vector<Colour> result(Board::MAX_POINTS, EMPTY);
  benson(b, BLACK, suicide, true, true, result);
  benson(b, WHITE, suicide, true, true, result);
  for (int y = 0; y < b.height(); ++y)
    for (int x = 0; x < b.width(); ++x) {
      const Point p = b.point(x, y);
      if (result[static_cast<std::size_t>(p)] == EMPTY && b.at(p) != EMPTY)
        result[static_cast<std::size_t>(p)] = b.at(p);
    }
  return result;
}

// Independent life with stones kept: areas that touch no seki or dame.
std::vector<Colour> independent_life_padded(const Board& b, bool suicide) {
  // Marks owned points that hold an owner stone in atari or border an unowned empty point. That
  // mark spreads through neighbours with the same owner, and marked points keep their owner only
  // where they hold the owner's stone.
  const std::vector<Colour> basic = area_padded(b, suicide);
  const int s = b.stride();
  const int offs[4] = {1, -1, s, -s};
  std::vector<std::uint8_t> touching(Board::MAX_POINTS, 0);
  std::vector<Point> stack;
  for (int y = 0; y < b.height(); ++y)
    for (int x = 0; x < b.width(); ++x) {
      const Point p = b.point(x, y);
      const Colour owner = basic[static_cast<std::size_t>(p)];
      if (owner == EMPTY) continue;
      bool t = b.at(p) == owner && b.in_atari(p);
      for (int d : offs) {
        const Point q = static_cast<Point>(p + d);
        if (b.at(q) == EMPTY && basic[static_cast<std::size_t>(q)] == EMPTY) t = true;
      }
      if (t && !touching[static_cast<std::size_t>(p)]) {
        touching[static_cast<std::size_t>(p)] = 1;
        stack.push_back(p);
      }
    }
  while (!stack.empty()) {
    const Point p = stack.back();
    stack.pop_back();
    for (int d : offs) {
      const Point q = static_cast<Point>(p + d);
      if (b.at(q) == BORDER || touching[static_cast<std::size_t>(q)] ||
          basic[static_cast<std::size_t>(q)] != basic[static_cast<std::size_t>(p)])
        continue;
      touching[static_cast<std::size_t>(q)] = 1;
      stack.push_back(q);
    }
  }
  std::vector<Colour> out(Board::MAX_POINTS, EMPTY);
  for (int y = 0; y < b.height(); ++y)
    for (int x = 0; x < b.width(); ++x) {
      const auto p = static_cast<std::size_t>(b.point(x, y));
      const Colour owner = basic[p];
      if (owner == EMPTY) continue;
      if (!touching[p] || b.at(static_cast<Point>(p)) == owner) out[p] = owner;
    }
  return out;
}

}  // namespace

// One liberty: the chain is read with the defender to move. Two liberties: each attacker first
// move at a liberty that is not the ko point is tried on a copy without ko, and those that capture
// are appended to `working`. Zero or three-plus liberties return false.
bool ladder_capturable(const Board& b, Point p, std::vector<Point>* working) {
  Point libs[3];
  const int n = chain_liberties(b, p, libs, 3);
  if (n == 1) return Ladder(b, p).captured(b);
  if (n != 2) return false;
  const Colour attacker = opponent(b.at(p));
  Board scratch = b;
  scratch.set_rules(Rules{false});
  bool any = false;
  for (int i = 0; i < 2; ++i) {
    const Point l = libs[i];
    if (l == b.ko_point()) continue;
    Board probe = scratch;
    probe.clear_ko();
    if (!probe.is_legal(l, attacker)) continue;
    probe.play(l, attacker);
    if (Ladder(probe, p).captured(probe)) {
      any = true;
      if (working) working->push_back(l);
    }
  }
  return any;
}

std::vector<Colour> pass_alive_area(const Board& b, bool suicide) {
  // Returns `area_padded`, unpadded into row-major order (y * width + x).
  const std::vector<Colour> padded = area_padded(b, suicide);
  std::vector<Colour> out;
  for (int y = 0; y < b.height(); ++y)
    for (int x = 0; x < b.width(); ++x) out.push_back(padded[static_cast<std::size_t>(b.point(x, y))]);
  return out;
}

NetPosition::NetPosition(const Board& board, Colour to_move, NetRules rules, double komi)
    : board_(board), rules_(rules), komi_(komi) {
  board_.set_rules(Rules{rules.suicide});
  board_.set_to_move(to_move);
  board_.clear_ko();
  for (int y = 0; y < board_.height(); ++y)
    for (int x = 0; x < board_.width(); ++x) {
      const Colour c = board_.at(board_.point(x, y));
      // `initial_white_` records whether any White stone exists; `initial_black_` counts the Black
      // stones.
      initial_white_ = initial_white_ || c == WHITE;
      initial_black_ += c == BLACK;
    }
  handicap_stones_ = initial_black_;
  reset_history();
}

void NetPosition::reset_history() {
  history_.clear();
  previous_.clear();
  // The current position is the first entry in the repetition history.
  seen_.assign(1, superko_key(board_));
  for (auto& v : passed_from_) v.clear();
  consecutive_passes_ = 0;
  board_.clear_ko();
  if (rules_.territory) {
    int diff = 0;
    for (int y = 0; y < board_.height(); ++y)
      for (int x = 0; x < board_.width(); ++x) {
        const Colour c = board_.at(board_.point(x, y));
        diff += c == BLACK ? 1 : c == WHITE ? -1 : 0;
      }
    // (Black stones − White stones) − (Black captures − White captures). Example: 3 Black stones
    // and no captures give 3. `play` then moves this by ±1 per stone placed.
    white_bonus_ = diff - (board_.captures(BLACK) - board_.captures(WHITE));
  }
}

std::uint64_t NetPosition::superko_key(const Board& b) const {
  // Situational superko keys include the side to move; positional and simple keys use stones only.
  return rules_.ko == NetRules::Ko::SITUATIONAL ? b.hash_with_side() : b.hash();
}

// Plays the move on a copy and searches `seen_` linearly for the resulting key. Simple ko and
// passes are never banned here.
bool NetPosition::superko_banned(Point p) const {
  if (rules_.ko == NetRules::Ko::SIMPLE || p == PASS) return false;
  Board next = board_;
  next.play(p, board_.to_move());
  const std::uint64_t key = superko_key(next);
  return std::find(seen_.begin(), seen_.end(), key) != seen_.end();
}

bool NetPosition::is_legal(Point p) const {
  if (p == PASS) return true;
  return board_.is_legal(p, board_.to_move()) && !superko_banned(p);
}

bool NetPosition::pass_would_end_phase() const {
  // A second consecutive pass always ends the phase. Under superko rules nothing else does.
  if (consecutive_passes_ + 1 >= 2) return true;
  if (rules_.ko != NetRules::Ko::SIMPLE) return false;
  // Under simple ko, passing again from a situation where this player already passed also ends the
  // phase.
  const auto& mine = passed_from_[board_.to_move()];
  return std::find(mine.begin(), mine.end(), board_.hash_with_side()) != mine.end();
}

void NetPosition::play(Point p) {
  const Colour c = board_.to_move();
  previous_.push_back(board_);
  // `previous_` keeps at most the two boards from before the latest two moves, oldest first.
  if (previous_.size() > 2) previous_.erase(previous_.begin());
  if (p == PASS && rules_.button && !button_taken_) {
    button_taken_ = true;
    // The first pass under button rules takes the button: +0.5 komi if White took it, −0.5 if
    // Black did. It does not count as a consecutive pass.
    button_bonus_ = c == WHITE ? 0.5 : -0.5;
    consecutive_passes_ = 0;
  } else if (p == PASS) {
    // Checked before this pass is recorded, so the test sees the earlier passes only.
    if (pass_would_end_phase()) game_over_ = true;
    passed_from_[c].push_back(board_.hash_with_side());
    ++consecutive_passes_;
  } else {
    consecutive_passes_ = 0;
    if (rules_.territory) white_bonus_ += c == BLACK ? 1.0 : -1.0;
    if (c == WHITE) opening_black_only_ = false;
    // Black moves played before any White move, on a board that started without White stones,
    // count as handicap stones.
    if (c == BLACK && opening_black_only_ && !initial_white_) ++handicap_stones_;
  }
  board_.play(p, c);
  history_.push_back({c, p});
  // Passes also append a key, so `seen_` always has one entry per move plus the start.
  seen_.push_back(superko_key(board_));
}

void NetPosition::replay(Colour c, Point p) {
  // A move out of turn breaks the recorded pass and superko history, so that history restarts from
  // here.
  if (c != board_.to_move()) {
    board_.set_to_move(c);
    reset_history();
  }
  const bool suicide = rules_.suicide;
  // Recorded games may hold moves these rules forbid; play them anyway.
  board_.set_rules(Rules{true});
  // Both the board and `rules_` are switched, because `play` consults each; both are restored
  // afterwards.
  rules_.suicide = true;
  play(p);
  rules_.suicide = suicide;
  board_.set_rules(Rules{suicide});
}

// Sums komi, button bonus, territory bonus and handicap bonus from White's view, then negates it
// when Black is to move. Example: komi 7.5 with Black to move gives −7.5.
double NetPosition::self_komi() const {
  double k = komi_ + button_bonus_;
  if (rules_.territory) k += white_bonus_;
  // Handicap counts only without initial White stones and with at least two Black stones.
  const int h = (!initial_white_ && handicap_stones_ >= 2) ? handicap_stones_ : 0;
  if (rules_.bonus == NetRules::HandicapBonus::N) k += h;
  if (rules_.bonus == NetRules::HandicapBonus::N_MINUS_1 && h > 1) k += h - 1;
  const double self = board_.to_move() == WHITE ? k : -k;
  // Example: on 19x19 the value is clamped to ±381.
  const double limit = board_.width() * board_.height() + 20.0;
  return std::clamp(self, -limit, limit);
}

std::vector<Colour> NetPosition::area() const {
  const Board& b = board_;
  // Territory rules give no area ownership; every point is EMPTY.
  if (rules_.territory) return std::vector<Colour>(static_cast<std::size_t>(b.width() * b.height()), EMPTY);
  const std::vector<Colour> padded = rules_.tax == NetRules::Tax::NONE
                                         ? area_padded(b, rules_.suicide)
                                         : independent_life_padded(b, rules_.suicide);
  std::vector<Colour> out;
  out.reserve(static_cast<std::size_t>(b.width() * b.height()));
  for (int y = 0; y < b.height(); ++y)
    for (int x = 0; x < b.width(); ++x) out.push_back(padded[static_cast<std::size_t>(b.point(x, y))]);
  return out;
}

// Spatial planes: 0 marks on-board points; 1 and 2 own and opponent stones; 3–5 chains with 1, 2,
// 3 liberties; 6 banned points; 9–13 the last moves; 14–16 ladder stones now, one and two moves
// ago; 17 working ladder moves; 18–19 area ownership. `global` 0–4 mark passes in that history.
void NetPosition::features(NetInput& out, int history_limit, bool root) const {
  const Board& b = board_;
  const int w = b.width(), h = b.height(), n = w * h;
  out.width = w;
  out.height = h;
  out.spatial.assign(static_cast<std::size_t>(SPATIAL_FEATURES * n), 0.0f);
  out.global.fill(0.0f);
  const Colour pla = b.to_move(), opp = opponent(pla);
  float* ch[SPATIAL_FEATURES];
  for (int c = 0; c < SPATIAL_FEATURES; ++c) ch[c] = out.spatial.data() + static_cast<std::ptrdiff_t>(c) * n;

  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int i = y * w + x;
      const Point p = b.point(x, y);
      ch[0][i] = 1.0f;
      const Colour c = b.at(p);
      if (c == pla) ch[1][i] = 1.0f;
      if (c == opp) ch[2][i] = 1.0f;
      if (c == BLACK || c == WHITE) {
        Point libs[4];
        const int l = chain_liberties(b, p, libs, 4);
        // A return of 4 means four or more liberties, which gets no plane.
        if (l >= 1 && l <= 3) ch[2 + l][i] = 1.0f;
      } else if ((p == b.ko_point() && b.ko_colour() == pla) || superko_banned(p)) {
        // Superko-banned points are marked only if board-legal; the simple-ko point is marked
        // regardless.
        if (b.is_legal(p, pla) || p == b.ko_point()) ch[6][i] = 1.0f;
      }
    }

  const double self_komi_value = self_komi();
  const bool area_scoring = !rules_.territory;
  bool ends_phase = pass_would_end_phase();
  int max_hist = 5;
  bool hide = false;
  // When a pass would end the phase under area scoring, history is hidden at the root. Elsewhere
  // it is hidden after a friendly first pass that is not a repeat, or when the pla's area score
  // plus komi is not positive.
  if (ends_phase && area_scoring) {
    if (root) {
      hide = true;
    } else {
      const bool repeat = std::find(passed_from_[pla].begin(), passed_from_[pla].end(),
                                    b.hash_with_side()) != passed_from_[pla].end();
      if (rules_.friendly_pass_ok && consecutive_passes_ == 1 && !repeat) hide = true;
      if (!hide) {
        double score = 0.0;
        for (Colour c : area()) score += c == pla ? 1.0 : c == opp ? -1.0 : 0.0;
        if (score + self_komi_value <= 0.0) hide = true;
      }
    }
  }
  if (hide) {
    max_hist = 0;
    ends_phase = false;
  } else if (game_over_) {
    max_hist = 1;
  }
  max_hist = std::min({max_hist, history_limit, static_cast<int>(history_.size())});
  int shown = 0;
  for (int k = 1; k <= max_hist; ++k) {
    const Move& m = history_[history_.size() - static_cast<std::size_t>(k)];
    // Moves must alternate backwards from the opponent's last move. The first out-of-turn move
    // stops the scan.
    if (m.colour != (k % 2 == 1 ? opp : pla)) break;
    shown = k;
    if (m.point == PASS) {
      out.global[static_cast<std::size_t>(k - 1)] = 1.0f;
    } else {
      ch[8 + k][b.y_of(m.point) * w + b.x_of(m.point)] = 1.0f;
    }
  }

  ladder_channels(b, ch[14], ch[17], opp);
  // `previous_.back()` is the board before the last move, and the one before it precedes the last
  // two. With fewer moves shown, the later board is reused.
  const Board& one_ago = shown >= 1 ? previous_[previous_.size() - 1] : b;
  const Board& two_ago = shown >= 2 ? previous_[previous_.size() - 2] : one_ago;
  ladder_channels(one_ago, ch[15], nullptr, EMPTY);
  ladder_channels(two_ago, ch[16], nullptr, EMPTY);

  if (area_scoring) {
    const std::vector<Colour> owners = area();
    for (int i = 0; i < n; ++i) {
      if (owners[static_cast<std::size_t>(i)] == pla) ch[18][i] = 1.0f;
      if (owners[static_cast<std::size_t>(i)] == opp) ch[19][i] = 1.0f;
    }
  }

  auto& g = out.global;
  g[5] = static_cast<float>(self_komi_value / 20.0);
  if (rules_.ko != NetRules::Ko::SIMPLE) g[6] = 1.0f;
  if (rules_.ko == NetRules::Ko::POSITIONAL) g[7] = 0.5f;
  if (rules_.ko == NetRules::Ko::SITUATIONAL) g[7] = -0.5f;
  if (rules_.suicide) g[8] = 1.0f;
  if (rules_.territory) g[9] = 1.0f;
  if (rules_.tax != NetRules::Tax::NONE) g[10] = 1.0f;
  if (rules_.tax == NetRules::Tax::ALL) g[11] = 1.0f;
  if (ends_phase) g[14] = 1.0f;
  if (rules_.button && !button_taken_) g[17] = 1.0f;
  if (area_scoring) {
    const double k = self_komi_value;
    // f is the largest value ≤ k whose parity matches the board area, and d = k − f. Example:
    // 19x19 (odd) with k = 7.5 gives f = 7 and d = 0.5.
    const double f = n % 2 == 0 ? 2.0 * std::floor(k / 2.0) : 2.0 * std::floor((k - 1.0) / 2.0) + 1.0;
    const double d = std::clamp(k - f, 0.0, 2.0);
    // Triangle wave over d: 0 → 0, 0.5 → 0.5, 1 → 0, 1.5 → −0.5, 2 → 0. Example: on 8x8, k = 7.5
    // gives f = 6, d = 1.5 and a value of −0.5.
    g[18] = static_cast<float>(d < 0.5 ? d : d < 1.5 ? 1.0 - d : d - 2.0);
  }
}

namespace {

// Order-dependent combiner: mixing the same values in a different order gives a different key.
std::uint64_t mix(std::uint64_t h, std::uint64_t v) {
  h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  h ^= h >> 31;
  h *= 0xbf58476d1ce4e5b9ULL;
  return h ^ (h >> 29);
}

}  // namespace

std::uint64_t NetPosition::cache_key(int history_limit, bool root) const {
  std::uint64_t h = mix(board_.hash_with_side(), static_cast<std::uint64_t>(board_.ko_point()));
  // Komi is taken in half-points, offset by 100000 before the unsigned cast.
  h = mix(h, static_cast<std::uint64_t>(std::llround(self_komi() * 2.0) + 100000));
  h = mix(h, static_cast<std::uint64_t>(rules_.ko) * 64 + static_cast<std::uint64_t>(rules_.tax) * 16 +
                 rules_.territory * 8 + rules_.suicide * 4 + rules_.button * 2 + button_taken_);
  h = mix(h, static_cast<std::uint64_t>(consecutive_passes_) * 4 + game_over_ * 2 + root);
  // Up to five recent moves are mixed in, regardless of the hiding logic in `features`.
  const int shown = std::min({5, history_limit, static_cast<int>(history_.size())});
  h = mix(h, static_cast<std::uint64_t>(shown));
  for (int k = 1; k <= shown; ++k) {
    const Move& m = history_[history_.size() - static_cast<std::size_t>(k)];
    h = mix(h, static_cast<std::uint64_t>(m.point) * 4 + m.colour);
  }
  // Superko bans depend on the whole history.
  if (rules_.ko != NetRules::Ko::SIMPLE) h = mix(h, seen_.size());
  return h;
}

// Black's view: positive when Black leads. Territory rules use the board's
// stone-plus-single-colour-region count; otherwise each `area()` point counts ±1.
double NetPosition::final_score() const {
  double black = 0.0;
  if (rules_.territory) return board_.area_score(komi_);
  for (Colour c : area()) black += c == BLACK ? 1.0 : c == WHITE ? -1.0 : 0.0;
  return black - komi_;
}

}  // namespace dovella::engine
