// xsl:strip-space / xsl:preserve-space applied to a source document: a copy without the
// whitespace-only text nodes the rules strip.
#pragma once

#include <vector>

#include "xml/document.h"
#include "xslt/compiled.h"

namespace xslt {

// Whether whitespace-only text children of an element with this name are stripped.
bool strips_whitespace_in(const std::vector<SpaceRule>& rules, xml::NameId element_name);

xml::DocumentPtr strip_whitespace(const xml::Document& doc, const std::vector<SpaceRule>& rules);

}  // namespace xslt
