#include "cli/stylesheet_location.h"

#include <unistd.h>

#include <array>

namespace cli {
namespace {

// Path of the running executable; empty if the system does not tell.
std::string running_executable_path() {
  std::array<char, 4096> buffer{};
  ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
  if (length <= 0 || static_cast<std::size_t>(length) >= buffer.size()) return std::string();
  return std::string(buffer.data(), static_cast<std::size_t>(length));
}

}  // namespace

std::string stylesheet_path_beside_program(std::string_view program_path, std::string_view file_name) {
  std::string program(program_path);
  if (program.find('/') == std::string::npos) program = running_executable_path();
  // The directory keeps its trailing "/" and another one is added, giving "dir//file":
  // the doubled separator resolves like a single one, so it is kept as is.
  std::size_t last_slash = program.rfind('/');
  std::string directory = last_slash == std::string::npos ? std::string() : program.substr(0, last_slash + 1);
  std::string path = directory + "/";
  path += file_name;
  return path;
}

}  // namespace cli
