#include "dovella_engine/search.h"

#include "dovella_engine/patterns.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>

namespace dovella::engine {
namespace {

// xoshiro256** seeded through splitmix64: fast, and the same stream on every
// platform, which std::mt19937's distributions do not promise.
class Rng {
 public:
  explicit Rng(std::uint64_t seed) {
    for (auto& w : s_) {
      seed += 0x9e3779b97f4a7c15ULL;
      std::uint64_t z = seed;
      z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
      z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
      w = z ^ (z >> 31);
    }
  }
  std::uint64_t next() {
    const std::uint64_t result = rotl(s_[1] * 5, 7) * 9;
    const std::uint64_t t = s_[1] << 17;
    s_[2] ^= s_[0];
    s_[3] ^= s_[1];
    s_[1] ^= s_[2];
    s_[0] ^= s_[3];
    s_[2] ^= t;
    s_[3] = rotl(s_[3], 45);
    return result;
  }
  // Uniform in [0, n) for n < 2^32.
  std::uint32_t below(std::uint32_t n) {
    return static_cast<std::uint32_t>(((next() >> 32) * n) >> 32);
  }

 private:
  static std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
  std::uint64_t s_[4];
};

// The light playout policy: answer the last move tactically or with a good
// shape next to it, otherwise a random move that neither fills an own eye nor
// puts a chain of several stones in atari.
class PlayoutPolicy {
 public:
  explicit PlayoutPolicy(std::uint64_t seed) : rng_(seed) {}

  Point choose(const Board& b, Colour c, Point last) {
    if (last != PASS) {
      if (const Point p = tactical_answer(b, c, last); p != NO_POINT) return p;
      if (const Point p = shape_answer(b, c, last); p != NO_POINT) return p;
    }
    const int n = b.empty_count();
    if (n == 0) return PASS;
    const int start = static_cast<int>(rng_.below(static_cast<std::uint32_t>(n)));
    for (int k = 0; k < n; ++k) {
      const Point p = b.empty_point((start + k) % n);
      if (!b.is_eye_like(p, c) && b.is_legal(p, c) && !unwanted_self_atari(b, p, c)) return p;
    }
    return PASS;
  }

 private:
  // Take a chain the last move left in atari, or run with an own chain it put in
  // atari when running gains liberties.
  Point tactical_answer(const Board& b, Colour c, Point last) {
    const int offs[5] = {0, 1, -1, b.stride(), -b.stride()};
    for (int d : offs) {
      const Point n = static_cast<Point>(last + d);
      const Colour nc = b.at(n);
      if ((nc != BLACK && nc != WHITE) || !b.in_atari(n)) continue;
      const Point lib = b.atari_liberty(n);
      if (!b.is_legal(lib, c)) continue;
      if (nc == opponent(c)) return lib;
      if (b.liberties_after(lib, c) >= 2 && rng_.below(4) != 0) return lib;
    }
    return NO_POINT;
  }

  Point shape_answer(const Board& b, Colour c, Point last) {
    const int s = b.stride();
    const int around[8] = {-s - 1, -s, -s + 1, -1, 1, s - 1, s, s + 1};
    const std::uint32_t start = rng_.below(8);
    for (std::uint32_t k = 0; k < 8; ++k) {
      const Point p = static_cast<Point>(last + around[(start + k) & 7]);
      if (b.at(p) == EMPTY && matches_shape(b, p) && b.is_legal(p, c) && !unwanted_self_atari(b, p, c))
        return p;
    }
    return NO_POINT;
  }

  // Throw-ins of a single stone stay possible now and then (they make eyes
  // false); larger chains are never put in atari.
  bool unwanted_self_atari(const Board& b, Point p, Colour c) {
    if (!b.is_self_atari(p, c)) return false;
    int stones = 1;
    b.liberties_after(p, c, &stones);
    return stones > 1 || rng_.below(4) != 0;
  }

  Rng rng_;
};

struct Node {
  Point move = PASS;
  Colour mover = EMPTY;
  bool expanded = false;
  // Recreates a position already on the path: never selected again.
  bool pruned = false;
  std::uint16_t child_count = 0;
  std::uint32_t first_child = 0;
  int visits = 0;
  double wins = 0.0;  // for mover
  double score_sum = 0.0;  // Black's area score
  int amaf_visits = 0;
  double amaf_wins = 0.0;  // for mover
  float prior = 0.0f;
};

struct Played {
  Point move;
  Colour colour;
};

constexpr double C_PUCT = 1.1;
// AMAF weight falls off as real visits accumulate; this is the visit count at
// which both estimates weigh the same.
constexpr double RAVE_EQUIV = 300.0;
// Unvisited children start a little below their parent, so the prior decides
// among them without every child being tried once.
constexpr double FPU_REDUCTION = 0.1;

Board with_rules(const Board& b, Rules rules) {
  // Placing a legal position's stones in any order never captures, since every
  // partial chain keeps a liberty of its final chain or one of its missing stones.
  Board out(b.width(), b.height(), rules);
  for (int y = 0; y < b.height(); ++y) {
    for (int x = 0; x < b.width(); ++x) {
      Point p = b.point(x, y);
      if (b.at(p) == BLACK || b.at(p) == WHITE) out.play(p, b.at(p));
    }
  }
  out.set_to_move(b.to_move());
  return out;
}

class Searcher {
 public:
  Searcher(const Board& root, Colour to_move, const SearchParams& params)
      : params_(params),
        root_(root.rules().allow_suicide == params.allow_suicide
                  ? root
                  : with_rules(root, Rules{params.allow_suicide})),
        to_move_(to_move),
        policy_(params.seed),
        start_(std::chrono::steady_clock::now()) {
    root_.set_to_move(to_move);
    const int n = root_.width() * root_.height();
    ownership_sum_.assign(static_cast<std::size_t>(n), 0.0);
    nodes_.reserve(1024);
    nodes_.push_back(Node{});
    nodes_[0].mover = opponent(to_move);
    // A rebuilt board forgets simple ko, so the root's ko ban is kept here.
    root_ko_ = root.ko_colour() == to_move ? root.ko_point() : NO_POINT;
    root_policy_ = move_prior(root_, to_move, params.last_move);
    if (root_ko_ != NO_POINT && root_policy_.weight[root_ko_] > 0.0f) {
      const float rest = 1.0f - root_policy_.weight[root_ko_];
      root_policy_.weight[root_ko_] = 0.0f;
      for (auto& w : root_policy_.weight) w /= rest;
      root_policy_.pass /= rest;
    }
    expand(0, root_, root_policy_, 0);
  }

  SearchResult run() {
    bool stopped = false;
    while (params_.max_visits <= 0 || nodes_[0].visits < params_.max_visits) {
      if (params_.stop && params_.stop->load(std::memory_order_relaxed)) {
        stopped = true;
        break;
      }
      // Every search gets at least one visit, however late it started.
      if (params_.max_time_seconds > 0 && nodes_[0].visits > 0 && elapsed() >= params_.max_time_seconds) break;
      if (params_.max_visits <= 0 && params_.max_time_seconds <= 0 && !params_.stop) break;
      // A visit may expand one position: stop while a whole board's worth still fits.
      if (nodes_.size() + static_cast<std::size_t>(root_.width() * root_.height() + 1) >
          params_.max_tree_nodes) {
        tree_full_ = true;
        break;
      }
      iterate();
      if (params_.report_every > 0 && params_.on_progress &&
          nodes_[0].visits % params_.report_every == 0) {
        params_.on_progress(result(false));
      }
    }
    return result(stopped);
  }

 private:
  double elapsed() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  }

  bool avoided(Colour c, Point p, std::size_t depth) const {
    for (const AvoidMove& a : params_.avoid[c])
      if (a.point == p && static_cast<std::size_t>(a.until_depth) > depth) return true;
    return false;
  }

  // depth: moves between the root and the children being added.
  void expand(std::uint32_t idx, const Board& b, const Prior& prior, std::size_t depth) {
    const Colour c = nodes_[idx].mover == EMPTY ? to_move_ : opponent(nodes_[idx].mover);
    const auto first = static_cast<std::uint32_t>(nodes_.size());
    auto add = [&](Point p, float w) {
      Node child;
      child.move = p;
      child.mover = c;
      child.prior = w;
      nodes_.push_back(child);
    };
    for (int y = 0; y < b.height(); ++y) {
      for (int x = 0; x < b.width(); ++x) {
        Point p = b.point(x, y);
        if (prior.weight[p] <= 0.0f || avoided(c, p, depth)) continue;
        add(p, prior.weight[p]);
      }
    }
    // Passing stays possible when everything else is avoided.
    if (!avoided(c, PASS, depth) || nodes_.size() == first) add(PASS, prior.pass);
    nodes_[idx].first_child = first;
    nodes_[idx].child_count = static_cast<std::uint16_t>(nodes_.size() - first);
    nodes_[idx].expanded = true;
  }

  std::uint32_t select(const Node& parent) {
    const double sqrt_n = std::sqrt(static_cast<double>(std::max(parent.visits, 1)));
    const double parent_q = parent.visits > 0 ? 1.0 - parent.wins / parent.visits : 0.5;
    const double fpu = std::max(0.0, parent_q - FPU_REDUCTION);
    double best = -1e300;
    std::uint32_t best_idx = parent.first_child;
    for (std::uint32_t i = parent.first_child; i < parent.first_child + parent.child_count; ++i) {
      const Node& ch = nodes_[i];
      if (ch.pruned) continue;
      double q = ch.visits > 0 ? ch.wins / ch.visits : fpu;
      if (ch.amaf_visits > 0) {
        const double amaf_q = ch.amaf_wins / ch.amaf_visits;
        const double beta = ch.amaf_visits / (ch.amaf_visits + ch.visits +
                                              ch.amaf_visits * ch.visits / RAVE_EQUIV);
        q = (1.0 - beta) * q + beta * amaf_q;
      }
      const double u = C_PUCT * ch.prior * sqrt_n / (1.0 + ch.visits);
      if (q + u > best) {
        best = q + u;
        best_idx = i;
      }
    }
    return best_idx;
  }

  void iterate() {
    Board b = root_;
    path_.clear();
    played_.clear();
    hashes_.clear();
    path_.push_back(0);
    hashes_.push_back(b.hash());
    int passes = 0;
    std::uint32_t idx = 0;
    Point last = params_.last_move;
    // Descend while the node has been expanded; a leaf seen once is expanded on
    // its second visit, which keeps the tree to the moves worth storing.
    while (passes < 2) {
      Node& node = nodes_[idx];
      if (!node.expanded) {
        if (node.visits == 0) break;
        expand(idx, b, move_prior(b, opponent(node.mover), last), path_.size() - 1);
      }
      std::uint32_t child;
      for (;;) {
        child = select(nodes_[idx]);
        const Node& ch = nodes_[child];
        if (ch.move == PASS) break;
        Board next = b;
        next.play(ch.move, ch.mover);
        if (std::find(hashes_.begin(), hashes_.end(), next.hash()) == hashes_.end()) {
          b = next;
          break;
        }
        nodes_[child].pruned = true;
      }
      const Node& ch = nodes_[child];
      if (ch.move == PASS) {
        b.play(PASS, ch.mover);
        ++passes;
      } else {
        passes = 0;
      }
      played_.push_back({ch.move, ch.mover});
      hashes_.push_back(b.hash());
      path_.push_back(child);
      last = ch.move;
      idx = child;
    }
    const std::size_t tree_moves = played_.size();
    if (passes < 2) playout(b, opponent(nodes_[idx].mover), last, passes);
    const double score = b.area_score(params_.komi);
    const double black_result = score > 0 ? 1.0 : score < 0 ? 0.0 : 0.5;
    record_outcome(b, score);
    backup(black_result, score, tree_moves);
  }

  void playout(Board& b, Colour c, Point last, int passes) {
    const int limit = 3 * b.width() * b.height();
    for (int i = 0; i < limit && passes < 2; ++i) {
      const Point m = policy_.choose(b, c, last);
      b.play(m, c);
      passes = m == PASS ? passes + 1 : 0;
      played_.push_back({m, c});
      last = m;
      c = opponent(c);
    }
  }

  void record_outcome(const Board& b, double score) {
    score_sum_ += score;
    score_sq_sum_ += score * score;
    const int offs[4] = {1, -1, b.stride(), -b.stride()};
    std::size_t i = 0;
    for (int y = 0; y < b.height(); ++y) {
      for (int x = 0; x < b.width(); ++x, ++i) {
        const Point p = b.point(x, y);
        Colour owner = b.at(p);
        if (owner == EMPTY) {
          // After a playout the empty points are eyes or seki gaps: an eye
          // belongs to its surrounding colour, a shared gap to nobody.
          bool black = false, white = false;
          for (int d : offs) {
            const Colour nc = b.at(static_cast<Point>(p + d));
            black |= nc == BLACK;
            white |= nc == WHITE;
          }
          owner = black && !white ? BLACK : white && !black ? WHITE : EMPTY;
        }
        ownership_sum_[i] += owner == BLACK ? 1.0 : owner == WHITE ? -1.0 : 0.0;
      }
    }
  }

  void backup(double black_result, double score, std::size_t tree_moves) {
    // first_[p]: the colour that played p first from the current depth on.
    // Walking backwards lets earlier moves overwrite later ones.
    std::fill(first_.begin(), first_.end(), EMPTY);
    for (std::size_t k = played_.size(); k-- > tree_moves;) {
      if (played_[k].move != PASS) first_[played_[k].move] = played_[k].colour;
    }
    for (std::size_t d = path_.size(); d-- > 0;) {
      Node& node = nodes_[path_[d]];
      const double node_result = node.mover == BLACK ? black_result : 1.0 - black_result;
      node.visits += 1;
      node.wins += node_result;
      node.score_sum += score;
      if (node.expanded) {
        // Children's mover is the opponent of this node's mover.
        const Colour child_mover = opponent(node.mover);
        const double child_result = 1.0 - node_result;
        for (std::uint32_t i = node.first_child; i < node.first_child + node.child_count; ++i) {
          Node& ch = nodes_[i];
          if (ch.move != PASS && first_[ch.move] == child_mover) {
            ch.amaf_visits += 1;
            ch.amaf_wins += child_result;
          }
        }
      }
      if (d > 0 && played_[d - 1].move != PASS) first_[played_[d - 1].move] = played_[d - 1].colour;
    }
  }

  void pv_from(std::uint32_t idx, MoveInfo& m) const {
    m.pv = {nodes_[idx].move};
    m.pv_visits = {nodes_[idx].visits};
    while (nodes_[idx].expanded && m.pv.size() < 32) {
      const Node& n = nodes_[idx];
      std::uint32_t best = 0;
      int best_visits = 0;
      for (std::uint32_t i = n.first_child; i < n.first_child + n.child_count; ++i) {
        if (nodes_[i].visits > best_visits) {
          best_visits = nodes_[i].visits;
          best = i;
        }
      }
      if (best_visits == 0) break;
      m.pv.push_back(nodes_[best].move);
      m.pv_visits.push_back(best_visits);
      idx = best;
    }
  }

  SearchResult result(bool stopped) const {
    SearchResult r;
    r.width = root_.width();
    r.height = root_.height();
    r.to_move = to_move_;
    r.stopped_early = stopped;
    r.tree_full = tree_full_;
    r.elapsed_seconds = elapsed();
    const Node& root = nodes_[0];
    r.root_visits = root.visits;
    const double sign = to_move_ == BLACK ? 1.0 : -1.0;
    if (root.visits > 0) {
      const double mover_wr = root.wins / root.visits;  // root.mover is the opponent
      r.winrate = 1.0 - mover_wr;
      r.black_winrate = to_move_ == BLACK ? r.winrate : mover_wr;
      r.black_score_lead = score_sum_ / root.visits;
      r.score_lead = sign * r.black_score_lead;
      const double var = score_sq_sum_ / root.visits - r.black_score_lead * r.black_score_lead;
      r.score_stdev = std::sqrt(std::max(0.0, var));
    }
    for (std::uint32_t i = root.first_child; i < root.first_child + root.child_count; ++i) {
      const Node& ch = nodes_[i];
      if (ch.visits == 0) continue;
      MoveInfo m;
      m.move = ch.move;
      m.visits = ch.visits;
      m.winrate = ch.wins / ch.visits;
      m.score_lead = sign * ch.score_sum / ch.visits;
      m.prior = ch.prior;
      pv_from(i, m);
      r.moves.push_back(std::move(m));
    }
    std::stable_sort(r.moves.begin(), r.moves.end(), [](const MoveInfo& a, const MoveInfo& b) {
      return a.visits != b.visits ? a.visits > b.visits : a.prior > b.prior;
    });
    r.ownership.resize(ownership_sum_.size());
    for (std::size_t i = 0; i < ownership_sum_.size(); ++i) {
      r.ownership[i] = root.visits > 0 ? ownership_sum_[i] / root.visits : 0.0;
    }
    for (int y = 0; y < root_.height(); ++y) {
      for (int x = 0; x < root_.width(); ++x) {
        const float w = root_policy_.weight[root_.point(x, y)];
        r.policy.push_back(w > 0.0f ? w : -1.0);
      }
    }
    r.policy.push_back(root_policy_.pass);
    return r;
  }

  const SearchParams& params_;
  Board root_;
  Colour to_move_;
  PlayoutPolicy policy_;
  std::chrono::steady_clock::time_point start_;
  Point root_ko_ = NO_POINT;
  Prior root_policy_;
  std::vector<Node> nodes_;
  bool tree_full_ = false;
  std::vector<std::uint32_t> path_;
  std::vector<Played> played_;
  std::vector<std::uint64_t> hashes_;
  std::array<Colour, Board::MAX_POINTS> first_{};
  std::vector<double> ownership_sum_;
  double score_sum_ = 0.0;
  double score_sq_sum_ = 0.0;
};

}  // namespace

Prior move_prior(const Board& b, Colour c, Point last_move) {
  Prior prior;
  const int offs[4] = {1, -1, b.stride(), -b.stride()};
  const int area = b.width() * b.height();
  const bool opening = area - b.empty_count() < area / 6 && std::min(b.width(), b.height()) >= 7;
  double total = 0.0;
  for (int i = 0; i < b.empty_count(); ++i) {
    const Point p = b.empty_point(i);
    if (!b.is_legal(p, c)) continue;
    double tactics = 0.0;
    Point seen[4] = {NO_POINT, NO_POINT, NO_POINT, NO_POINT};
    for (int k = 0; k < 4; ++k) {
      const Point n = static_cast<Point>(p + offs[k]);
      const Colour nc = b.at(n);
      if (nc != BLACK && nc != WHITE) continue;
      const Point head = b.chain_head(n);
      if (std::find(seen, seen + 4, head) != seen + 4) continue;
      seen[k] = head;
      if (nc == opponent(c)) {
        if (b.in_atari(n)) {
          tactics += 8.0 + 2.0 * b.chain_size(n);  // capture
        } else if (b.liberties(n) == 2) {
          tactics += 1.0;  // atari
        }
      } else if (b.in_atari(n) && b.liberties_after(p, c) >= 2) {
        tactics += 6.0 + 2.0 * b.chain_size(n);  // escape that gains liberties
      }
    }
    double w = 1.0 + tactics;
    if (matches_shape(b, p)) w += 1.5;
    int stones = 1;
    if (b.liberties_after(p, c, &stones) == 1 && tactics < 8.0) w *= stones > 1 ? 0.05 : 0.3;
    if (b.is_eye_like(p, c)) w *= 0.02;
    const int x = b.x_of(p);
    const int y = b.y_of(p);
    const int line = std::min({x, y, b.width() - 1 - x, b.height() - 1 - y});
    if (opening) {
      // Corners and sides first, on the third and fourth lines.
      if (line == 0) w *= 0.05;
      else if (line == 1) w *= 0.3;
      else if (line == 2 || line == 3) w *= 3.0;
    } else if (line == 0 && tactics == 0.0) {
      // The first line is rarely big unless something happens there.
      w *= 0.4;
    }
    if (last_move != PASS) {
      const int dx = std::abs(x - b.x_of(last_move));
      const int dy = std::abs(y - b.y_of(last_move));
      if (std::max(dx, dy) <= 2) w *= 2.0;
    }
    prior.weight[p] = static_cast<float>(w);
    total += w;
  }
  // Passing is rarely right while there is anything left to play, but must stay
  // reachable so settled positions end.
  const double pass_w = 0.05;
  total += pass_w;
  for (auto& w : prior.weight) w = static_cast<float>(w / total);
  prior.pass = static_cast<float>(pass_w / total);
  return prior;
}

SearchResult search(const Board& root, Colour to_move, const SearchParams& params) {
  Searcher s(root, to_move, params);
  return s.run();
}

long long run_playouts(const Board& start, Colour c, int count, std::uint64_t seed) {
  PlayoutPolicy policy(seed);
  const int limit = 3 * start.width() * start.height();
  long long moves = 0;
  for (int n = 0; n < count; ++n) {
    Board b = start;
    Colour to_move = c;
    Point last = PASS;
    int passes = 0;
    for (int i = 0; i < limit && passes < 2; ++i, ++moves) {
      const Point m = policy.choose(b, to_move, last);
      b.play(m, to_move);
      passes = m == PASS ? passes + 1 : 0;
      last = m;
      to_move = opponent(to_move);
    }
  }
  return moves;
}

}  // namespace dovella::engine
