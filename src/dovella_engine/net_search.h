#pragma once

// Tree search guided by a KataGo network: PUCT selection with the network's
// policy as prior, and its value, score and ownership at the leaves. Several
// threads share one tree; each gathers a small batch of leaves (kept apart by
// virtual losses) and evaluates them in one forward pass. Evaluated positions
// are cached across searches.

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "dovella_engine/network.h"
#include "dovella_engine/search.h"

namespace dovella::engine {

// A network with a cache of evaluated positions, shared by search threads.
class NetEvaluator {
 public:
  explicit NetEvaluator(std::shared_ptr<const Model> model, std::size_t cache_entries = 30000);

  const Model& model() const { return network_.model(); }
  const Network& network() const { return network_; }

  struct Request {
    const NetPosition* position;
    int history_limit;
    bool root;
    // Averages the eight symmetries (for the root, whose policy is shown).
    bool all_symmetries = false;
  };
  // Evaluates the positions (a cache hit costs nothing), in one batch per call.
  std::vector<std::shared_ptr<const Evaluation>> evaluate(const std::vector<Request>& requests,
                                                          NetWorkspace& workspace);

  void clear_cache();

 private:
  std::shared_ptr<const Evaluation> averaged(const Request& r, NetWorkspace& workspace);

  Network network_;
  std::size_t capacity_;
  std::mutex mutex_;
  std::unordered_map<std::uint64_t, std::shared_ptr<const Evaluation>> cache_;
};

struct NetSearchParams {
  // Visits of the root; 0 means no limit (then time or the stop flag ends it).
  int max_visits = 400;
  double max_time_seconds = 0.0;
  int threads = 2;
  // Leaves each thread evaluates together.
  int batch = 8;
  // The root's evaluation shows no moves played before it.
  bool ignore_pre_root_history = true;
  std::array<std::vector<AvoidMove>, 3> avoid{};
  const std::atomic<bool>* stop = nullptr;
  int report_every = 0;
  std::function<void(const SearchResult&)> on_progress;
  std::size_t max_tree_nodes = MAX_TREE_NODES;
};

// The network to search with, if any, and its search threads.
struct NetOptions {
  NetEvaluator* evaluator = nullptr;
  int threads = 2;
};

SearchResult net_search(NetEvaluator& evaluator, const NetPosition& root, const NetSearchParams& params);

}  // namespace dovella::engine
