// URI and path helpers for locating the suite's files.
#pragma once

#include <string>

namespace suite {

// Resolves a (possibly relative) URI reference against a base URI; the reference itself
// when the base is empty or the resolution fails.
std::string resolve_uri(const std::string& reference, const std::string& base);
// The path of a file named relative to another file (absolute names pass unchanged).
std::string path_beside(const std::string& file, const std::string& relative);

}  // namespace suite
