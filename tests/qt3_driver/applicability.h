// Which test cases apply to a non-schema-aware XPath 2.0 processor.
#pragma once

#include <string>
#include <vector>

namespace qt3 {

struct Dependency {
  std::string type;   // spec, feature, xml-version ...
  std::string value;  // space-separated tokens
  bool satisfied = true;
};

// The test set's and the test case's dependencies together.
bool dependencies_admit(const std::vector<Dependency>& dependencies);

}  // namespace qt3
