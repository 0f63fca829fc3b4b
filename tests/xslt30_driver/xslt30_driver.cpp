// Runs the W3C XSLT test cases of one part of the suite against our engine.
//
//   xslt30_driver XSLT30_DIR [KNOWN_FAILURES] [--part A|B] [-j N] [--verbose] [--timeout SECONDS]
//                 [--budget SECONDS] [--sets NAME,...] [--test NAME] [--write-known-failures FILE]
//                 [--list]
//
// Part A is judged against the known-failures list; part B only prints its figures.
// --list prints the selected test cases and stops; --sets and --test restrict the run.
// Exit status: 0 when every failing test is on the list (always for part B), 1
// otherwise, 2 on a usage or setup error.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "catalog.h"
#include "failure_cause.h"
#include "report.h"
#include "test_runner.h"
#include "worker_pool.h"
#include "xml/loader.h"

namespace {

struct Options {
  std::string root;
  std::string known_failures;
  std::string write_known_failures;
  std::vector<std::string> set_names;
  std::string test_name;
  xslt30::Part part = xslt30::Part::A;
  bool verbose = false;
  bool list_only = false;
  suite::PoolOptions pool;
};

constexpr size_t kTestsPerUnit = 40;
const std::vector<std::string> kDirectories = {"attr", "decl", "expr", "fn",  "insn",
                                               "misc", "sandp", "strm", "type"};

void usage() {
  std::cerr << "usage: xslt30_driver XSLT30_DIR [KNOWN_FAILURES] [--part A|B] [-j N] [--verbose]\n"
               "                     [--timeout SECONDS] [--budget SECONDS] [--sets NAME,...] [--test NAME]\n"
               "                     [--write-known-failures FILE] [--list]\n";
}

bool parse_options(int argc, char** argv, Options& o) {
  long cpus = sysconf(_SC_NPROCESSORS_ONLN);
  o.pool.jobs = cpus > 0 ? static_cast<int>(std::min<long>(cpus, 8)) : 4;
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : std::string(); };
    if (a == "-v" || a == "--verbose") o.verbose = true;
    else if (a == "--list") o.list_only = true;
    else if (a == "-j") o.pool.jobs = std::atoi(value().c_str());
    else if (a.rfind("-j", 0) == 0 && a.size() > 2) o.pool.jobs = std::atoi(a.c_str() + 2);
    else if (a == "--timeout") o.pool.timeout_seconds = std::atoi(value().c_str());
    else if (a == "--budget") o.pool.budget_seconds = std::atoi(value().c_str());
    else if (a == "--write-known-failures") o.write_known_failures = value();
    else if (a == "--test") o.test_name = value();
    else if (a == "--part") {
      std::string p = value();
      if (p == "A" || p == "a") o.part = xslt30::Part::A;
      else if (p == "B" || p == "b") o.part = xslt30::Part::B;
      else return false;
    } else if (a == "--sets") {
      std::stringstream list(value());
      for (std::string p; std::getline(list, p, ',');) o.set_names.push_back(p);
    } else if (!a.empty() && a[0] == '-') {
      return false;
    } else {
      positional.push_back(a);
    }
  }
  if (positional.empty() || positional.size() > 2 || o.pool.jobs < 1 || o.pool.timeout_seconds < 1 ||
      o.pool.budget_seconds < 1) {
    return false;
  }
  o.root = positional[0];
  if (positional.size() == 2) o.known_failures = positional[1];
  return true;
}

bool selected(const Options& o, const xslt30::TestSet& set) {
  if (o.set_names.empty()) return true;
  return std::find(o.set_names.begin(), o.set_names.end(), set.name) != o.set_names.end();
}

std::vector<suite::WorkUnit> plan(const Options& o, const xslt30::Catalog& catalog) {
  std::vector<suite::WorkUnit> units;
  for (size_t s = 0; s < catalog.sets.size(); ++s) {
    const xslt30::TestSet& set = catalog.sets[s];
    if (!selected(o, set)) continue;
    if (!o.test_name.empty()) {
      for (size_t t = 0; t < set.tests.size(); ++t) {
        if (set.tests[t].name == o.test_name) units.push_back({s, t, t + 1});
      }
      continue;
    }
    for (size_t b = 0; b < set.tests.size(); b += kTestsPerUnit) {
      units.push_back({s, b, std::min(b + kTestsPerUnit, set.tests.size())});
    }
  }
  // Big units first, so that no long one starts last.
  std::stable_sort(units.begin(), units.end(),
                   [](const suite::WorkUnit& a, const suite::WorkUnit& b) { return a.end - a.begin > b.end - b.begin; });
  return units;
}

const char* part_name(xslt30::Part p) { return p == xslt30::Part::A ? "A" : "B"; }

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
  if (o.part == xslt30::Part::A) std::cout << "; " << total - catalog.only_xslt20 << " without the XSLT 2.0-only ones";
  std::cout << ") in " << catalog.sets.size() << " test sets (";
  const char* sep = "";
  for (const std::string& dir : kDirectories) {
    std::cout << sep << dir << " " << by_dir[dir];
    sep = ", ";
  }
  std::cout << ")\n";
}

suite::SetSummaries summaries(const xslt30::Catalog& catalog) {
  suite::SetSummaries out;
  for (const xslt30::TestSet& set : catalog.sets) {
    suite::SetSummary s{set.name, set.directory, set.excluded, {}};
    for (const xslt30::TestCase& test : set.tests) s.tests.push_back(test.name);
    out.push_back(std::move(s));
  }
  return out;
}

void print_causes(std::ostream& out, const suite::SetSummaries& sets, const suite::Outcomes& outcomes) {
  std::map<std::string, size_t> causes;
  for (size_t s = 0; s < outcomes.size(); ++s) {
    for (const suite::TestOutcome& o : outcomes[s]) {
      if (suite::counts_as_failed(o.status)) ++causes[xslt30::failure_cause(sets[s].name, o)];
    }
  }
  std::vector<std::pair<size_t, std::string>> sorted;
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
  const bool judged = options.part == xslt30::Part::A && !options.known_failures.empty();
  if (judged) {
    auto list = suite::read_known_failures(options.known_failures);
    if (!list.ok()) {
      std::cerr << "xslt30: " << list.error().message << "\n";
      return 2;
    }
    known = std::move(list).value();
  }

  suite::Outcomes outcomes(cat.sets.size());
  for (size_t s = 0; s < cat.sets.size(); ++s) outcomes[s].resize(cat.sets[s].tests.size());
  std::cout.flush();
  auto run_unit = [&cat](const suite::WorkUnit& unit, const suite::TestReport& report) {
    const xslt30::TestSet& set = cat.sets[unit.set];
    xslt30::TestRunner runner;
    for (size_t i = unit.begin; i < unit.end; ++i) {
      suite::Verdict v = runner.run(set.tests[i]);
      report(i,
             !v.passed ? suite::Status::Failed
             : v.wrong_error_code ? suite::Status::PassedWrongCode
                                  : suite::Status::Passed,
             v.reason);
    }
  };
  bool complete = suite::run_in_workers(plan(options, cat), options.pool, run_unit,
                                        [&](size_t set, size_t test, suite::TestOutcome outcome) {
                                          outcomes[set][test] = std::move(outcome);
                                        });

  const suite::SetSummaries sets = summaries(cat);
  if (options.verbose) suite::print_failures(std::cout, sets, outcomes);
  suite::print_table(std::cout, sets, outcomes, kDirectories);
  suite::print_worst_sets(std::cout, sets, outcomes, 25);
  print_causes(std::cout, sets, outcomes);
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
  bool clean = !judged || suite::judge_against_known_failures(std::cout, sets, outcomes, known, options.verbose);

  size_t passed = 0, failed = 0, applicable = 0;
  for (const auto& set : outcomes) {
    for (const suite::TestOutcome& o : set) {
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
  std::snprintf(rate, sizeof rate, "%.1f%%", applicable ? 100.0 * double(passed) / double(applicable) : 0.0);
  std::cout << "xslt30: part " << part_name(options.part) << ": " << applicable << " run, " << passed << " passed ("
            << rate << "), " << failed << " failed, in " << static_cast<int>(seconds + 0.5) << " s\n";
  return clean && complete ? 0 : 1;
}
