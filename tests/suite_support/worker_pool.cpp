/*
 * Runs work units in forked child processes and collects one outcome per test over a pipe per
 * child. The pool loop starts workers up to the job count, polls their pipes for at most 200 ms
 * and then applies the time limit, all in a single parent thread. Lines from a worker pass through
 * its pending buffer to the outcome sink and move its next index on. That index decides which test
 * is charged when the worker ends early and where the requeued remainder begins, so a unit's tests
 * have to be reported in ascending order.
 */
#include "worker_pool.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <optional>

namespace suite {
namespace {

using Clock = std::chrono::steady_clock;

// Cast before the shift, since 4 << 30 does not fit a 32-bit int; the result is 4 GiB.
constexpr rlim_t kWorkerMemoryLimit = rlim_t(4) << 30;

// The address and thread sanitizers reserve terabytes of address space up front, so a
// sanitised build cannot run under an address-space limit.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kLimitAddressSpace = false;
#else
constexpr bool kLimitAddressSpace = true;
#endif

// A write may take only part of the data, so it loops; on any error but EINTR the worker exits
// with status 3.
void write_all(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) _exit(3);
    done += static_cast<size_t>(n);
  }
}

// One line per test: "<index> <status> <reason>", the reason on one line.
std::string encode(size_t index, Status status, std::string reason) {
  // A newline ends a record, so a line break left in the reason would be parsed as the start of
  // another one.
  for (char& c : reason) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return std::to_string(index) + ' ' + static_cast<char>(status) + ' ' + reason + '\n';
}

[[noreturn]] void worker_main(const UnitRunner& run_unit, const WorkUnit& unit, int fd) {
  rlimit no_core{0, 0};
  setrlimit(RLIMIT_CORE, &no_core);
  if (kLimitAddressSpace) {
    rlimit memory{kWorkerMemoryLimit, kWorkerMemoryLimit};
    setrlimit(RLIMIT_AS, &memory);
  }
  int devnull = ::open("/dev/null", O_WRONLY);
  // Whatever the tests print to standard output is dropped; reports use the separate pipe
  // descriptor.
  if (devnull >= 0) dup2(devnull, STDOUT_FILENO);

  run_unit(unit, [fd](size_t test, Status status, const std::string& reason) {
    write_all(fd, encode(test, status, status == Status::Passed ? std::string() : reason));
  });
  // _exit skips the exit handlers and stdio buffers inherited from the parent, which would
  // otherwise run or be flushed a second time here.
  _exit(0);
}

struct Worker {
  pid_t pid = -1;
  int fd = -1;
  WorkUnit unit;
  size_t next = 0;  // first test not yet reported
  std::string pending;
  Clock::time_point last_progress;
};

std::string death_reason(int status) {
  if (WIFSIGNALED(status)) return std::string("crash: ") + strsignal(WTERMSIG(status));
  if (WIFEXITED(status)) return "crash: worker exited with status " + std::to_string(WEXITSTATUS(status));
  return "crash";
}

class Pool {
 public:
  Pool(std::vector<WorkUnit> units, const PoolOptions& options, const UnitRunner& run_unit, const OutcomeSink& record)
      : run_unit_(run_unit), queue_(units.begin(), units.end()), options_(options), record_(record) {}

  bool run() {
    const auto deadline = Clock::now() + std::chrono::seconds(options_.budget_seconds);
    // Both must be empty: finishing the last worker can put the rest of its unit back in the
    // queue.
    while (!queue_.empty() || !workers_.empty()) {
      if (Clock::now() > deadline) {
        abandon();
        return false;
      }
      while (static_cast<int>(workers_.size()) < options_.jobs && !queue_.empty()) {
        WorkUnit unit = queue_.front();
        queue_.pop_front();
        spawn(unit);
      }
      wait_for_output();
      enforce_time_limit();
    }
    return true;
  }

 private:
  void spawn(const WorkUnit& unit) {
    int fds[2];
    if (pipe(fds) != 0) {
      perror("pipe");
      std::exit(2);
    }
    pid_t pid = fork();
    if (pid < 0) {
      perror("fork");
      std::exit(2);
    }
    if (pid == 0) {
      ::close(fds[0]);
      // These are inherited read ends of the other workers' pipes; kept open here, they would stop
      // those workers from getting EPIPE once the parent is gone.
      for (const Worker& w : workers_) ::close(w.fd);
      worker_main(run_unit_, unit, fds[1]);
    }
    ::close(fds[1]);
    Worker w;
    w.pid = pid;
    w.fd = fds[0];
    w.unit = unit;
    w.next = unit.begin;
    w.last_progress = Clock::now();
    workers_.push_back(std::move(w));
  }

  void wait_for_output() {
    std::vector<pollfd> fds;
    for (const Worker& w : workers_) fds.push_back({w.fd, POLLIN, 0});
    // The timeout brings control back to the budget and time limit checks even when every worker
    // is silent.
    if (poll(fds.data(), fds.size(), 200) <= 0) return;
    // Backwards, because finish erases entry i, and the lower indices must still match fds.
    for (size_t i = fds.size(); i-- > 0;) {
      if (fds[i].revents == 0) continue;
      if (!read_from(workers_[i])) finish(i, std::nullopt);
    }
  }

  // Reads what the worker wrote; false at end of file.
  bool read_from(Worker& w) {
    char buffer[65536];
    ssize_t n = ::read(w.fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) return true;
    if (n <= 0) return false;
    w.pending.append(buffer, static_cast<size_t>(n));
    size_t start = 0;
    for (size_t eol; (eol = w.pending.find('\n', start)) != std::string::npos; start = eol + 1) {
      take_line(w, std::string_view(w.pending).substr(start, eol - start));
    }
    // An incomplete last line stays buffered until a later read brings its newline.
    w.pending.erase(0, start);
    return true;
  }

  void take_line(Worker& w, std::string_view line) {
    size_t space = line.find(' ');
    // At least the status character must follow the space. In "12 F bad" the space is at 2, the
    // status at 3 and the reason starts at 5.
    if (space == std::string_view::npos || space + 2 > line.size()) return;
    size_t index = std::strtoull(std::string(line.substr(0, space)).c_str(), nullptr, 10);
    Status status = static_cast<Status>(line[space + 1]);
    std::string reason = space + 3 <= line.size() ? std::string(line.substr(space + 3)) : std::string();
    record_(w.unit.set, index, TestOutcome{status, std::move(reason)});
    w.next = index + 1;
    w.last_progress = Clock::now();
  }

  // The worker is gone (or killed for overtime): charge the test it was on, requeue
  // the rest of its unit.
  void finish(size_t i, std::optional<std::string> kill_reason) {
    Worker& w = workers_[i];
    if (kill_reason) {
      kill(w.pid, SIGKILL);
      // Results written before the kill are still in the pipe; draining it to end of file records
      // them and moves next on before a test is charged.
      while (read_from(w)) {
      }
    }
    int status = 0;
    while (waitpid(w.pid, &status, 0) < 0 && errno == EINTR) {
    }
    ::close(w.fd);
    // With unit [0, 50) and next at 7, test 7 is charged and [8, 50) goes to the front of the
    // queue. If every test was reported, none is charged, whatever the exit status.
    if (w.next < w.unit.end) {
      Status charged = kill_reason ? Status::TimedOut : Status::Crashed;
      record_(w.unit.set, w.next, TestOutcome{charged, kill_reason ? *kill_reason : death_reason(status)});
      if (w.next + 1 < w.unit.end) queue_.push_front(WorkUnit{w.unit.set, w.next + 1, w.unit.end});
    }
    workers_.erase(workers_.begin() + static_cast<std::ptrdiff_t>(i));
  }

  // Out of time: the tests still running or queued are left NotRun.
  void abandon() {
    queue_.clear();
    for (Worker& w : workers_) {
      kill(w.pid, SIGKILL);
      while (read_from(w)) {
      }
      while (waitpid(w.pid, nullptr, 0) < 0 && errno == EINTR) {
      }
      ::close(w.fd);
    }
    workers_.clear();
  }

  void enforce_time_limit() {
    auto limit = std::chrono::seconds(options_.timeout_seconds);
    auto now = Clock::now();
    for (size_t i = workers_.size(); i-- > 0;) {
      // Every parsed line resets last_progress, so the limit applies to each test and not to the
      // whole unit.
      if (now - workers_[i].last_progress > limit) {
        finish(i, "timeout after " + std::to_string(options_.timeout_seconds) + " s");
      }
    }
  }

  const UnitRunner& run_unit_;
  std::deque<WorkUnit> queue_;
  PoolOptions options_;
  const OutcomeSink& record_;
  std::vector<Worker> workers_;
};

}  // namespace

bool run_in_workers(std::vector<WorkUnit> units, const PoolOptions& options, const UnitRunner& run_unit,
                    const OutcomeSink& record) {
  // Forked workers inherit this, so writing to a pipe without a reader fails with EPIPE and ends
  // in write_all's exit, not in a signal.
  signal(SIGPIPE, SIG_IGN);
  return Pool(std::move(units), options, run_unit, record).run();
}

}  // namespace suite
