// A short cause for a failed test, from its test set and reason: a known gap of the
// engine, the error raised instead of the expected result, the expected error that was
// not raised, or the kind of mismatch.
#pragma once

#include <string>

#include "worker_pool.h"

namespace xslt30 {

std::string failure_cause(const std::string& test_set, const suite::TestOutcome& outcome);

}  // namespace xslt30
