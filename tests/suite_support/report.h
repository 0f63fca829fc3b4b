// The run's summary: the table per directory, the worst test sets, and the verdict
// against the list of known failures.
#pragma once

#include <iosfwd>
#include <set>
#include <string>
#include <vector>

#include <functional>

#include "common/result.h"
#include "worker_pool.h"

namespace suite {

// What the report needs to know of a test set.
struct SetSummary {
  std::string name;
  std::string directory;  // the table's row
  size_t excluded = 0;    // test cases left out by their dependencies
  std::vector<std::string> tests;  // names of the applicable test cases
};
using SetSummaries = std::vector<SetSummary>;

// outcomes[set][test], parallel to sets[set].tests.
using Outcomes = std::vector<std::vector<TestOutcome>>;

bool counts_as_passed(Status s);
bool counts_as_failed(Status s);

// Directories in first_directories come first, in that order; the others follow sorted.
void print_table(std::ostream& out, const SetSummaries& sets, const Outcomes& outcomes,
                 const std::vector<std::string>& first_directories = {});
void print_worst_sets(std::ostream& out, const SetSummaries& sets, const Outcomes& outcomes, size_t how_many);
void print_failures(std::ostream& out, const SetSummaries& sets, const Outcomes& outcomes);

// One test name per line; blank lines and text after '#' are ignored.
common::Result<std::set<std::string>> read_known_failures(const std::string& path);
// header: comment lines written first; note (may be empty) gives a failure's comment.
using FailureNote = std::function<std::string(size_t set, size_t test, const TestOutcome& outcome)>;
common::Status write_known_failures(const std::string& path, const std::string& header, const SetSummaries& sets,
                                    const Outcomes& outcomes, const FailureNote& note = {});

// Prints the failures off the list and the listed tests that now pass; true when no
// test off the list fails.
bool judge_against_known_failures(std::ostream& out, const SetSummaries& sets, const Outcomes& outcomes,
                                  const std::set<std::string>& known, bool verbose);

}  // namespace suite
