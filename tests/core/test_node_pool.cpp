#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <thread>

#include "sgf_parser/node_pool.h"
#include "sgf_parser/sgf.h"

using dovella::node_pool::SizeClassPool;

TEST(NodePool, BlocksAreDistinctAlignedAndReused) {
  SizeClassPool pool;
  std::vector<std::pair<void*, std::size_t>> blocks;
  std::set<void*> seen;
  // Enough blocks to need several slabs, of sizes across the classes.
  for (std::size_t i = 0; i < 5000; ++i) {
    std::size_t size = 1 + (i * 37) % SizeClassPool::MAX_POOLED;
    void* p = pool.take(size);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 16, 0u);
    EXPECT_TRUE(seen.insert(p).second);
    std::memset(p, static_cast<int>(i & 0xFF), size);  // must not overlap any other block
    blocks.emplace_back(p, size);
  }
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    auto* bytes = static_cast<unsigned char*>(blocks[i].first);
    ASSERT_EQ(bytes[blocks[i].second - 1], i & 0xFF) << i;
  }
  // A block given back is the next one taken of its class, and only of its class.
  pool.give(blocks[10].first, blocks[10].second);
  EXPECT_NE(pool.take(blocks[10].second + SizeClassPool::GRANULE), blocks[10].first);
  EXPECT_EQ(pool.take(blocks[10].second), blocks[10].first);
  EXPECT_EQ(pool.take(0), nullptr);
  EXPECT_EQ(pool.take(SizeClassPool::MAX_POOLED + 1), nullptr);
}

TEST(NodePool, TreesBuiltAndFreedOnDifferentThreads) {
  // Nodes made on one thread and destroyed on another go back to that thread's lists.
  std::vector<std::unique_ptr<dovella::SGFNode>> trees;
  std::thread maker([&] {
    for (int i = 0; i < 50; ++i) trees.push_back(dovella::SGF().parse_sgf("(;SZ[9];B[ee](;W[cc])(;W[gg];B[cg]))"));
  });
  maker.join();
  std::thread breaker([&] { trees.clear(); });
  breaker.join();
  auto again = dovella::SGF().parse_sgf("(;SZ[9];B[ee];W[cc])");
  EXPECT_EQ(again->sgf(), "(;SZ[9];B[ee];W[cc])");
}
