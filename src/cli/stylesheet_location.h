// Where the tool finds its stylesheets: beside the program.
#pragma once

#include <string>
#include <string_view>

namespace cli {

// The program path up to and including its last "/", then "/" and the file name. A
// program path without "/" (started through PATH) is replaced by the path of the running
// executable. Whether the file exists is left to the loader.
std::string stylesheet_path_beside_program(std::string_view program_path, std::string_view file_name);

}  // namespace cli
