/*
 * Implements the game-tree node. Each node owns its children through unique_ptr and points back at
 * its parent with a raw pointer. Properties sit in an ordered list, and a hash index is added once
 * the list reaches INDEXED_FROM entries. The root, the depth and the parsed moves are cached. Root
 * and depth caches are reset whenever a subtree is re-parented, and the moves cache is kept per
 * properties version. Game information (size, komi, handicap, rules) is always read from the
 * root's properties. Teardown and SGF writing use explicit work lists instead of recursion.
 */
#include "sgf_parser/sgf_node.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <set>

#include "errors.h"
#include "text.h"
#include "utils.h"

namespace dovella {

SGFNode::~SGFNode() {
  // Tear down iteratively, using this node's own child list as the work list: a main line of
  // thousands of moves is a chain that deep, and recursive destructors would run out of stack.
  while (!children_.empty()) {
    // The child is moved out before popping, so it is destroyed only at the end of this iteration,
    // after its own children have been moved onto this node's list.
    std::unique_ptr<SGFNode> child = std::move(children_.back());
    children_.pop_back();
    for (auto& grandchild : child->children_) children_.push_back(std::move(grandchild));
    // Required: the moved-from null pointers left behind would otherwise be dereferenced by the
    // child's destructor loop when it runs.
    child->children_.clear();
  }
}

// Takes ownership and returns a raw pointer that stays valid for as long as this node keeps the
// child.
SGFNode* SGFNode::add_child(std::unique_ptr<SGFNode> child) {
  SGFNode* raw = child.get();
  raw->parent_ = this;
  raw->root_cache_.store(nullptr, std::memory_order_relaxed);
  raw->depth_cache_.store(-1, std::memory_order_relaxed);
  if (!raw->children_.empty()) {
    // A subtree moved under a new parent: the cached roots and depths below it are stale too.
    for (SGFNode* n : raw->nodes_in_tree()) {
      n->root_cache_.store(nullptr);
      n->depth_cache_.store(-1);
    }
  }
  children_.push_back(std::move(child));
  return raw;
}

// The coordinates are written for this tree's board size, and the player string becomes the
// property id ("B" or "W").
SGFNode* SGFNode::new_child(const std::optional<Move>& move) {
  SGFNode* child = add_child(make_node());
  if (move) child->set_property(move->player, move->sgf(board_size()));
  return child;
}

// Returns nullptr, changing nothing, when `child` is not a direct child. Otherwise the caller
// receives ownership of the whole subtree.
std::unique_ptr<SGFNode> SGFNode::remove_child(const SGFNode* child) {
  auto it = std::find_if(children_.begin(), children_.end(),
                         [child](const std::unique_ptr<SGFNode>& c) { return c.get() == child; });
  if (it == children_.end()) return nullptr;
  std::unique_ptr<SGFNode> out = std::move(*it);
  children_.erase(it);
  out->parent_ = nullptr;
  // The whole subtree now has a new root, and its depths may change where it goes next.
  for (SGFNode* n : out->nodes_in_tree()) {
    n->root_cache_.store(nullptr);
    n->depth_cache_.store(-1);
  }
  return out;
}

void SGFNode::move_child_to_front(const SGFNode* child) {
  auto it = std::find_if(children_.begin(), children_.end(),
                         [child](const std::unique_ptr<SGFNode>& c) { return c.get() == child; });
  // Only the chosen child moves; the rest keep their order. For example, [a, b, c] with c becomes
  // [c, a, b].
  if (it != children_.end()) std::rotate(children_.begin(), it, it + 1);
}

// --- properties ---

Property* SGFNode::find_mutable(std::string_view id) {
  // The returned pointer refers into properties_, so it goes stale once an append reallocates the
  // list.
  if (property_index_) {
    auto it = property_index_->find(id);
    return it == property_index_->end() ? nullptr : &properties_[it->second];
  }
  for (auto& p : properties_)
    if (p.id == id) return &p;
  return nullptr;
}

const PropertyValues* SGFNode::find_property(std::string_view id) const {
  if (property_index_) {
    auto it = property_index_->find(id);
    return it == property_index_->end() ? nullptr : &properties_[it->second].values;
  }
  for (const auto& p : properties_)
    if (p.id == id) return &p.values;
  return nullptr;
}

void SGFNode::append_property(std::string id, PropertyValues&& values) {
  properties_.emplace_back(std::move(id), std::move(values));
  // An existing index gets the new entry's position. Crossing the threshold builds the whole index
  // at once.
  if (property_index_)
    property_index_->emplace(properties_.back().id, static_cast<std::uint32_t>(properties_.size() - 1));
  else if (properties_.size() >= INDEXED_FROM)
    rebuild_property_index();
}

void SGFNode::rebuild_property_index() {
  // Below the threshold the index is dropped and lookups fall back to a linear scan.
  if (properties_.size() < INDEXED_FROM) {
    property_index_.reset();
    return;
  }
  auto index = std::make_unique<PropertyIndex>();
  index->reserve(properties_.size());
  for (std::size_t i = 0; i < properties_.size(); ++i)
    index->emplace(properties_[i].id, static_cast<std::uint32_t>(i));
  property_index_ = std::move(index);
}

// Replaces every value of an existing property in place, keeping its position in the written
// order.
void SGFNode::set_property(std::string_view id, std::string value) {
  PropertyValues values;
  values.push_back(std::move(value));
  if (Property* p = find_mutable(id))
    p->values = std::move(values);
  else
    append_property(std::string(id), std::move(values));
  properties_changed();
}

void SGFNode::set_property(std::string_view id, std::vector<std::string> values) {
  PropertyValues v(std::make_move_iterator(values.begin()), std::make_move_iterator(values.end()));
  if (Property* p = find_mutable(id))
    p->values = std::move(v);
  else
    append_property(std::string(id), std::move(v));
  properties_changed();
}

void SGFNode::set_property(std::string_view id, int value) { set_property(id, std::to_string(value)); }

// Doubles go through format_float, so the stored text is whatever that formatter produces (for
// example, komi 6.5).
void SGFNode::set_property(std::string_view id, double value) { set_property(id, format_float(value)); }

std::optional<std::string> SGFNode::get_property(std::string_view id) const {
  const PropertyValues* v = find_property(id);
  // A property present with an empty value list counts as missing.
  if (!v || v->empty()) return std::nullopt;
  return v->front();
}

std::string SGFNode::get_property(std::string_view id, std::string_view default_value) const {
  const PropertyValues* v = find_property(id);
  if (!v || v->empty()) return std::string(default_value);
  return v->front();
}

std::vector<std::string> SGFNode::get_list_property(std::string_view id) const {
  const PropertyValues* v = find_property(id);
  if (!v) return {};
  return std::vector<std::string>(v->begin(), v->end());
}

void SGFNode::add_list_property(std::string_view id, PropertyValues&& values) {
  // Long-form identifiers of old files (AddBlack) carry lower-case letters; only the capitals
  // count. An identifier made only of lower-case letters is kept whole, so that writing it back
  // never produces a value without an identifier.
  std::string normalised;
  if (std::any_of(id.begin(), id.end(), [](char c) { return c >= 'a' && c <= 'z'; })) {
    for (char c : id)
      if (!(c >= 'a' && c <= 'z')) normalised.push_back(c);
    // Example: "AddBlack" becomes "AB", while "foo" stays "foo".
    if (!normalised.empty()) id = normalised;
  }
  if (Property* existing = find_mutable(id)) {
    // A repeated identifier in one node merges into the first entry instead of adding a second
    // one.
    for (auto& v : values) existing->values.push_back(std::move(v));
  } else {
    append_property(std::string(id), std::move(values));
  }
  properties_changed();
}

std::optional<PropertyValues> SGFNode::clear_property(std::string_view id) {
  Property* found = find_mutable(id);
  if (!found) return std::nullopt;
  PropertyValues old = std::move(found->values);
  properties_.erase(properties_.begin() + (found - properties_.data()));
  // The erase shifts later entries, so stored positions are wrong. The rebuild may also drop the
  // index if the list fell below the threshold.
  if (property_index_) rebuild_property_index();
  properties_changed();
  return old;
}

// --- game information ---

BoardSize SGFNode::board_size() const {
  // "19" gives 19x19 and "19:13" gives width 19, height 13. Non-numeric parts throw ParseError.
  std::string sz = root()->get_property("SZ", "19");
  auto colon = sz.find(':');
  std::optional<int> w, h;
  if (colon == std::string::npos) {
    w = h = text::parse_int(sz);
  } else {
    w = text::parse_int(std::string_view(sz).substr(0, colon));
    h = text::parse_int(std::string_view(sz).substr(colon + 1));
  }
  if (!w || !h) throw ParseError("Invalid board size: " + sz);
  return {*w, *h};
}

double SGFNode::komi() const {
  auto km = root()->get_property("KM");
  if (!km) return 6.5;
  // Both a missing KM and an unparsable one give 6.5.
  return text::parse_double(*km).value_or(6.5);
}

int SGFNode::handicap() const {
  auto ha = root()->get_property("HA");
  if (!ha) return 0;
  return text::parse_int(*ha).value_or(0);
}

std::string SGFNode::ruleset() const { return root()->get_property("RU", "japanese"); }

// --- moves and placements ---

std::shared_ptr<const std::vector<Move>> SGFNode::moves() const {
  // The cache is reused only while the properties version matches. Otherwise the list is rebuilt
  // and stored, and concurrent callers may each build one.
  const std::uint32_t version = properties_version_.load(std::memory_order_acquire);
  if (auto cached = moves_cache_.load(); cached && cached->version == version)
    return std::shared_ptr<const std::vector<Move>>(cached, &cached->moves);
  auto fresh = std::make_shared<MovesCache>();
  fresh->version = version;
  const PropertyValues* b = find_property("B");
  const PropertyValues* w = find_property("W");
  if (b || w) {
    // The board size is read only when there are moves, so a bad SZ does not throw for nodes
    // without any.
    BoardSize size = board_size();
    if (b)
      for (const auto& v : *b) fresh->moves.push_back(Move::from_sgf(v, size, "B"));
    if (w)
      for (const auto& v : *w) fresh->moves.push_back(Move::from_sgf(v, size, "W"));
  }
  std::shared_ptr<const MovesCache> result = std::move(fresh);
  moves_cache_.store(result);
  return std::shared_ptr<const std::vector<Move>>(result, &result->moves);
}

std::optional<Move> SGFNode::move() const {
  auto m = moves();
  // Zero or several move values both give nullopt.
  if (m->size() == 1) return m->front();
  return std::nullopt;
}

std::vector<Move> SGFNode::expand_points(std::string_view id, const std::string& player) const {
  const PropertyValues* values = find_property(id);
  if (!values || values->empty()) return {};
  BoardSize size = board_size();
  auto [width, height] = size;
  std::vector<Move> out;
  bool any_rectangle = false;
  for (const auto& v : *values) {
    auto colon = v.find(':');
    if (colon == std::string::npos) {
      out.push_back(Move::from_sgf(v, size, player));
      continue;
    }
    any_rectangle = true;
    Move p = Move::from_sgf(std::string_view(v).substr(0, colon), size, player);
    Move q = Move::from_sgf(std::string_view(v).substr(colon + 1), size, player);
    // A rectangle with a corner that does not decode to coordinates is skipped entirely.
    if (!p.coords || !q.coords) continue;
    // x runs up from the first corner and y up from the second. The first corner therefore needs
    // the smaller x and the larger y, otherwise the rectangle yields no points. Points off the
    // board are dropped.
    for (int x = p.coords->first; x <= q.coords->first; ++x)
      for (int y = q.coords->second; y <= p.coords->second; ++y)
        if (x >= 0 && x < width && y >= 0 && y < height) out.emplace_back(Coords{x, y}, player);
  }
  // Duplicates are removed only when a rectangle was present. The first occurrence is kept, and at
  // most one move without coordinates survives.
  if (any_rectangle) {
    std::vector<Move> unique;
    std::set<std::pair<int, int>> seen;
    bool pass_seen = false;
    for (auto& m : out) {
      if (m.coords ? seen.insert(*m.coords).second : !std::exchange(pass_seen, true))
        unique.push_back(std::move(m));
    }
    out = std::move(unique);
  }
  return out;
}

std::vector<Move> SGFNode::placements() const {
  // Black stones come first, then white.
  std::vector<Move> out = expand_points("AB", "B");
  std::vector<Move> white = expand_points("AW", "W");
  out.insert(out.end(), white.begin(), white.end());
  return out;
}

std::vector<Move> SGFNode::clear_placements() const { return expand_points("AE", ""); }

std::vector<Move> SGFNode::move_with_placements() const {
  std::vector<Move> out = placements();
  auto m = moves();
  // Placements come before the node's moves.
  out.insert(out.end(), m->begin(), m->end());
  return out;
}

// --- tree queries ---

const SGFNode* SGFNode::root() const {
  if (const SGFNode* cached = root_cache_.load(std::memory_order_relaxed)) return cached;
  // Walk up to the nearest node that knows its root and tell every node on the way, so that
  // asking each node of a long line in turn stays linear in the line's length.
  const SGFNode* n = this;
  const SGFNode* found = nullptr;
  while (n->parent_) {
    if ((found = n->root_cache_.load(std::memory_order_relaxed))) break;
    n = n->parent_;
  }
  // Nothing cached on the way, so n, the topmost node, is the root.
  if (!found) found = n;
  for (const SGFNode* m = this; m != n; m = m->parent_) m->root_cache_.store(found, std::memory_order_relaxed);
  n->root_cache_.store(found, std::memory_order_relaxed);
  return found;
}

SGFNode* SGFNode::root() { return const_cast<SGFNode*>(static_cast<const SGFNode*>(this)->root()); }

// Depth counts the B and W values on the path from the root. For root, ;B, ;W[..][..] the depths
// are 0, 1 and 3.
int SGFNode::depth() const {
  int cached = depth_cache_.load();
  if (cached >= 0) return cached;
  // Walk up to the nearest node that knows its depth, then fill the caches on the way down.
  std::vector<const SGFNode*> chain;
  const SGFNode* n = this;
  int base = 0;
  while (n) {
    int d = n->depth_cache_.load();
    if (d >= 0) {
      base = d;
      break;
    }
    chain.push_back(n);
    n = n->parent_;
  }
  int depth = base;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    const SGFNode* node = *it;
    if (node->parent_) {
      // Count the values rather than decoding them: a broken coordinate still counts as a move.
      const PropertyValues* b = node->find_property("B");
      const PropertyValues* w = node->find_property("W");
      depth += static_cast<int>((b ? b->size() : 0) + (w ? w->size() : 0));
    } else {
      // The root is always depth 0, even if it carries B or W values itself.
      depth = 0;
    }
    node->depth_cache_.store(depth);
  }
  return depth;
}

bool SGFNode::is_pass() const {
  // A node that places stones is never a pass, even if its single move is one.
  if (!placements().empty()) return false;
  auto m = move();
  return m && m->is_pass();
}

std::vector<SGFNode*> SGFNode::nodes_in_tree() {
  std::vector<SGFNode*> out{this};
  // The list is indexed rather than iterated, because it grows while it is read. The result is
  // breadth-first with this node first.
  for (std::size_t i = 0; i < out.size(); ++i)
    for (auto& c : out[i]->children_) out.push_back(c.get());
  return out;
}

std::vector<SGFNode*> SGFNode::nodes_from_root() {
  std::vector<SGFNode*> out;
  for (SGFNode* n = this; n; n = n->parent_) out.push_back(n);
  // The root comes first and this node last.
  std::reverse(out.begin(), out.end());
  return out;
}

SGFNode* SGFNode::play(const Move& move) {
  // A child whose single move equals `move` is reused, so playing the same move twice does not
  // branch.
  for (auto& c : children_)
    if (c->move() == move) return c.get();
  return new_child(move);
}

std::vector<SGFNode*> SGFNode::ordered_children() const {
  std::vector<SGFNode*> raw;
  raw.reserve(children_.size());
  for (const auto& c : children_) raw.push_back(c.get());
  // The order, used by sgf() as well, comes from order_children.
  return order_children(std::move(raw));
}

// --- players ---

std::string SGFNode::initial_player() const {
  const SGFNode* r = root();
  // The PL value is trimmed and compared case-insensitively: "b" gives B and any other value gives
  // W.
  if (auto pl = r->get_property("PL")) return text::to_upper(text::trim(*pl)) == "B" ? "B" : "W";
  for (const auto& c : r->children_) {
    if (c->has_property("B")) return "B";
    if (c->has_property("W")) return "W";
  }
  // Last resort: AB without AW on this node (not the root) means white plays first.
  if (has_property("AB") && !has_property("AW")) return "W";
  return "B";
}

std::string SGFNode::next_player() const {
  for (const SGFNode* n = this; n; n = n->parent_) {
    if (n->is_root()) return n->initial_player();
    // The nearest ancestor with a move decides. If the walk reaches the root first, the root's
    // initial player is used.
    if (n->has_property("B")) return "W";
    if (n->has_property("W")) return "B";
  }
  return "B";
}

std::string SGFNode::player() const {
  // A node with black setup stones and no white move counts as black's.
  if (has_property("B") || (has_property("AB") && !has_property("W"))) return "B";
  return "W";
}

// --- handicap ---

void SGFNode::place_handicap_stones(int count, bool tygem) {
  auto [width, height] = board_size();
  // Boards under 3 lines in either direction get no stones.
  if (std::min(width, height) < 3) return;
  // Star points sit 3 lines in on boards of 13 or more. For 19x19, near 3, far 15 and middle 9;
  // for 9x9, near 2, far 6 and middle 4.
  int near_x = width >= 13 ? 3 : std::min(2, width - 1);
  int near_y = height >= 13 ? 3 : std::min(2, height - 1);
  int far_x = width - 1 - near_x;
  int far_y = height - 1 - near_y;
  int middle_x = width / 2;
  int middle_y = height / 2;

  std::vector<Coords> candidates;
  if (count > 9 && width == height) {
    int n_row = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(count))));
    double spacing = static_cast<double>(far_x - near_x) / (n_row - 1);
    if (spacing < near_x) {
      far_x += 1;
      near_x -= 1;
      spacing = static_cast<double>(far_x - near_x) / (n_row - 1);
    }
    std::vector<int> lines;
    for (int i = 0; i < n_row; ++i) {
      int pos = static_cast<int>(std::floor(0.5 + near_x + i * spacing));
      if (std::find(lines.begin(), lines.end(), pos) == lines.end()) lines.push_back(pos);
    }
    for (int x : lines)
      for (int y : lines) candidates.emplace_back(x, y);
    double cx = (width - 1) / 2.0, cy = (height - 1) / 2.0;
    // Farthest from the centre first, so the first `count` stones taken are the outer ones.
    // stable_sort keeps ties in grid order.
    std::stable_sort(candidates.begin(), candidates.end(), [&](const Coords& a, const Coords& b) {
      auto d = [&](const Coords& p) {
        return (p.first - cx) * (p.first - cx) + (p.second - cy) * (p.second - cy);
      };
      return d(a) > d(b);
    });
  } else {
    // Corner order is far/far, near/near, far/near, near/far. For an odd count the centre comes
    // fifth, and the sides follow.
    candidates = {{far_x, far_y}, {near_x, near_y}, {far_x, near_y}, {near_x, far_y}};
    if (count % 2 == 1) candidates.emplace_back(middle_x, middle_y);
    candidates.insert(candidates.end(),
                      {{near_x, middle_y}, {far_x, middle_y}, {middle_x, near_y}, {middle_x, far_y}});
    // With tygem set, the third and fourth corners swap.
    if (tygem) std::swap(candidates[2], candidates[3]);
  }

  std::vector<std::string> stones;
  for (int i = 0; i < count && i < static_cast<int>(candidates.size()); ++i) {
    std::string s = Move(candidates[static_cast<std::size_t>(i)], "B").sgf({width, height});
    // On small boards several candidates can map to the same point. Repeats are dropped, so fewer
    // than `count` stones may be set.
    if (std::find(stones.begin(), stones.end(), s) == stones.end()) stones.push_back(std::move(s));
  }
  // Replaces any existing AB.
  set_property("AB", std::move(stones));
}

// --- writing ---

std::string escape_sgf_value(std::string_view value) {
  std::string out;
  out.reserve(value.size() + 2);
  for (char c : value) {
    if (c == ']' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

// Writes the stored properties in their stored order; the options are not used here.
PropertyList SGFNode::sgf_properties(const SgfWriteOptions&) const { return properties_; }

std::string SGFNode::sgf(const SgfWriteOptions& options) const {
  // Explicit stack instead of recursion: long main lines are deep chains.
  enum class Step { Node, Variation, Close };
  // Every Variation entry is followed on the stack by a Close entry, so each "(" gets its ")".
  std::vector<std::pair<Step, const SGFNode*>> stack{{Step::Node, this}};
  std::string out = "(";
  while (!stack.empty()) {
    auto [step, node] = stack.back();
    stack.pop_back();
    if (step == Step::Close) {
      out.push_back(')');
      continue;
    }
    if (step == Step::Variation) out.push_back('(');
    out.push_back(';');
    for (const auto& prop : node->sgf_properties(options)) {
      // A property with no values is left out, since writing "ID" alone would not be valid SGF.
      if (prop.values.empty()) continue;
      out += prop.id;
      for (const auto& v : prop.values) {
        out.push_back('[');
        // Values are escaped only when they contain ']' or '\\', which avoids the copy in the
        // common case.
        if (v.find_first_of("]\\") == std::string::npos)
          out += v;
        else
          out += escape_sgf_value(v);
        out.push_back(']');
      }
    }
    std::vector<SGFNode*> kids = node->ordered_children();
    // A single child continues the same sequence. Several children are pushed in reverse so the
    // first is written first: children a and b give "(;a...)(;b...)".
    if (kids.size() == 1) {
      stack.emplace_back(Step::Node, kids.front());
    } else {
      for (auto it = kids.rbegin(); it != kids.rend(); ++it) {
        stack.emplace_back(Step::Close, nullptr);
        stack.emplace_back(Step::Variation, *it);
      }
    }
  }
  // Closes the outer parenthesis opened before the loop.
  out.push_back(')');
  return out;
}

}  // namespace dovella
