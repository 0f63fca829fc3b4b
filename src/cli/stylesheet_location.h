// Where the tool finds its stylesheets: beside the program.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace cli {

// The path of `file_name` beside the program. First the directory part of the program
// path as the process received it (up to and including its last "/", then "/" and the
// name); when no such file is there, or the program path has no "/" (started through
// PATH), the directory of the running executable with every symlink resolved, so a link
// such as /usr/local/bin/einvoice-check finds the stylesheets beside the real binary.
// When neither names a file, the first candidate is returned and the loader reports it
// missing. Empty when no directory of the program can be determined at all: the caller
// must not fall back to the root directory.
std::optional<std::string> stylesheet_path_beside_program(std::string_view program_path,
                                                          std::string_view file_name);

}  // namespace cli
