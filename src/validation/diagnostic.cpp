#include "validation/diagnostic.h"

#include <ostream>

#include "xml/loader.h"

namespace validation {
namespace {

// A diagnostic is one line whatever the message holds (parser messages end in "\n",
// stylesheet messages can quote multi-line text).
void append_on_one_line(std::string& line, std::string_view text) {
  for (char c : text) line += (c == '\n' || c == '\r') ? ' ' : c;
  while (!line.empty() && line.back() == ' ') line.pop_back();
}

}  // namespace

std::string diagnostic_line(const common::Error& error, std::string_view default_file) {
  const common::SourceLocation& where = error.location;
  std::string file = where.module.empty() ? std::string(default_file) : xml::path_for_file_uri(where.module);
  if (file.empty()) file = where.module;  // not a local file: the URI as it is
  std::string line;
  if (!file.empty()) line += file + ':';
  if (where.line != 0) {
    line += std::to_string(where.line) + ':';
    if (where.column != 0) line += std::to_string(where.column) + ':';
  }
  if (!line.empty()) line += ' ';
  line += error.code.empty() ? std::string("error") : error.code;
  line += ": ";
  append_on_one_line(line, error.message);
  return line;
}

void write_diagnostic(std::ostream& out, const common::Error& error, std::string_view default_file) {
  out << diagnostic_line(error, default_file) << '\n';
}

}  // namespace validation
