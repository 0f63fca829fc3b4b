// The only user of libxml2: the parse itself is in sax_loader.cpp; here the library is
// set up so that nothing outside a document is ever read and nothing is printed.
#include "xml/loader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

#include <libxml/parser.h>
#include <libxml/xmlerror.h>

#include "xml/input_source.h"
#include "xml/sax_loader.h"

namespace xml {

namespace {

constexpr const char* kUnreadable = "FODC0002";

void ignore_generic_error(void*, const char*, ...) {}
void ignore_structured_error(void*, xmlErrorPtr) {}

// Nothing outside the document itself is ever read: not an external DTD, not an external
// entity, whatever option a caller might pass.
xmlParserInputPtr refuse_external_resource(const char*, const char*, xmlParserCtxtPtr) { return nullptr; }

// Cheap enough to run before every parse, which also covers a parse after
// shutdown_xml_library and error handlers, which libxml2 keeps per thread. A parse
// reports errors through its own handler; these catch what libxml2 reports elsewhere.
// The entity loader is one setting for the whole process: it is written only when it
// differs, so that parses on several threads (doc() in a parallel run) only read it.
void install_safety_hooks() {
  xmlInitParser();
  if (xmlGetExternalEntityLoader() != refuse_external_resource) xmlSetExternalEntityLoader(refuse_external_resource);
  xmlSetGenericErrorFunc(nullptr, ignore_generic_error);
  xmlSetStructuredErrorFunc(nullptr, ignore_structured_error);
}

common::Error load_error(std::string message) { return common::make_error(kUnreadable, std::move(message)); }

}  // namespace

common::Status initialize_xml_library() {
  install_safety_hooks();
  return common::Status::success();
}

void shutdown_xml_library() { xmlCleanupParser(); }

common::Result<std::string> read_regular_file(const std::string& path) {
  // Non-blocking, so that a FIFO or device fails the regular-file check below instead of
  // waiting for a writer.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return load_error("cannot open '" + path + "': " + std::strerror(errno));
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return load_error("'" + path + "' is not a regular file");
  }
  if (info.st_size > INT32_MAX) {  // beyond what libxml2 parses from memory
    ::close(fd);
    return load_error("'" + path + "' is too large");
  }
  std::string content;
  content.resize(static_cast<size_t>(info.st_size));
  size_t filled = 0;
  while (filled < content.size()) {
    ssize_t n = ::read(fd, content.data() + filled, content.size() - filled);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    filled += static_cast<size_t>(n);
  }
  ::close(fd);
  if (filled != content.size()) return load_error("cannot read '" + path + "'");
  return content;
}

common::Result<DocumentPtr> load_file(const std::string& path, const LoadOptions& options) {
  install_safety_hooks();
  common::Result<std::unique_ptr<detail::InputSource>> source =
      detail::InputSource::open_file(path, options.max_input_bytes);
  if (!source) {
    common::Error error = std::move(source).error();
    error.location.module = path;
    return error;
  }
  return detail::parse_document(**source, file_uri_for_path(path), path, options);
}

common::Result<DocumentPtr> parse_string(std::string_view xml, const std::string& base_uri,
                                         const LoadOptions& options) {
  install_safety_hooks();
  std::unique_ptr<detail::InputSource> source = detail::InputSource::from_memory(xml, options.max_input_bytes);
  return detail::parse_document(*source, base_uri, base_uri, options);
}

}  // namespace xml
