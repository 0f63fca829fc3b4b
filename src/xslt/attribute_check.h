// Which attributes each XSLT element takes: an unknown one (in no namespace) is a static
// error, except in forwards-compatible mode.
#pragma once

#include "common/result.h"
#include "xml/document.h"

namespace xslt {

// XTSE0090 for an attribute the element does not take; then the element's children
// (check_xslt_content).
common::Status check_xslt_attributes(const xml::Node& element);

}  // namespace xslt
