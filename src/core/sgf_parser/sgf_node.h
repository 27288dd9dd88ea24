#pragma once

#include <boost/container/small_vector.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "sgf_parser/move.h"
#include "sgf_parser/node_pool.h"

namespace dovella {

// Values of one property, in reading order.
using PropertyValues = std::vector<std::string, node_pool::Allocator<std::string>>;

struct Property {
  std::string id;
  PropertyValues values;

  Property() = default;
  Property(std::string i, PropertyValues&& v) : id(std::move(i)), values(std::move(v)) {}
};

// Properties in the order their identifiers were first entered; that order is the writing order.
// A move node usually holds one property, kept inline.
using PropertyList = boost::container::small_vector<Property, 1>;

// Options handed unchanged to every node's sgf_properties hook while writing. Node kinds that
// write more than their plain properties (analysis, comments, marks) derive from this.
struct SgfWriteOptions {
  virtual ~SgfWriteOptions() = default;
};

// A node of an SGF game tree. Owns its children; the parent link does not own.
class SGFNode {
 public:
  using Children = boost::container::small_vector<std::unique_ptr<SGFNode>, 1>;

  SGFNode() = default;
  virtual ~SGFNode();
  SGFNode(const SGFNode&) = delete;
  SGFNode& operator=(const SGFNode&) = delete;

  // Nodes of every kind come from the node pool; the sized delete sees the real kind's size.
  static void* operator new(std::size_t size) { return node_pool::allocate(size); }
  static void operator delete(void* p, std::size_t size) noexcept { node_pool::deallocate(p, size); }

  // A new empty node of the same kind as this one (not linked into any tree).
  virtual std::unique_ptr<SGFNode> make_node() const { return std::make_unique<SGFNode>(); }

  // --- tree structure ---
  SGFNode* parent() const { return parent_; }
  const Children& children() const { return children_; }
  // Appends a child (taking ownership) and returns it.
  SGFNode* add_child(std::unique_ptr<SGFNode> child);
  // Creates a node of the same kind, appended as the last child. With a move, the property of
  // the move's player is set to its SGF text for this tree's board size.
  SGFNode* new_child(const std::optional<Move>& move = std::nullopt);
  // Unlinks a child and hands it back, or nothing when it is not a child of this node.
  std::unique_ptr<SGFNode> remove_child(const SGFNode* child);
  // Makes a child the first (the main line); nothing when it is not a child of this node.
  void move_child_to_front(const SGFNode* child);

  // --- properties ---
  const PropertyList& properties() const { return properties_; }
  void set_property(std::string_view id, std::string value);
  void set_property(std::string_view id, std::vector<std::string> values);
  void set_property(std::string_view id, int value);
  void set_property(std::string_view id, double value);
  // The first value, or the default when the identifier is missing or holds no value.
  std::optional<std::string> get_property(std::string_view id) const;
  std::string get_property(std::string_view id, std::string_view default_value) const;
  // The whole list, or nullptr when the identifier is missing.
  const PropertyValues* find_property(std::string_view id) const;
  std::vector<std::string> get_list_property(std::string_view id) const;
  bool has_property(std::string_view id) const { return find_property(id) != nullptr; }
  // The reader's entry: lower-case letters are removed from the identifier (AddBlack -> AB) and
  // the values appended. Node kinds intercept some identifiers here.
  virtual void add_list_property(std::string_view id, PropertyValues&& values);
  std::optional<PropertyValues> clear_property(std::string_view id);

  // --- game information, read from the root ---
  // (width, height) from SZ, default 19; throws ParseError when SZ does not read.
  BoardSize board_size() const;
  double komi() const;
  int handicap() const;
  std::string ruleset() const;

  // --- moves and placements of this node ---
  // All B moves, then all W moves. Cached until a property changes.
  std::shared_ptr<const std::vector<Move>> moves() const;
  std::optional<Move> move() const;
  std::vector<Move> placements() const;
  std::vector<Move> clear_placements() const;
  std::vector<Move> move_with_placements() const;

  // --- tree queries ---
  bool is_root() const { return parent_ == nullptr; }
  const SGFNode* root() const;
  SGFNode* root();
  int depth() const;
  bool is_pass() const;
  bool empty() const { return children_.empty() && properties_.empty(); }
  std::vector<SGFNode*> nodes_in_tree();
  std::vector<SGFNode*> nodes_from_root();
  SGFNode* play(const Move& move);
  std::vector<SGFNode*> ordered_children() const;

  // --- players ---
  std::string initial_player() const;
  std::string next_player() const;
  std::string player() const;

  void place_handicap_stones(int count, bool tygem = false);

  // --- writing ---
  std::string sgf(const SgfWriteOptions& options = {}) const;
  // The properties to write for this node.
  virtual PropertyList sgf_properties(const SgfWriteOptions& options) const;

 protected:
  // The order in which ordered_children lists the children; plain nodes keep reading order.
  virtual std::vector<SGFNode*> order_children(std::vector<SGFNode*> children) const { return children; }
  Property* find_mutable(std::string_view id);
  // Appends a property whose identifier is not yet present.
  void append_property(std::string id, PropertyValues&& values);
  // Every change of a property makes the cached moves stale. Changes come from one thread at
  // a time (the tree's owner, under the tree's lock where other threads read the node).
  void properties_changed() {
    properties_version_.store(properties_version_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
  }

 private:
  std::vector<Move> expand_points(std::string_view id, const std::string& player) const;
  void rebuild_property_index();

  // Identifier -> position in properties_, kept only for nodes with many properties. Without
  // it, every lookup scans the list, and a node with thousands of identifiers (a hostile
  // file) would make reading quadratic.
  struct IdHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view id) const noexcept { return std::hash<std::string_view>{}(id); }
  };
  using PropertyIndex = std::unordered_map<std::string, std::uint32_t, IdHash, std::equal_to<>>;
  static constexpr std::size_t INDEXED_FROM = 12;

  SGFNode* parent_ = nullptr;
  Children children_;
  PropertyList properties_;
  std::unique_ptr<PropertyIndex> property_index_;
  // The moves decoded at one version of the properties. A reader that finds another version
  // decodes afresh, so a list decoded while a property changed is never served afterwards.
  struct MovesCache {
    std::uint32_t version;
    std::vector<Move> moves;
  };
  mutable std::atomic<std::shared_ptr<const MovesCache>> moves_cache_;
  std::atomic<std::uint32_t> properties_version_{0};
  mutable std::atomic<const SGFNode*> root_cache_{nullptr};
  mutable std::atomic<int> depth_cache_{-1};
};

// SGF text of a property value: "\" before every "]" and "\".
std::string escape_sgf_value(std::string_view value);

}  // namespace dovella
