/*
 * Evaluates positions through a shared network cache and runs a parallel Monte Carlo tree search
 * over them. NetEvaluator looks requests up in a mutex-guarded cache keyed by each position's
 * cache key, runs the misses through the network in one batch and stores the post-processed
 * results; requests for all symmetries are averaged instead. Search evaluates and expands the
 * root, then every thread loops: under one mutex it picks a batch of leaves by PUCT with virtual
 * losses, evaluates them with the lock released, then expands them and backs their values up. The
 * root's children feed a SearchResult, built under the same mutex for progress reports and the
 * final answer.
 */
#include "dovella_engine/net_search.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>
#include <optional>
#include <thread>

namespace dovella::engine {

// --- NetEvaluator ---

NetEvaluator::NetEvaluator(std::shared_ptr<const Model> model, std::size_t cache_entries)
    : network_(std::move(model)), capacity_(cache_entries) {}

// Takes the lock because evaluate inserts from several search threads at once.
void NetEvaluator::clear_cache() {
  std::lock_guard lock(mutex_);
  cache_.clear();
}

// Works in three steps. It looks up cacheable requests under the lock, evaluates the misses with
// the lock released so other threads can keep reading, then takes the lock again to store them.
// Requests asking for all symmetries never touch the cache: they are neither looked up nor stored,
// and their key stays 0.
std::vector<std::shared_ptr<const Evaluation>> NetEvaluator::evaluate(const std::vector<Request>& requests,
                                                                      NetWorkspace& workspace) {
  std::vector<std::shared_ptr<const Evaluation>> out(requests.size());
  std::vector<std::uint64_t> keys(requests.size());
  std::vector<std::size_t> missing;
  {
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < requests.size(); ++i) {
      if (requests[i].all_symmetries) continue;
      keys[i] = requests[i].position->cache_key(requests[i].history_limit, requests[i].root);
      if (auto it = cache_.find(keys[i]); it != cache_.end()) {
        out[i] = it->second;
      } else {
        missing.push_back(i);
      }
    }
  }
  for (std::size_t i = 0; i < requests.size(); ++i)
    if (requests[i].all_symmetries) out[i] = averaged(requests[i], workspace);
  // Nothing is left to evaluate, and any averaged results are already in place.
  if (missing.empty()) return out;
  std::vector<NetInput> inputs(missing.size());
  std::vector<const NetInput*> batch;
  std::vector<int> symmetries;
  // Bits 17 to 19 of the key pick the symmetry, so a key of 0x60000 gives (0x60000 >> 17) & 7 = 3.
  for (std::size_t k = 0; k < missing.size(); ++k) {
    const Request& r = requests[missing[k]];
    r.position->features(inputs[k], r.history_limit, r.root);
    batch.push_back(&inputs[k]);
    // A fixed symmetry per position, so the cache and repeated runs agree, while
    // the tree as a whole sees all eight.
    symmetries.push_back(static_cast<int>((keys[missing[k]] >> 17) & 7));
  }
  std::vector<NetOutput> raw;
  network_.evaluate(batch, symmetries, raw, workspace);
  // With a capacity of 1000, 990 stored entries and 20 new ones, the cache is emptied before these
  // 20 go in. Another thread may have stored the same key while the lock was released; the newer
  // entry then replaces it.
  std::lock_guard lock(mutex_);
  // A full cache starts afresh: cheaper than tracking ages, and searches
  // mostly revisit the positions of the moment.
  if (cache_.size() + missing.size() > capacity_) cache_.clear();
  for (std::size_t k = 0; k < missing.size(); ++k) {
    auto e = std::make_shared<const Evaluation>(postprocess(network_.model(), *requests[missing[k]].position, raw[k]));
    cache_[keys[missing[k]]] = e;
    out[missing[k]] = std::move(e);
  }
  return out;
}

// Evaluates one input under all eight symmetries in a single batch and averages them. Negative
// policy entries are neither summed nor divided, so they keep symmetry 0's value. Fields other
// than policy, ownership and the six sums below also keep symmetry 0's values unchanged.
std::shared_ptr<const Evaluation> NetEvaluator::averaged(const Request& r, NetWorkspace& workspace) {
  NetInput input;
  r.position->features(input, r.history_limit, r.root);
  const std::vector<const NetInput*> batch(8, &input);
  const std::vector<int> symmetries = {0, 1, 2, 3, 4, 5, 6, 7};
  std::vector<NetOutput> raw;
  network_.evaluate(batch, symmetries, raw, workspace);
  auto sum = std::make_shared<Evaluation>(postprocess(network_.model(), *r.position, raw[0]));
  for (std::size_t s = 1; s < raw.size(); ++s) {
    const Evaluation e = postprocess(network_.model(), *r.position, raw[s]);
    for (std::size_t i = 0; i < e.policy.size(); ++i)
      if (e.policy[i] >= 0) sum->policy[i] += e.policy[i];
    for (std::size_t i = 0; i < e.white_ownership.size(); ++i) sum->white_ownership[i] += e.white_ownership[i];
    sum->white_win += e.white_win;
    sum->white_loss += e.white_loss;
    sum->no_result += e.no_result;
    sum->white_score_mean += e.white_score_mean;
    sum->white_score_mean_sq += e.white_score_mean_sq;
    sum->white_lead += e.white_lead;
  }
  const double n = static_cast<double>(raw.size());
  for (float& p : sum->policy)
    if (p >= 0) p = static_cast<float>(p / n);
  for (float& o : sum->white_ownership) o = static_cast<float>(o / n);
  for (double* v : {&sum->white_win, &sum->white_loss, &sum->no_result, &sum->white_score_mean,
                    &sum->white_score_mean_sq, &sum->white_lead})
    *v /= n;
  return sum;
}

// --- the search ---

namespace {

using Clock = std::chrono::steady_clock;

// Utility weights and exploration constants of KataGo's analysis defaults.
constexpr double STATIC_SCORE_WEIGHT = 0.1;
constexpr double DYNAMIC_SCORE_WEIGHT = 0.3;
// The exploration factor grows slowly with the parent's visits: c = 1 + 0.45 * ln((N + 500) /
// 500), which is about 1.31 at N = 500.
constexpr double CPUCT = 1.0;
constexpr double CPUCT_LOG = 0.45;
constexpr double CPUCT_BASE = 500.0;
// An unvisited child starts at the parent's value lowered by this reduction times the square root
// of the visited children's prior mass. The root uses the smaller reduction.
constexpr double FPU_REDUCTION = 0.2;
constexpr double ROOT_FPU_REDUCTION = 0.1;
// The width of the confidence bound in standard errors; see info.
constexpr double LCB_STDEVS = 5.0;

struct Node;

// An edge from a node. Its Node is created only when descend first passes through it.
struct Child {
  Point move = PASS;
  float prior = 0.0f;
  std::unique_ptr<Node> node;
};

// Sums are from White's side; a visit in flight counts as a loss for the
// player choosing it (virtual loss) until its value arrives.
struct Node {
  // Set once expand has given the node its children, so a node is expanded at most once.
  bool expanded = false;
  // Marks a leaf whose evaluation is in flight, so descend turns other threads away rather than
  // queue the leaf twice.
  bool pending = false;
  std::vector<Child> children;
  int visits = 0;
  // Counts in-flight visits passing through this node; select treats each one as a utility of -1
  // for the mover.
  int virtual_loss = 0;
  // Sum of winloss + score_utility over the visits; utility_sq feeds the confidence bound.
  double utility = 0.0;
  double utility_sq = 0.0;
  double winloss = 0.0;
  double score = 0.0;
  double score_sq = 0.0;
  double lead = 0.0;
  // Kept at the root and its children only, over the visits that had one.
  std::vector<double> ownership;
  int ownership_visits = 0;
};

// What backup adds along a path. ownership is null for a game-over position, so such visits add no
// ownership.
struct LeafValue {
  double winloss;
  double score;
  double score_sq;
  double lead;
  const std::vector<float>* ownership;
};

// One search over one root, used once. run evaluates and expands the root, starts the helper
// threads and collects the result. The tree and its counters are shared by the threads and guarded
// by mutex_.
class Search {
 public:
  // board_scale_ is the side of a square board, otherwise the square root of the area: 19 on
  // 19x19, and about 10.8 on 9x13.
  Search(NetEvaluator& evaluator, const NetPosition& root, const NetSearchParams& params)
      : evaluator_(evaluator), root_position_(root), params_(params),
        board_scale_(root.board().width() == root.board().height()
                         ? root.board().width()
                         : std::sqrt(static_cast<double>(root.board().width() * root.board().height()))),
        start_(Clock::now()) {}

  SearchResult run() {
    auto workspace = evaluator_.network().make_workspace();
    // Up to five moves before the root feed the network's history, or none when pre-root history
    // is ignored.
    const int root_limit = params_.ignore_pre_root_history ? 0 : 5;
    // The root's policy is what the user sees as hints: all eight symmetries
    // average away the network's slight asymmetries for the price of seven
    // evaluations.
    root_eval_ = evaluator_.evaluate({{&root_position_, root_limit, true, true}}, *workspace)[0];
    // The dynamic score utility centres on the root's own estimate.
    const double limit = 0.75 * std::sqrt(static_cast<double>(root_position_.board().width() *
                                                               root_position_.board().height()));
    // The centre is 80% of the root's score mean, but no further than 0.75 * sqrt(area) from that
    // mean. On 19x19 the limit is 14.25, so a mean of 30 gives 24 and a mean of 100 gives 85.75.
    score_centre_ = std::clamp(0.8 * root_eval_->white_score_mean, root_eval_->white_score_mean - limit,
                               root_eval_->white_score_mean + limit);
    {
      std::lock_guard lock(mutex_);
      // The root is expanded at depth 0 and given its first visit before any thread starts, so
      // select finds children there from the first descent.
      expand(root_, root_position_, *root_eval_, 0);
      backup({&root_}, value_of(*root_eval_), false);
    }
    std::vector<std::jthread> helpers;
    // threads counts the calling thread too, so 4 starts three helpers and 0 or 1 starts none.
    for (int t = 1; t < std::max(1, params_.threads); ++t) helpers.emplace_back([this] { work(false); });
    work(true);
    // Clearing joins the jthreads, so no helper touches the tree once the result is built.
    helpers.clear();
    std::lock_guard lock(mutex_);
    return result();
  }

 private:
  struct Leaf {
    std::vector<Node*> path;
    NetPosition position;
  };

  // Called with mutex_ held. Visits still in flight count toward max_visits: with a limit of 100,
  // 95 root visits and 5 leaves out, no new leaf is taken. tree_entries_ counts children created,
  // and reaching the node limit is recorded for the result.
  bool finished() {
    if (params_.stop && params_.stop->load()) return true;
    if (params_.max_time_seconds > 0 &&
        std::chrono::duration<double>(Clock::now() - start_).count() >= params_.max_time_seconds)
      return true;
    if (tree_entries_ >= params_.max_tree_nodes) {
      tree_full_ = true;
      return true;
    }
    return params_.max_visits > 0 && root_.visits + in_flight_ >= params_.max_visits;
  }

  // The loop each thread runs until finished. It takes a batch of leaves under the lock, evaluates
  // them unlocked, then expands them and backs them up under the lock again. Only the reporter
  // thread calls on_progress, and it does so with the lock held.
  void work(bool reporter) {
    auto workspace = evaluator_.network().make_workspace();
    int last_report = 0;
    for (;;) {
      std::vector<Leaf> leaves;
      {
        std::lock_guard lock(mutex_);
        if (finished()) return;
        // Batches grow with the tree: in a small tree the virtual losses of a
        // big batch would spread the visits over moves the search would not choose.
        const int batch = std::clamp(root_.visits / 32, 1, std::max(1, params_.batch));
        // The batch is root visits / 32, clamped to 1 and the batch parameter, so 320 visits with
        // a batch of 16 take 10 leaves. finished is checked again per leaf because in_flight_
        // grows as leaves are taken.
        for (int k = 0; k < batch && !finished(); ++k) {
          std::optional<Leaf> leaf = descend();
          if (!leaf) break;
          ++in_flight_;
          leaves.push_back(std::move(*leaf));
        }
      }
      if (leaves.empty()) {
        // Every path ends at a leaf another thread is evaluating.
        std::this_thread::yield();
        continue;
      }
      std::vector<NetEvaluator::Request> requests;
      // Each leaf's history limit is the root's limit plus the moves played since the root. With
      // the root at move 40, a leaf at move 43 and a limit of 5, the leaf's limit is 8.
      const int history = params_.ignore_pre_root_history ? 0 : 5;
      for (const Leaf& l : leaves)
        requests.push_back(
            {&l.position, history + l.position.moves_played() - root_position_.moves_played(), false, false});
      const auto evals = evaluator_.evaluate(requests, *workspace);
      std::lock_guard lock(mutex_);
      for (std::size_t i = 0; i < leaves.size(); ++i) {
        Node* node = leaves[i].path.back();
        // The depth is the number of moves from the root to the leaf, which expand compares
        // against the avoid-move depths.
        expand(*node, leaves[i].position, *evals[i], static_cast<int>(leaves[i].path.size()) - 1);
        // Cleared before backup so later descents may pass through this node, now expanded.
        node->pending = false;
        backup(leaves[i].path, value_of(*evals[i]), true);
        --in_flight_;
      }
      if (reporter && params_.on_progress && params_.report_every > 0 &&
          root_.visits - last_report >= params_.report_every) {
        last_report = root_.visits;
        params_.on_progress(result());
      }
    }
  }

  // winloss is White's win probability minus its loss probability, so it lies in -1 to 1.
  LeafValue value_of(const Evaluation& e) const {
    return {e.white_win - e.white_loss, e.white_score_mean, e.white_score_mean_sq, e.white_lead,
            &e.white_ownership};
  }

  // Adds two arctangent terms, each in -1 to 1. The static term is centred on 0 with scale 2 *
  // board_scale_; the dynamic term is centred on score_centre_ with scale 0.75 * board_scale_.
  // They are weighted 0.1 and 0.3, so the sum stays within ±0.4. On 19x19 a White score of 38
  // gives a static term of 0.1 * (2/pi) * atan(1) = 0.05.
  double score_utility(double white_score) const {
    const auto sv = [&](double centre, double scale) {
      return 2.0 / std::numbers::pi * std::atan((white_score - centre) / (scale * board_scale_));
    };
    return STATIC_SCORE_WEIGHT * sv(0.0, 2.0) + DYNAMIC_SCORE_WEIGHT * sv(score_centre_, 0.75);
  }

  // Walks down by PUCT from the root, adding virtual losses; a terminal
  // position is scored and backed up at once. Returns the leaf to evaluate,
  // or nothing when the path meets a leaf already being evaluated.
  std::optional<Leaf> descend() {
    // Each descent replays its moves on a copy of the root position.
    std::vector<Node*> path{&root_};
    NetPosition pos = root_position_;
    Node* node = &root_;
    while (node->expanded && !node->children.empty()) {
      Child& c = select(*node, pos.to_move(), node == &root_);
      if (!c.node) c.node = std::make_unique<Node>();
      pos.play(c.move);
      node = c.node.get();
      path.push_back(node);
      // A game-over position is scored at once from final_score, which is from Black's side. It is
      // backed up without removing virtual loss, since none was added for this path.
      if (pos.game_over()) {
        const double black = pos.final_score();
        const double white = -black;
        const double wl = white > 0 ? 1.0 : white < 0 ? -1.0 : 0.0;
        backup(path, {wl, white, white * white, white, nullptr}, false);
        return std::nullopt;
      }
    }
    // No virtual loss is added when the leaf is already pending, so the refused path leaves no
    // trace.
    if (node->pending) return std::nullopt;
    node->pending = true;
    // Virtual losses go on every node of the path, root included, and backup removes one from each
    // when the value arrives.
    for (Node* n : path) ++n->virtual_loss;
    return Leaf{std::move(path), std::move(pos)};
  }

  // Picks the child with the highest q + explore_scale * prior / (1 + n), with the White-side sums
  // turned to the mover's side by sign. Ties keep the earlier child, which after expand's sort is
  // the one with the higher prior.
  Child& select(Node& node, Colour mover, bool root) {
    const double sign = mover == WHITE ? 1.0 : -1.0;
    const double parent_visits = node.visits + node.virtual_loss;
    const double c = CPUCT + CPUCT_LOG * std::log((parent_visits + CPUCT_BASE) / CPUCT_BASE);
    const double explore_scale = c * std::sqrt(parent_visits + 0.01);
    double visited_prior = 0.0;
    for (const Child& ch : node.children)
      if (ch.node && ch.node->visits > 0) visited_prior += ch.prior;
    const double parent_q = node.visits > 0 ? sign * node.utility / node.visits : 0.0;
    // With a parent value of 0.2 and visited children holding a prior of 0.64, a non-root node
    // gives its unvisited children 0.2 - 0.2 * 0.8 = 0.04.
    const double fpu = parent_q - (root ? ROOT_FPU_REDUCTION : FPU_REDUCTION) * std::sqrt(visited_prior);
    Child* best = &node.children.front();
    double best_value = -1e300;
    for (Child& ch : node.children) {
      double q = fpu;
      double n = 0.0;
      if (ch.node && ch.node->visits + ch.node->virtual_loss > 0) {
        n = ch.node->visits + ch.node->virtual_loss;
        // A visit in flight counts as the worst outcome for the mover.
        q = (sign * ch.node->utility - ch.node->virtual_loss) / n;
        // A child with only virtual visits may not look better than an unvisited one.
        if (ch.node->visits == 0) q = std::min(q, fpu);
      }
      const double value = q + explore_scale * ch.prior / (1.0 + n);
      if (value > best_value) {
        best_value = value;
        best = &ch;
      }
    }
    return *best;
  }

  // Adds one child per move whose policy entry is not negative, leaving out moves the avoid list
  // bars for the mover at this depth. Entry i maps to x = i % width and y = i / width, and entry
  // width * height is pass. Priors are not renormalised after avoided moves are dropped. If
  // nothing is left, pass is added with prior 1, so an expanded node never has an empty child
  // list.
  void expand(Node& node, const NetPosition& pos, const Evaluation& e, int depth) {
    if (node.expanded) return;
    node.expanded = true;
    const Board& b = pos.board();
    const Colour mover = pos.to_move();
    const auto avoided = [&](Point p) {
      for (const AvoidMove& a : params_.avoid[mover])
        if (a.point == p && depth < a.until_depth) return true;
      return false;
    };
    const int n = b.width() * b.height();
    for (int i = 0; i <= n; ++i) {
      const float prior = e.policy[static_cast<std::size_t>(i)];
      if (prior < 0) continue;
      const Point p = i == n ? PASS : b.point(i % b.width(), i / b.width());
      if (avoided(p)) continue;
      node.children.push_back({p, prior, nullptr});
    }
    if (node.children.empty()) node.children.push_back({PASS, 1.0f, nullptr});
    tree_entries_ += node.children.size();
    // A stable sort by descending prior keeps board order among equal priors.
    std::stable_sort(node.children.begin(), node.children.end(),
                     [](const Child& a, const Child& c) { return a.prior > c.prior; });
  }

  // Adds one visit and the leaf's value to every node on the path, where the utility is winloss
  // plus the score utility of the leaf's score. Ownership is summed only at path positions 0 and
  // 1.
  void backup(const std::vector<Node*>& path, const LeafValue& v, bool remove_virtual_loss) {
    const double utility = v.winloss + score_utility(v.score);
    for (std::size_t i = 0; i < path.size(); ++i) {
      Node* n = path[i];
      if (remove_virtual_loss) --n->virtual_loss;
      ++n->visits;
      n->utility += utility;
      n->utility_sq += utility * utility;
      n->winloss += v.winloss;
      n->score += v.score;
      n->score_sq += v.score_sq;
      n->lead += v.lead;
      if (i <= 1 && v.ownership) {
        if (n->ownership.empty()) n->ownership.assign(v.ownership->size(), 0.0);
        for (std::size_t k = 0; k < v.ownership->size(); ++k) n->ownership[k] += (*v.ownership)[k];
        ++n->ownership_visits;
      }
    }
  }

  // Builds the statistics of one root child. Callers pass only children whose node has visits, so
  // v is never zero. Values are turned to the mover's side: with Black to move and a winloss sum
  // of -30 over 50 visits, the winrate is 0.5 + 0.5 * 0.6 = 0.8.
  MoveInfo info(const Child& c, Colour mover) const {
    const Node& n = *c.node;
    const double sign = mover == WHITE ? 1.0 : -1.0;
    const double v = n.visits;
    MoveInfo m;
    m.move = c.move;
    m.visits = n.visits;
    m.prior = c.prior;
    m.winrate = 0.5 + 0.5 * sign * n.winloss / v;
    m.score_lead = sign * n.lead / v;
    m.score_selfplay = sign * n.score / v;
    m.score_stdev = std::sqrt(std::max(0.0, n.score_sq / v - (n.score / v) * (n.score / v)));
    m.utility = sign * n.utility / v;
    // The spread of the values seen, with a prior that keeps few visits uncertain.
    const double mean = n.utility / v;
    // With three visits of utility 0.5 the sample spread is 0, so var = 0.25 / 4 = 0.0625 and the
    // radius is 5 * sqrt(0.0625 / 3), about 0.72.
    const double var = (std::max(0.0, n.utility_sq - v * mean * mean) + 0.25) / (v + 1.0);
    const double radius = LCB_STDEVS * std::sqrt(var / v);
    m.utility_lcb = m.utility - radius;
    // The winrate moves half as far as utility for each unit of winloss, so it takes half the
    // radius.
    m.lcb = m.winrate - radius / 2.0;
    // Summed from White's side like the root's; out positive for Black.
    for (double o : n.ownership) m.ownership.push_back(-o / std::max(1, n.ownership_visits));
    // The principal variation follows the most visited child at each step, with the earlier child
    // winning ties, until it reaches a node without visited children.
    const Node* at = &n;
    const Child* step = &c;
    while (step && at && at->visits > 0) {
      m.pv.push_back(step->move);
      m.pv_visits.push_back(at->visits);
      const Child* next = nullptr;
      for (const Child& ch : at->children)
        if (ch.node && ch.node->visits > 0 && (!next || ch.node->visits > next->node->visits)) next = &ch;
      step = next;
      at = next ? next->node.get() : nullptr;
    }
    return m;
  }

  // Called with mutex_ held, both for progress reports and at the end. Dividing by at least one
  // keeps the root's averages finite before any visit. The black_ fields ignore the mover; the
  // other values are from the mover's side.
  SearchResult result() const {
    SearchResult r;
    const Board& b = root_position_.board();
    const Colour mover = root_position_.to_move();
    const double sign = mover == WHITE ? 1.0 : -1.0;
    const double v = std::max(1, root_.visits);
    r.width = b.width();
    r.height = b.height();
    r.to_move = mover;
    r.from_network = true;
    r.root_visits = root_.visits;
    r.winrate = 0.5 + 0.5 * sign * root_.winloss / v;
    r.black_winrate = 0.5 - 0.5 * root_.winloss / v;
    r.score_lead = sign * root_.lead / v;
    r.black_score_lead = -root_.lead / v;
    r.score_selfplay = sign * root_.score / v;
    r.score_stdev = std::sqrt(std::max(0.0, root_.score_sq / v - (root_.score / v) * (root_.score / v)));
    r.utility = sign * root_.utility / v;
    for (const Child& c : root_.children)
      if (c.node && c.node->visits > 0) r.moves.push_back(info(c, mover));
    std::stable_sort(r.moves.begin(), r.moves.end(), [](const MoveInfo& a, const MoveInfo& c) {
      return a.visits != c.visits ? a.visits > c.visits : a.utility > c.utility;
    });
    // The overall lcb is the top-ranked move's, or the plain winrate when no move has visits.
    r.lcb = r.moves.empty() ? r.winrate : r.moves.front().lcb;
    // Ownership goes out positive for Black, as the playout search gives it.
    for (double o : root_.ownership) r.ownership.push_back(-o / std::max(1, root_.ownership_visits));
    if (r.ownership.empty()) r.ownership.assign(static_cast<std::size_t>(b.width() * b.height()), 0.0);
    // The raw network outputs come from the root's symmetry-averaged evaluation, not from the
    // tree.
    r.policy.assign(root_eval_->policy.begin(), root_eval_->policy.end());
    r.raw_white_winloss = root_eval_->white_win - root_eval_->white_loss;
    r.raw_white_lead = root_eval_->white_lead;
    r.raw_white_score = root_eval_->white_score_mean;
    r.raw_score_stdev = root_eval_->score_stdev();
    r.raw_no_result = root_eval_->no_result;
    r.elapsed_seconds = std::chrono::duration<double>(Clock::now() - start_).count();
    r.stopped_early = params_.stop && params_.stop->load();
    r.tree_full = tree_full_;
    return r;
  }

  NetEvaluator& evaluator_;
  // The root position and the parameters are held by reference, so the caller's objects must
  // outlive run.
  const NetPosition& root_position_;
  const NetSearchParams& params_;
  const double board_scale_;
  const Clock::time_point start_;
  std::shared_ptr<const Evaluation> root_eval_;
  double score_centre_ = 0.0;
  std::mutex mutex_;
  Node root_;
  // Counts leaves taken by descend and not yet backed up; finished counts them toward max_visits.
  int in_flight_ = 0;
  std::size_t tree_entries_ = 0;
  bool tree_full_ = false;
};

}  // namespace

// Each call builds a fresh Search, so no tree is kept between calls; only the evaluator's cache
// carries over.
SearchResult net_search(NetEvaluator& evaluator, const NetPosition& root, const NetSearchParams& params) {
  return Search(evaluator, root, params).run();
}

}  // namespace dovella::engine
