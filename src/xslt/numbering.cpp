// xsl:number: the place of a node among its counted siblings, ancestors or predecessors
// (levels single, multiple, any), or given values, rendered through the format string.
#include <cmath>

#include "xpath/casting.h"
#include "xpath/values.h"
#include "xslt/format_integer.h"
#include "xslt/instructions.h"
#include "xslt/lexical.h"
#include "xslt/output.h"

namespace xslt {

using common::Status;
using xml::Node;
using xpath::Decimal;
using xpath::Sequence;

namespace {

// Holds the pattern tests for one numbering run. The target node supplies the kind and name to
// compare with when no count pattern is given.
class Counter {
 public:
  Counter(ExecContext& ctx, const NumberInstr& inst, const Node& target) : ctx_(ctx), inst_(inst), target_(target) {}

  common::Result<bool> counted(const Node& n) {
    if (inst_.count) {
      // Cleared before each match so that a value left by an earlier evaluation is not carried
      // into the pattern.
      ctx_.eval.current = nullptr;
      return inst_.count->matches(n, ctx_.eval);
    }
    // By default: nodes of the target's kind and name.
    return n.kind() == target_.kind() && n.name() == target_.name();
  }
  common::Result<bool> is_from(const Node& n) {
    if (!inst_.from) return false;
    ctx_.eval.current = nullptr;
    return inst_.from->matches(n, ctx_.eval);
  }
  // Starts at 1 for n itself, which the caller has already found to count: two counted siblings
  // before it give 3.
  common::Result<int64_t> sibling_number(const Node& n) {
    int64_t count = 1;
    for (Node s = n.previous_sibling(); s; s = s.previous_sibling()) {
      TRY_ASSIGN(bool c, counted(s));
      if (c) ++count;
    }
    return count;
  }

 private:
  ExecContext& ctx_;
  const NumberInstr& inst_;
  Node target_;
};

// Gives the numbers from the outermost level inwards. Levels any and single yield at most one, and
// the list is empty when nothing counts.
common::Result<std::vector<Decimal>> place_of(ExecContext& ctx, const NumberInstr& inst, const Node& node) {
  Counter counter(ctx, inst, node);
  std::vector<Decimal> numbers;
  using Level = NumberInstr::Level;
  if (inst.level == Level::Any) {
    const xml::Document* doc = node.document();
    int64_t count = 0;
    // Relies on node indexes following document order. Attributes and namespace nodes are passed
    // over unless the target is one.
    for (uint32_t i = 0; i <= node.index(); ++i) {
      Node n(doc, i);
      if (i != node.index() && (n.is(xml::NodeKind::Attribute) || n.is(xml::NodeKind::Namespace))) continue;
      // The reset comes before the counting test, so a from node that also counts gets number 1.
      TRY_ASSIGN(bool from, counter.is_from(n));
      if (from) count = 0;
      TRY_ASSIGN(bool c, counter.counted(n));
      if (c) ++count;
    }
    if (count > 0) numbers.push_back(Decimal(count));
    return numbers;
  }
  std::vector<Node> chain;  // counted ancestor-or-self nodes, nearest first, up to a from node
  bool found_from = false;
  for (Node n = node; n; n = n.parent()) {
    // Counting is tested before from, so a from node that itself counts still joins the chain.
    TRY_ASSIGN(bool c, counter.counted(n));
    if (c) chain.push_back(n);
    TRY_ASSIGN(bool from, counter.is_from(n));
    if (from) {
      found_from = true;
      break;
    }
  }
  // A from pattern that matches no ancestor-or-self node leaves nothing to number.
  if (inst.from && !found_from) chain.clear();
  // The nearest node is at the front, so this keeps that one.
  if (inst.level == Level::Single && chain.size() > 1) chain.resize(1);
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    TRY_ASSIGN(int64_t k, counter.sibling_number(*it));
    numbers.push_back(Decimal(k));
  }
  return numbers;
}

}  // namespace

Status NumberInstr::execute(ExecContext& ctx, Output& out) const {
  std::vector<Decimal> numbers;
  TRY_ASSIGN(std::string fmt, format.evaluate(ctx));
  if (value) {
    TRY_ASSIGN(Sequence seq, ctx.evaluate(*value));
    Sequence atoms = xpath::atomize(seq);
    // In compatible mode only the first value is numbered and the rest are ignored.
    if (xpath1_compatible && atoms.size() > 1) atoms = Sequence(atoms[0]);
    for (const xpath::Item& item : atoms) {
      common::Result<xpath::AtomicValue> d = xpath::cast_atomic(item.atomic(), xpath::AtomicType::Double);
      // A failed cast becomes NaN and so shares the error path below.
      double v = d ? d->dbl() : std::nan("");
      // Zero is a number too (formatted as such); only what rounds below it fails.
      double rounded = std::floor(v + 0.5);
      if (std::isnan(v) || std::isinf(v) || rounded < 0) {
        // Compatible mode writes the value itself as the whole result, bypassing the format and
        // dropping numbers already collected.
        if (xpath1_compatible) return out.text(std::isnan(v) ? "NaN" : xpath::double_to_string(v));
        return common::make_error("XTDE0980", "xsl:number value is not a non-negative number");
      }
      numbers.push_back(Decimal::from_double(rounded == 0 ? 0.0 : rounded));
    }
  } else {
    Node node;
    if (select) {
      TRY_ASSIGN(Sequence seq, ctx.evaluate(*select));
      if (seq.size() != 1 || !seq[0].is_node()) {
        return common::make_error("XTTE1000", "xsl:number select must give one node");
      }
      node = seq[0].node();
    } else {
      const xpath::Item* item = ctx.context_item();
      if (!item || !item->is_node()) return common::make_error("XTTE0990", "xsl:number needs a context node");
      node = item->node();
    }
    // Matching patterns may move the focus. It is put back before the result is tested, so it is
    // restored on failure too.
    xpath::Focus saved = ctx.eval.focus;
    common::Result<std::vector<Decimal>> place = place_of(ctx, *this, node);
    ctx.eval.focus = saved;
    TRY_ASSIGN(numbers, std::move(place));
  }
  IntegerFormatOptions options;
  // Declared outside the blocks that fill them so that they last until the formatting call.
  std::string lang_value, ordinal_value;
  // Grouping takes effect only when both the separator and the size are given.
  if (grouping_separator && grouping_size) {
    TRY_ASSIGN(options.grouping_separator, grouping_separator->evaluate(ctx));
    TRY_ASSIGN(std::string size, grouping_size->evaluate(ctx));
    options.grouping_size = std::atoi(size.c_str());
  }
  if (lang) {
    TRY_ASSIGN(lang_value, lang->evaluate(ctx));
    // A blank lang skips the check and does not count as an error.
    if (!trim_whitespace(lang_value).empty() && !is_language_tag(trim_whitespace(lang_value))) {
      return common::make_error("XTDE0030", "xsl:number lang '" + lang_value + "' is not a language code");
    }
    options.language = lang_value;
  }
  if (ordinal) {
    TRY_ASSIGN(ordinal_value, ordinal->evaluate(ctx));
    options.ordinal = ordinal_value;
  }
  return out.text(format_number_list(numbers, fmt, options));
}

}  // namespace xslt
