// XSLT 2.0 patterns ("cac:Party/cbc:ID", "/", "*", "@*|node()", "key('k', 'v')//x").
// Compiled with the XPath parser; a pattern is a union of alternatives, each with its
// XSLT default priority and the node kind / name it can match (for template dispatch).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "xml/document.h"
#include "xpath/context.h"
#include "xpath/decimal.h"

namespace xpath {

class CompiledPatternAlternative;

struct PatternAlternative {
  // The kind of node the alternative can match: nullopt = any kind (node(), or a
  // pattern whose last step does not fix it).
  std::optional<xml::NodeKind> kind;
  xml::NameId name = 0;      // fixed expanded name of the matched node, 0 = any
  Decimal default_priority;  // 0, 0.5, -0.25 or -0.5, from the form of the alternative
  std::shared_ptr<const CompiledPatternAlternative> impl;
};

class Pattern {
 public:
  // XTSE0340 for a syntax error in the pattern; other static errors as for expressions.
  static common::Result<Pattern> compile(std::string_view text, const StaticContext& context);

  const std::vector<PatternAlternative>& alternatives() const { return alternatives_; }
  // Does the node match the whole pattern / one alternative? Predicates are evaluated
  // with the given context (its focus is replaced; current() is the node).
  common::Result<bool> matches(const xml::Node& node, EvalContext& context) const;
  static common::Result<bool> matches(const PatternAlternative& alt, const xml::Node& node,
                                      EvalContext& context);
  const std::string& text() const { return text_; }

 private:
  std::vector<PatternAlternative> alternatives_;
  std::string text_;
};

}  // namespace xpath
