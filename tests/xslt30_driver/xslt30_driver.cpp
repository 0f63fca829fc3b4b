// Runs the W3C XSLT test cases of one part of the suite against our engine.
//
//   xslt30_driver XSLT30_DIR [KNOWN_FAILURES] [--part A|B] [-j N] [--verbose] [--timeout SECONDS]
//                 [--budget SECONDS] [--sets NAME,...] [--test NAME] [--write-known-failures FILE]
//                 [--list] [--split]
//
// Part A is judged against the known-failures list; part B only prints its figures.
// --list prints the selected test cases and stops; --sets and --test restrict the run.
// --split applies templates to every run of two or more nodes on several threads, so
// that the same list judges the threaded path.
// Exit status: 0 when every failing test is on the list (always for part B), 1
// otherwise, 2 on a usage or setup error.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "catalog.h"
#include "catalog_outcomes.h"
#include "driver_options.h"
#include "failure_cause.h"
#include "report.h"
#include "test_runner.h"
#include "verdict_status.h"
#include "work_plan.h"
#include "worker_pool.h"
#include "xml/loader.h"

namespace {

// Adds this driver's two switches to the shared options. The shared parser fills the base part,
// and the hook in parse_options fills these two. Without switches a run takes part A unsplit.
struct Options : suite::DriverOptions {
  xslt30::Part part = xslt30::Part::A;
  bool split = false;  // --split
};

constexpr size_t kTestsPerUnit = 40;
// Fixes the order of the directories in both the opening summary and the result table. The summary
// names only directories listed here, though its total counts the sets of all directories.
const std::vector<std::string> kDirectories = {"attr", "decl", "expr", "fn",  "insn",
                                               "misc", "sandp", "strm", "type"};

void usage() {
  std::cerr << "usage: xslt30_driver XSLT30_DIR [KNOWN_FAILURES] [--part A|B] [-j N] [--verbose]\n"
               "                     [--timeout SECONDS] [--budget SECONDS] [--sets NAME,...] [--test NAME]\n"
               "                     [--write-known-failures FILE] [--list] [--split]\n";
}

// Leaves the common options to suite::parse_driver_options and passes it a hook for the two that
// only this driver has. The hook returns true for an option it has taken. It returns false both
// for an option it does not know and for a --part value other than A, a, B or b.
bool parse_options(int argc, char** argv, Options& o) {
  auto part = [&o](const std::string& a, const std::function<std::string()>& value) {
    if (a == "--split") {
      o.split = true;
      return true;
    }
    if (a != "--part") return false;
    std::string p = value();
    if (p == "A" || p == "a") o.part = xslt30::Part::A;
    else if (p == "B" || p == "b") o.part = xslt30::Part::B;
    else return false;
    return true;
  };
  return suite::parse_driver_options(argc, argv, suite::default_jobs(8), o, part);
}

// An empty --sets list selects every set; otherwise a set's name must match an entry exactly. The
// sort is stable, so units of 12, 40 and 40 tests become 40, 40, 12, with the two large ones still
// in the planner's order.
std::vector<suite::WorkUnit> plan(const Options& o, const xslt30::Catalog& catalog) {
  auto selected = [&o](const xslt30::TestSet& set) {
    return o.sets.empty() || std::find(o.sets.begin(), o.sets.end(), set.name) != o.sets.end();
  };
  std::vector<suite::WorkUnit> units = suite::plan_work(catalog, selected, o.test_name, kTestsPerUnit);
  // Big units first, so that no long one starts last.
  std::stable_sort(units.begin(), units.end(),
                   [](const suite::WorkUnit& a, const suite::WorkUnit& b) { return a.end - a.begin > b.end - b.begin; });
  return units;
}

const char* part_name(xslt30::Part p) { return p == xslt30::Part::A ? "A" : "B"; }

// Counts over the whole catalog it is given; --sets and --test do not change these figures.
void print_selection(const Options& o, const xslt30::Catalog& catalog) {
  size_t total = 0, errors = 0;
  std::map<std::string, size_t> by_dir;
  for (const xslt30::TestSet& set : catalog.sets) {
    by_dir[set.directory] += set.tests.size();
    total += set.tests.size();
    for (const xslt30::TestCase& t : set.tests) errors += t.expects_error;
  }
  std::cout << "xslt30: part " << part_name(o.part) << ": " << total << " applicable tests (" << errors
            << " expect an error";
  // With 1000 tests of which 150 are XSLT 2.0-only, this prints 850. Both numbers are unsigned, so
  // only_xslt20 must not exceed the total.
  if (o.part == xslt30::Part::A) std::cout << "; " << total - catalog.only_xslt20 << " without the XSLT 2.0-only ones";
  std::cout << ") in " << catalog.sets.size() << " test sets (";
  const char* sep = "";
  for (const std::string& dir : kDirectories) {
    // Indexing the map adds a zero entry for a directory without sets, so it is still printed,
    // with the count 0.
    std::cout << sep << dir << " " << by_dir[dir];
    sep = ", ";
  }
  std::cout << ")\n";
}

// Index s must mean the same test set in sets and outcomes, because the cause is worked out from
// the set's name together with the outcome.
void print_causes(std::ostream& out, const suite::SetSummaries& sets, const suite::Outcomes& outcomes) {
  std::map<std::string, size_t> causes;
  for (size_t s = 0; s < outcomes.size(); ++s) {
    for (const suite::TestOutcome& o : outcomes[s]) {
      if (suite::counts_as_failed(o.status)) ++causes[xslt30::failure_cause(sets[s].name, o)];
    }
  }
  std::vector<std::pair<size_t, std::string>> sorted;
  // The count goes first in the pair, as the sort below compares by it alone; causes with equal
  // counts come out in no guaranteed order.
  for (const auto& [cause, n] : causes) sorted.emplace_back(n, cause);
  std::sort(sorted.begin(), sorted.end(), [](auto& a, auto& b) { return a.first > b.first; });
  if (sorted.empty()) return;
  out << "failures by cause:\n";
  for (const auto& [n, cause] : sorted) out << "  " << n << "\t" << cause << "\n";
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parse_options(argc, argv, options)) {
    usage();
    return 2;
  }
  // The clock starts before the catalog is read, so the time in the last line covers setup as well
  // as the tests.
  auto started = std::chrono::steady_clock::now();
  if (auto init = xml::initialize_xml_library(); !init.ok()) {
    std::cerr << "xslt30: " << init.error().message << "\n";
    return 2;
  }
  auto catalog = xslt30::read_catalog(options.root, options.part);
  if (!catalog.ok()) {
    std::cerr << "xslt30: cannot read the test suite: " << catalog.error().code << " " << catalog.error().message
              << "\n";
    return 2;
  }
  const xslt30::Catalog& cat = catalog.value();
  print_selection(options, cat);
  if (options.list_only) {
    for (const xslt30::TestSet& set : cat.sets) {
      for (const xslt30::TestCase& test : set.tests) std::cout << set.name << " " << test.name << "\n";
    }
    return 0;
  }

  std::set<std::string> known;
  // Without a judged list, known stays empty and the failures do not affect the exit status. The
  // list is read before the run, so an unreadable one stops the driver before any test starts.
  const bool judged = options.part == xslt30::Part::A && !options.known_failures.empty();
  if (judged) {
    auto list = suite::read_known_failures(options.known_failures);
    if (!list.ok()) {
      std::cerr << "xslt30: " << list.error().message << "\n";
      return 2;
    }
    known = std::move(list).value();
  }

  suite::Outcomes outcomes = suite::empty_outcomes(cat);
  // Output still in the buffer could be inherited by a forked worker process and printed twice, so
  // it is flushed before the pool starts.
  std::cout.flush();
  // Each call of the lambda makes a new TestRunner with an empty stylesheet map; the test set
  // passed in is not used. The result is false when the time budget ended the run early.
  bool complete = suite::run_catalog(cat, plan(options, cat), options.pool,
                                     [&options](const xslt30::TestSet&) { return xslt30::TestRunner(options.split); }, outcomes);

  const suite::SetSummaries sets = suite::summarize(cat);
  if (options.verbose) suite::print_failures(std::cout, sets, outcomes);
  suite::print_table(std::cout, sets, outcomes, kDirectories);
  suite::print_worst_sets(std::cout, sets, outcomes, 25);
  print_causes(std::cout, sets, outcomes);
  // The file may be the same one that was read as the known-failures list. The old names are
  // already in known, so the judgement below still uses them and not the list just written.
  if (!options.write_known_failures.empty()) {
    const std::string header =
        "# Test cases of part A of the XSLT test suite that fail today, one name per line, with the cause.\n"
        "# Regenerate with: xslt30_driver XSLT30_DIR LIST --write-known-failures LIST\n";
    auto note = [&sets](size_t s, size_t, const suite::TestOutcome& o) {
      return xslt30::failure_cause(sets[s].name, o);
    };
    if (auto w = suite::write_known_failures(options.write_known_failures, header, sets, outcomes, note); !w.ok()) {
      std::cerr << "xslt30: " << w.error().message << "\n";
      return 2;
    }
  }
  // When there is nothing to judge against, the short circuit skips the comparison and the run
  // counts as clean.
  bool clean = !judged || suite::judge_against_known_failures(std::cout, sets, outcomes, known, options.verbose);

  size_t passed = 0, failed = 0, applicable = 0;
  for (const auto& set : outcomes) {
    for (const suite::TestOutcome& o : set) {
      // Each comparison adds 0 or 1. Tests with status NotRun are left out, so the pass rate is a
      // share of the tests that ran, not of the catalog total printed at the start.
      applicable += o.status != suite::Status::NotRun;
      passed += suite::counts_as_passed(o.status);
      failed += suite::counts_as_failed(o.status);
    }
  }
  if (!complete) {
    std::cout << "xslt30: run cut short after " << options.pool.budget_seconds
              << " s (--budget); the tests still queued were not run\n";
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  char rate[32];
  // The test for zero avoids a division by zero when nothing ran, and 0.0% is printed instead.
  // With 3 of 8 passed the text is 37.5%.
  std::snprintf(rate, sizeof rate, "%.1f%%", applicable ? 100.0 * double(passed) / double(applicable) : 0.0);
  // Adding 0.5 before the cast rounds to the nearest second: 12.6 becomes 13.1 and prints as 13.
  std::cout << "xslt30: part " << part_name(options.part) << ": " << applicable << " run, " << passed << " passed ("
            << rate << "), " << failed << " failed, in " << static_cast<int>(seconds + 0.5) << " s\n";
  // A run cut short gives 1 even when no unexpected failure was found, because the queued tests
  // have no result.
  return clean && complete ? 0 : 1;
}
