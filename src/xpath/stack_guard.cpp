#include "xpath/stack_guard.h"

#include <pthread.h>

#include <algorithm>
#include <cstdint>

namespace xpath {

namespace {

constexpr size_t kStackReserve = 512 * 1024;

struct StackExtent {
  uintptr_t low = 0;  // 0 when the bounds could not be read
  size_t size = 0;
};

// This thread's stack, read once per thread.
const StackExtent& thread_stack() {
  thread_local const StackExtent extent = [] {
    StackExtent e;
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
      void* addr = nullptr;
      size_t size = 0;
      if (pthread_attr_getstack(&attr, &addr, &size) == 0) {
        e.low = reinterpret_cast<uintptr_t>(addr);
        e.size = size;
      }
      pthread_attr_destroy(&attr);
    }
    return e;
  }();
  return extent;
}

bool below_reserve(const StackExtent& stack, size_t reserve) {
  if (stack.low == 0) return false;
  char here;
  return reinterpret_cast<uintptr_t>(&here) < stack.low + reserve;
}

}  // namespace

bool stack_left_below(size_t reserve) { return below_reserve(thread_stack(), reserve); }

namespace detail {

thread_local uintptr_t stack_floor = 0;

// The margin is a quarter of small stacks.
uintptr_t read_stack_floor() {
  const StackExtent& stack = thread_stack();
  stack_floor = stack.low == 0 ? 1 : stack.low + std::min(kStackReserve, stack.size / 4);
  return stack_floor;
}

}  // namespace detail

}  // namespace xpath
