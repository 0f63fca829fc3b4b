// Judging a test's outcome (its value, or the error it raised) against the expected
// result. Assertion expressions run on our own engine with $result bound.
#pragma once

#include <string>

#include "catalog.h"
#include "common/result.h"
#include "environment.h"
#include "xpath/item.h"

namespace qt3 {

struct Verdict {
  bool passed = false;
  bool wrong_error_code = false;  // passed on an expected error, raised with another code
  std::string reason;             // why it failed (or which code was raised instead)
};

Verdict check_result(const Assertion& expected, const common::Result<xpath::Sequence>& outcome,
                     const Environment& env, TestDynamicContext& dynamic);

}  // namespace qt3
