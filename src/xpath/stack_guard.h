// How close the running thread is to the end of its stack, so that deep recursion over
// expressions (parsing, rewriting, evaluating) fails with an error instead of crashing.
#pragma once

#include <cstddef>

namespace xpath {

// True once less than a safety margin of the thread's stack is left.
bool stack_nearly_exhausted();

// True once less than `reserve` bytes of the thread's stack are left (never, when the
// thread's stack bounds are unknown).
bool stack_left_below(size_t reserve);

}  // namespace xpath
