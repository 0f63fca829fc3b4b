/*
 * Looks up attributes by local name in no namespace, so a prefixed attribute is not found, and
 * reads whole files into strings.
 */
#include "catalog_xml.h"

#include <fstream>
#include <sstream>

#include "xml/name_pool.h"

namespace suite {

std::string attribute(const xml::Node& node, std::string_view local) {
  xml::Node a = node.attribute(xml::name_pool().name("", local));
  return a ? std::string(a.value()) : std::string();
}

bool has_attribute(const xml::Node& node, std::string_view local) {
  return bool(node.attribute(xml::name_pool().name("", local)));
}

common::Result<std::string> read_text_file(const std::string& path) {
  // Binary mode keeps the file's bytes, line ends included, unchanged.
  std::ifstream in(path, std::ios::binary);
  if (!in) return common::make_error("EICK0001", "cannot read " + path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace suite
