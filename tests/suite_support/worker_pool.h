// Runs test cases in forked worker processes so that a crash or an endless loop in the
// engine costs one test, not the run: each worker streams one line per finished test;
// when a worker dies or stays silent too long, the test it was on is charged with it and
// a fresh worker resumes after that test.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace suite {

enum class Status : char {
  NotRun = 'N',
  Passed = 'P',
  PassedWrongCode = 'W',  // the expected error, raised with another code
  Failed = 'F',
  Crashed = 'C',
  TimedOut = 'T',
};

struct TestOutcome {
  Status status = Status::NotRun;
  std::string reason;
};

struct WorkUnit {
  size_t set = 0;
  size_t begin = 0;  // test indices [begin, end) within the set
  size_t end = 0;
};

struct PoolOptions {
  int jobs = 1;
  int timeout_seconds = 10;  // per test
  int budget_seconds = 600;  // for the whole run; tests not started by then stay NotRun
};

using OutcomeSink = std::function<void(size_t set, size_t test, TestOutcome outcome)>;
// Called in a worker process for each finished test of its unit.
using TestReport = std::function<void(size_t test, Status status, const std::string& reason)>;
// Runs the tests of one unit inside a worker process, reporting each as it finishes.
using UnitRunner = std::function<void(const WorkUnit& unit, const TestReport& report)>;

// False when the run's budget ran out before every unit was done.
bool run_in_workers(std::vector<WorkUnit> units, const PoolOptions& options, const UnitRunner& run_unit,
                    const OutcomeSink& record);

}  // namespace suite
