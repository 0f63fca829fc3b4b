// Loading XML files into our tree with libxml2, in the safe form for untrusted input:
// no network, no DTD or external entity is ever read, entity expansion and nesting depth
// are bounded. Any failure gives an error and no tree.
#pragma once

#include <climits>
#include <cstddef>
#include <string>
#include <string_view>

#include "common/result.h"
#include "xml/document.h"

namespace xml {

struct LoadOptions {
  uint32_t max_depth = 256;  // element nesting limit
  bool keep_lines = false;   // record each node's source line (Document::line)
  size_t max_input_bytes = INT32_MAX;  // bytes of a file, pipe or string
};

// Brings the parser library up and down (once per process run).
common::Status initialize_xml_library();
void shutdown_xml_library();

// Loads a file: a regular file, or a pipe, FIFO or character device (such as /dev/stdin)
// read to its end, within max_input_bytes. The document URI is the file's absolute
// file: URI. A document that is not well-formed, or over a limit, gives an error located
// at the path (for parse_string, the base URI) with line and column; libxml2's own
// errors carry its error number as code "XML-N", the loader's limits and read failures
// FODC0002.
common::Result<DocumentPtr> load_file(const std::string& path, const LoadOptions& options = {});
// The bytes of a local regular file, for readers of untrusted paths other than the XML
// parser (unparsed text): devices, FIFOs and directories fail at once instead of blocking
// or streaming without end, as do files over 2 GiB. Errors carry FODC0002.
common::Result<std::string> read_regular_file(const std::string& path);
// Parses a document held in memory; base_uri becomes its document URI.
common::Result<DocumentPtr> parse_string(std::string_view xml, const std::string& base_uri,
                                         const LoadOptions& options = {});

// Absolute file: URI for a path (relative paths resolved against the current directory).
std::string file_uri_for_path(const std::string& path);
// Local path of a file: URI (empty if the URI is not a local file URI).
std::string path_for_file_uri(std::string_view uri);

}  // namespace xml
