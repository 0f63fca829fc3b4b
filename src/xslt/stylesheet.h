// XSLT 2.0 (and 1.0 in backwards-compatible mode): compile a stylesheet tree once,
// then transform source documents into new result documents of our tree.
#pragma once

#include <memory>
#include <string>

#include "common/result.h"
#include "xml/document.h"

namespace xslt {

class CompiledStylesheet;  // engine internals

struct TransformLimits {
  uint32_t max_template_depth = 3000;  // nested template/function calls before XTDE-style error
};

class Stylesheet {
 public:
  // Compiles the stylesheet document (xsl:import/xsl:include are loaded relative to its
  // document URI, local files only). Static errors: XTSE codes.
  static common::Result<Stylesheet> compile(const xml::DocumentPtr& stylesheet_document);

  // Applies the stylesheet to the source document; global parameters take their
  // defaults. Dynamic errors (XTDE..., FO..., xsl:message terminate="yes": XTMM9000)
  // end the transformation with an error.
  common::Result<xml::DocumentPtr> transform(const xml::DocumentPtr& source,
                                             const TransformLimits& limits = {}) const;

 private:
  std::shared_ptr<const CompiledStylesheet> impl_;
};

}  // namespace xslt
