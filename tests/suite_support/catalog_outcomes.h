// Shaping a driver's catalog for the report: the summary of each test set, and the
// outcome table (one empty slot per test) the workers fill in.
#pragma once

#include <utility>

#include "report.h"

namespace suite {

// Catalog: has `sets`, each with name, directory, excluded and `tests` (each with name).
template <class Catalog>
SetSummaries summarize(const Catalog& catalog) {
  SetSummaries out;
  for (const auto& set : catalog.sets) {
    SetSummary s{set.name, set.directory, set.excluded, {}};
    for (const auto& test : set.tests) s.tests.push_back(test.name);
    out.push_back(std::move(s));
  }
  return out;
}

template <class Catalog>
Outcomes empty_outcomes(const Catalog& catalog) {
  Outcomes outcomes(catalog.sets.size());
  for (size_t s = 0; s < catalog.sets.size(); ++s) outcomes[s].resize(catalog.sets[s].tests.size());
  return outcomes;
}

}  // namespace suite
