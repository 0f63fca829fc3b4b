#include "xpath/stack_guard.h"

#include <pthread.h>
#include <sys/auxv.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

extern "C" void* __libc_stack_end;  // the dynamic loader's: the start of the main thread's frames

namespace xpath {

namespace {

constexpr size_t kStackReserve = 512 * 1024;

struct StackExtent {
  uintptr_t low = 0;  // 0 when the bounds could not be read
  size_t size = 0;
};

// Above this limit the gap below the main thread's stack may be smaller than the limit,
// which only the process's mappings tell.
constexpr rlim_t kLargestPlainStackLimit = rlim_t(128) << 20;

// This thread's stack, read once per thread.
const StackExtent& thread_stack() {
  thread_local const StackExtent extent = [] {
    StackExtent e;
    if (detail::main_thread_stack(e.low, e.size)) return e;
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

// The main thread's stack as pthread_getattr_np() gives it (from the top of the stack
// mapping less the size limit, rounded down to pages, up to the page of the first
// frames), without the read of /proc/self/maps that
// costs it a tenth of a millisecond per run. The kernel puts the program's file name last
// on the stack, a pointer's width below the top; when that does not hold to the byte
// (another loader, an emulator) the bounds are read the slow way.
bool main_thread_stack(uintptr_t& low, size_t& size) {
  if (getpid() != gettid()) return false;
  rlimit limit;
  if (getrlimit(RLIMIT_STACK, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
      limit.rlim_cur > kLargestPlainStackLimit)
    return false;
  const auto* file_name = reinterpret_cast<const char*>(getauxval(AT_EXECFN));
  const long page = sysconf(_SC_PAGESIZE);
  if (file_name == nullptr || page <= 0) return false;
  const uintptr_t top = reinterpret_cast<uintptr_t>(file_name) + std::strlen(file_name) + 1 + sizeof(void*);
  const uintptr_t page_mask = ~static_cast<uintptr_t>(page - 1);
  const size_t limit_size = static_cast<size_t>(limit.rlim_cur) & page_mask;
  const uintptr_t frames_end = (reinterpret_cast<uintptr_t>(__libc_stack_end) & page_mask) + page;
  char here;
  const auto at = reinterpret_cast<uintptr_t>(&here);
  if ((top & ~page_mask) != 0 || frames_end > top || at >= frames_end || top - at > limit_size) return false;
  low = top - limit_size;
  size = frames_end - low;
  return true;
}

thread_local uintptr_t stack_floor = 0;

// The margin is a quarter of small stacks.
uintptr_t read_stack_floor() {
  const StackExtent& stack = thread_stack();
  stack_floor = stack.low == 0 ? 1 : stack.low + std::min(kStackReserve, stack.size / 4);
  return stack_floor;
}

}  // namespace detail

}  // namespace xpath
