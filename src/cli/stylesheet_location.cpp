#include "cli/stylesheet_location.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>

namespace cli {
namespace {

// Path of the running executable, symlinks resolved; empty if the system does not tell
// (no /proc, or a path longer than the kernel reports).
std::string running_executable_path() {
  std::array<char, 4096> buffer{};
  ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
  if (length <= 0 || static_cast<std::size_t>(length) >= buffer.size()) return std::string();
  return std::string(buffer.data(), static_cast<std::size_t>(length));
}

// The directory keeps its trailing "/" and another one is added, giving "dir//file":
// the doubled separator resolves like a single one, so it is kept as is. Empty when the
// path has no "/", which would otherwise turn into "/file" in the root directory.
std::string beside(const std::string& program, std::string_view file_name) {
  std::size_t last_slash = program.rfind('/');
  if (last_slash == std::string::npos) return std::string();
  std::string path = program.substr(0, last_slash + 1) + "/";
  path += file_name;
  return path;
}

bool is_file(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

}  // namespace

std::optional<std::string> stylesheet_path_beside_program(std::string_view program_path,
                                                          std::string_view file_name) {
  std::string by_program_path = beside(std::string(program_path), file_name);
  if (!by_program_path.empty() && is_file(by_program_path)) return by_program_path;
  std::string by_executable = beside(running_executable_path(), file_name);
  if (!by_executable.empty() && (by_program_path.empty() || is_file(by_executable))) return by_executable;
  if (!by_program_path.empty()) return by_program_path;
  return std::nullopt;
}

}  // namespace cli
