#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

namespace dovella {

// First-in first-out queue shared between threads; takers wait with a time limit so that they
// can notice when the work they serve has ended.
template <class T>
class BlockingQueue {
 public:
  void push(T item) {
    {
      std::lock_guard lock(mutex_);
      items_.push_back(std::move(item));
    }
    ready_.notify_one();
  }

  std::optional<T> pop(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    if (!ready_.wait_for(lock, timeout, [this] { return !items_.empty(); })) return std::nullopt;
    T item = std::move(items_.front());
    items_.pop_front();
    return item;
  }

  // Waits until an item is queued or the timeout passes, taking nothing; true when one is.
  bool wait_for_item(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return ready_.wait_for(lock, timeout, [this] { return !items_.empty(); });
  }

  // Drops the queued items `drop` accepts.
  template <class Predicate>
  void remove_if(Predicate drop) {
    std::lock_guard lock(mutex_);
    std::erase_if(items_, drop);
  }

  // Drops everything queued; a taker either got an item before this or sees none of them.
  void clear() {
    std::lock_guard lock(mutex_);
    items_.clear();
  }

  bool empty() const {
    std::lock_guard lock(mutex_);
    return items_.empty();
  }

  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return items_.size();
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable ready_;
  std::deque<T> items_;
};

}  // namespace dovella
