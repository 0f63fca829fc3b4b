// Runs einvoice-check on every invoice of the conformance corpus (invoices/cii/* with the
// cii profile, invoices/ubl/* with ubl), in parallel, and compares what it prints after
// its banner with the INVOICE.expected file beside each invoice.
//
// With --stylesheets, the program runs from a temporary directory holding a copy of it
// and of that directory's EN16931-{CII,UBL}-validation.xslt (the program reads the
// stylesheets beside itself); with --expected, the listings are read from that tree at
// the invoices' relative paths instead.
//
// usage: conformance_runner PATH-TO-einvoice-check INVOICES-DIR [--stylesheets DIR] [--expected DIR]
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <stdlib.h>

#include "cli/run_process.h"

namespace fs = std::filesystem;

namespace {

// One unit of work. The profile is both the corpus subdirectory and the argument given to the
// program; the expected path may lie in a different tree from the invoice.
struct Invoice {
  std::string profile;
  fs::path path;
  fs::path expected;
};

struct Verdict {
  bool identical = false;
  std::string explanation;  // for a difference: what differs first
};

// Limits only the printed DIFF lines; the final count and the exit status still cover every
// invoice.
constexpr std::size_t kDifferencesShown = 10;

// A missing profile directory sets the error code and adds nothing, so a corpus with only cii or
// only ubl still works.
std::vector<Invoice> collect_invoices(const fs::path& root, const fs::path& expected_root) {
  std::vector<Invoice> invoices;
  for (const char* profile : {"cii", "ubl"}) {
    std::error_code error;
    for (fs::recursive_directory_iterator it(root / profile, error), end; !error && it != end; it.increment(error)) {
      if (!it->is_regular_file() || it->path().extension() != ".xml") continue;
      // With an expected root E, root/cii/a/b.xml is paired with E/cii/a/b.expected; without one,
      // with b.expected beside it.
      fs::path expected = expected_root.empty() ? it->path() : expected_root / fs::relative(it->path(), root);
      expected.replace_extension(".expected");
      if (fs::exists(expected)) invoices.push_back({profile, it->path(), expected});
    }
  }
  // Directory iteration has no specified order, so sorting keeps the report, and which differences
  // it shows first, the same between runs.
  std::sort(invoices.begin(), invoices.end(), [](const Invoice& a, const Invoice& b) { return a.path < b.path; });
  return invoices;
}

// Binary mode keeps the bytes as they are for an exact comparison. A file that cannot be opened
// reads as empty text.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A final newline adds no extra element: "a\n" and "a" both give one line.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string first_difference(const std::string& expected, const std::string& actual) {
  std::vector<std::string> want = split_lines(expected), got = split_lines(actual);
  std::size_t n = std::max(want.size(), got.size());
  for (std::size_t i = 0; i < n; ++i) {
    const std::string& w = i < want.size() ? want[i] : "(no line)";
    const std::string& g = i < got.size() ? got[i] : "(no line)";
    // The bounds tests catch a real line that happens to read "(no line)", which would otherwise
    // equal the placeholder for a missing one.
    if (w != g || i >= want.size() || i >= got.size())
      return "line " + std::to_string(i + 1) + "\n    expected: " + w + "\n    actual:   " + g;
  }
  // Reached when all lines match though the texts do not, as with "a\n" against "a".
  return "line endings differ";
}

Verdict check(const std::string& program, const Invoice& invoice) {
  eick_test::ProcessOutcome run = eick_test::run_process(program, {program, invoice.profile, invoice.path.string()});
  // The banner is everything up to the first newline: "v\nA\nB\n" leaves "A\nB\n". Output without
  // a newline counts as all banner and leaves an empty listing.
  std::size_t banner_end = run.out.find('\n');
  std::string listing = banner_end == std::string::npos ? std::string() : run.out.substr(banner_end + 1);
  std::string expected = read_file(invoice.expected);
  Verdict verdict;
  // A correct listing is not enough: a non-zero status or any text on standard error also makes
  // the run differ.
  verdict.identical = run.status == 0 && run.err.empty() && listing == expected;
  if (verdict.identical) return verdict;
  std::ostringstream why;
  why << "status " << run.status;
  if (run.timed_out) why << " (killed after the time limit)";
  if (!run.err.empty()) why << ", standard error: " << run.err.substr(0, run.err.find('\n'));
  if (listing != expected) why << ", " << first_difference(expected, listing);
  verdict.explanation = why.str();
  return verdict;
}

}  // namespace

// A directory that holds a copy of the program and the stylesheets it is to use;
// removed with everything in it when the run ends.
class ProgramWithStylesheets {
 public:
  // Failure is reported through an empty program_, not an exception from the copying. dir_ is set
  // before the first copy so that the destructor also removes a half-filled directory.
  ProgramWithStylesheets(const fs::path& program, const fs::path& stylesheets) {
    std::string templ = (fs::temp_directory_path() / "eick-conformance-XXXXXX").string();
    if (!mkdtemp(templ.data())) return;
    dir_ = templ;
    std::error_code error;
    fs::copy_file(program, dir_ / program.filename(), error);
    for (const char* sheet : {"EN16931-CII-validation.xslt", "EN16931-UBL-validation.xslt"}) {
      if (!error) fs::copy_file(stylesheets / sheet, dir_ / sheet, error);
    }
    if (!error) program_ = dir_ / program.filename();
  }
  ~ProgramWithStylesheets() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    if (!dir_.empty()) fs::remove_all(dir_, ignored);
  }
  const fs::path& program() const { return program_; }  // empty when the copy failed

 private:
  fs::path dir_;
  fs::path program_;
};

int main(int argc, char** argv) {
  fs::path stylesheets, expected_root;
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // An option in last place has no value and falls through to the positionals, so "prog dir
    // --expected" counts three and prints the usage.
    if ((arg == "--stylesheets" || arg == "--expected") && i + 1 < argc) {
      (arg == "--stylesheets" ? stylesheets : expected_root) = argv[++i];
    } else {
      positional.push_back(arg);
    }
  }
  if (positional.size() != 2) {
    std::cout << "usage: conformance_runner PATH-TO-einvoice-check INVOICES-DIR [--stylesheets DIR] [--expected DIR]\n";
    return 2;
  }
  // run_process searches PATH for a name without a slash, so a bare file name must become a full
  // path first.
  std::string program = fs::absolute(positional[0]).string();
  const fs::path root = positional[1];
  // Declared at this level so the temporary directory outlives the worker threads that run the
  // copied program.
  std::optional<ProgramWithStylesheets> copy;
  if (!stylesheets.empty()) {
    copy.emplace(program, stylesheets);
    if (copy->program().empty()) {
      std::cout << "cannot copy the program and the stylesheets of " << stylesheets << " into a temporary directory\n";
      return 1;
    }
    program = copy->program().string();
  }
  std::vector<Invoice> invoices = collect_invoices(root, expected_root);
  // An empty corpus fails, so that a mistyped directory cannot pass as a clean run.
  if (invoices.empty()) {
    std::cout << "no invoices with .expected listings under " << root << "\n";
    return 1;
  }

  // Sized before the threads start and not resized afterwards: each worker writes only the
  // elements whose index it drew, so no lock is needed.
  std::vector<Verdict> verdicts(invoices.size());
  std::atomic<std::size_t> next{0};
  // hardware_concurrency may return 0 when the number is unknown; at least one worker must run.
  unsigned workers = std::max(1u, std::thread::hardware_concurrency());
  std::vector<std::thread> pool;
  for (unsigned w = 0; w < workers; ++w) {
    pool.emplace_back([&] {
      // fetch_add hands out each index once. With 3 invoices and 2 workers, 0, 1 and 2 are
      // checked, and drawing 3 and 4 ends the workers.
      for (std::size_t i; (i = next.fetch_add(1)) < invoices.size();) verdicts[i] = check(program, invoices[i]);
    });
  }
  // The verdicts may be read only after every worker has been joined.
  for (std::thread& t : pool) t.join();

  std::size_t identical = 0, shown = 0;
  for (std::size_t i = 0; i < invoices.size(); ++i) {
    if (verdicts[i].identical) {
      ++identical;
    } else if (shown < kDifferencesShown) {
      ++shown;
      std::cout << "DIFF " << fs::relative(invoices[i].path, root).string() << ": " << verdicts[i].explanation << "\n";
    }
  }
  std::cout << identical << " of " << invoices.size() << " identical\n";
  return identical == invoices.size() ? 0 : 1;
}
