// Whether engine code runs on more than one thread at a time. The process-wide
// structures that threads share (the name pool, the regex cache, each compiled regex's
// spare matchers) take their locks only while some ConcurrentUse scope is open, so that
// a run on one thread pays no locking at all.
//
// Open a scope before starting the threads that evaluate or transform, and close it only
// after every one of them has been joined: the locks are chosen by reading the flag
// without ordering, which is sound only because thread start and join order the flag's
// changes before and after everything those threads do.
#pragma once

#include <atomic>
#include <mutex>

namespace common {

namespace detail {
inline std::atomic<int> concurrent_scopes{0};
}  // namespace detail

// True while some ConcurrentUse scope is open.
inline bool concurrent_use() {
  return detail::concurrent_scopes.load(std::memory_order_relaxed) != 0;
}

class ConcurrentUse {
 public:
  ConcurrentUse() { detail::concurrent_scopes.fetch_add(1, std::memory_order_relaxed); }
  ~ConcurrentUse() { detail::concurrent_scopes.fetch_sub(1, std::memory_order_relaxed); }
  ConcurrentUse(const ConcurrentUse&) = delete;
  ConcurrentUse& operator=(const ConcurrentUse&) = delete;
};

// Holds the mutex (a std::mutex, or a std::recursive_mutex for code that may come back
// to it on its own thread) for its lifetime while a ConcurrentUse scope is open, and
// nothing otherwise.
template <class Mutex = std::mutex>
class LockWhileShared {
 public:
  explicit LockWhileShared(Mutex& mutex) : mutex_(concurrent_use() ? &mutex : nullptr) {
    if (mutex_) mutex_->lock();
  }
  ~LockWhileShared() {
    if (mutex_) mutex_->unlock();
  }
  LockWhileShared(const LockWhileShared&) = delete;
  LockWhileShared& operator=(const LockWhileShared&) = delete;

 private:
  Mutex* mutex_;
};

}  // namespace common
