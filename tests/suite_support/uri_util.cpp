/*
 * Resolves URI references through libxml2 and file names through std::filesystem, without checking
 * that the target exists.
 */
#include "uri_util.h"

#include <libxml/uri.h>
#include <libxml/xmlmemory.h>

#include <filesystem>

namespace suite {

std::string resolve_uri(const std::string& reference, const std::string& base) {
  if (base.empty()) return reference;
  xmlChar* built = xmlBuildURI(reinterpret_cast<const xmlChar*>(reference.c_str()),
                               reinterpret_cast<const xmlChar*>(base.c_str()));
  if (!built) return reference;
  std::string result(reinterpret_cast<const char*>(built));
  // xmlBuildURI allocates the string and leaves it to the caller, so it is freed once copied.
  xmlFree(built);
  return result;
}

std::string path_beside(const std::string& file, const std::string& relative) {
  std::filesystem::path p(relative);
  if (p.is_absolute()) return relative;
  // "../c.xml" beside "a/b/catalog.xml" becomes "a/c.xml".
  return (std::filesystem::path(file).parent_path() / p).lexically_normal().string();
}

}  // namespace suite
