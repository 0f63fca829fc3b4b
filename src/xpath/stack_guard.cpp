#include "xpath/stack_guard.h"

#include <pthread.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace xpath {

namespace {

constexpr size_t kStackReserve = 512 * 1024;

// Lowest safe stack address of this thread (the margin is a quarter of small stacks).
uintptr_t stack_floor() {
  thread_local uintptr_t floor = [] {
    pthread_attr_t attr;
    uintptr_t low = 0;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
      void* addr = nullptr;
      size_t size = 0;
      if (pthread_attr_getstack(&attr, &addr, &size) == 0)
        low = reinterpret_cast<uintptr_t>(addr) + std::min(kStackReserve, size / 4);
      pthread_attr_destroy(&attr);
    }
    return low;
  }();
  return floor;
}

}  // namespace

bool stack_nearly_exhausted() {
  char here;
  return reinterpret_cast<uintptr_t>(&here) < stack_floor();
}

}  // namespace xpath
