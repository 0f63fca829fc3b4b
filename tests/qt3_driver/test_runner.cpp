#include "test_runner.h"

#include "describe.h"

namespace qt3 {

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

Verdict TestRunner::run(const TestCase& test) {
  auto env = environment(test.environment);
  if (!env.ok()) return Verdict{false, false, "environment not built: " + describe(env.error())};
  const Environment& e = *env.value();
  TestDynamicContext dynamic(e);
  auto outcome = e.evaluate(test.expression, e.bindings(), true, dynamic);
  return check_result(test.result, outcome, e, dynamic);
}

}  // namespace qt3
