// Cutting a catalog's selected test sets into work units for the worker pool.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "worker_pool.h"

namespace suite {

// Units of at most `per_unit` tests of each set `selected(set)` admits; with a
// `test_name`, one unit per test of that name instead.
template <class Catalog, class Selected>
std::vector<WorkUnit> plan_work(const Catalog& catalog, Selected&& selected, const std::string& test_name,
                                size_t per_unit) {
  std::vector<WorkUnit> units;
  for (size_t s = 0; s < catalog.sets.size(); ++s) {
    const auto& set = catalog.sets[s];
    if (!selected(set)) continue;
    if (!test_name.empty()) {
      for (size_t t = 0; t < set.tests.size(); ++t) {
        if (set.tests[t].name == test_name) units.push_back({s, t, t + 1});
      }
      continue;
    }
    for (size_t b = 0; b < set.tests.size(); b += per_unit) {
      units.push_back({s, b, std::min(b + per_unit, set.tests.size())});
    }
  }
  return units;
}

}  // namespace suite
