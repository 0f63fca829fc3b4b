// Runs einvoice-check on every invoice of the conformance corpus (invoices/cii/* with the
// cii profile, invoices/ubl/* with ubl), in parallel, and compares what it prints after
// its banner with the INVOICE.expected file beside each invoice.
//
// usage: conformance_runner PATH-TO-einvoice-check INVOICES-DIR
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/run_process.h"

namespace fs = std::filesystem;

namespace {

struct Invoice {
  std::string profile;
  fs::path path;
  fs::path expected;
};

struct Verdict {
  bool identical = false;
  std::string explanation;  // for a difference: what differs first
};

constexpr std::size_t kDifferencesShown = 10;

std::vector<Invoice> collect_invoices(const fs::path& root) {
  std::vector<Invoice> invoices;
  for (const char* profile : {"cii", "ubl"}) {
    std::error_code error;
    for (fs::recursive_directory_iterator it(root / profile, error), end; !error && it != end; it.increment(error)) {
      if (!it->is_regular_file() || it->path().extension() != ".xml") continue;
      fs::path expected = it->path();
      expected.replace_extension(".expected");
      if (fs::exists(expected)) invoices.push_back({profile, it->path(), expected});
    }
  }
  std::sort(invoices.begin(), invoices.end(), [](const Invoice& a, const Invoice& b) { return a.path < b.path; });
  return invoices;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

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
    if (w != g || i >= want.size() || i >= got.size())
      return "line " + std::to_string(i + 1) + "\n    expected: " + w + "\n    actual:   " + g;
  }
  return "line endings differ";
}

Verdict check(const std::string& program, const Invoice& invoice) {
  eick_test::ProcessOutcome run = eick_test::run_process(program, {program, invoice.profile, invoice.path.string()});
  std::size_t banner_end = run.out.find('\n');
  std::string listing = banner_end == std::string::npos ? std::string() : run.out.substr(banner_end + 1);
  std::string expected = read_file(invoice.expected);
  Verdict verdict;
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

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cout << "usage: conformance_runner PATH-TO-einvoice-check INVOICES-DIR\n";
    return 2;
  }
  const std::string program = fs::absolute(argv[1]).string();
  const fs::path root = argv[2];
  std::vector<Invoice> invoices = collect_invoices(root);
  if (invoices.empty()) {
    std::cout << "no invoices with .expected listings under " << root << "\n";
    return 1;
  }

  std::vector<Verdict> verdicts(invoices.size());
  std::atomic<std::size_t> next{0};
  unsigned workers = std::max(1u, std::thread::hardware_concurrency());
  std::vector<std::thread> pool;
  for (unsigned w = 0; w < workers; ++w) {
    pool.emplace_back([&] {
      for (std::size_t i; (i = next.fetch_add(1)) < invoices.size();) verdicts[i] = check(program, invoices[i]);
    });
  }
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
