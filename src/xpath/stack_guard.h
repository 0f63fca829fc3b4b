// How close the running thread is to the end of its stack, so that deep recursion over
// expressions (parsing, rewriting, evaluating) fails with an error instead of crashing.
#pragma once

#include <cstddef>
#include <cstdint>

namespace xpath {

namespace detail {
// The lowest stack address this thread may reach before evaluation stops: 0 until read,
// 1 when the thread's stack bounds are unknown. Constant-initialised, so reading it
// costs no call: the check below runs for every expression evaluated.
extern thread_local uintptr_t stack_floor;
uintptr_t read_stack_floor();
// The bounds pthread_getattr_np() gives the main thread, worked out without reading the
// process's mappings; false on other threads and where that cannot be done exactly.
bool main_thread_stack(uintptr_t& low, size_t& size);
}  // namespace detail

// True once less than a safety margin of the thread's stack is left.
inline bool stack_nearly_exhausted() {
  uintptr_t floor = detail::stack_floor;
  if (floor == 0) floor = detail::read_stack_floor();
  char here;
  return reinterpret_cast<uintptr_t>(&here) < floor;
}

// True once less than `reserve` bytes of the thread's stack are left (never, when the
// thread's stack bounds are unknown).
bool stack_left_below(size_t reserve);

}  // namespace xpath
