// The run's summary: the table per directory, the worst test sets, and the verdict
// against the list of known failures.
#pragma once

#include <iosfwd>
#include <set>
#include <string>
#include <vector>

#include "catalog.h"
#include "common/result.h"
#include "worker_pool.h"

namespace qt3 {

// outcomes[set][test], parallel to catalog.sets[set].tests.
using Outcomes = std::vector<std::vector<TestOutcome>>;

bool counts_as_passed(Status s);
bool counts_as_failed(Status s);

void print_table(std::ostream& out, const Catalog& catalog, const Outcomes& outcomes);
void print_worst_sets(std::ostream& out, const Catalog& catalog, const Outcomes& outcomes, size_t how_many);
void print_failures(std::ostream& out, const Catalog& catalog, const Outcomes& outcomes);

// One test name per line; blank lines and text after '#' are ignored.
common::Result<std::set<std::string>> read_known_failures(const std::string& path);
common::Status write_known_failures(const std::string& path, const Catalog& catalog, const Outcomes& outcomes);

// Prints the failures off the list and the listed tests that now pass; true when no
// test off the list fails.
bool judge_against_known_failures(std::ostream& out, const Catalog& catalog, const Outcomes& outcomes,
                                  const std::set<std::string>& known, bool verbose);

}  // namespace qt3
