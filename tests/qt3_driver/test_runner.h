// Runs the test cases of one test set inside a worker process, keeping each environment
// (and every document) loaded for the tests that follow.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "assertion_checker.h"
#include "catalog.h"
#include "environment.h"

namespace qt3 {

class TestRunner {
 public:
  explicit TestRunner(const TestSet& set) : set_(set) {}
  suite::Verdict run(const TestCase& test);

 private:
  common::Result<const Environment*> environment(const EnvironmentDecl* decl);

  const TestSet& set_;
  DocumentCache documents_;
  std::map<const EnvironmentDecl*, std::unique_ptr<Environment>> environments_;
  std::map<const EnvironmentDecl*, common::Error> broken_environments_;
};

}  // namespace qt3
