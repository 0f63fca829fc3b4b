// The tool's output stream conventions: every message and result line goes to one
// stream (standard output), as UTF-8 bytes written unchanged, each line ended by "\n".
#pragma once

#include <ostream>
#include <string_view>

namespace common {

inline void write_line(std::ostream& out, std::string_view text) { out << text << '\n'; }

}  // namespace common
