// Which attributes each XSLT element takes: an unknown one (in no namespace) is a static
// error, except in forwards-compatible mode.
#pragma once

#include "common/result.h"
#include "xml/document.h"

namespace xslt {

// XTSE0090 for an attribute the element does not take; then the element's children
// (check_xslt_content).
common::Status check_xslt_attributes(const xml::Node& element);

// A list of prefixes in [xsl:]exclude-result-prefixes (extension false: XTSE0808, or
// XTSE0809 for #default) or [xsl:]extension-element-prefixes (XTSE1430, no #all): each
// must be bound to a namespace on the element.
common::Status check_prefix_list(const xml::Node& element, std::string_view raw, bool extension);

}  // namespace xslt
