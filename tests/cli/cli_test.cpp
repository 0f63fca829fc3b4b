// The tool seen from outside: for each way of calling it, the exact text after the
// banner line, what standard error says (nothing, unless the case expects it) and the
// exit status.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "cli/run_process.h"

namespace fs = std::filesystem;

namespace {

std::string g_program;  // the built einvoice-check, given on the command line

const std::string kFixtures = EICK_FIXTURES_DIR;
const std::string kUblExample = std::string(EICK_SHARED_DIR) + "/en16931/invoices/ubl/examples/ubl-tc434-example1.xml";
const std::string kCiiExample =
    std::string(EICK_SHARED_DIR) + "/en16931/invoices/cii/examples/CII_business_example_01.xml";
constexpr const char* kUblSheet = "EN16931-UBL-validation.xslt";
constexpr const char* kCiiSheet = "EN16931-CII-validation.xslt";

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "eick-cli-XXXXXX").string();
    path_ = mkdtemp(pattern.data()) ? pattern : std::string();
  }
  ~TempDir() {
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A copy of the program in its own directory, with the given files beside it.
std::string install_copy(const TempDir& root, const std::string& name,
                         const std::vector<std::pair<std::string, std::string>>& files_beside) {
  fs::path dir = fs::path(root.path()) / name;
  fs::create_directories(dir);
  fs::copy_file(g_program, dir / "einvoice-check");
  for (const auto& [source, target] : files_beside) fs::copy_file(source, dir / target);
  return (dir / "einvoice-check").string();
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A regex matching `text` as it is.
std::string literal(std::string_view text) {
  std::string quoted;
  for (char c : text) {
    if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) quoted += '\\';
    quoted += c;
  }
  return quoted;
}

// The regex of one diagnostic line: FILE:LINE[:COLUMN]: CODE: message. `position` is a
// regex for ":LINE" or ":LINE:COLUMN" (see at_line), empty where the diagnostic names
// only the file.
std::string diagnostic(const std::string& file_regex, const std::string& position, const std::string& code) {
  return file_regex + position + ": " + code + ": [^\n]+\n";
}

// The stylesheet beside a program installed by install_copy, however the directory and
// the file name are joined.
std::string sheet_beside(const std::string& program, const char* sheet) {
  return literal(fs::path(program).parent_path().string()) + "/+" + literal(sheet);
}

// Where a diagnostic names a line (and column): a regex for LINE or LINE:COLUMN.
std::string at_line(const std::string& position) { return ":" + position; }
// The code a parse error of a document carries: libxml2's error number.
const std::string kParseErrorCode = "XML-[0-9]+";

// A symlink named einvoice-check in its own directory, pointing at `target`.
std::string link_to(const TempDir& root, const std::string& name, const std::string& target) {
  fs::path dir = fs::path(root.path()) / name;
  fs::create_directories(dir);
  fs::create_symlink(target, dir / "einvoice-check");
  return (dir / "einvoice-check").string();
}

struct Case {
  const char* name;
  std::string program;
  std::vector<std::string> arguments;  // after the program name
  std::string expected;                // standard output after the banner line
  int status;
  std::string path_variable = {};  // set: start the program by bare name through this PATH
  // Standard error must match this whole (ECMAScript regex); empty: nothing on it.
  std::string err_pattern = {};
  // Where standard output goes; when not captured, only standard error and the status
  // are checked.
  eick_test::StandardOutput standard_output = eick_test::StandardOutput::Captured;
  bool ignore_sigpipe = false;
  // Fed through a pipe on descriptor `input_descriptor`; unset: /dev/null on standard input.
  std::optional<std::string> input = {};
  int input_descriptor = STDIN_FILENO;
};

TEST(Cli, MessagesAndExitStatuses) {
  ASSERT_FALSE(g_program.empty()) << "usage: cli_tests PATH-TO-einvoice-check";
  TempDir temp;
  ASSERT_FALSE(temp.path().empty());
  const std::string broken = kFixtures + "/broken-invoice.xml";
  const std::string plain_xml = kFixtures + "/not-a-stylesheet.xml";
  const std::string missing = temp.path() + "/missing.xml";

  const std::string bare = install_copy(temp, "bare", {});
  const std::string not_a_sheet = install_copy(temp, "not-a-sheet", {{plain_xml, kUblSheet}});
  const std::string terminating = install_copy(temp, "terminating", {{kFixtures + "/terminating.xsl", kCiiSheet}});
  const std::string on_path = install_copy(temp, "on-path", {{plain_xml, kUblSheet}});
  // Installed as a link in another directory, as a package puts it into bin/.
  const std::string linked = link_to(temp, "link-to-sheet", install_copy(temp, "real", {{plain_xml, kUblSheet}}));
  const std::string linked_to_bare = link_to(temp, "link-to-bare", bare);
  fs::create_directories(temp.path() + "/link-with-sheet");
  fs::copy_file(plain_xml, temp.path() + "/link-with-sheet/" + kUblSheet);
  const std::string linked_with_sheet = link_to(temp, "link-with-sheet", bare);

  const std::string no_namespace = kFixtures + "/invoice-in-no-namespace.xml";
  // A copy of the program with a fixture as its UBL stylesheet (and the modules the
  // fixtures include beside it).
  std::map<std::string, std::string> installed;
  auto with_sheet = [&](const std::string& fixture) {
    auto [it, fresh] = installed.try_emplace(fixture);
    if (fresh)
      it->second = install_copy(temp, fs::path(fixture).stem().string(),
                                {{kFixtures + "/" + fixture, kUblSheet},
                                 {kFixtures + "/included-error.xsl", "included-error.xsl"},
                                 {kFixtures + "/included-broken.xsl", "included-broken.xsl"}});
    return it->second;
  };
  auto beside_sheet = [&](const std::string& fixture, const char* module) {
    return literal(fs::path(with_sheet(fixture)).parent_path().string()) + "/+" + literal(module);
  };

  const std::string ubl_listing = read_file(kUblExample.substr(0, kUblExample.size() - 4) + ".expected");
  ASSERT_FALSE(ubl_listing.empty());

  using eick_test::StandardOutput;
  const std::string output_failed = "Error: writing to standard output failed: ";
  const std::string bad_args = "Error: invalid arguments. Expected cii|ubl xml-file\n";
  const std::string bad_profile = "Error: invalid profile. Expected cii|ubl\n";
  const std::string not_cii = "Error: not a CII invoice (CrossIndustryInvoice expected)\n";
  const std::string not_ubl = "Error: not a UBL invoice (Invoice or CreditNote expected)\n";
  const std::vector<Case> cases = {
      {"no arguments", g_program, {}, bad_args, 1},
      {"three arguments", g_program, {"ubl", kUblExample, "extra"}, bad_args, 1},
      {"profile in capitals", g_program, {"UBL", kUblExample}, bad_profile, 1},
      {"profile with a trailing space", g_program, {"cii ", kUblExample}, bad_profile, 1},
      {"bad profile wins over a missing file", g_program, {"pdf", missing}, bad_profile, 1},
      {"missing invoice", g_program, {"ubl", missing}, "Error: input file does not exist\n", 1},
      {"directory as invoice", g_program, {"ubl", temp.path()}, "Error: Loading invoice XML failed\n", 5, {},
       diagnostic(literal(temp.path()), "", "FODC0002")},
      {"broken invoice", g_program, {"cii", broken}, "Error: Loading invoice XML failed\n", 5, {},
       diagnostic(literal(broken), at_line("4:\\d+"), kParseErrorCode)},
      {"no stylesheet beside the program", bare, {"ubl", kUblExample}, "Error: Loading validation XSLT failed\n", 4,
       {}, diagnostic(sheet_beside(bare, kUblSheet), "", "FODC0002")},
      {"no stylesheet, broken invoice", bare, {"cii", broken}, "Error: Loading validation XSLT failed\n", 4, {},
       diagnostic(sheet_beside(bare, kCiiSheet), "", "FODC0002")},
      {"no stylesheet, directory as invoice", bare, {"ubl", temp.path()},
       "Error: Loading validation XSLT failed\n", 4, {}, diagnostic(sheet_beside(bare, kUblSheet), "", "FODC0002")},
      {"plain XML as stylesheet", not_a_sheet, {"ubl", kUblExample}, "Error: Transformation failed\n", 6, {},
       diagnostic(sheet_beside(not_a_sheet, kUblSheet), at_line("2"), "XTSE0150")},
      {"stylesheet that terminates", terminating, {"cii", kCiiExample}, "Error: Transformation failed\n", 6, {},
       diagnostic(sheet_beside(terminating, kCiiSheet), at_line("4"), "XTMM9000")},
      // The document element must be one the profile validates, or no rule would fire.
      {"UBL invoice with the cii profile", g_program, {"cii", kUblExample}, not_cii, 5, {},
       literal(kUblExample) + ": EICK0004: the document element is "
       "\\{urn:oasis:names:specification:ubl:schema:xsd:Invoice-2\\}Invoice, expected "
       "\\{urn:un:unece:uncefact:data:standard:CrossIndustryInvoice:100\\}CrossIndustryInvoice\n"},
      {"CII invoice with the ubl profile", g_program, {"ubl", kCiiExample}, not_ubl, 5, {},
       literal(kCiiExample) + ": EICK0004: the document element is [^\n]*CrossIndustryInvoice, expected "
       "\\{urn:oasis:names:specification:ubl:schema:xsd:Invoice-2\\}Invoice or "
       "\\{urn:oasis:names:specification:ubl:schema:xsd:CreditNote-2\\}CreditNote\n"},
      {"no invoice at all", g_program, {"ubl", plain_xml}, not_ubl, 5, {}, diagnostic(literal(plain_xml), "", "EICK0004")},
      {"UBL element name in no namespace", g_program, {"ubl", no_namespace}, not_ubl, 5, {},
       literal(no_namespace) + ": EICK0004: the document element is \\{\\}Invoice, expected [^\n]+\n"},
      {"not an invoice is found before the stylesheet fails", not_a_sheet, {"ubl", plain_xml}, not_ubl, 5, {},
       diagnostic(literal(plain_xml), "", "EICK0004")},
      // Started by bare name: the stylesheet is found beside the executable, so loading
      // gets as far as the invoice.
      {"started through PATH", "einvoice-check", {"ubl", broken}, "Error: Loading invoice XML failed\n", 5,
       fs::path(on_path).parent_path().string(), diagnostic(literal(broken), at_line("4:\\d+"), kParseErrorCode)},
      {"started through a symlink by its path", linked, {"ubl", broken}, "Error: Loading invoice XML failed\n", 5, {},
       diagnostic(literal(broken), at_line("4:\\d+"), kParseErrorCode)},
      {"symlink: the stylesheet beside the link comes first", linked_with_sheet, {"ubl", kUblExample},
       "Error: Transformation failed\n", 6, {}, diagnostic(sheet_beside(linked_with_sheet, kUblSheet), at_line("2"), "XTSE0150")},
      {"symlink: no stylesheet beside the link or the executable", linked_to_bare, {"ubl", kUblExample},
       "Error: Loading validation XSLT failed\n", 4, {}, diagnostic("[^\\n]*" + literal(kUblSheet), "", "FODC0002")},

      // Why a stylesheet failed, and where: the innermost instruction for a dynamic error,
      // the declaration for a global variable, the module that holds the fault.
      {"stylesheet not well-formed", with_sheet("not-well-formed.xsl"), {"ubl", kUblExample},
       "Error: Loading validation XSLT failed\n", 4, {},
       diagnostic(sheet_beside(with_sheet("not-well-formed.xsl"), kUblSheet), at_line("4:\\d+"), kParseErrorCode)},
      {"static error in an expression", with_sheet("static-error.xsl"), {"ubl", kUblExample},
       "Error: Transformation failed\n", 6, {},
       diagnostic(sheet_beside(with_sheet("static-error.xsl"), kUblSheet), at_line("5"), "XPST0003")},
      {"dynamic error in a nested instruction", with_sheet("dynamic-error.xsl"), {"ubl", kUblExample},
       "Error: Transformation failed\n", 6, {},
       diagnostic(sheet_beside(with_sheet("dynamic-error.xsl"), kUblSheet), at_line("6"), "FORG0001")},
      {"dynamic error in a global variable", with_sheet("global-error.xsl"), {"ubl", kUblExample},
       "Error: Transformation failed\n", 6, {},
       diagnostic(sheet_beside(with_sheet("global-error.xsl"), kUblSheet), at_line("3"), "FOAR0001")},
      {"static error in an included module", with_sheet("includes-error.xsl"), {"ubl", kUblExample},
       "Error: Transformation failed\n", 6, {},
       diagnostic(beside_sheet("includes-error.xsl", "included-error.xsl"), at_line("4"), "XTSE0010")},
      {"included module not well-formed", with_sheet("includes-broken.xsl"), {"ubl", kUblExample},
       "Error: Transformation failed\n", 6, {},
       diagnostic(beside_sheet("includes-broken.xsl", "included-broken.xsl"), at_line("4:\\d+"), "XTSE0165")},

      // Pipes and devices as the invoice (curl ... | einvoice-check ubl /dev/stdin, or a
      // shell's <(...), which hands over /dev/fd/N): read like a file, within the same
      // bounds; an endless stream ends at a limit.
      {.name = "invoice through standard input", .program = g_program, .arguments = {"ubl", "/dev/stdin"},
       .expected = ubl_listing, .status = 0, .input = read_file(kUblExample)},
      {.name = "invoice through a process substitution", .program = g_program, .arguments = {"ubl", "/dev/fd/3"},
       .expected = ubl_listing, .status = 0, .input = read_file(kUblExample), .input_descriptor = 3},
      {.name = "broken invoice through a pipe", .program = g_program, .arguments = {"cii", "/dev/stdin"},
       .expected = "Error: Loading invoice XML failed\n", .status = 5,
       .err_pattern = diagnostic("/dev/stdin", at_line("4:\\d+"), kParseErrorCode), .input = read_file(broken)},
      {"empty standard input as invoice", g_program, {"ubl", "/dev/stdin"}, "Error: Loading invoice XML failed\n", 5,
       {}, diagnostic("/dev/stdin", at_line("1:\\d+"), kParseErrorCode)},
      {"endless device as invoice", g_program, {"ubl", "/dev/zero"}, "Error: Loading invoice XML failed\n", 5, {},
       diagnostic("/dev/zero", at_line("1:\\d+"), kParseErrorCode)},
      // More than the tool reads: it stops at the text limit and the rest is never read.
      {.name = "stream past a limit", .program = g_program, .arguments = {"ubl", "/dev/stdin"},
       .expected = "Error: Loading invoice XML failed\n", .status = 5,
       .err_pattern = diagnostic("/dev/stdin", at_line("\\d+:\\d+"), "FODC0002"),
       .input = "<Invoice xmlns=\"urn:oasis:names:specification:ubl:schema:xsd:Invoice-2\">" +
                std::string(64 << 20, ' ')},

      // A listing that never reached its reader is not a listing.
      {.name = "listing to a full device", .program = g_program, .arguments = {"ubl", kUblExample}, .status = 8,
       .err_pattern = output_failed + "No space left on device\n", .standard_output = StandardOutput::FullDevice},
      {.name = "listing to a closed descriptor", .program = g_program, .arguments = {"ubl", kUblExample},
       .status = 8, .err_pattern = output_failed + "Bad file descriptor\n",
       .standard_output = StandardOutput::Closed},
      {.name = "listing to a pipe closed early, SIGPIPE ignored", .program = g_program,
       .arguments = {"ubl", kUblExample}, .status = 8, .err_pattern = output_failed + "Broken pipe\n",
       .standard_output = StandardOutput::PipeClosedByReader, .ignore_sigpipe = true},
      {.name = "listing to a pipe closed early", .program = g_program, .arguments = {"ubl", kUblExample},
       .status = 128 + SIGPIPE, .standard_output = StandardOutput::PipeClosedByReader},
      // A run that stopped earlier keeps its status: it already says there is no listing.
      {.name = "message to a full device", .program = g_program, .arguments = {"ubl", missing}, .status = 1,
       .err_pattern = output_failed + "No space left on device\n", .standard_output = StandardOutput::FullDevice},
  };

  std::string banner;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> argv{c.program};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    eick_test::ProcessOptions options;
    options.path_variable = c.path_variable;
    options.standard_output = c.standard_output;
    options.ignore_sigpipe = c.ignore_sigpipe;
    options.input = c.input;
    options.input_descriptor = c.input_descriptor;
    eick_test::ProcessOutcome run = eick_test::run_process(c.program, argv, options);
    EXPECT_EQ(run.status, c.status);
    if (c.err_pattern.empty()) EXPECT_EQ(run.err, "");
    else EXPECT_TRUE(std::regex_match(run.err, std::regex(c.err_pattern))) << run.err;
    if (c.standard_output != StandardOutput::Captured) continue;
    std::size_t line_end = run.out.find('\n');
    ASSERT_NE(line_end, std::string::npos) << run.out;
    std::string first_line = run.out.substr(0, line_end);
    EXPECT_EQ(first_line.rfind("einvoice-check ", 0), 0u) << first_line;
    if (banner.empty()) banner = first_line;
    EXPECT_EQ(first_line, banner);
    EXPECT_EQ(run.out.substr(line_end + 1), c.expected);
  }
}

// A directory nested so deep that its path is longer than the kernel reports for
// /proc/self/exe: a program started there by bare name cannot learn its own directory.
// Built and removed through directory descriptors, since its path is too long to use.
class DeepDirectory {
 public:
  explicit DeepDirectory(const std::string& parent) {
    levels_.push_back(open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (std::size_t i = 0; i < kLevels && levels_.back() >= 0; ++i) {
      if (mkdirat(levels_.back(), kName.c_str(), 0700) != 0) break;
      levels_.push_back(openat(levels_.back(), kName.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }
  }
  ~DeepDirectory() {
    for (const std::string& file : files_) unlinkat(levels_.back(), file.c_str(), 0);
    for (std::size_t i = levels_.size(); i-- > 0;) {
      if (levels_[i] >= 0) close(levels_[i]);
      if (i > 0) unlinkat(levels_[i - 1], kName.c_str(), AT_REMOVEDIR);
    }
  }
  bool ready() const { return levels_.size() == kLevels + 1 && levels_.back() >= 0; }
  int descriptor() const { return levels_.back(); }

  bool copy_in(const std::string& source, const std::string& name, mode_t mode) {
    std::ifstream in(source, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    int fd = openat(descriptor(), name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) return false;
    files_.push_back(name);
    bool written = !bytes.empty() && write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    return close(fd) == 0 && written;
  }

 private:
  static constexpr std::size_t kLevels = 22;  // 22 x 201 characters > 4096
  inline static const std::string kName = std::string(200, 'd');
  std::vector<int> levels_;
  std::vector<std::string> files_;
};

// Runs `argv` with the working directory set to `directory` (the only way to reach it).
eick_test::ProcessOutcome run_in(int directory, const std::string& program, const std::vector<std::string>& argv,
                                 const std::string& path_variable = {}) {
  int saved = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  eick_test::ProcessOutcome outcome;
  if (saved >= 0 && fchdir(directory) == 0) {
    outcome = eick_test::run_process(program, argv, path_variable);
    if (fchdir(saved) != 0) ADD_FAILURE() << "cannot return to the working directory";
  }
  if (saved >= 0) close(saved);
  return outcome;
}

std::string after_banner(const std::string& out) {
  std::size_t line_end = out.find('\n');
  return line_end == std::string::npos ? out : out.substr(line_end + 1);
}

// With no directory to look in, the stylesheet is not looked for in "/" either.
TEST(Cli, NoProgramDirectoryIsAStylesheetLoadFailure) {
  TempDir temp;
  DeepDirectory deep(temp.path());
  ASSERT_TRUE(deep.ready());
  ASSERT_TRUE(deep.copy_in(g_program, "einvoice-check", 0755));
  ASSERT_TRUE(deep.copy_in(kFixtures + "/not-a-stylesheet.xml", kUblSheet, 0644));

  // Started by its path, the program finds the stylesheet beside it, which shows the
  // directory works ...
  eick_test::ProcessOutcome by_path =
      run_in(deep.descriptor(), "./einvoice-check", {"./einvoice-check", "ubl", kUblExample});
  EXPECT_EQ(by_path.status, 6);
  EXPECT_EQ(after_banner(by_path.out), "Error: Transformation failed\n");

  // ... started by bare name, it has no directory to look in.
  eick_test::ProcessOutcome by_name =
      run_in(deep.descriptor(), "einvoice-check", {"einvoice-check", "ubl", kUblExample}, ".");
  EXPECT_EQ(by_name.status, 4);
  EXPECT_EQ(after_banner(by_name.out), "Error: Loading validation XSLT failed\n");
  EXPECT_NE(by_name.err.find("directory cannot be determined"), std::string::npos) << by_name.err;
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (argc > 1) g_program = fs::absolute(argv[1]).string();
  return RUN_ALL_TESTS();
}
