// The status a worker reports for a checked test.
#pragma once

#include "assertion_checker.h"
#include "worker_pool.h"

namespace suite {

inline Status status_of(const Verdict& v) {
  return !v.passed ? Status::Failed : v.wrong_error_code ? Status::PassedWrongCode : Status::Passed;
}

}  // namespace suite
