// Runs the test cases of one test set inside a worker process: builds the source
// document, compiles the stylesheet, starts the transformation as the test says and
// judges its result, messages and errors.
#pragma once

#include <map>
#include <string>

#include "assertion_checker.h"
#include "catalog.h"
#include "xml/document.h"
#include "xslt/stylesheet.h"

namespace xslt30 {

class TestRunner {
 public:
  // split: every run of nodes given to template rules is split across threads.
  explicit TestRunner(bool split = false) : split_(split) {}
  suite::Verdict run(const TestCase& test);

 private:
  bool split_;
  common::Result<xslt::Stylesheet> stylesheet(const std::string& path);

  std::map<std::string, common::Result<xslt::Stylesheet>> stylesheets_;
};

}  // namespace xslt30
