// Which test cases a part of the suite holds. Part A: what an XSLT 2.0 processor that
// also takes XSLT 3.0 patterns must pass (the catalog's `spec` dependency admits 2.0; no
// higher-order functions or XPath 3.1). Part B: XSLT 3.0 without schema awareness,
// streaming, xsl:evaluate or packages, with higher-order functions and XPath 3.1.
// Neither has the optional features not listed here.
#pragma once

#include <map>
#include <string>
#include <utility>

namespace xslt30 {

enum class Part { A, B };

// (dependency element, value) -> satisfied attribute; a test case's own spec replaces
// the test set's, and its other entries override the set's.
using Dependencies = std::map<std::pair<std::string, std::string>, bool>;

bool selected(const Dependencies& dependencies, bool uses_package, Part part);
// Part A cases no XSLT 3.0 processor passes (their `spec` dependency admits 2.0 only).
bool only_xslt20(const Dependencies& dependencies);

}  // namespace xslt30
