// An append-only array that threads may index while one writer appends. Growth copies
// the elements into a larger array and publishes it; while a common::ConcurrentUse scope
// is open the old array is kept, so a reader still indexing it reads the same values,
// and it is freed at the first growth after the threads are gone. An index costs what a
// vector's does: one load of the array, one of the element.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>
#include <vector>

#include "common/concurrent_use.h"

namespace xml {

template <class T>
class StableVector {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

 public:
  StableVector() = default;
  StableVector(const StableVector&) = delete;
  StableVector& operator=(const StableVector&) = delete;
  ~StableVector() {
    free_retired();
    ::operator delete(data_.load(std::memory_order_relaxed));
  }

  // i < size(), and the append of element i ordered before this read (the acquire
  // orders the copy into a newer array before it too).
  const T& operator[](uint32_t i) const { return data_.load(std::memory_order_acquire)[i]; }

  // Only the one writer calls these.
  uint32_t size() const { return size_; }
  void push_back(const T& value) {
    T* data = data_.load(std::memory_order_relaxed);
    if (size_ == capacity_) data = grow(data);
    std::memcpy(static_cast<void*>(data + size_), &value, sizeof(T));
    ++size_;
  }

 private:
  T* grow(T* old) {
    const size_t capacity = capacity_ == 0 ? 1024 : capacity_ * 2;
    T* fresh = static_cast<T*>(::operator new(sizeof(T) * capacity));
    if (size_ != 0) std::memcpy(static_cast<void*>(fresh), old, sizeof(T) * size_);
    data_.store(fresh, std::memory_order_release);
    capacity_ = capacity;
    if (common::concurrent_use()) {
      retired_.push_back(old);
    } else {
      free_retired();
      ::operator delete(old);
    }
    return fresh;
  }
  void free_retired() {
    for (T* p : retired_) ::operator delete(p);
    retired_.clear();
  }

  std::atomic<T*> data_{nullptr};
  uint32_t size_ = 0;
  size_t capacity_ = 0;
  std::vector<T*> retired_;  // arrays other threads may still be reading
};

}  // namespace xml
