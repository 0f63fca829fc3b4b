// URI references: resolution against a base (RFC 3986 section 5) and the percent-
// escaping used by the URI functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace xpath::functions {

// Starts with a scheme ("http:", "file:", "urn:").
bool is_absolute_uri(std::string_view uri);
// Well-formed as a URI reference: percent signs start escapes, and a colon in the
// first segment follows a scheme.
bool is_valid_uri_reference(std::string_view uri);
// The target of reference against base; nullopt when base is not absolute.
std::optional<std::string> resolve_uri_reference(std::string_view reference, std::string_view base);
// Percent-encodes (as UTF-8, upper-case hex) every byte for which keep() is false.
std::string percent_encode(std::string_view s, bool (*keep)(unsigned char));

}  // namespace xpath::functions
