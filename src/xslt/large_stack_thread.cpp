#include "xslt/large_stack_thread.h"

#include <cstddef>

namespace xslt {

namespace {
// Address space only: the pages are touched as deep as the recursion goes.
constexpr size_t kStackBytes = size_t(1) << 30;
}  // namespace

bool LargeStackThread::start(void* (*fn)(void*), void* arg) {
  if (running_) return false;
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  running_ = pthread_attr_setstacksize(&attr, kStackBytes) == 0 &&
             pthread_create(&thread_, &attr, fn, arg) == 0;
  pthread_attr_destroy(&attr);
  return running_;
}

void LargeStackThread::join() {
  if (!running_) return;
  pthread_join(thread_, nullptr);
  running_ = false;
}

}  // namespace xslt
