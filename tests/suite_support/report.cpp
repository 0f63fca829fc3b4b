/*
 * Turns the outcome table into the run's printed summary and compares it with the list of known
 * failures. The functions walk sets and outcomes by the same indexes, so outcomes[s][t] must
 * belong to sets[s].tests[t]. counts_as_passed and counts_as_failed decide how a status is treated
 * throughout; NotRun is neither. The list that write_known_failures produces is in the form
 * read_known_failures takes back, and its names are what judge_against_known_failures looks up.
 */
#include "report.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <ostream>

namespace suite {
namespace {

// Counters for one table row; `excluded` is not touched by add() but summed from the set
// summaries.
struct Tally {
  size_t applicable = 0, passed = 0, wrong_code = 0, failed = 0, crashed = 0, timed_out = 0, not_run = 0,
         excluded = 0;

  // The counters overlap: a crashed test raises applicable, failed and crashed, and a wrong-code
  // pass raises both passed and wrong_code.
  void add(Status s) {
    ++applicable;
    if (counts_as_passed(s)) ++passed;
    if (s == Status::PassedWrongCode) ++wrong_code;
    if (counts_as_failed(s)) ++failed;
    if (s == Status::Crashed) ++crashed;
    if (s == Status::TimedOut) ++timed_out;
    if (s == Status::NotRun) ++not_run;
  }
};

// An empty whole gives 0.0% instead of a division by zero.
std::string percent(size_t part, size_t whole) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f%%", whole ? 100.0 * double(part) / double(whole) : 0.0);
  return buf;
}

// The pass rate leaves out tests that were not run: with 200 applicable, 50 not run and 120 passed
// it is 120 of 150, or 80.0%. The column widths have to match the heading in print_table.
std::string row(const std::string& label, const Tally& t) {
  char buf[256];
  std::snprintf(buf, sizeof buf, "%-8s %10zu %8zu %8zu %8zu %8zu %8zu %8zu %10zu %8s", label.c_str(), t.applicable,
                t.passed, t.wrong_code, t.failed, t.crashed, t.timed_out, t.not_run, t.excluded,
                percent(t.passed, t.applicable - t.not_run).c_str());
  return buf;
}

}  // namespace

bool counts_as_passed(Status s) { return s == Status::Passed || s == Status::PassedWrongCode; }
bool counts_as_failed(Status s) { return s == Status::Failed || s == Status::Crashed || s == Status::TimedOut; }

void print_table(std::ostream& out, const SetSummaries& sets, const Outcomes& outcomes,
                 const std::vector<std::string>& first_directories) {
  std::map<std::string, Tally> by_dir;
  Tally total;
  for (size_t s = 0; s < sets.size(); ++s) {
    Tally& t = by_dir[sets[s].directory];
    t.excluded += sets[s].excluded;
    total.excluded += sets[s].excluded;
    for (const TestOutcome& o : outcomes[s]) {
      t.add(o.status);
      total.add(o.status);
    }
  }
  out << "directory applicable   passed  (code?)   failed  crashed  timeout  not run  excluded  pass rate\n";
  // Indexing creates an empty tally for a directory without sets, so each requested directory gets
  // a row, of zeros if need be.
  for (const std::string& dir : first_directories) out << row(dir, by_dir[dir]) << "\n";
  for (const auto& [dir, t] : by_dir) {
    // Directories printed above are skipped here; the map supplies the others in sorted order.
    if (std::find(first_directories.begin(), first_directories.end(), dir) == first_directories.end()) {
      out << row(dir, t) << "\n";
    }
  }
  out << row("total", total) << "\n";
  out << "(code?: passes on an expected error raised with another code; failed includes crashed and timeout;\n"
         " excluded: test cases that do not apply)\n";
}

// Ranks sets by their number of failures, not by their failure rate. Sets without failures are
// left out, and if none is left not even the heading is printed.
void print_worst_sets(std::ostream& out, const SetSummaries& sets, const Outcomes& outcomes, size_t how_many) {
  std::vector<std::pair<size_t, size_t>> failures;  // count, set
  for (size_t s = 0; s < sets.size(); ++s) {
    size_t n = std::count_if(outcomes[s].begin(), outcomes[s].end(),
                             [](const TestOutcome& o) { return counts_as_failed(o.status); });
    if (n) failures.emplace_back(n, s);
  }
  std::sort(failures.begin(), failures.end(), [](auto& a, auto& b) { return a.first > b.first; });
  if (failures.empty()) return;
  out << "test sets with the most failures:\n";
  for (size_t i = 0; i < failures.size() && i < how_many; ++i) {
    const SetSummary& set = sets[failures[i].second];
    char buf[160];
    std::snprintf(buf, sizeof buf, "  %-40s %5zu of %5zu failed\n", set.name.c_str(), failures[i].first,
                  set.tests.size());
    out << buf;
  }
}

// Wrong-code passes are listed too, marked CODE, although they do not count as failures.
void print_failures(std::ostream& out, const SetSummaries& sets, const Outcomes& outcomes) {
  for (size_t s = 0; s < sets.size(); ++s) {
    for (size_t t = 0; t < outcomes[s].size(); ++t) {
      const TestOutcome& o = outcomes[s][t];
      if (counts_as_failed(o.status)) {
        out << "FAIL " << sets[s].name << " " << sets[s].tests[t] << ": " << o.reason << "\n";
      } else if (o.status == Status::PassedWrongCode) {
        out << "CODE " << sets[s].name << " " << sets[s].tests[t] << ": " << o.reason << "\n";
      }
    }
  }
}

common::Result<std::set<std::string>> read_known_failures(const std::string& path) {
  std::ifstream in(path);
  if (!in) return common::make_error("EICK0001", "cannot read " + path);
  std::set<std::string> names;
  std::string line;
  while (std::getline(in, line)) {
    // Without a '#', find returns npos and substr keeps the whole line.
    line = line.substr(0, line.find('#'));
    size_t b = line.find_first_not_of(" \t\r");
    if (b == std::string::npos) continue;
    size_t e = line.find_last_not_of(" \t\r");
    // For "  foo  # bar", b is 2 and e is 4, so three characters are kept: "foo". The set swallows
    // duplicates.
    names.insert(line.substr(b, e - b + 1));
  }
  return names;
}

// The header goes out verbatim, so its lines must start with '#' or they would be read back as
// test names. Wrong-code passes are not written, since they count as passed.
common::Status write_known_failures(const std::string& path, const std::string& header, const SetSummaries& sets,
                                    const Outcomes& outcomes, const FailureNote& note) {
  std::ofstream out(path);
  if (!out) return common::make_error("EICK0001", "cannot write " + path);
  out << header;
  for (size_t s = 0; s < sets.size(); ++s) {
    bool heading = false;
    for (size_t t = 0; t < outcomes[s].size(); ++t) {
      if (!counts_as_failed(outcomes[s][t].status)) continue;
      // The heading waits for the set's first failure, so sets without one leave no trace.
      if (!heading) out << "# " << sets[s].name << "\n";
      heading = true;
      out << sets[s].tests[t];
      if (note) {
        // An empty note adds no comment; otherwise the text follows a '#', which the reader cuts
        // off, so it should stay on one line.
        std::string comment = note(s, t, outcomes[s][t]);
        if (!comment.empty()) out << "  # " << comment;
      }
      out << "\n";
    }
  }
  return common::Status::success();
}

// Looks names up without their set, so one entry covers equally named tests in several sets. A
// test that was not run lands in neither list, and a listed test that still fails is passed over
// silently.
bool judge_against_known_failures(std::ostream& out, const SetSummaries& sets, const Outcomes& outcomes,
                                  const std::set<std::string>& known, bool verbose) {
  // Caps only the lines printed; the counts above them are complete.
  constexpr size_t kListedWithoutVerbose = 30;
  std::vector<std::string> new_failures, now_passing;
  for (size_t s = 0; s < sets.size(); ++s) {
    for (size_t t = 0; t < outcomes[s].size(); ++t) {
      const std::string& name = sets[s].tests[t];
      Status st = outcomes[s][t].status;
      bool listed = known.count(name) != 0;
      if (counts_as_failed(st) && !listed) new_failures.push_back(name + ": " + outcomes[s][t].reason);
      if (counts_as_passed(st) && listed) now_passing.push_back(name);
    }
  }
  if (!now_passing.empty()) {
    out << now_passing.size() << " listed tests now pass (remove them from the known-failures list):\n";
    for (size_t i = 0; i < now_passing.size() && (verbose || i < kListedWithoutVerbose); ++i) {
      out << "  now passing, remove from the list: " << now_passing[i] << "\n";
    }
  }
  if (!new_failures.empty()) {
    out << new_failures.size() << " failures not on the known-failures list:\n";
    for (size_t i = 0; i < new_failures.size() && (verbose || i < kListedWithoutVerbose); ++i) {
      out << "  NEW FAILURE " << new_failures[i] << "\n";
    }
  }
  // Listed tests that now pass are reported but do not affect the result.
  return new_failures.empty();
}

}  // namespace suite
