/*
 * Holds a game tree and the board position of its current node. The board is replayed along the
 * path from the root: board_ maps each point to a chain index or -1, and chains_, prisoners_ and
 * last_capture_ hold the rest. Every change to them is logged in changes_, so undo_changes can
 * roll back to any earlier log length, and path_ records the log length at which each node was
 * entered. replay_to reaches a new node by stepping back to the nearest node on the current path
 * and forward from there; undo, redo and set_current_node all go through it, while play extends
 * the path by one move. Readers of the board take lock_; the file name, scoring and SGF writing
 * come last.
 */
#include "game.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <unordered_map>

#include "lang.h"
#include "rules.h"
#include "text.h"
#include "utils.h"

namespace dovella {

namespace {

// Upper bound on the steps of a walk by mode, so that walk always ends.
constexpr int UNDO_ALL = 9999;

std::string local_time_id() {
  std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm tm{};
  localtime_r(&now, &tm);
  char buffer[32];
  // Spaces separate the time fields, so the id contains no colons; it is used as the DT of new
  // games and in the names built by generate_filename.
  std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H %M %S", &tm);
  return buffer;
}

// A configuration value as the text of an SGF property.
std::string sgf_value(const nlohmann::ordered_json& value) {
  // Strings are used as they are, integers without a decimal point, other numbers through
  // format_float and any other value as its JSON text.
  if (value.is_string()) return value.get<std::string>();
  if (value.is_number_integer()) return std::to_string(value.get<long long>());
  if (value.is_number()) return format_float(value.get<double>());
  return value.dump();
}

// Any player text other than "W" counts as Black.
char player_char(const std::string& player) { return player == "W" ? 'W' : 'B'; }

// One entry of a game's change log (the log's type is the game's own).
template <class Change>
Change change_of(typename Change::Kind kind, int index = 0, std::size_t before = 0) {
  // Value-initialised, so the fields a kind does not use (points, stones, position) are left
  // empty.
  Change change{};
  change.kind = kind;
  change.index = index;
  change.before = before;
  return change;
}

}  // namespace

BaseGame::BaseGame(DovellaBase& dovella_, std::unique_ptr<GameNode> tree, const GameProperties& game_properties,
                   std::optional<std::string> filename, bool bypass_config)
    : dovella(dovella_), game_id(local_time_id()), sgf_filename(std::move(filename)) {
  if (tree) {
    root_ = std::move(tree);
    bool ours = false;
    // A record counts as the program's own only when some AP value contains "Dovella"; otherwise
    // update_root_properties leaves its player names alone.
    if (const PropertyValues* ap = root_->find_property("AP"))
      for (const auto& v : *ap) ours = ours || v.find("Dovella") != std::string::npos;
    external_game = !ours;

    // Records that only state the handicap get their stones, unless the first moves are
    // Black's handicap stones played one by one or the stones are placed right after the root.
    int handicap = root_->handicap();
    int black_moves = 0;
    for (const SGFNode* n = root_.get(); !n->children().empty();) {
      n = n->children().front().get();
      if (n->player() != "B") break;
      ++black_moves;
    }
    bool first_child_places = !root_->children().empty() && !root_->children().front()->placements().empty();
    // For example, with HA 3 and no AB, a first line of three Black moves gives black_moves 3 and
    // no stones are added; "B, B, W" gives 2 and the stones are placed.
    if (handicap >= 2 && root_->placements().empty() && black_moves != handicap && !first_child_places)
      root_->place_handicap_stones(handicap);
  } else {
    root_ = std::make_unique<GameNode>();
    for (const auto& [id, value] : DEFAULT_PROPERTIES) root_->set_property(id, value);
    root_->set_property("DT", game_id);
    if (!bypass_config) {
      for (auto [id, key] : {std::pair{"SZ", "game/size"}, {"KM", "game/komi"}, {"RU", "game/rules"}}) {
        auto value = dovella.config(key);
        if (!value.is_null()) root_->set_property(id, sgf_value(value));
      }
    }
    // The caller's properties are set after the defaults and the configuration, so they override
    // both.
    for (const auto& [id, value] : game_properties) root_->set_property(id, value);
    if (!bypass_config) {
      int handicap = dovella.config_value<int>("game/handicap", 0);
      if (handicap != 0) root_->place_handicap_stones(handicap);
    }
  }
  // This applies on both paths, even with bypass_config, so a root always gets the configured
  // rules when it has none of its own.
  if (!root_->get_property("RU")) {
    auto rules = dovella.config("game/rules");
    if (!rules.is_null()) root_->set_property("RU", sgf_value(rules));
  }
  // Builds the board of the root; no path exists yet, so this is a full rebuild.
  replay_to(root_.get());
  main_time_used = 0;
  restore_shortcuts();
}

void BaseGame::restore_shortcuts() {
  std::unordered_map<std::string, GameNode*> by_id;
  std::vector<GameNode*> nodes;
  // First pass: index every node by its DVSID; for a repeated id only the first node is kept.
  for (SGFNode* n : root_->nodes_in_tree()) {
    auto* node = static_cast<GameNode*>(n);
    nodes.push_back(node);
    if (auto id = node->get_property("DVSID")) by_id.emplace(*id, node);
  }
  // Second pass: each node naming a DVSF is linked as a shortcut from the node with that id;
  // unknown ids are skipped.
  for (GameNode* node : nodes) {
    auto from = node->get_property("DVSF");
    if (!from) continue;
    if (auto it = by_id.find(*from); it != by_id.end()) it->second->add_shortcut(node);
  }
}

// --- the board ---

void BaseGame::reset_board() {
  auto [w, h] = root_->board_size();
  // Sizes run from 1 to 52 on each side; anything else is a ParseError, like any unreadable
  // record.
  if (w < 1 || h < 1 || w > 52 || h > 52)
    throw ParseError("Board size " + std::to_string(w) + "x" + std::to_string(h) + " is not supported");
  width_ = w;
  height_ = h;
  // -1 marks an empty point; any other value is an index into chains_.
  board_.assign(static_cast<std::size_t>(w * h), -1);
  chains_.clear();
  prisoners_.clear();
  last_capture_.clear();
  // Whether the rules allow suicide is read here once, not on every move.
  suicide_allowed_ = rules_allow_suicide(rules());
}

// Points are numbered row by row: point = y * width + x, so on a 19-wide board point 40 is (2, 2).
Move BaseGame::to_move(const Stone& s) const {
  return Move(Coords{s.point % width_, s.point / width_}, std::string(1, s.player));
}

// The x and y tests keep a neighbour from wrapping onto the next or previous row.
bool BaseGame::has_liberty(const Chain& chain) const {
  for (int p : chain.points) {
    int x = p % width_, y = p / width_;
    if ((x > 0 && board_[p - 1] < 0) || (x + 1 < width_ && board_[p + 1] < 0) ||
        (y > 0 && board_[p - width_] < 0) || (y + 1 < height_ && board_[p + width_] < 0))
      return true;
  }
  return false;
}

void BaseGame::set_point(int point, int chain) {
  // `before` is unsigned, so the old value is stored plus one: an empty point (-1) is logged as 0
  // and undo_changes subtracts one again.
  changes_.push_back(change_of<Change>(Change::Kind::Point, point, static_cast<std::size_t>(board_[point] + 1)));
  board_[point] = chain;
}

void BaseGame::add_prisoners(std::vector<Stone>::const_iterator from, std::vector<Stone>::const_iterator to) {
  if (from == to) return;
  // Only the old length is logged; undo cuts the list back to it.
  changes_.push_back(change_of<Change>(Change::Kind::Prisoners, 0, prisoners_.size()));
  prisoners_.insert(prisoners_.end(), from, to);
}

// The chain's points move into the log entry and the chain stays as an empty entry, so the indices
// of all later chains remain valid.
void BaseGame::remove_chain(int chain, std::vector<Stone>& into) {
  Chain& c = chains_[static_cast<std::size_t>(chain)];
  for (int p : c.points) {
    into.push_back({p, c.player});
    set_point(p, -1);
  }
  Change change = change_of<Change>(Change::Kind::ChainPoints, chain);
  change.points = std::move(c.points);
  c.points.clear();
  changes_.push_back(std::move(change));
}

void BaseGame::place(const Move& move, bool ignore_ko) {
  if (!move.coords) {
    if (!last_capture_.empty()) {  // a pass lifts any ko
      Change change = change_of<Change>(Change::Kind::LastCapture);
      change.stones = std::move(last_capture_);
      last_capture_.clear();
      changes_.push_back(std::move(change));
    }
    return;
  }
  // Off-board coordinates throw before anything is logged, so there is nothing to undo.
  auto [x, y] = *move.coords;
  if (x < 0 || x >= width_ || y < 0 || y >= height_)
    throw IllegalMoveException("Move " + move.to_string() + " outside of board coordinates");
  place_stone(y * width_ + x, player_char(move.player), ignore_ko);
}

void BaseGame::place_stone(int point, char player, bool ignore_ko) {
  // True when the last move captured exactly one stone, at this very point, owned by the player
  // moving now. For example, White takes a single Black stone at p and Black plays p again: if
  // that captures exactly one stone, it is Ko.
  const bool ko_candidate = last_capture_.size() == 1 && last_capture_.front() == Stone{point, player};
  // Checked before any change is logged, so an occupied point needs no rollback.
  if (board_[point] >= 0) throw IllegalMoveException("Space occupied");
  {
    // Every stone placed clears the last capture; the old one is logged so undo restores it.
    Change change = change_of<Change>(Change::Kind::LastCapture);
    change.stones = std::move(last_capture_);
    last_capture_.clear();
    changes_.push_back(std::move(change));
  }

  const int x = point % width_, y = point / width_;
  int neighbours[4];
  int count = 0;
  if (x > 0) neighbours[count++] = point - 1;
  if (x + 1 < width_) neighbours[count++] = point + 1;
  if (y > 0) neighbours[count++] = point - width_;
  if (y + 1 < height_) neighbours[count++] = point + width_;

  // Join the stone to its own neighbouring chains; the first of them absorbs the others.
  int own = -1;
  for (int i = 0; i < count; ++i) {
    int c = board_[neighbours[i]];
    // Empty points, opponent chains and a chain already joined through another neighbour are
    // skipped.
    if (c < 0 || chains_[static_cast<std::size_t>(c)].player != player || c == own) continue;
    if (own < 0) {
      own = c;
      continue;
    }
    Chain& merged = chains_[static_cast<std::size_t>(c)];
    Chain& into = chains_[static_cast<std::size_t>(own)];
    for (int p : merged.points) set_point(p, own);
    // The length before the merge is logged, so undo cuts the absorbing chain back to it.
    changes_.push_back(change_of<Change>(Change::Kind::ChainLength, own, into.points.size()));
    into.points.insert(into.points.end(), merged.points.begin(), merged.points.end());
    // The absorbed chain keeps its index but loses its points; the log holds them for undo.
    Change emptied = change_of<Change>(Change::Kind::ChainPoints, c);
    emptied.points = std::move(merged.points);
    merged.points.clear();
    changes_.push_back(std::move(emptied));
  }
  if (own < 0) {
    own = static_cast<int>(chains_.size());
    // No neighbouring chain of the player: a new chain is added at the end, and the old count is
    // logged for undo.
    changes_.push_back(change_of<Change>(Change::Kind::ChainCount, 0, chains_.size()));
    chains_.push_back(Chain{player, {}});
  }
  changes_.push_back(change_of<Change>(Change::Kind::ChainLength, own, chains_[static_cast<std::size_t>(own)].points.size()));
  chains_[static_cast<std::size_t>(own)].points.push_back(point);
  set_point(point, own);

  // Opponent chains are tested only after the stone is down; once a chain is removed its points
  // are empty, so a second neighbour in the same chain is skipped.
  for (int i = 0; i < count; ++i) {
    int c = board_[neighbours[i]];
    if (c < 0 || chains_[static_cast<std::size_t>(c)].player == player) continue;
    if (!has_liberty(chains_[static_cast<std::size_t>(c)])) remove_chain(c, last_capture_);
  }
  // This throws with the board already changed; callers roll back to their own log length, as play
  // does.
  if (ko_candidate && last_capture_.size() == 1 && !ignore_ko) throw IllegalMoveException("Ko");
  add_prisoners(last_capture_.begin(), last_capture_.end());

  const Chain& mine = chains_[static_cast<std::size_t>(own)];
  // Self-capture is tested after captures, so a move that captures something always gets
  // liberties.
  if (!has_liberty(mine)) {
    // A lone stone without liberties is refused even under rules that allow suicide.
    if (mine.points.size() == 1) throw IllegalMoveException("Single stone suicide");
    if (!suicide_allowed_) throw IllegalMoveException("Suicide");
    // The player's own removed stones follow the captured ones in last_capture_, and only they are
    // added as prisoners by the second call.
    std::size_t first_removed = last_capture_.size();
    remove_chain(own, last_capture_);
    add_prisoners(last_capture_.begin() + static_cast<std::ptrdiff_t>(first_removed), last_capture_.end());
  }
}

void BaseGame::undo_changes(std::size_t count) {
  // Entries are undone newest first until the log is back to `count`; each kind restores exactly
  // what it recorded.
  while (changes_.size() > count) {
    Change& c = changes_.back();
    switch (c.kind) {
      case Change::Kind::Point:
        board_[c.index] = static_cast<int>(c.before) - 1;
        break;
      case Change::Kind::ChainCount:
        chains_.resize(c.before);
        break;
      case Change::Kind::ChainLength:
        chains_[static_cast<std::size_t>(c.index)].points.resize(c.before);
        break;
      case Change::Kind::ChainPoints:
        chains_[static_cast<std::size_t>(c.index)].points = std::move(c.points);
        break;
      case Change::Kind::Prisoners:
        prisoners_.resize(c.before);
        break;
      case Change::Kind::LastCapture:
        last_capture_ = std::move(c.stones);
        break;
      case Change::Kind::Position:
        // The full snapshot taken in step_into before empty points were applied; it replaces every
        // field at once.
        width_ = c.position->width;
        height_ = c.position->height;
        suicide_allowed_ = c.position->suicide_allowed;
        board_ = c.position->board;
        chains_ = c.position->chains;
        prisoners_ = c.position->prisoners;
        last_capture_ = c.position->last_capture;
        break;
    }
    changes_.pop_back();
  }
}

std::string BaseGame::position_key() const {
  // The board depends on the size and the rules; when either differs from the path's, the path
  // cannot be reused.
  return root_->get_property("SZ", "") + "\n" + root_->get_property("RU", "");
}

void BaseGame::forget_path() {
  path_.clear();
  path_index_.clear();
  // The log goes with the path, since its entries are only meaningful for the board they were made
  // on.
  changes_.clear();
}

void BaseGame::step_into(GameNode* node) {
  // The log length at entry lets step_back undo exactly this node's changes.
  path_index_.emplace(node, path_.size());
  path_.push_back({node, changes_.size()});
  if (node->has_property("AB") || node->has_property("AW"))
    for (const Move& m : node->placements()) place(m, true);
  for (const Move& m : *node->moves()) place(m, true);
  if (!node->has_property("AE")) return;
  // Points made empty: keep every other stone, in chain order, and set them up afresh.
  Change change = change_of<Change>(Change::Kind::Position);
  // The whole position is saved before the rebuild, because reset_board and the replay below
  // change every field.
  change.position = std::make_shared<const Position>(
      Position{width_, height_, suicide_allowed_, board_, chains_, prisoners_, last_capture_});
  changes_.push_back(std::move(change));
  std::vector<Move> cleared = node->clear_placements();
  std::vector<bool> is_cleared(board_.size(), false);
  // Cleared points outside the board are ignored.
  for (const Move& m : cleared)
    if (m.coords && m.coords->first >= 0 && m.coords->first < width_ && m.coords->second >= 0 &&
        m.coords->second < height_)
      is_cleared[static_cast<std::size_t>(m.coords->second * width_ + m.coords->first)] = true;
  std::vector<Stone> kept;
  for (const Chain& c : chains_)
    for (int p : c.points)
      if (!is_cleared[static_cast<std::size_t>(p)]) kept.push_back({p, c.player});
  // reset_board reads the size and rules from the root again and empties the prisoners; the kept
  // stones are then placed afresh in the order they were collected.
  reset_board();
  for (const Stone& s : kept) place_stone(s.point, s.player, true);
}

void BaseGame::step_back() {
  // Undoes everything logged since this node was entered, which also covers its set-up stones.
  undo_changes(path_.back().first_change);
  path_index_.erase(path_.back().node);
  path_.pop_back();
}

void BaseGame::replay_to(GameNode* target) {
  std::lock_guard guard(lock_);
  try {
    // The nodes still to step into, deepest first.
    std::vector<GameNode*> ahead;
    GameNode* meeting = nullptr;
    std::string key = position_key();
    // The old path is reused only when it exists and the board's size and rules are unchanged; the
    // walk goes up from the target to the first node already on the path.
    if (!path_.empty() && key == path_key_) {
      for (GameNode* n = target; n; n = n->parent()) {
        if (path_index_.count(n)) {
          meeting = n;
          break;
        }
        ahead.push_back(n);
      }
    }
    if (meeting) {
      // The meeting node and everything above it stay; deeper nodes are stepped back one by one.
      const std::size_t keep = path_index_.at(meeting) + 1;
      while (path_.size() > keep) step_back();
    } else {
      // No usable meeting point: the whole line from the target up to the root is replayed on a
      // fresh board.
      ahead.clear();
      for (GameNode* n = target; n; n = n->parent()) ahead.push_back(n);
      forget_path();
      reset_board();
      path_key_ = std::move(key);
    }
    // `ahead` runs deepest first, so iterating in reverse enters the root side first.
    for (auto it = ahead.rbegin(); it != ahead.rend(); ++it) step_into(*it);
  } catch (const IllegalMoveException& e) {
    // The board may be half built here, so the path is dropped and the next replay starts from
    // nothing.
    forget_path();
    throw std::runtime_error(std::string("Unexpected illegal move (") + e.what() + ")");
  } catch (const MoveParseError& e) {
    forget_path();
    throw std::runtime_error(std::string("Unexpected illegal move (") + e.what() + ")");
  } catch (...) {
    forget_path();
    throw;
  }
  // Only a replay that succeeds changes the current node.
  current_node_ = target;
}

// --- moves and navigation ---

GameNode* BaseGame::play(const Move& move, bool ignore_ko) {
  // Coordinates are checked before the lock is taken and before anything is logged.
  if (move.coords) {
    auto [x, y] = *move.coords;
    if (x < 0 || x >= width_ || y < 0 || y >= height_)
      throw IllegalMoveException("Move " + move.to_string() + " outside of board coordinates");
  }
  {
    // The placing step also runs under the lock: the interface reads the board while it draws.
    std::lock_guard guard(lock_);
    const std::size_t first_change = changes_.size();
    try {
      place(move, ignore_ko);
    } catch (const IllegalMoveException&) {
      // A refused move leaves the board exactly as it was before place ran.
      undo_changes(first_change);
      throw;
    }
    GameNode* next = current_node_.load()->play(move);
    path_index_.emplace(next, path_.size());
    // The move's first log entry marks the new path entry, so stepping back from it undoes this
    // move only.
    path_.push_back({next, first_change});
    current_node_ = next;
    return next;
  }
}

GameNode* BaseGame::sync_branch(const std::vector<Move>& moves) {
  std::lock_guard guard(lock_);
  // Only the tree grows here: the board, the path and the current node are untouched.
  GameNode* node = root_.get();
  for (const Move& m : moves) node = node->play(m);
  return node;
}

void BaseGame::set_current_node(GameNode* node) {
  GameNode* previous = current_node_;
  try {
    replay_to(node);
  } catch (...) {
    // Keep the board equal to the path of the node that stays current.
    if (previous) replay_to(previous);
    throw;
  }
}

bool BaseGame::is_mistake(const GameNode* node, double threshold) const {
  auto lost = node->points_lost();
  // A node without a points-lost value, or below the threshold, is no mistake.
  if (!lost || *lost < threshold) return false;
  auto it = dovella.players_info.find(node->player());
  // Moves of AI players never count, and a player with no info is treated as not an AI.
  return it == dovella.players_info.end() || !it->second.ai();
}

void BaseGame::undo(int steps, std::optional<double> mistake_threshold) {
  GameNode* node = current_node_;
  for (int i = 0; i < steps; ++i) {
    // The current node is checked first: if it is a mistake, the walk ends on its parent and the
    // remaining steps are dropped.
    if (mistake_threshold && node->parent() && is_mistake(node, *mistake_threshold)) {
      set_current_node(node->parent());
      return;
    }
    // A shortcut leads back to the node it starts from; otherwise the walk moves to the parent.
    GameNode* next = node->shortcut_from() ? node->shortcut_from() : node->parent();
    if (!next) break;
    node = next;
  }
  if (node != current_node_) set_current_node(node);
}

void BaseGame::undo(std::string_view mode, std::optional<double> mistake_threshold) {
  if (mode != "branch" && mode != "main-branch") throw std::invalid_argument("unknown undo mode");
  const bool main_branch = mode == "main-branch";
  GameNode* node = current_node_;
  GameNode* branch_point = nullptr;
  for (int i = 0; i < UNDO_ALL; ++i) {
    if (mistake_threshold && node->parent() && is_mistake(node, *mistake_threshold)) {
      set_current_node(node->parent());
      return;
    }
    GameNode* left = node;
    GameNode* next = node->shortcut_from() ? node->shortcut_from() : node->parent();
    if (!next) break;
    node = next;
    if (main_branch) {
      auto kids = node->ordered_game_children();
      // `branch_point` is overwritten while walking up, so it ends at the highest node whose first
      // child is not on the way taken: where the current line leaves the main line.
      if (!kids.empty() && kids.front() != left) branch_point = node;
    } else if (node->children().size() > 1) {
      break;
    }
  }
  // Without any branch point the current line is already the main line, so nothing moves.
  if (main_branch) node = branch_point ? branch_point : current_node_.load();
  if (node != current_node_) set_current_node(node);
}

void BaseGame::redo(int steps, std::optional<double> mistake_threshold) {
  GameNode* node = current_node_;
  for (int i = 0; i < steps; ++i) {
    if (node->children().empty()) break;  // the walk stays at the end of the line
    GameNode* first = node->ordered_game_children().front();
    GameNode* next = first;
    // A shortcut through the first child jumps straight to its target.
    for (const auto& s : node->shortcuts_to())
      if (s.via == first) {
        next = s.target;
        break;
      }
    node = next;
    // The first step is not tested, so redo can move on from a node it stopped before; a mistake
    // found later ends the walk on its parent.
    if (i > 0 && mistake_threshold && is_mistake(node, *mistake_threshold)) {
      set_current_node(node->parent());
      return;
    }
  }
  if (!mistake_threshold && node != current_node_) set_current_node(node);
}

// --- reading the position ---

std::vector<Move> BaseGame::stones() const {
  std::lock_guard guard(lock_);
  std::vector<Move> out;
  for (const Chain& c : chains_)
    for (int p : c.points) out.push_back(to_move({p, c.player}));
  return out;
}

std::map<std::string, int> BaseGame::prisoner_count() const {
  std::lock_guard guard(lock_);
  // Both colours are always present, at zero when nothing was captured.
  std::map<std::string, int> count{{"B", 0}, {"W", 0}};
  for (const Stone& s : prisoners_) ++count[std::string(1, s.player)];
  return count;
}

std::vector<Move> BaseGame::prisoners() const {
  std::lock_guard guard(lock_);
  std::vector<Move> out;
  for (const Stone& s : prisoners_) out.push_back(to_move(s));
  return out;
}

std::vector<Move> BaseGame::last_capture() const {
  std::lock_guard guard(lock_);
  std::vector<Move> out;
  for (const Stone& s : last_capture_) out.push_back(to_move(s));
  return out;
}

int BaseGame::chain_at(int x, int y) const {
  std::lock_guard guard(lock_);
  // Off-board points answer -1, the same as empty ones.
  if (x < 0 || x >= width_ || y < 0 || y >= height_) return -1;
  return board_[static_cast<std::size_t>(y * width_ + x)];
}

std::vector<std::vector<Move>> BaseGame::chains() const {
  std::lock_guard guard(lock_);
  std::vector<std::vector<Move>> out;
  for (const Chain& c : chains_) {
    auto& list = out.emplace_back();
    for (int p : c.points) list.push_back(to_move({p, c.player}));
  }
  return out;
}

nlohmann::ordered_json BaseGame::rules() const { return get_rules(root_->ruleset()); }

std::optional<std::string> BaseGame::end_result() const {
  const GameNode* node = current_node_;
  if (node->end_state) return node->end_state;
  // Two passes in a row end the game: the estimated score when there is one, otherwise the
  // catalogue text.
  if (node->parent() && node->is_pass() && node->parent()->is_pass()) {
    if (auto score = manual_score()) return score;
    return _("board-game-end");
  }
  return std::nullopt;
}

std::string BaseGame::to_string() const {
  std::string out;
  {
    std::lock_guard guard(lock_);
    for (int y = 0; y < height_; ++y) {
      for (int x = 0; x < width_; ++x) {
        int c = board_[static_cast<std::size_t>(y * width_ + x)];
        out.push_back(c < 0 ? '-' : chains_[static_cast<std::size_t>(c)].player);
      }
      out.push_back('\n');
    }
  }
  // Called after the lock is released; it takes the lock itself.
  auto count = prisoner_count();
  out += "captures: B " + std::to_string(count["B"]) + ", W " + std::to_string(count["W"]);
  return out;
}

// --- the game record ---

std::optional<std::string> BaseGame::manual_score() const {
  const GameNode* node = current_node_;
  const GameNode* parent = node->parent();
  auto rules_value = rules();
  std::string rules_name = rules_value.is_string() ? text::to_lower(rules_value.get<std::string>()) : "";
  auto own = node->ownership();
  auto parent_own = parent ? parent->ownership() : nullptr;
  const auto points = static_cast<std::size_t>(width_ * height_);
  // Anything but Japanese rules with ownership for both this node and its parent covering the
  // whole board falls back to the engine's score.
  if ((rules_name != "jp" && rules_name != "japanese") || !own || !parent_own || own->size() < points ||
      parent_own->size() < points) {
    auto score = node->score();
    // A missing or exactly zero score gives no result.
    if (!score || *score == 0) return std::nullopt;
    // For example, 3.3 doubles to 6.6, rounds to 7 and halves to 3.5.
    auto text = node->format_score(std::nearbyint(2 * *score) / 2);  // to the half point, ties to even
    return text ? std::optional(*text + "?") : std::nullopt;
  }

  // Japanese count: territory and dead stones from the ownership, averaged over the last two
  // positions so that one side's move does not tip unsettled points.
  constexpr double LOW = 0.15, HIGH = 0.85;
  constexpr int MAX_UNKNOWN = 10;
  std::vector<double> mean(points);
  // Positive ownership counts for Black, as the tests below show.
  for (std::size_t i = 0; i < points; ++i) mean[i] = ((*own)[i] + (*parent_own)[i]) / 2;
  auto ownership = var_to_grid(mean, {width_, height_});
  std::vector<char> board(points, 0);
  std::vector<Move> on_board = stones();
  for (const Move& m : on_board)
    if (m.coords) board[static_cast<std::size_t>(m.coords->second * width_ + m.coords->first)] = m.player[0];

  std::map<int, int> counts;
  int unknown = 0;
  double score = 0;
  for (int y = 0; y < height_; ++y)
    for (int x = 0; x < width_; ++x) {
      double o = ownership[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)];
      char stone = board[static_cast<std::size_t>(y * width_ + x)];
      int value;
      // For example, an empty point at 0.9 counts +1 for Black, a White stone at 0.95 counts +2,
      // and a Black stone at 0.5 is unknown.
      if ((stone == 'B' && o > HIGH) || (stone == 'W' && o < -HIGH) || std::abs(o) < LOW)
        value = 0;  // a living stone, or a neutral point
      else if (stone == 0 && std::abs(o) >= HIGH)
        value = static_cast<int>(std::lround(o));  // territory
      else if ((stone == 'B' && o < -HIGH) || (stone == 'W' && o > HIGH))
        value = 2 * static_cast<int>(std::lround(o));  // a dead stone: territory and prisoner
      else {
        ++unknown;
        continue;
      }
      ++counts[value];
      score += value;
    }
  auto captured = prisoner_count();
  // Prisoners count by their own colour, so captured White stones add for Black; a positive score
  // favours Black.
  score += captured["W"] - captured["B"] - komi();

  std::string line = "Manual Scoring: counts";
  for (auto [value, count] : counts) line += " " + std::to_string(value) + ":" + std::to_string(count);
  line += " unknown " + std::to_string(unknown) + " captures B " + std::to_string(captured["B"]) + " W " +
          std::to_string(captured["W"]) + " komi " + format_float(komi()) + " score " + format_float(score);
  dovella.log(line, OUTPUT_DEBUG);

  // counts[0] includes living stones, so the stones on the board are taken off before comparing;
  // on 19x19 more than 152 neutral points, or more than 10 unknown ones, give no result.
  const int max_neutral = 4 * (width_ + height_);
  if (unknown > MAX_UNKNOWN || counts[0] - static_cast<int>(on_board.size()) > max_neutral)
    return std::nullopt;
  return node->format_score(score);
}

void BaseGame::update_root_properties() {
  for (const std::string bw : {"B", "W"}) {
    if (external_game) break;  // a record from elsewhere keeps its names
    auto it = dovella.players_info.find(bw);
    // A player missing from players_info is treated as a default player of that colour.
    Player player = it != dovella.players_info.end() ? it->second : Player(bw);
    std::string name;
    if (player.human() && player.name && !player.name->empty())
      name = *player.name;
    else  // generated names carry the marker, so that loading does not show them as names
      name = _(player.player_type) + " (" + _(player.player_subtype) + ")" +
             std::string(SGF_INTERNAL_COMMENTS_MARKER);
    root_->set_property("P" + bw, name);
    // Only AI players get a rank property.
    if (player.ai()) root_->set_property(bw + "R", rank_label(player.calculated_rank));
  }
  // RE is written only for a result containing '+'.
  if (auto result = end_result(); result && result->find('+') != std::string::npos)
    root_->set_property("RE", *result);
}

std::string BaseGame::generate_filename() {
  {
    // The root is updated under the tree's lock, but its properties are read below after the lock
    // is released.
    auto tree = lock_tree();
    update_root_properties();
  }
  auto clean = [](std::string name) {
    // The search resumes at the same position after each erase, so occurrences that follow one
    // another are all removed.
    for (std::string_view mark : {"\xE2\x80\x8B", "\xE3\x85\xA4"})
      for (auto at = name.find(mark); at != std::string::npos; at = name.find(mark, at))
        name.erase(at, mark.size());
    std::erase_if(name,
                  [](char c) { return std::string_view("'<>:\"/\\|?*").find(c) != std::string_view::npos; });
    return name;
  };
  return std::string(PROGRAM_NAME) + "_" + clean(root_->get_property("PB", "B")) + " vs " +
         clean(root_->get_property("PW", "W")) + " " + game_id + ".sgf";
}

std::string BaseGame::write_sgf(const std::filesystem::path& file_name,
                                const std::optional<nlohmann::ordered_json>& trainer_config) {
  const nlohmann::ordered_json trainer = trainer_config ? *trainer_config : dovella.config("trainer");
  // A missing key, or a trainer setting that is not an object, gives null.
  auto setting = [&](std::string_view key) {
    auto it = trainer.is_object() ? trainer.find(key) : trainer.end();
    return it != trainer.end() ? *it : nlohmann::ordered_json(nullptr);
  };
  auto truthy = [](const nlohmann::ordered_json& v) {
    // Only true and non-zero numbers count as set; strings and null do not.
    return v.is_boolean() ? v.get<bool>() : v.is_number() ? v.get<double>() != 0 : false;
  };

  GameSgfOptions options;
  auto thresholds = setting("eval_thresholds");
  if (!thresholds.is_array()) throw std::runtime_error("The trainer setting eval_thresholds is missing");
  options.eval_thresholds.emplace();
  // The thresholds are required; entries that are not numbers become 0.
  for (const auto& t : thresholds) options.eval_thresholds->push_back(t.is_number() ? t.get<double>() : 0.0);
  if (auto feedback = setting("save_feedback"); feedback.is_array()) {
    options.save_comments_class.emplace();
    for (const auto& f : feedback) options.save_comments_class->push_back(truthy(f));
  }
  options.save_analysis = truthy(setting("save_analysis"));
  options.save_marks = truthy(setting("save_marks"));
  auto show_ai = setting("eval_show_ai");
  // A missing eval_show_ai counts as on.
  const bool eval_show_ai = show_ai.is_null() || truthy(show_ai);

  options.save_comments_player.emplace();
  for (const std::string bw : {"B", "W"}) {
    auto it = dovella.players_info.find(bw);
    // A player without info counts as human, so comments are kept for that colour.
    bool human = it == dovella.players_info.end() || it->second.human();
    (*options.save_comments_player)[bw] = eval_show_ai || human;
  }
  std::string text;
  {
    // The root's properties change here while the engine's threads may be reading them to
    // build a query; both happen under the tree's lock.
    auto tree = lock_tree();
    update_root_properties();
    text = root_->sgf(options);
  }

  // The name is remembered before the write, so it stays even when the write then fails.
  sgf_filename = file_name.string();
  if (file_name.has_parent_path()) {
    std::error_code error;
    std::filesystem::create_directories(file_name.parent_path(), error);
    if (error)
      throw std::runtime_error("Cannot create the folder of " + file_name.string() + ": " + error.message());
  }
  // The file is replaced as a whole with mode 0644; the returned text is the translated message
  // naming the file.
  write_file_atomically(file_name, text, 0644);
  return tr_format("sgf written", {{"file_name", file_name.string()}});
}

}  // namespace dovella
