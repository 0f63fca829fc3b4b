// Judging a test's outcome (its value, or the error it raised) against the expected
// result. Each suite says how an assertion expression is evaluated (with $result bound)
// and checks the assertions only it knows.
#pragma once

#include <string>

#include "assertion.h"
#include "common/result.h"
#include "xpath/item.h"

namespace suite {

struct Verdict {
  bool passed = false;
  bool wrong_error_code = false;  // passed on an expected error, raised with another code
  std::string reason;             // why it failed (or which code was raised instead)
};

class AssertionChecker {
 public:
  explicit AssertionChecker(const common::Result<xpath::Sequence>& outcome) : outcome_(outcome) {}
  virtual ~AssertionChecker() = default;

  Verdict check(const Assertion& a);

 protected:
  // The value of an assertion expression (assert, or one built from assert-eq and the
  // like) with $result bound to the outcome's value.
  virtual common::Result<xpath::Sequence> evaluate(const Assertion& a, const std::string& text) = 0;
  // Assertions from Kind::Message on; by default unsupported.
  virtual Verdict check_other(const Assertion& a);

  const common::Result<xpath::Sequence>& outcome() const { return outcome_; }
  static Verdict pass() { return Verdict{true, false, ""}; }
  static Verdict fail(std::string reason) { return Verdict{false, false, std::move(reason)}; }
  static std::string clip(std::string_view s, size_t n = 120);

 private:
  Verdict any_of(const Assertion& a);
  Verdict all_of(const Assertion& a);
  Verdict expected_error(const Assertion& a);
  Verdict check_by_expression(const Assertion& a, const xpath::Sequence& result, const std::string& text);
  Verdict check_value(const Assertion& a, const xpath::Sequence& result);
  Verdict permutation(const Assertion& a, const xpath::Sequence& result);

  const common::Result<xpath::Sequence>& outcome_;
};

}  // namespace suite
