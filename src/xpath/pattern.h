// XSLT patterns, the XSLT 3.0 language in every stylesheet version ("cac:Party/cbc:ID",
// "/", "@*|node()", "key('k', 'v')//x", "root()", "(/a | /b)[$v]", "* except c",
// "$nodes//x", ".[. castable as xs:date]"). Compiled with the XPath parser; a pattern is a
// union of alternatives, each with its default priority and the node kind / name it can
// match (for template dispatch).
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
class GeneralPatternAlternative;
struct CompiledUnit;
struct Expr;

struct PatternAlternative {
  // The kind of node the alternative can match: nullopt = any kind (node(), or a
  // pattern whose last step does not fix it).
  std::optional<xml::NodeKind> kind;
  xml::NameId name = 0;      // fixed expanded name of the matched node, 0 = any
  Decimal default_priority;  // from the form of the alternative (XSLT 3.0 rules)
  // One of the two: a chain of child and attribute steps matched from the node upwards,
  // or the general form (a node set per tree, or the predicates of ".[...]").
  std::shared_ptr<const CompiledPatternAlternative> impl;
  std::shared_ptr<const GeneralPatternAlternative> general;
};

class Pattern {
 public:
  // XTSE0340 for a syntax error in the pattern; other static errors as for expressions.
  static common::Result<Pattern> compile(std::string_view text, const StaticContext& context);

  const std::vector<PatternAlternative>& alternatives() const { return alternatives_; }
  // Does the item match the whole pattern / one alternative? Predicates are evaluated
  // with the given context (its focus is replaced; current() is the item). A dynamic
  // error while matching means no match (only the recursion limit is passed on). Atomic
  // items match predicate patterns only.
  common::Result<bool> matches(const xml::Node& node, EvalContext& context) const;
  common::Result<bool> matches(const Item& item, EvalContext& context) const;
  static common::Result<bool> matches(const PatternAlternative& alt, const xml::Node& node,
                                      EvalContext& context);
  static common::Result<bool> matches(const PatternAlternative& alt, const Item& item, EvalContext& context);
  // What the kind and name (prefix included) of a node and the kind and name of its parent
  // decide about one alternative, the same for every node that shares them: it can not
  // match, it matches, or the rest of the node decides. For dispatch tables built once per
  // such names in a run.
  enum class NameVerdict : uint8_t { Never, Always, Depends };
  static NameVerdict name_verdict(const PatternAlternative& alt, const xml::Node& node, EvalContext& context);
  const std::string& text() const { return text_; }

 private:
  static void add_alternatives(std::unique_ptr<Expr> root, const std::shared_ptr<CompiledUnit>& unit,
                               uint32_t frame_size, std::vector<PatternAlternative>& into);
  std::vector<PatternAlternative> alternatives_;
  std::string text_;
};

}  // namespace xpath
