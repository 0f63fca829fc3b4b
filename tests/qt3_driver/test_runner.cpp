/*
 * Runs the test cases of one test set and judges them. TestRunner::run gets the test's
 * environment, evaluates the expression with the environment's context item as focus, and gives
 * the value or error to a Checker, which evaluates assertion texts in the same environment.
 * Environments are kept by declaration, so tests that share one build it once.
 */
#include "test_runner.h"

#include "describe.h"
#include "xml/name_pool.h"

namespace qt3 {
namespace {

using suite::describe;
using suite::Verdict;

// Assertion expressions run in the test's environment, with $result bound.
class Checker : public suite::AssertionChecker {
 public:
  // Binds $result in a copy of the environment's bindings, so one test's result never reaches the
  // next test through the shared environment. When the outcome is an error, $result stays unbound.
  Checker(const common::Result<xpath::Sequence>& outcome, const Environment& env, TestDynamicContext& dynamic)
      : AssertionChecker(outcome), env_(env), dynamic_(dynamic), bindings_(env.bindings()) {
    if (outcome.ok()) bindings_.bind(xml::name_pool().name("", "result"), outcome.value());
  }

 protected:
  common::Result<xpath::Sequence> evaluate(const suite::Assertion&, const std::string& text) override {
    return env_.evaluate(text, bindings_, false, dynamic_);
  }

 private:
  const Environment& env_;
  TestDynamicContext& dynamic_;
  Bindings bindings_;
};

}  // namespace

// Failed builds are kept too, so a broken environment is tried once and each of its tests reports
// the same error. A null declaration is a key like any other and gets one shared environment.
common::Result<const Environment*> TestRunner::environment(const EnvironmentDecl* decl) {
  if (auto it = environments_.find(decl); it != environments_.end()) return it->second.get();
  if (auto it = broken_environments_.find(decl); it != broken_environments_.end()) return it->second;
  auto built = Environment::build(decl, set_.path, documents_);
  if (!built.ok()) {
    broken_environments_.emplace(decl, built.error());
    return built.error();
  }
  const Environment* env = built.value().get();
  environments_.emplace(decl, std::move(built).value());
  return env;
}

suite::Verdict TestRunner::run(const TestCase& test) {
  auto env = environment(test.environment);
  if (!env.ok()) return suite::Verdict{false, false, "environment not built: " + suite::describe(env.error())};
  const Environment& e = *env.value();
  TestDynamicContext dynamic(e);
  auto outcome = e.evaluate(test.expression, e.bindings(), true, dynamic);
  return Checker(outcome, e, dynamic).check(test.result);
}

}  // namespace qt3
