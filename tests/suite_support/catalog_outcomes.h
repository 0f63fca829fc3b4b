// Shaping a driver's catalog for the report: the summary of each test set, and the
// outcome table (one empty slot per test) the workers fill in.
#pragma once

#include <utility>
#include <vector>

#include "report.h"
#include "verdict_status.h"
#include "worker_pool.h"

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

// Runs the planned units in forked workers, one runner per unit (made by
// make_runner(set)), and fills the outcome table. False when the time budget cut the
// run short.
template <class Catalog, class MakeRunner>
bool run_catalog(const Catalog& catalog, std::vector<WorkUnit> units, const PoolOptions& pool,
                 MakeRunner make_runner, Outcomes& outcomes) {
  auto run_unit = [&catalog, &make_runner](const WorkUnit& unit, const TestReport& report) {
    const auto& set = catalog.sets[unit.set];
    auto runner = make_runner(set);
    for (size_t i = unit.begin; i < unit.end; ++i) {
      Verdict v = runner.run(set.tests[i]);
      report(i, status_of(v), v.reason);
    }
  };
  return run_in_workers(std::move(units), pool, run_unit, [&](size_t set, size_t test, TestOutcome outcome) {
    outcomes[set][test] = std::move(outcome);
  });
}

}  // namespace suite
