/*
 * Decides which test cases run for a part, by comparing their dependencies with what the engine
 * offers. selected tests the package flag, then the spec versions, then the other dependencies
 * against the part's feature list or kChoices. Part A is judged as version 2, any other part as
 * version 3. only_xslt20 looks at the specs alone.
 */
#include "selection.h"

#include <array>
#include <optional>
#include <sstream>
#include <string_view>

namespace xslt30 {
namespace {

constexpr std::array<std::string_view, 1> kFeaturesA = {"built_in_derived_types"};
constexpr std::array<std::string_view, 3> kFeaturesB = {"built_in_derived_types", "higher_order_functions",
                                                        "XPath_3.1"};

// Other dependencies the engine satisfies (value empty: any value); unlisted ones it does
// not (numbering schemes, other Unicode versions, collations, ...).
struct Choice {
  std::string_view kind, value;
  bool have;
};
constexpr Choice kChoices[] = {
    {"enable_assertions", "", true},
    {"on-multiple-match", "recover", true},
    {"on-multiple-match", "error", false},
    {"year_component_values", "support negative year", true},
    {"year_component_values", "support year above 9999", true},
    {"year_component_values", "support year zero", false},
    {"default_language_for_numbering", "en", true},
    {"default_calendar_in_date_formatting_functions", "AD", true},
    {"supported_calendars_in_date_formatting_functions", "AD", true},
    {"default_output_encoding", "UTF-8", true},
    {"ignore_doc_failure", "", false},
};

// "XSLT20+", "XSLT10 XSLT20": whether any token admits the version (2 or 3).
bool spec_admits(const std::string& value, int version) {
  std::istringstream tokens(value);
  std::string t;
  while (tokens >> t) {
    if (t.size() < 6 || t.compare(0, 4, "XSLT") != 0 || t[5] != '0' || t[4] < '0' || t[4] > '9') continue;
    int v = t[4] - '0';
    // For version 2, XSLT10+ passes as 1 <= 2, while XSLT10 alone fails as 1 is not 2. For version
    // 3, XSLT20 fails and XSLT20+ passes.
    if (t.size() == 7 && t[6] == '+' ? v <= version : t.size() == 6 && v == version) return true;
  }
  return false;
}

std::optional<bool> choice(const std::string& kind, const std::string& value) {
  // An exact value is looked up before an entry without one, so a specific answer wins over a
  // general one for the same kind.
  for (const Choice& c : kChoices) {
    if (c.kind == kind && c.value == value) return c.have;
  }
  for (const Choice& c : kChoices) {
    if (c.kind == kind && c.value.empty()) return c.have;
  }
  return std::nullopt;
}

template <size_t N>
bool has(const std::array<std::string_view, N>& features, const std::string& f) {
  for (std::string_view x : features) {
    if (x == f) return true;
  }
  return false;
}

bool specs_admit(const Dependencies& dependencies, int version) {
  bool any = false;
  for (const auto& [dep, satisfied] : dependencies) {
    if (dep.first != "spec") continue;
    any = true;
    // Tokens within one value are alternatives, but separate spec entries must each admit the
    // version.
    if (!spec_admits(dep.second, version)) return false;
  }
  return any || version >= 1;  // no spec: XSLT10+
}

}  // namespace

bool selected(const Dependencies& dependencies, bool uses_package, Part part) {
  if (uses_package) return false;
  if (!specs_admit(dependencies, part == Part::A ? 2 : 3)) return false;
  for (const auto& [dep, satisfied] : dependencies) {
    const auto& [kind, value] = dep;
    if (kind == "spec") continue;
    bool have;
    if (kind == "feature") {
      have = part == Part::A ? has(kFeaturesA, value) : has(kFeaturesB, value);
    } else {
      have = choice(kind, value).value_or(false);
    }
    // A dependency marked satisfied="false" wants an engine that lacks the thing: with
    // higher_order_functions so marked, part A can keep the case and part B drops it.
    if (have != satisfied) return false;
  }
  return true;
}

bool only_xslt20(const Dependencies& dependencies) {
  bool any = false;
  for (const auto& [dep, satisfied] : dependencies) {
    if (dep.first != "spec") continue;
    any = true;
    // One spec open to version 3 is enough to answer false, and so is having no spec at all.
    if (spec_admits(dep.second, 3)) return false;
  }
  return any;
}

}  // namespace xslt30
