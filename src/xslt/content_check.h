// Which children each XSLT element takes: elements that must be empty (XTSE0260),
// elements whose content is a few named XSLT elements, and those where xsl:sort or
// xsl:param must come first (XTSE0010).
#pragma once

#include "common/result.h"
#include "xml/document.h"

namespace xslt {

common::Status check_xslt_content(const xml::Node& element);

}  // namespace xslt
