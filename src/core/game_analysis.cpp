/*
 * Adds engine work to a game: per-colour engines, a background thread that analyses every node at
 * construction, analysis after each move, insert mode, extra analysis modes, self-play and
 * teaching undos. Answers arrive on engine threads through callbacks that write into the nodes
 * they were asked for, so nodes taken out of the tree are buried in removed_nodes_ instead of
 * freed, and the destructor withdraws every query that still points at them. tree_mutex_ is held
 * wherever the tree is changed or a query is built from the path to a node. engines_mutex_ guards
 * the engine map and the region of interest, and task_mutex_ guards the initial analysis thread.
 * Self-play chains itself: each final answer picks a move, adds a child and sends the next query.
 */
#include "game_analysis.h"

#include <charconv>
#include <cmath>
#include <stdexcept>
#include <unordered_set>

#include "lang.h"

namespace dovella {

namespace {

// The modes analyze_extra accepts; any other string throws before anything is stopped or sent.
constexpr std::array<std::string_view, 8> EXTRA_ANALYSIS_MODES{"stop",     "ponder",      "extra", "game",
                                                               "equalize", "alternative", "local", "sweep"};

// Self-play with a target: the fewest visits a move is chosen with, the largest loss a move
// may have to be considered, and the noise that varies the candidates.
constexpr int SELFPLAY_MIN_VISITS = 25;
// A candidate at or above this loss is skipped unless it is the first; the same number scales the
// gain term of the self-play weight.
constexpr double SELFPLAY_MAX_LOSS = 5.0;
// Sent as wideRootNoise only with targeted self-play queries.
constexpr double SELFPLAY_ROOT_NOISE = 0.03;

// Numbers in generated texts never follow the user's locale (the toolkit sets it).
std::string number_text(double value, std::chars_format format, int precision) {
  char buffer[64];
  // + 0.0 turns a negative zero (a move that lost nothing) into a plain one.
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value + 0.0, format, precision);
  // The text is only what to_chars wrote, up to result.ptr; the buffer itself is never terminated.
  return std::string(buffer, result.ptr);
}
// For example fixed(-0.0, 1) gives "0.0" rather than "-0.0", because of the + 0.0 in number_text.
std::string fixed(double value, int decimals) {
  return number_text(value, std::chars_format::fixed, decimals);
}

// Whether `node` lies on the path from the root to `target`.
bool on_path_to(const GameNode* node, const GameNode* target) {
  // Walks parents from target up to the root, so the cost is the depth of target; a node counts as
  // lying on its own path.
  for (const GameNode* n = target; n; n = n->parent())
    if (n == node) return true;
  return false;
}

GameNode* first_child(const GameNode* node) {
  // The empty check guards front(); the first ordered game child is taken as the line's
  // continuation.
  return node->children().empty() ? nullptr : node->ordered_game_children().front();
}

}  // namespace

namespace {
// One generator shared by all threads; selection_rng hands it out only together with this mutex.
std::mutex selection_rng_mutex;
std::mt19937_64 shared_selection_rng{std::random_device{}()};
}  // namespace

std::mt19937_64& selection_rng(std::unique_lock<std::mutex>& lock) {
  // The lock is moved into the caller's object, so the mutex stays held for as long as the caller
  // keeps it; the returned reference should be used only while it does.
  lock = std::unique_lock(selection_rng_mutex);
  return shared_selection_rng;
}

void seed_selection_rng(std::uint64_t seed) {
  // Takes the same mutex, so reseeding cannot interleave with a draw in progress.
  std::lock_guard lock(selection_rng_mutex);
  shared_selection_rng.seed(seed);
}

// One self-play line: where it started and what it aims at.
struct Game::SelfPlay {
  // The node current when self-play started: targeted lines interpolate from its score and depth,
  // untargeted lines hang their shortcut on it.
  GameNode* start;
  // Depth at which the line stops.
  std::optional<int> until_move;
  // Score to reach at until_move; with until_move it switches on score-aimed move choice.
  std::optional<double> target;
  // Set only for targeted runs; otherwise the request keeps its default.
  std::optional<int> visits;
  json extra_settings = json::object();
  // Lets a callback keep the game alive while it runs a step, or notice that it is gone.
  std::weak_ptr<Game> self;
  // weak_from_this is empty when the game is not held by a shared pointer; such games are then
  // used without that check.
  bool owned = false;  // the game is held by a shared pointer
};

// --- construction and engines ---

Game::Game(GameHost& host, Engines engines, std::unique_ptr<GameNode> tree, bool analyze_fast,
           const GameProperties& game_properties, std::optional<std::string> sgf_filename)
    : BaseGame(host, std::move(tree), game_properties, std::move(sgf_filename)),
      host_(host),
      engines_(std::move(engines)) {
  insert_mode = false;
  // Started last, after the base has built the tree and the engines are stored, since the thread
  // reads both.
  start_initial_analysis(analyze_fast);
}

// One engine serves both colours; distinct_engines then yields it once.
Game::Game(GameHost& host, EngineRef engine, std::unique_ptr<GameNode> tree, bool analyze_fast,
           const GameProperties& game_properties, std::optional<std::string> sgf_filename)
    : Game(host, Engines{{"B", engine}, {"W", engine}}, std::move(tree), analyze_fast, game_properties,
           std::move(sgf_filename)) {}

Game::~Game() {
  {
    std::lock_guard lock(task_mutex_);
    // The background analysis is stopped and joined first, so it no longer walks the tree while
    // nodes are collected.
    initial_analysis_.request_stop();
    if (initial_analysis_.joinable()) initial_analysis_.join();
  }
  // Answers still to come must not reach the nodes freed with this game.
  std::unordered_set<const SGFNode*> mine;
  {
    std::lock_guard lock(tree_mutex_);
    // Every node still in the tree, plus every buried subtree, is a target whose pending answers
    // are withdrawn below.
    for (SGFNode* n : root()->nodes_in_tree()) mine.insert(n);
    for (const auto& removed : removed_nodes_)
      for (SGFNode* n : removed->nodes_in_tree()) mine.insert(n);
  }
  // Each engine is asked once, even when it plays both colours.
  for (const auto& engine : distinct_engines())
    engine->withdraw_queries([&](const GameNode* node) { return mine.contains(node); });
}

Game::Engines Game::engines() const {
  std::lock_guard lock(engines_mutex_);
  // A copy, so callers can iterate without holding engines_mutex_.
  return engines_;
}

void Game::set_engines(Engines engines) {
  std::lock_guard lock(engines_mutex_);
  engines_ = std::move(engines);
}

Game::EngineRef Game::engine_for(std::string_view player) const {
  std::lock_guard lock(engines_mutex_);
  // Any player other than "W" maps to "B"; null when that colour has no engine.
  auto it = engines_.find(player == "W" ? "W" : "B");
  return it == engines_.end() ? nullptr : it->second;
}

// Distinct non-null engines by pointer; the linear find is enough for a two-entry map.
std::vector<Game::EngineRef> Game::distinct_engines() const {
  std::vector<EngineRef> out;
  for (const auto& [colour, engine] : engines())
    if (engine && std::find(out.begin(), out.end(), engine) == out.end()) out.push_back(engine);
  return out;
}

int Game::config_int(std::string_view setting, int default_value) const {
  return host_.config_value<int>(setting, default_value);
}

int Game::max_visits() const { return config_int("engine/max_visits", 500); }

int Game::fast_visits() const {
  int fast = config_int("engine/fast_visits", 0);
  // For example fast_visits 0 with max_visits 500 gives 500; fast_visits 100 gives 100.
  return fast > 0 ? fast : max_visits();  // 0 makes fast queries full ones
}

// --- analysis of all nodes ---

void Game::start_initial_analysis(bool analyze_fast) {
  std::lock_guard lock(task_mutex_);
  // The stop token lets the destructor end the loop between nodes; exceptions are logged here
  // because one leaving a thread's function would call std::terminate.
  initial_analysis_ = std::jthread([this, analyze_fast](std::stop_token stop) {
    try {
      analyze_nodes(PRIORITY_GAME_ANALYSIS, analyze_fast, false, stop);
    } catch (const std::exception& e) {
      host_.log(std::string("Error in analysing the game: ") + e.what(), OUTPUT_ERROR);
    }
  });
}

void Game::wait_for_initial_analysis() {
  std::lock_guard lock(task_mutex_);
  // task_mutex_ stays held during the join, so the destructor cannot join the thread at the same
  // time.
  if (initial_analysis_.joinable()) initial_analysis_.join();
}

void Game::analyze_all_nodes(int priority, bool analyze_fast, bool even_if_present) {
  // A default stop_token can never be stopped, so this walks every node on the calling thread.
  analyze_nodes(priority, analyze_fast, even_if_present, std::stop_token{});
}

void Game::analyze_nodes(int priority, bool analyze_fast, bool even_if_present, const std::stop_token& stop) {
  // Decoding runs outside the lock so that moves can be played meanwhile; nodes taken out of
  // the tree in between stay alive (bury).
  std::vector<SGFNode*> nodes;
  {
    std::lock_guard lock(tree_mutex_);
    // A snapshot: nodes added later are not visited, and buried ones stay valid to touch.
    nodes = root()->nodes_in_tree();
  }
  for (SGFNode* n : nodes) {
    if (stop.stop_requested()) return;
    auto* node = static_cast<GameNode*>(n);
    // Unless even_if_present is set, a node is skipped when load_analysis returns true.
    if (!even_if_present && node->load_analysis()) continue;
    node->clear_analysis();
    // The engine is the one for the player to move at that node; a colour without an engine leaves
    // the node cleared and unqueried.
    if (auto engine = engine_for(node->next_player())) {
      AnalyzeOptions options;
      options.priority = priority;
      options.analyze_fast = analyze_fast;
      // Building the query walks the path from the root, which new moves may be changing.
      std::lock_guard lock(tree_mutex_);
      node->analyze(*engine, options);
    }
  }
}

void Game::send_query(BaseEngine& engine, GameNode& node, const AnalysisRequest& request,
                      std::function<void(GameNode&)> after_final) {
  // The callback writes each partial and the final answer into this node, so the node must outlive
  // the query; bury and the destructor's withdrawal ensure that.
  GameNode* target = &node;
  engine.request_analysis(
      node,
      [target, after_final = std::move(after_final)](const json& result, bool partial) {
        target->set_analysis(result, std::nullopt, false, std::nullopt, partial);
        // after_final runs once, on the final answer only, and only when one was given.
        if (!partial && after_final) after_final(*target);
      },
      nullptr, request);
}

// --- moves and navigation ---

GameNode* Game::play(const Move& move, bool ignore_ko, bool analyze) {
  GameNode* node;
  {
    std::lock_guard lock(tree_mutex_);
    // Only the rule step holds the tree lock; queries are sent after it is released.
    node = BaseGame::play(move, ignore_ko);
  }
  if (!analyze) return node;
  auto engine = engine_for(node->next_player());
  if (!engine) return node;
  // With a region set, two queries go out: a fast whole-board one, then one limited to the region.
  if (auto region = region_of_interest()) {
    // The whole board first, so that the evaluation and the graph stay meaningful.
    AnalyzeOptions whole;
    whole.analyze_fast = true;
    node->analyze(*engine, whole);
    AnalyzeOptions local;
    local.region_of_interest = region;
    node->analyze(*engine, local);
  } else {
    node->analyze(*engine);
  }
  return node;
}

void Game::set_current_node(GameNode* node) {
  // Only user navigation is refused here; undo and the copying at the end of insert mode call the
  // base directly.
  if (insert_mode) {
    host_.set_status(_("finish inserting before navigating"), STATUS_ERROR);
    return;
  }
  BaseGame::set_current_node(node);
}

bool Game::inserted(const GameNode* node) const {
  const GameNode* after = insert_after_;
  // insert_after_ is the first child of the node where insert mode began; a node is inserted when
  // it is not on the path from the root to that child. Outside insert mode insert_after_ is null
  // and nothing counts as inserted.
  return after && !on_path_to(node, after);
}

void Game::undo(int steps, std::optional<double> mistake_threshold) {
  if (!insert_mode) {
    BaseGame::undo(steps, mistake_threshold);
    return;
  }
  GameNode* node = current_node();
  GameNode* parent = node->parent();
  // Insert mode allows only a single step back from an inserted node; more steps, the root, or a
  // node of the original line do nothing.
  if (steps != 1 || !parent || !inserted(node)) return;
  // Queries for the node are ended before it leaves the tree, so no new answers are aimed at it.
  for (const auto& engine : distinct_engines()) engine->terminate_queries(node);
  std::lock_guard lock(tree_mutex_);
  BaseGame::set_current_node(parent);
  // The removed node is buried, not freed, since answers already under way may still write into
  // it.
  bury(parent->remove_child(node));
}

void Game::undo(std::string_view mode, std::optional<double> mistake_threshold) {
  // Branch-wise undo and redo are ignored during insert mode, so the current node stays below
  // where inserting began.
  if (!insert_mode) BaseGame::undo(mode, mistake_threshold);
}

void Game::redo(int steps, std::optional<double> mistake_threshold) {
  if (!insert_mode) BaseGame::redo(steps, mistake_threshold);
}

void Game::bury(std::unique_ptr<SGFNode> node) {
  // A null node is ignored; buried nodes live until the game is destroyed.
  if (node) removed_nodes_.push_back(std::move(node));
}

// Follows or creates the moves from start without changing the current node, asking fast analysis
// for each; the first unparseable move ends the line, and the deepest node reached is returned.
GameNode* Game::add_variation(GameNode* start, const std::vector<std::string>& moves) {
  GameNode* node = start;
  for (const std::string& gtp : moves) {
    std::optional<Move> move;
    try {
      move = Move::from_gtp(gtp, node->next_player());
    } catch (const std::exception& e) {
      host_.log("Could not add variation move " + gtp + ": " + e.what(), OUTPUT_DEBUG);
      break;
    }
    // The interface thread writes here while the message loop may be playing moves.
    std::lock_guard lock(tree_mutex_);
    node = static_cast<GameNode*>(node->play(*move));
    if (auto engine = engine_for(node->next_player())) {
      AnalyzeOptions options;
      options.analyze_fast = true;
      node->analyze(*engine, options);
    }
  }
  return node;
}

void Game::reset_current_analysis() {
  GameNode* node = current_node();
  auto engine = engine_for(node->next_player());
  // Pending queries are ended before clearing, so a late answer cannot refill the cleared
  // analysis.
  if (engine) engine->terminate_queries(node);
  node->clear_analysis();
  if (engine) node->analyze(*engine);
}

// --- region of interest ---

void Game::set_region_of_interest(const std::array<int, 4>& corners) {
  // Corners come as x1, x2, y1, y2 in any order. On 19x19, {3, 0, 5, 2} becomes {0, 3, 2, 5}; {0,
  // 18, 0, 18} or a single point clears the region.
  auto [x1, x2, y1, y2] = corners;
  const int xmin = std::min(x1, x2), xmax = std::max(x1, x2);
  const int ymin = std::min(y1, y2), ymax = std::max(y1, y2);
  auto [width, height] = board_size();
  const bool single_point = xmin == xmax && ymin == ymax;
  const bool whole_board = xmin <= 0 && xmax >= width - 1 && ymin <= 0 && ymax >= height - 1;
  {
    // region_ shares engines_mutex_ with the engine map.
    std::lock_guard lock(engines_mutex_);
    if (single_point || whole_board)
      region_.reset();
    else
      region_ = std::array<int, 4>{xmin, xmax, ymin, ymax};
  }
  host_.set_status("", STATUS_INFO);
}

std::optional<std::array<int, 4>> Game::region_of_interest() const {
  std::lock_guard lock(engines_mutex_);
  return region_;
}

// --- insert mode ---

void Game::set_insert_mode(const json& mode) {
  // Accepts true, false or "toggle"; anything else throws before any state changes.
  bool on;
  if (mode.is_boolean())
    on = mode.get<bool>();
  else if (mode.is_string() && mode.get<std::string>() == "toggle")
    on = !insert_mode;
  else
    throw std::invalid_argument("Invalid insert mode " + mode.dump());
  if (on == insert_mode) return;

  // Turning on needs a child of the current node to insert before; without one nothing changes and
  // the marker is cleared.
  if (on) {
    GameNode* node = current_node();
    if (!node->children().empty()) {
      insert_after_ = first_child(node);
      insert_mode = true;
      host_.set_status(_("starting insert mode"), STATUS_INFO);
    }
  } else {
    end_insert_mode();
  }
  // The marker shows the node that inserted moves go in front of.
  host_.set_insert_marker(insert_mode ? insert_after_.load() : nullptr);
  host_.redraw_move_tree();
  host_.update_state(true);
}

// Needs insert_after_ set, that is, insert mode on. When nothing was played, the current node is
// still its parent and only the status is cleared.
void Game::end_insert_mode() {
  GameNode* after = insert_after_;
  GameNode* node = current_node();
  insert_mode = false;
  insert_after_ = nullptr;
  if (node == after->parent()) {
    host_.set_status("", STATUS_INFO);
    return;
  }
  int copied;
  {
    std::lock_guard lock(tree_mutex_);
    std::vector<Move> inserted_moves;
    // Moves from the current node back up to the first node on the original line are the inserted
    // ones; the copy skips nodes made only of these.
    for (GameNode* n = node; n && !on_path_to(n, after); n = n->parent()) {
      auto moves = n->moves();
      inserted_moves.insert(inserted_moves.end(), moves->begin(), moves->end());
    }
    // Done under the tree lock, since the copy changes the tree and the current node.
    copied = copy_line_below_current(after, inserted_moves);
  }
  host_.set_status(tr_format("ending insert mode", {{"num_copied", copied}}), STATUS_INFO);
  // Fast analysis only of nodes without analysis, which includes the new copies.
  analyze_all_nodes(PRIORITY_GAME_ANALYSIS, true, false);
}

// Copies source and its first-child line below the current node, counting the copies, and makes
// the current node current again at the end.
int Game::copy_line_below_current(GameNode* source, const std::vector<Move>& inserted_moves) {
  GameNode* const node = current_node();
  GameNode* last = node;
  int copied = 0;
  auto is_inserted = [&](const Move& m) {
    return std::find(inserted_moves.begin(), inserted_moves.end(), m) != inserted_moves.end();
  };
  for (GameNode* src = source; src; src = first_child(src)) {
    auto moves = src->move_with_placements();
    // all_of is true for a node with no moves, so such nodes are skipped as well.
    if (std::all_of(moves.begin(), moves.end(), is_inserted)) continue;  // already on the board
    std::unique_ptr<SGFNode> copy = src->make_node();
    // Every property is copied by value onto a fresh node.
    for (const Property& p : src->properties())
      copy->set_property(p.id, std::vector<std::string>(p.values.begin(), p.values.end()));
    auto* added = static_cast<GameNode*>(last->add_child(std::move(copy)));
    // Stepping onto the copy replays its stones with ko ignored; the first one that no longer
    // fits ends the copying.
    try {
      // Making the copy current recomputes the position up to it; a runtime_error there removes
      // and buries the copy.
      BaseGame::set_current_node(added);
    } catch (const std::runtime_error&) {
      bury(last->remove_child(added));
      break;
    }
    last = added;
    ++copied;
  }
  // The copied line now hangs below the node current before the call.
  BaseGame::set_current_node(node);
  return copied;
}

// --- extra analysis ---

void Game::analyze_extra(std::string_view mode, const ExtraAnalysisOptions& options) {
  // Checked before anything is stopped or sent.
  if (std::find(EXTRA_ANALYSIS_MODES.begin(), EXTRA_ANALYSIS_MODES.end(), mode) == EXTRA_ANALYSIS_MODES.end())
    throw std::runtime_error("Invalid analysis mode");

  if (mode == "stop") {
    // Pondering is cleared on the host, then every engine stops pondering and drops all its
    // queries.
    host_.pondering = false;
    for (const auto& engine : distinct_engines()) {
      engine->stop_pondering();
      engine->terminate_queries();
    }
    return;
  }

  GameNode* node = current_node();
  auto engine = engine_for(node->next_player());
  if (!engine) return;

  if (mode == "ponder" || mode == "extra") {
    AnalyzeOptions analysis;
    analysis.priority = PRIORITY_EXTRA_ANALYSIS;
    analysis.region_of_interest = region_of_interest();
    analysis.time_limit = false;
    if (mode == "ponder") {
      analysis.ponder = true;
    } else {
      // Extra analysis adds a full round on top of what was asked before: 500 requested plus
      // max_visits 500 gives 1000.
      int visits = node->analysis_visits_requested + max_visits();
      host_.set_status(tr_format("extra analysis", {{"visits", visits}}), STATUS_ANALYSIS);
      analysis.visits = visits;
    }
    node->analyze(*engine, analysis);
  } else if (mode == "game") {
    analyze_game(*engine, options);
  } else {
    // equalize, alternative, local and sweep all refine individual moves.
    refine_moves(mode, *engine, *node);
  }
}

void Game::analyze_game(BaseEngine& engine, const ExtraAnalysisOptions& options) {
  auto thresholds = host_.config_value<std::vector<double>>("trainer/eval_thresholds", {});
  // The mistake threshold is the fourth-last eval threshold: {12, 6, 3, 1.5, 0.5, 0} gives 3;
  // fewer than four thresholds give 0.
  const double mistake_threshold = thresholds.size() >= 4 ? thresholds[thresholds.size() - 4] : 0.0;
  auto range = options.move_range;
  // A reversed range such as (80, 20) becomes (20, 80).
  if (range && range->second < range->first) std::swap(range->first, range->second);

  std::vector<GameNode*> targets;
  int fewest_visits = 0;
  {
    std::lock_guard lock(tree_mutex_);
    auto nodes = root()->nodes_in_tree();
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      auto* node = static_cast<GameNode*>(nodes[i]);
      int requested = node->analysis_visits_requested;
      // The fewest visits asked of any node, skipped ones included, sets the default visits below.
      fewest_visits = i == 0 ? requested : std::min(fewest_visits, requested);
      if (options.mistakes_only) {
        double worst = node->points_lost().value_or(0.0);
        for (GameNode* child : node->ordered_game_children())
          worst = std::max(worst, child->points_lost().value_or(0.0));
        // Kept when the node itself or any of its children lost more than the threshold.
        if (worst <= mistake_threshold) continue;
      }
      if (range) {
        // The range is matched against depth minus one.
        int move_number = node->depth() - 1;
        if (move_number < range->first || move_number > range->second) continue;
      }
      targets.push_back(node);
    }
  }
  const int visits = options.visits.value_or(fewest_visits + max_visits());
  if (range)
    host_.set_status(
        tr_format("move range analysis",
                  {{"start_move", range->first}, {"end_move", range->second}, {"visits", visits}}),
        STATUS_ANALYSIS);
  else
    host_.set_status(tr_format("game re-analysis", {{"visits", visits}}), STATUS_ANALYSIS);

  AnalysisRequest request;
  request.visits = visits;
  request.priority = PRIORITY_REANALYSIS;
  request.time_limit = false;  // and no partial reports: there are many of these
  // One query per node with no callback, so nothing follows the answers.
  for (GameNode* node : targets) send_query(engine, *node, request);
}

// Without a policy, every empty point, column by column. With one, every point whose policy is 0
// or more, most likely first; stable_sort keeps equal ones in column order.
std::vector<Move> Game::sweep_moves(const GameNode& node) const {
  const std::string player = node.next_player();
  auto [width, height] = board_size();
  std::vector<Move> moves;
  auto policy = node.analysis_exists() ? node.policy() : nullptr;
  if (!policy) {
    for (int x = 0; x < width; ++x)
      for (int y = 0; y < height; ++y)
        if (chain_at(x, y) < 0) moves.emplace_back(Coords{x, y}, player);
    return moves;
  }
  // Legal points (policy 0 or more), the most likely first.
  auto grid = var_to_grid(*policy, {width, height});
  std::vector<std::pair<double, Move>> ranked;
  for (int x = 0; x < width; ++x)
    for (int y = 0; y < height; ++y) {
      double p = grid[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)];
      if (p >= 0) ranked.emplace_back(p, Move(Coords{x, y}, player));
    }
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  for (auto& [p, m] : ranked) moves.push_back(std::move(m));
  return moves;
}

void Game::refine_moves(std::string_view mode, BaseEngine& engine, GameNode& node) {
  const std::string player = node.next_player();
  // The records as they are now: answers that arrive meanwhile do not change the plan.
  auto analysis = node.analysis();
  std::vector<Move> moves;
  int visits = 0;
  int priority = PRIORITY_EQUALIZE;

  if (mode == "sweep") {
    visits = fast_visits();
    priority = PRIORITY_SWEEP;
    host_.set_status(tr_format("sweep analysis", {{"visits", visits}}), STATUS_ANALYSIS);
    moves = sweep_moves(node);
  } else {
    // Local refinement runs on incomplete analysis; the other modes wait for it to complete.
    if (mode != "local" && !node.analysis_complete()) {
      host_.set_status(_("wait-before-extra-analysis"), STATUS_INFO, &node);
      return;
    }
    for (const auto& entry : analysis->moves) moves.push_back(Move::from_gtp(entry.move, player));
    // Alternative mode sends one query looking for new candidates, then refines each known move at
    // fast visits.
    if (mode == "alternative") {
      host_.set_status(_("alternative analysis"), STATUS_ANALYSIS);
      AnalyzeOptions alternatives;
      alternatives.priority = PRIORITY_ALTERNATIVES;
      alternatives.time_limit = false;
      alternatives.find_alternatives = true;
      node.analyze(engine, alternatives);
      visits = fast_visits();
      priority = PRIORITY_ALTERNATIVES;
    } else {
      if (analysis->moves.empty()) return;
      // Equalizing raises every move to the most visits any move has: moves at 800, 120 and 40
      // send two queries of 800.
      for (const auto& entry : analysis->moves) visits = std::max(visits, entry.record->value("visits", 0));
      host_.set_status(tr_format("equalizing analysis", {{"visits", visits}}), STATUS_ANALYSIS);
    }
  }

  for (const Move& move : moves) {
    const json* record = analysis->move(move.gtp());
    // A move that already has as many visits is not queried again.
    if (record && record->value("visits", 0) >= visits) continue;
    AnalyzeOptions refine;
    refine.priority = priority;
    refine.visits = visits;
    refine.time_limit = false;
    refine.refine_move = move;
    node.analyze(engine, refine);
  }
}

// --- self-play ---

void Game::selfplay(std::optional<int> until_move, std::optional<double> target) {
  // Shared by every callback of the line, so it lives as long as queries of the run are pending.
  auto run = std::make_shared<SelfPlay>();
  run->start = current_node();
  run->until_move = until_move;
  run->target = target;
  run->self = weak_from_this();
  run->owned = !run->self.expired();
  if (target) {
    // For example fast_visits 10 gives 25 visits, fast_visits 100 gives 100.
    run->visits = std::max(SELFPLAY_MIN_VISITS, config_int("engine/fast_visits", 0));
    run->extra_settings["wideRootNoise"] = SELFPLAY_ROOT_NOISE;
  }
  selfplay_send(run, *run->start);
}

void Game::selfplay_send(const std::shared_ptr<SelfPlay>& run, GameNode& node) {
  auto engine = engine_for(node.player());
  if (!engine) return;
  AnalysisRequest request;
  request.priority = PRIORITY_DEFAULT;
  request.analyze_fast = true;
  request.visits = run->visits;
  request.extra_settings = run->extra_settings;
  Game* game = this;
  // Runs after the final answer; for an owned game the lock keeps it alive during the step and
  // skips the step when it is gone.
  send_query(*engine, node, request, [run, game](GameNode& analysed) {
    std::shared_ptr<Game> keep;
    if (run->owned) {
      keep = run->self.lock();
      if (!keep) return;  // the game is gone
    }
    game->selfplay_step(run, analysed);
  });
}

void Game::selfplay_step(const std::shared_ptr<SelfPlay>& run, GameNode& node) {
  // Held while choosing and adding the move; released before redrawing and sending the next query,
  // whose answer calls back here.
  std::unique_lock lock(tree_mutex_);
  // The run ends once the host shows another game.
  if (host_.current_game() != this) return;
  GameNode* const start = run->start;
  const auto candidates = node.candidate_moves();
  const std::string player = node.next_player();
  std::string thoughts = "Move generated by AI self-play\n";
  std::optional<Move> move;

  if (run->until_move && run->target) {
    const int until = *run->until_move;
    // The line ends at the target depth, without candidates, or when the best candidate is a pass;
    // the last node becomes current.
    if (node.depth() >= until || candidates.empty() || candidates.front().value("move", "") == "pass") {
      BaseGame::set_current_node(&node);
      return;
    }
    const double start_score = start->score().value_or(0.0);
    // Linear from the start score to the target: start score 2 at depth 10, target 12 at move 30,
    // gives 2 + 1 × 10 / 20 = 2.5 for a node at depth 10.
    const double target_score = start_score + (node.depth() - start->depth() + 1) *
                                                  (*run->target - start_score) / (until - start->depth());
    // Widest far from the end: 20 moves left gives 3.5, capped at 3; 4 moves left gives 1.1.
    const double sigma = std::min(3.0, 0.5 + (until - node.depth()) * 0.15);
    const double score = node.score().value_or(0.0);
    thoughts += "Selecting moves aiming at score " + fixed(target_score, 1) + " +/- " + fixed(sigma, 2) +
                " with < " + number_text(SELFPLAY_MAX_LOSS, std::chars_format::general, 6) + " points lost\n";
    // Within three sigma a random weighted pick; further off, the candidate closest to the target
    // is played.
    if (std::abs(score - target_score) < 3 * sigma) {
      std::vector<std::pair<const json*, double>> weighted;
      for (std::size_t i = 0; i < candidates.size(); ++i) {
        const json& c = candidates[i];
        double lost = c.value("pointsLost", 0.0);
        // The first candidate is always kept, so the weighted list is never empty.
        if (lost >= SELFPLAY_MAX_LOSS && i != 0) continue;
        double off = std::abs(c.value("scoreLead", 0.0) - target_score) / sigma;
        // Only negative losses give a gain term; the weight is a Gaussian in the distance from the
        // target: one sigma off with no gain weighs about 0.61.
        double gain = std::min(0.0, lost) / SELFPLAY_MAX_LOSS;
        weighted.emplace_back(&c, std::exp(-0.5 * off * off) * std::exp(-0.5 * gain * gain));
      }
      const json* chosen = weighted_selection_without_replacement(weighted, 1).front().first;
      for (const auto& [c, weight] : weighted) {
        std::string line = "Move option: " + c->value("move", "") + " score " +
                           fixed(c->value("scoreLead", 0.0), 2) + " loss " +
                           fixed(c->value("pointsLost", 0.0), 2) + " weight " +
                           number_text(weight, std::chars_format::scientific, 2);
        thoughts += line + "\n";
        host_.log((c == chosen ? "* " : "  ") + line, OUTPUT_DEBUG);
      }
      move = Move::from_gtp(chosen->value("move", "pass"), player);
    } else {
      // The candidate whose score lead is closest to the target; of equally close ones the earlier
      // stays.
      const json* closest = &candidates.front();
      for (const json& c : candidates)
        if (std::abs(c.value("scoreLead", 0.0) - target_score) <
            std::abs(closest->value("scoreLead", 0.0) - target_score))
          closest = &c;
      thoughts += "Move played to close difference between score " + fixed(score, 1) + " and target " +
                  fixed(target_score, 1) + " quickly.";
      move = Move::from_gtp(closest->value("move", "pass"), player);
    }
  } else {
    // A line asked to stop at a move number stops there even without a score to aim at.
    if (run->until_move && node.depth() >= *run->until_move) return;
    if (!candidates.empty()) {
      // Without a target: the best candidate, else the top policy move, else a pass.
      move = Move::from_gtp(candidates.front().value("move", "pass"), player);
    } else if (auto ranking = node.policy_ranking(); ranking && !ranking->empty()) {
      move = ranking->front().move;
    } else {
      move = Move(std::nullopt, player);
    }
  }

  if (move->is_pass()) {
    // A pass ends the line; the reached node becomes current only when the user is still at the
    // start.
    if (current_node() == start) BaseGame::set_current_node(&node);
    return;
  }
  // The new move becomes a child of the analysed node, holding the reasoning text.
  auto* child = static_cast<GameNode*>(node.new_child(*move));
  child->set_ai_thoughts(thoughts);
  if (run->until_move && run->target) {
    // Targeted lines move the board along with each new move.
    BaseGame::set_current_node(child);
    host_.set_status(
        tr_format("setup game status message", {{"move", child->depth()}, {"until_move", *run->until_move}}),
        STATUS_INFO);
  } else {
    // The start stays current; one shortcut leads to the newest move of the line.
    if (&node != start) node.remove_shortcut();
    start->add_shortcut(child);
  }
  // The tree lock is released before redrawing and sending the next query.
  lock.unlock();
  host_.redraw_move_tree();
  selfplay_send(run, *child);
}

// --- teaching ---

void Game::analyze_undo(GameNode* node) {
  // Only for the current node, once, after its analysis is complete.
  if (!node || node != current_node() || node->auto_undo || !node->analysis_complete()) return;
  auto moves = node->moves();
  GameNode* parent = node->parent();
  // Needs exactly one move and a parent to go back to.
  if (moves->size() != 1 || !parent) return;

  const double lost = node->points_lost().value_or(0.0);
  auto thresholds = host_.config_value<std::vector<double>>("trainer/eval_thresholds", {});
  auto prompts = host_.config_value<std::vector<double>>("trainer/num_undo_prompts", {});
  std::size_t i = 0;
  while (i < thresholds.size() && lost < thresholds[i]) ++i;
  const double allowed = i < prompts.size() ? prompts[i] : 0.0;

  bool take_back = false;
  // A fraction is a chance compared with the node's undo_threshold, allowed only on the first try;
  // a whole number is how many tries, siblings included, may be undone.
  if (allowed > 0 && allowed < 1)
    take_back = node->undo_threshold < allowed && parent->children().size() == 1;  // a chance, first try only
  else if (allowed >= 1)
    take_back = static_cast<double>(parent->children().size()) <= allowed;  // earlier tries stay as siblings
  // Stored, so the node is not judged again.
  node->auto_undo = take_back;
  if (!take_back) return;

  // One step back through Game::undo; the node stays in the tree as a sibling of the next try.
  undo(1);
  host_.set_status(
      tr_format("teaching undo message", {{"move", moves->front().gtp()}, {"points_lost", lost}}),
      STATUS_TEACHING);
  host_.update_state(false);
}

}  // namespace dovella
