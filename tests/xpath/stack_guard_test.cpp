/*
 * Checks detail::main_thread_stack against the bounds pthread reports for the calling thread, and
 * checks that it declines when called from a second thread.
 */
#include "xpath/stack_guard.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <cstdint>

namespace xpath {
namespace {

struct Bounds {
  bool known = false;
  uintptr_t low = 0;
  size_t size = 0;
};

Bounds from_pthread() {
  Bounds b;
  pthread_attr_t attr;
  // On failure attr was never initialised, so this returns before the destroy call, with known
  // still false.
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return b;
  void* addr = nullptr;
  b.known = pthread_attr_getstack(&attr, &addr, &b.size) == 0;
  b.low = reinterpret_cast<uintptr_t>(addr);
  pthread_attr_destroy(&attr);
  return b;
}

// The shortcut must give the very bounds the slow way gives, or none: the safety margin
// of deep recursion is measured from them.
TEST(StackGuard, MainThreadBoundsAgreeWithThreadAttributes) {
  Bounds fast;
  fast.known = detail::main_thread_stack(fast.low, fast.size);
  Bounds slow = from_pthread();
  ASSERT_TRUE(slow.known);
  if (!fast.known) GTEST_SKIP() << "stack layout not recognised here (valgrind?)";
  EXPECT_EQ(fast.low, slow.low);
  EXPECT_EQ(fast.size, slow.size);
}

TEST(StackGuard, OtherThreadsAreNotTakenForTheMainOne) {
  pthread_t thread;
  // Starts as true so that the test passes only if the new thread really stores false.
  bool answered = true;
  ASSERT_EQ(pthread_create(
                &thread, nullptr,
                [](void* arg) -> void* {
                  uintptr_t low = 0;
                  size_t size = 0;
                  *static_cast<bool*>(arg) = detail::main_thread_stack(low, size);
                  return nullptr;
                },
                &answered),
            0);
  // The join must come before the read: it orders the thread's write to answered, and keeps that
  // local alive while the thread uses it.
  pthread_join(thread, nullptr);
  EXPECT_FALSE(answered);
}

}  // namespace
}  // namespace xpath
