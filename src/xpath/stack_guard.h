// How close the running thread is to the end of its stack, so that deep recursion over
// expressions (parsing, rewriting, evaluating) fails with an error instead of crashing.
#pragma once

namespace xpath {

// True once less than a safety margin of the thread's stack is left.
bool stack_nearly_exhausted();

}  // namespace xpath
