#include "applicability.h"

#include <algorithm>
#include <array>
#include <sstream>
#include <string_view>

namespace qt3 {
namespace {

// Optional features we do not provide: a test needing one is left out, a test needing
// its absence (satisfied="false") applies.
constexpr std::array<std::string_view, 18> kExcludedFeatures = {
    "schemaImport", "schemaValidation", "schemaAware", "staticTyping", "typedData",
    "higherOrderFunctions", "moduleImport", "namespace-axis", "serialization",
    "xpath-1.0-compatibility", "collection-stability", "advanced-uca-fallback",
    "simple-uca-fallback", "non_unicode_codepoint_collation", "fn-format-integer-CLDR",
    "remote_http", "infoset-dtd",  // the loader never reads a DTD
    "directory-as-collection-uri",
};

// Dependencies on implementation choices we have not pinned down: left out whichever
// way the test asks.
constexpr std::array<std::string_view, 2> kExcludedTypes = {
    "unicode-normalization-form", "format-integer-sequence",
};

bool admits_xpath20(const std::string& value) {
  std::istringstream tokens(value);
  std::string token;
  while (tokens >> token) {
    if (token.rfind("XP20", 0) == 0) return true;
  }
  return false;
}

template <size_t N>
bool contains(const std::array<std::string_view, N>& list, const std::string& s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

}  // namespace

bool dependencies_admit(const std::vector<Dependency>& dependencies) {
  for (const Dependency& d : dependencies) {
    if (d.type == "spec" && !admits_xpath20(d.value)) return false;
    if (d.type == "feature" && d.satisfied && contains(kExcludedFeatures, d.value)) return false;
    if (contains(kExcludedTypes, d.type)) return false;
  }
  return true;
}

}  // namespace qt3
