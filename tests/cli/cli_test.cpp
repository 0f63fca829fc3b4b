// The tool seen from outside: for each way of calling it, the exact text after the
// banner line, an empty standard error and the exit status.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cli/run_process.h"

namespace fs = std::filesystem;

namespace {

std::string g_program;  // the built einvoice-check, given on the command line

const std::string kFixtures = EICK_FIXTURES_DIR;
const std::string kUblExample = std::string(EICK_SHARED_DIR) + "/en16931/invoices/ubl/examples/ubl-tc434-example1.xml";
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

  const std::string bad_args = "Error: invalid arguments. Expected cii|ubl xml-file\n";
  const std::string bad_profile = "Error: invalid profile. Expected cii|ubl\n";
  const std::vector<Case> cases = {
      {"no arguments", g_program, {}, bad_args, 1},
      {"three arguments", g_program, {"ubl", kUblExample, "extra"}, bad_args, 1},
      {"profile in capitals", g_program, {"UBL", kUblExample}, bad_profile, 1},
      {"profile with a trailing space", g_program, {"cii ", kUblExample}, bad_profile, 1},
      {"bad profile wins over a missing file", g_program, {"pdf", missing}, bad_profile, 1},
      {"missing invoice", g_program, {"ubl", missing}, "Error: input file does not exist\n", 1},
      {"directory as invoice", g_program, {"ubl", temp.path()}, "Error: Loading invoice XML failed\n", 5},
      {"broken invoice", g_program, {"cii", broken}, "Error: Loading invoice XML failed\n", 5},
      {"no stylesheet beside the program", bare, {"ubl", kUblExample}, "Error: Loading validation XSLT failed\n", 4},
      {"no stylesheet, broken invoice", bare, {"cii", broken}, "Error: Loading validation XSLT failed\n", 4},
      {"no stylesheet, directory as invoice", bare, {"ubl", temp.path()},
       "Error: Loading validation XSLT failed\n", 4},
      {"plain XML as stylesheet", not_a_sheet, {"ubl", kUblExample}, "Error: Transformation failed\n", 6},
      {"stylesheet that terminates", terminating, {"cii", plain_xml}, "Error: Transformation failed\n", 6},
      // Started by bare name: the stylesheet is found beside the executable, so loading
      // gets as far as the invoice.
      {"started through PATH", "einvoice-check", {"ubl", broken}, "Error: Loading invoice XML failed\n", 5,
       fs::path(on_path).parent_path().string()},
      {"started through a symlink by its path", linked, {"ubl", broken}, "Error: Loading invoice XML failed\n", 5},
      {"symlink: the stylesheet beside the link comes first", linked_with_sheet, {"ubl", kUblExample},
       "Error: Transformation failed\n", 6},
      {"symlink: no stylesheet beside the link or the executable", linked_to_bare, {"ubl", kUblExample},
       "Error: Loading validation XSLT failed\n", 4},
  };

  std::string banner;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> argv{c.program};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    eick_test::ProcessOutcome run = eick_test::run_process(c.program, argv, c.path_variable);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.err, "");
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
