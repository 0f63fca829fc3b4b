// Short renderings of results and errors for failure reports.
#pragma once

#include <string>

#include "common/result.h"
#include "xpath/item.h"

namespace suite {

std::string describe(const xpath::Sequence& seq);
std::string describe(const common::Error& error);
// The XPath string value of each item, joined with single spaces.
std::string string_value_of(const xpath::Sequence& seq);

}  // namespace suite
