// A thread whose stack is large enough for the template depth limit: deeply recursive
// stylesheets nest many native frames per template call, so transformations run on such
// threads and the depth limit, not the stack, ends runaway recursion.
#pragma once

#include <pthread.h>

namespace xslt {

class LargeStackThread {
 public:
  LargeStackThread() = default;
  ~LargeStackThread() { join(); }
  LargeStackThread(const LargeStackThread&) = delete;
  LargeStackThread& operator=(const LargeStackThread&) = delete;

  // Starts fn(arg) on the new thread; false when no thread could be had (nothing runs).
  bool start(void* (*fn)(void*), void* arg);
  // Waits for the thread, if one was started and not yet joined.
  void join();

 private:
  pthread_t thread_{};
  bool running_ = false;
};

}  // namespace xslt
