// assert-xml: does the result, serialised, match an expected XML fragment?
#pragma once

#include <string>

#include "xpath/item.h"

namespace suite {

// Both sides are parsed as fragments and compared as trees: attribute order and
// namespace declarations do not matter, prefixes only unless ignore_prefixes; a second
// comparison forgives whitespace-only text between elements. On a mismatch, *why says
// what the result serialised to.
bool xml_matches(const xpath::Sequence& result, const std::string& expected, bool ignore_prefixes,
                 std::string* why);

}  // namespace suite
