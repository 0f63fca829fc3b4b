// The functions XSLT adds to XPath (current, key, document, format-number, generate-id,
// current-group, regex-group, system-property ...), as host functions of a stylesheet.
#pragma once

#include "xpath/function_library.h"

namespace xslt {

void register_xslt_functions(xpath::FunctionLibrary& lib);

}  // namespace xslt
