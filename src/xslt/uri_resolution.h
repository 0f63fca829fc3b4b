// Resolving relative URI references against a base URI (stylesheet modules, document(),
// unparsed-text()).
#pragma once

#include <string>
#include <string_view>

namespace xslt {

// RFC 3986 reference resolution; an absolute reference is returned unchanged.
std::string resolve_uri(std::string_view base, std::string_view reference);

}  // namespace xslt
