#pragma once

#include <array>
#include <cstddef>

namespace dovella::node_pool {

// Memory for game-tree nodes. Reading a record creates thousands of small nodes in a row and
// frees them together; a per-thread free list per size class makes both nearly free, where the
// general allocator spends a large part of the reading time. Memory goes back to the pool, not
// to the system. Sanitizer builds use the general allocator so that misuse of a node is still
// caught.
void* allocate(std::size_t size);
void deallocate(void* p, std::size_t size) noexcept;

// Free lists per 16-byte size class up to 1 KiB, carved from 64 KiB slabs that live until the
// process ends. One instance per thread; blocks may be given back on another thread.
class SizeClassPool {
 public:
  static constexpr std::size_t GRANULE = 16;
  static constexpr std::size_t MAX_POOLED = 1024;
  static constexpr std::size_t SLAB_BYTES = 64 * 1024;

  // Nullptr for sizes the pool does not serve (0, or above MAX_POOLED).
  void* take(std::size_t size);
  void give(void* p, std::size_t size) noexcept;

 private:
  struct FreeBlock {
    FreeBlock* next;
  };
  static std::size_t size_class(std::size_t size) { return (size + GRANULE - 1) / GRANULE - 1; }

  std::array<FreeBlock*, MAX_POOLED / GRANULE> free_lists_{};
  std::byte* slab_cursor_ = nullptr;
  std::size_t slab_left_ = 0;
};

// Standard allocator over the pool, for the small containers inside nodes.
template <class T>
struct Allocator {
  using value_type = T;
  Allocator() = default;
  template <class U>
  Allocator(const Allocator<U>&) noexcept {}
  T* allocate(std::size_t n) { return static_cast<T*>(node_pool::allocate(n * sizeof(T))); }
  void deallocate(T* p, std::size_t n) noexcept { node_pool::deallocate(p, n * sizeof(T)); }
  template <class U>
  bool operator==(const Allocator<U>&) const noexcept {
    return true;
  }
};

}  // namespace dovella::node_pool
