// Runs the W3C QT3 test cases that apply to XPath 2.0 against our engine.
//
//   qt3_driver QT3_DIR [KNOWN_FAILURES] [-j N] [--verbose] [--timeout SECONDS] [--budget SECONDS]
//              [--sets PREFIX,...] [--test NAME] [--write-known-failures FILE] [--list]
//
// --list prints the applicable test cases and stops; --sets and --test restrict the run.
// Exit status: 0 when every failing test is on the known-failures list, 1 otherwise,
// 2 on a usage or setup error.
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "catalog.h"
#include "catalog_outcomes.h"
#include "driver_options.h"
#include "report.h"
#include "test_runner.h"
#include "verdict_status.h"
#include "work_plan.h"
#include "worker_pool.h"
#include "xml/loader.h"

namespace {

using Options = suite::DriverOptions;

constexpr size_t kTestsPerUnit = 100;

void usage() {
  std::cerr << "usage: qt3_driver QT3_DIR [KNOWN_FAILURES] [-j N] [--verbose] [--timeout SECONDS]\n"
               "                  [--budget SECONDS]\n"
               "                  [--sets PREFIX,...] [--test NAME] [--write-known-failures FILE] [--list]\n";
}

// Without --sets, all sets are selected. Otherwise a set's name must start with one of the
// prefixes: rfind from position 0 can match only at the beginning, so "fn-a" selects "fn-abs" but
// not "op-fn-a".
std::vector<suite::WorkUnit> plan(const Options& o, const qt3::Catalog& catalog) {
  auto selected = [&o](const qt3::TestSet& set) {
    if (o.sets.empty()) return true;
    for (const std::string& p : o.sets) {
      if (set.name.rfind(p, 0) == 0) return true;
    }
    return false;
  };
  return suite::plan_work(catalog, selected, o.test_name, kTestsPerUnit);
}

// The total covers every set, while the breakdown lists six fixed directories. Indexing by_dir
// with a directory that has no sets creates a zero entry, so it prints as 0.
void print_applicable(const qt3::Catalog& catalog) {
  std::map<std::string, size_t> by_dir;
  size_t total = 0;
  for (const qt3::TestSet& set : catalog.sets) {
    by_dir[set.directory] += set.tests.size();
    total += set.tests.size();
  }
  std::cout << "qt3: " << total << " applicable tests in " << catalog.sets.size() << " test sets (";
  const char* sep = "";
  for (const char* dir : {"prod", "fn", "op", "xs", "misc", "math"}) {
    std::cout << sep << dir << " " << by_dir[dir];
    sep = ", ";
  }
  std::cout << ")\n";
}

// For --test: what the test runs, so a failure can be reproduced by hand.
void print_test_case(const qt3::Catalog& catalog, const std::string& name) {
  for (const qt3::TestSet& set : catalog.sets) {
    for (const qt3::TestCase& test : set.tests) {
      // The search goes on after a match, so a name used in two sets prints both. A test excluded
      // by read_catalog is not in set.tests and prints nothing.
      if (test.name != name) continue;
      std::cout << "test set:    " << set.name << " (" << set.path << ")\n"
                << "environment: "
                << (!test.environment                ? std::string("(none)")
                    : test.environment->name.empty() ? std::string("(inline)")
                                                     : test.environment->name)
                << "\n"
                << "expression:  " << test.expression << "\n";
    }
  }
}

}  // namespace

// Setup problems return 2 before any test starts; after the run, only a failure to write the new
// known-failures list does so.
int main(int argc, char** argv) {
  Options options;
  if (!suite::parse_driver_options(argc, argv, suite::default_jobs(), options)) {
    usage();
    return 2;
  }
  // Has to come before read_catalog, which already parses XML.
  if (auto init = xml::initialize_xml_library(); !init.ok()) {
    std::cerr << "qt3: " << init.error().message << "\n";
    return 2;
  }
  auto catalog = qt3::read_catalog(options.root);
  if (!catalog.ok()) {
    std::cerr << "qt3: cannot read the test suite: " << catalog.error().code << " " << catalog.error().message
              << "\n";
    return 2;
  }
  const qt3::Catalog& cat = catalog.value();
  print_applicable(cat);
  // Listing stops before the known-failures file is opened, so a bad path there does not matter.
  // It prints every applicable test, since --sets and --test are applied only in plan and
  // print_test_case.
  if (options.list_only) {
    for (const qt3::TestSet& set : cat.sets) {
      for (const qt3::TestCase& test : set.tests) std::cout << set.name << " " << test.name << "\n";
    }
    return 0;
  }

  if (!options.test_name.empty()) print_test_case(cat, options.test_name);

  // Read before the run, so that an unreadable list stops the driver at once and not after all the
  // tests. It also means that when --write-known-failures names the same file, the verdict below
  // is still reached against the old contents. Without a list the set is empty, and any failure
  // counts as unexpected.
  std::set<std::string> known;
  if (!options.known_failures.empty()) {
    auto list = suite::read_known_failures(options.known_failures);
    if (!list.ok()) {
      std::cerr << "qt3: " << list.error().message << "\n";
      return 2;
    }
    known = std::move(list).value();
  }

  // The outcomes, the work plan and the summaries are all derived from the same cat, so a set's or
  // test's position means the same in each of them. Changing cat between these steps would attach
  // results to the wrong tests.
  suite::Outcomes outcomes = suite::empty_outcomes(cat);
  // Pushes out the summary printed so far, so that it is visible while the tests run.
  std::cout.flush();
  bool complete = suite::run_catalog(cat, plan(options, cat), options.pool,
                                     [](const qt3::TestSet& set) { return qt3::TestRunner(set); }, outcomes);

  const suite::SetSummaries sets = suite::summarize(cat);
  if (options.verbose) suite::print_failures(std::cout, sets, outcomes);
  suite::print_table(std::cout, sets, outcomes, {"fn", "op", "prod", "xs", "misc", "math"});
  suite::print_worst_sets(std::cout, sets, outcomes, 25);
  if (!options.write_known_failures.empty()) {
    const std::string header =
        "# Test cases of the XPath test suite that fail today, one name per line.\n"
        "# Regenerate with: qt3_driver QT3_DIR LIST --write-known-failures LIST\n";
    if (auto w = suite::write_known_failures(options.write_known_failures, header, sets, outcomes); !w.ok()) {
      std::cerr << "qt3: " << w.error().message << "\n";
      return 2;
    }
  }
  bool clean = suite::judge_against_known_failures(std::cout, sets, outcomes, known, options.verbose);

  // Each predicate adds 0 or 1. They are asked separately, so a status for which both are false
  // appears in neither total.
  size_t passed = 0, failed = 0;
  for (const auto& set : outcomes) {
    for (const suite::TestOutcome& o : set) {
      passed += suite::counts_as_passed(o.status);
      failed += suite::counts_as_failed(o.status);
    }
  }
  if (!complete) {
    std::cout << "qt3: run cut short after " << options.pool.budget_seconds
              << " s (--budget); the tests still queued were not run\n";
  }
  std::cout << "qt3: " << passed << " passed, " << failed << " failed\n";
  // A run cut short gives 1 even if no unexpected failure was seen, because the tests left in the
  // queue have no result.
  return clean && complete ? 0 : 1;
}
