// XSLT 2.0 (and 1.0 in backwards-compatible mode): compile a stylesheet tree once,
// then transform source documents into new result documents of our tree.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "xml/document.h"
#include "xpath/item.h"

namespace xslt {

class CompiledStylesheet;  // engine internals

struct TransformLimits {
  uint32_t max_template_depth = 3000;  // nested template/function calls before XTDE-style error
  // A bound on the XPath work of the whole transformation (the dynamic context's work
  // limit: every expression evaluated counts one), for hosts that run untrusted
  // stylesheets: template rules that apply themselves several times per node do work
  // exponential in the depth of the source without ever nesting deeply. 0 is unbounded.
  uint64_t work_limit = 0;
};

struct NamedValue {
  xml::NameId name = 0;
  xpath::Sequence value;
  bool tunnel = false;
};

// How a transformation starts and what it is given, beyond the source document.
struct TransformOptions {
  TransformLimits limits;
  // The initial context item; by default the source's document node (none without a
  // source).
  std::optional<xpath::Item> initial_item;
  // Call this named template instead of applying templates (XTDE0040 if there is none).
  std::optional<xml::NameId> initial_template;
  // Apply templates in this mode (0 = the unnamed mode; XTDE0045 if undeclared).
  std::optional<xml::NameId> initial_mode;
  std::vector<NamedValue> parameters;          // values of global xsl:param
  std::vector<NamedValue> initial_parameters;  // for the initial template or mode
  // Receives the content of each xsl:message as a document; without it messages are
  // evaluated and dropped.
  std::function<void(const xml::DocumentPtr& message)> on_message;
  // Receives each xsl:result-document by its absolute URI (its href resolved against
  // base_output_uri); without it xsl:result-document fails (XTDE1480).
  std::function<void(const std::string& uri, const xml::DocumentPtr& document)> on_result_document;
  std::string base_output_uri;
  // A long run of nodes handed to template rules may be split into contiguous chunks,
  // applied on threads of their own with their results recorded and then added in
  // order, so that the result, the messages and the first error are those of applying
  // the nodes one by one. At most `threads` threads (0: one per processor the process may
  // use, at most 4; 1: never split), and only runs of at least `split_min_nodes` nodes,
  // their subtrees counted. Not under a work limit, and not in stylesheets that write
  // secondary result documents.
  uint32_t threads = 0;
  uint32_t split_min_nodes = 100000;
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
  // The same with a chosen start (the source may then be null), parameters and a
  // receiver of messages. XTDE0050: a required parameter is not supplied.
  common::Result<xml::DocumentPtr> transform(const xml::DocumentPtr& source, const TransformOptions& options) const;

 private:
  std::shared_ptr<const CompiledStylesheet> impl_;
};

}  // namespace xslt
