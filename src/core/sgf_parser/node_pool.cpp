#include "sgf_parser/node_pool.h"

#include <memory>
#include <mutex>
#include <new>
#include <vector>

// GCC names the sanitizers with macros, clang through __has_feature.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define DOVELLA_SANITIZED_BUILD 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || defined(DOVELLA_SANITIZED_BUILD)
#define DOVELLA_NODE_POOL 0
#else
#define DOVELLA_NODE_POOL 1
#endif

namespace dovella::node_pool {

namespace {

// Slabs are kept in one list so that they stay reachable (for leak checkers too) after the
// thread that carved them has gone.
std::byte* new_slab(std::size_t bytes) {
  static std::mutex mutex;
  static auto* slabs = new std::vector<std::unique_ptr<std::byte[]>>();
  auto slab = std::make_unique<std::byte[]>(bytes);
  std::byte* raw = slab.get();
  std::lock_guard lock(mutex);
  slabs->push_back(std::move(slab));
  return raw;
}

}  // namespace

void* SizeClassPool::take(std::size_t size) {
  if (size == 0 || size > MAX_POOLED) return nullptr;
  std::size_t cls = size_class(size);
  if (FreeBlock* b = free_lists_[cls]) {
    free_lists_[cls] = b->next;
    return b;
  }
  std::size_t bytes = (cls + 1) * GRANULE;
  if (slab_left_ < bytes) {
    slab_cursor_ = new_slab(SLAB_BYTES);  // the tail of the old slab is given up
    slab_left_ = SLAB_BYTES;
  }
  void* p = slab_cursor_;
  slab_cursor_ += bytes;
  slab_left_ -= bytes;
  return p;
}

void SizeClassPool::give(void* p, std::size_t size) noexcept {
  auto* b = static_cast<FreeBlock*>(p);
  std::size_t cls = size_class(size);
  b->next = free_lists_[cls];
  free_lists_[cls] = b;
}

#if DOVELLA_NODE_POOL

namespace {
thread_local SizeClassPool thread_pool;
}

void* allocate(std::size_t size) {
  if (void* p = thread_pool.take(size)) return p;
  return ::operator new(size);
}

void deallocate(void* p, std::size_t size) noexcept {
  if (!p) return;
  if (size == 0 || size > SizeClassPool::MAX_POOLED)
    ::operator delete(p);
  else
    thread_pool.give(p, size);
}

#else

void* allocate(std::size_t size) { return ::operator new(size); }
void deallocate(void* p, std::size_t) noexcept { ::operator delete(p); }

#endif

}  // namespace dovella::node_pool
