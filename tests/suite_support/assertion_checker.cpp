/*
 * Judges one test outcome against a tree of expected-result assertions and returns a Verdict.
 * check() is the entry point: it recurses through any-of, all-of and not, settles expected errors,
 * hands suite-specific kinds to check_other, and reaches check_value only once the outcome is
 * known to hold a value. Assertions that need XPath become expression text, which the suite's
 * evaluate() runs with $result bound. An error raised with another code passes but stays flagged,
 * and any_of and all_of carry that flag upwards.
 */
#include "assertion_checker.h"

#include <cstdlib>

#include "common/whitespace.h"
#include "describe.h"
#include "xml_compare.h"
#include "xpath/comparison.h"
#include "xpath/values.h"

namespace suite {
namespace {

using Kind = Assertion::Kind;
using common::normalize_space;

// Wants exactly one xs:boolean item and takes no effective boolean value, so the number 1 or the
// string "true" does not satisfy assert-true.
bool is_boolean(const xpath::Sequence& seq, bool value) {
  return seq.size() == 1 && seq[0].is_atomic() && seq[0].atomic().is(xpath::AtomicType::Boolean) &&
         seq[0].atomic().boolean() == value;
}

}  // namespace

// Whitespace is collapsed before the cut, so the n bytes go to content; the three dots come on top
// of n.
std::string AssertionChecker::clip(std::string_view s, size_t n) {
  std::string out = normalize_space(s);
  if (out.size() > n) out = out.substr(0, n) + "...";
  return out;
}

Verdict AssertionChecker::check_other(const Assertion& a) { return fail("unsupported assertion " + a.name); }

Verdict AssertionChecker::check(const Assertion& a) {
  switch (a.kind) {
    case Kind::AnyOf: return any_of(a);
    case Kind::AllOf: return all_of(a);
    case Kind::Not: {
      if (a.children.empty()) return fail("empty not()");
      Verdict inner = check(a.children.front());
      // An inner pass with the wrong error code counts as held too, so it fails the not().
      return inner.passed ? fail("not(" + a.children.front().name + ") held") : pass();
    }
    case Kind::Error: return expected_error(a);
    case Kind::Unsupported: return fail("unsupported assertion " + a.name);
    default: break;
  }
  // Relies on the enum's order: kinds from Message on go to the suite, and Unsupported, the last
  // one, has already returned above.
  if (a.kind >= Kind::Message) return check_other(a);
  if (!outcome_.ok()) {
    return fail("unexpected error " + describe(outcome_.error()) + "; expected " + a.name + " " + clip(a.text));
  }
  return check_value(a, outcome_.value());
}

// A clean pass returns at once, while a pass with the wrong code is only remembered, because a
// later child may name the code raised. If the children expect errors A and B and B is raised, the
// first is noted and the second gives a clean pass. Without children the result is a failure.
Verdict AssertionChecker::any_of(const Assertion& a) {
  std::string reasons;
  bool passed_with_wrong_code = false;
  for (const Assertion& child : a.children) {
    Verdict v = check(child);
    if (v.passed && !v.wrong_error_code) return v;
    if (v.passed) passed_with_wrong_code = true;
    reasons += (reasons.empty() ? "" : " | ") + v.reason;
  }
  if (passed_with_wrong_code) return Verdict{true, true, reasons};
  return fail("any-of: " + reasons);
}

// The first failure ends the walk; a wrong-code verdict survives clean passes that follow it. An
// empty list passes.
Verdict AssertionChecker::all_of(const Assertion& a) {
  Verdict result = pass();
  for (const Assertion& child : a.children) {
    Verdict v = check(child);
    if (!v.passed) return v;
    if (v.wrong_error_code) result = v;
  }
  return result;
}

Verdict AssertionChecker::expected_error(const Assertion& a) {
  if (outcome_.ok()) return fail("expected error " + a.code + ", got " + describe(outcome_.value()));
  const std::string& code = outcome_.error().code;
  if (a.code == "*" || a.code.empty() || code == a.code) return pass();
  return Verdict{true, true, "expected error " + a.code + ", raised " + describe(outcome_.error())};
}

// The expression evaluated is `text`; messages quote `a.text`, the catalog's own wording.
Verdict AssertionChecker::check_by_expression(const Assertion& a, const xpath::Sequence& result,
                                              const std::string& text) {
  auto verdict = evaluate(a, text);
  if (!verdict.ok()) {
    return fail(a.name + " " + clip(a.text) + ": assertion raised " + describe(verdict.error()) + "; result " +
                describe(result));
  }
  auto holds = xpath::effective_boolean_value(verdict.value());
  if (holds.ok() && holds.value()) return pass();
  return fail("got " + describe(result) + "; expected " + a.name + " " + clip(a.text));
}

Verdict AssertionChecker::check_value(const Assertion& a, const xpath::Sequence& result) {
  const std::string got = "got " + describe(result);
  switch (a.kind) {
    case Kind::True:
      return is_boolean(result, true) ? pass() : fail(got + "; expected true");
    case Kind::False:
      return is_boolean(result, false) ? pass() : fail(got + "; expected false");
    case Kind::Empty:
      return result.empty() ? pass() : fail(got + "; expected empty");
    case Kind::Count: {
      size_t want = std::strtoull(a.text.c_str(), nullptr, 10);
      return result.size() == want ? pass() : fail(got + "; expected count " + clip(a.text));
    }
    case Kind::StringValue: {
      std::string actual = string_value_of(result);
      bool same = a.normalize_space ? normalize_space(actual) == normalize_space(a.text) : actual == a.text;
      return same ? pass() : fail("got string \"" + clip(actual) + "\"; expected \"" + clip(a.text) + "\"");
    }
    case Kind::Eq:
      // NaN is accepted where NaN is expected.
      return check_by_expression(a, result, "$result eq (" + a.text + ") or ($result ne $result and (" + a.text +
                                                ") ne (" + a.text + "))");
    // The inner parentheses keep a list such as 1, 2, 3 a single argument of deep-equal.
    case Kind::DeepEq:
      return check_by_expression(a, result, "deep-equal($result, (" + a.text + "))");
    case Kind::Type:
      return check_by_expression(a, result, "$result instance of " + a.text);
    case Kind::Assert:
      return check_by_expression(a, result, a.text);
    case Kind::Permutation:
      return permutation(a, result);
    case Kind::Xml: {
      std::string why;
      return xml_matches(result, a.text, a.ignore_prefixes, &why) ? pass() : fail(why + "; expected " + clip(a.text));
    }
    default:
      return fail("unsupported assertion " + a.name);
  }
}

Verdict AssertionChecker::permutation(const Assertion& a, const xpath::Sequence& result) {
  auto expected = evaluate(a, a.text);
  if (!expected.ok()) return fail("assert-permutation raised " + describe(expected.error()));
  // Atomization can change the number of items, so sizes are compared only afterwards.
  xpath::Sequence x = xpath::atomize(result), y = xpath::atomize(expected.value());
  std::string mismatch = "got " + describe(result) + "; expected a permutation of " + clip(a.text);
  if (x.size() != y.size()) return fail(mismatch);
  // Each expected value can be matched once: for the result (1, 1, 2) against (1, 2, 2), the
  // second 1 finds its only partner used and the match fails. As the sizes are equal, matching
  // every result item leaves no expected value over.
  std::vector<bool> used(y.size(), false);
  xpath::CompareOptions options;
  for (const xpath::Item& item : x) {
    bool found = false;
    for (size_t j = 0; j < y.size() && !found; ++j) {
      if (!used[j] && xpath::values_equal(item.atomic(), y[j].atomic(), options)) used[j] = found = true;
    }
    if (!found) return fail(mismatch);
  }
  return pass();
}

}  // namespace suite
