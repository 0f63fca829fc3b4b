// Control instructions: conditionals, iteration, variables, template calls and sorting.
#include <algorithm>
#include <cmath>
#include <limits>

#include "xpath/casting.h"
#include "xpath/comparison.h"
#include "xpath/values.h"
#include "xslt/collation.h"
#include "xslt/instructions.h"
#include "xslt/lexical.h"
#include "xslt/output.h"

namespace xslt {

using common::Status;
using xpath::AtomicValue;
using xpath::Item;
using xpath::Sequence;

// Results keep the order of params, each value next to its name and tunnel flag. The first value
// that fails ends the loop with its error, so callers get a full list or none.
common::Result<std::vector<ParamValue>> evaluate_params(ExecContext& ctx, const std::vector<WithParam>& params) {
  std::vector<ParamValue> out;
  out.reserve(params.size());
  for (const WithParam& w : params) {
    TRY_ASSIGN(Sequence v, ctx.tx.evaluate_value(ctx, w.value, "XTTE0590"));
    out.push_back(ParamValue{w.name, w.tunnel, std::move(v)});
  }
  return out;
}

namespace {

// One key's settings after its attributes are evaluated; sort_order keeps these parallel to keys.
// With numeric and text both false, values are compared by their own type.
struct SortSpec {
  bool descending = false;
  bool numeric = false;
  bool text = false;
  std::shared_ptr<const Collation> collation;
};

// Restores the focus of a context after iterating with it.
class FocusSaver {
 public:
  // Copies the focus and current template now and keeps a reference to ctx, so ctx must outlive
  // the saver. The destructor puts both back on every way out of the scope, including early error
  // returns.
  explicit FocusSaver(ExecContext& ctx)
      : ctx_(ctx), focus_(ctx.eval.focus), tmpl_(ctx.current_template) {}
  ~FocusSaver() {
    ctx_.eval.focus = std::move(focus_);
    ctx_.current_template = tmpl_;
  }

 private:
  ExecContext& ctx_;
  xpath::Focus focus_;
  const Template* tmpl_;
};

}  // namespace

Status sort_sequence(ExecContext& ctx, const std::vector<SortKey>& keys, Sequence& items) {
  // An empty input is still "sorted": the key attributes are checked all the same.
  if (keys.empty()) return Status::success();
  // Positions given to the key expressions are those before sorting. The items are replaced only
  // after sort_order returns, because its callback reads items[i] throughout.
  size_t n = items.size();
  TRY_ASSIGN(std::vector<size_t> order,
             sort_order(ctx, keys, n, [&](size_t i) { ctx.set_focus(items[i], i + 1, n); }));
  std::vector<Item> sorted;
  sorted.reserve(n);
  // Each entry of order is an index into the old sequence: for c, a, b the order is 1, 2, 0, which
  // gives a, b, c.
  for (size_t i : order) sorted.push_back(items[i]);
  items = Sequence(std::move(sorted));
  return Status::success();
}

common::Result<std::vector<size_t>> sort_order(ExecContext& ctx, const std::vector<SortKey>& keys, size_t n,
                                               const std::function<void(size_t)>& focus_on) {
  // The attributes are evaluated once per key, before focus_on moves the focus, so they see the
  // caller's context. They are also checked when n is 0.
  std::vector<SortSpec> specs;
  for (const SortKey& k : keys) {
    SortSpec s;
    if (k.order) {
      TRY_ASSIGN(std::string v, k.order->evaluate(ctx));
      std::string_view o = trim_whitespace(v);
      if (o == "descending") s.descending = true;
      else if (o != "ascending") return common::make_error("XTDE0030", "invalid sort order '" + v + "'");
    }
    if (k.data_type) {
      TRY_ASSIGN(std::string v, k.data_type->evaluate(ctx));
      std::string_view d = trim_whitespace(v);
      if (d == "number") s.numeric = true;
      else if (d == "text") s.text = true;
      else if (d.find(':') == std::string_view::npos) {
        return common::make_error("XTDE0030", "invalid sort data-type '" + v + "'");
      }
    }
    std::string collation_uri, lang, case_order;
    if (k.collation) {
      TRY_ASSIGN(collation_uri, k.collation->evaluate(ctx));
    }
    if (k.lang) {
      TRY_ASSIGN(lang, k.lang->evaluate(ctx));
      if (!trim_whitespace(lang).empty() && !is_language_tag(trim_whitespace(lang))) {
        return common::make_error("XTDE0030", "xsl:sort lang '" + lang + "' is not a language code");
      }
    }
    if (k.case_order) {
      TRY_ASSIGN(case_order, k.case_order->evaluate(ctx));
    }
    // Absent attributes arrive here as empty strings. A collation that can't be made ends the sort
    // before any key is evaluated.
    TRY_ASSIGN(s.collation, Collation::make(trim_whitespace(collation_uri), trim_whitespace(lang), trim_whitespace(case_order)));
    specs.push_back(s);
  }
  // Indexed as values[item][key]. Keys are evaluated once per item up front, so the comparisons
  // below only look values up and need no focus.
  std::vector<std::vector<std::optional<AtomicValue>>> values(n);
  {
    FocusSaver saver(ctx);
    const GroupState* saved_group = ctx.group;
    for (size_t i = 0; i < n; ++i) {
      focus_on(i);
      for (size_t k = 0; k < keys.size(); ++k) {
        Sequence v;
        if (keys[k].select) {
          TRY_ASSIGN(v, ctx.evaluate(*keys[k].select));
        } else {
          TRY_ASSIGN(v, run_to_sequence(ctx, keys[k].body));
        }
        Sequence atoms = xpath::atomize(v);
        if (atoms.size() > 1 && !keys[k].first_item_only) {
          return common::make_error("XTTE1020", "a sort key evaluated to more than one item");
        }
        // An empty result stays nullopt but is still pushed; leaving it out would shift the item's
        // later keys against specs.
        std::optional<AtomicValue> key;
        if (!atoms.empty()) {
          AtomicValue a = atoms[0].atomic();
          if (specs[k].numeric) {
            common::Result<AtomicValue> d = xpath::cast_atomic(a, xpath::AtomicType::Double);
            // A value that won't cast to a number becomes NaN instead of an error, so "abc" sorts
            // ahead of 9, and 9 ahead of 10.
            a = d ? *d : AtomicValue::make_double(std::numeric_limits<double>::quiet_NaN());
          } else if (specs[k].text || a.is(xpath::AtomicType::UntypedAtomic)) {
            // Untyped values are compared as strings, so without data-type "10" from an untyped
            // node sorts by collation, while a typed integer 10 keeps its numeric order.
            a = AtomicValue::make_string(a.to_string());
          }
          key = std::move(a);
        }
        values[i].push_back(std::move(key));
      }
    }
    ctx.group = saved_group;
  }
  std::vector<size_t> order(n);
  // Start from the input order; the sort moves indexes, not the items.
  for (size_t i = 0; i < n; ++i) order[i] = i;
  xpath::CompareOptions options;
  options.implicit_timezone_minutes = ctx.tx.implicit_timezone_minutes;
  std::optional<common::Error> failure;
  auto is_nan = [](const AtomicValue& v) {
    return (v.is(xpath::AtomicType::Double) || v.is(xpath::AtomicType::Float)) && std::isnan(v.to_double());
  };
  // Keys are tried in turn and a later one counts only when all earlier ones tie. The sort must be
  // stable, since items equal on every key have to keep their input order.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    for (size_t k = 0; k < specs.size(); ++k) {
      const std::optional<AtomicValue>& x = values[a][k];
      const std::optional<AtomicValue>& y = values[b][k];
      int c;
      // Empty sorts first, then NaN, then everything else.
      int rx = !x ? 0 : is_nan(*x) ? 1 : 2;
      int ry = !y ? 0 : is_nan(*y) ? 1 : 2;
      if (rx != 2 || ry != 2) {
        // Ranks decide as soon as one side is empty or NaN. Empty against 5 gives 0 - 2 = -2, so
        // empty comes first, or last when descending; two NaNs give 0 and fall to the next key.
        c = rx - ry;
      } else if (specs[k].collation && xpath::is_string_type(x->type()) && xpath::is_string_type(y->type())) {
        c = specs[k].collation->compare(x->str(), y->str());
      } else {
        common::Result<int> r = xpath::compare_for_order(*x, *y, options);
        if (!r) {
          // The comparator can't return an error, so the first one is kept here and returned once
          // the sort has finished.
          if (!failure) failure = common::make_error("XTDE1030", "sort keys are not comparable: " + r.error().message);
          return false;
        }
        c = *r;
      }
      if (c != 0) return specs[k].descending ? c > 0 : c < 0;
    }
    return false;
  });
  if (failure) return *failure;
  return order;
}

Status IfInstr::execute(ExecContext& ctx, Output& out) const {
  TRY_ASSIGN(bool b, ctx.evaluate_boolean(test));
  if (b) return body.execute(ctx, out);
  return Status::success();
}

// Tests run in order and stop at the first true one, so later tests are never evaluated and can't
// raise errors.
Status ChooseInstr::execute(ExecContext& ctx, Output& out) const {
  // A report's asserts are mostly a test with an empty branch that holds: the call into
  // an empty body is skipped.
  for (const auto& [test, branch] : whens) {
    TRY_ASSIGN(bool b, ctx.evaluate_boolean(test));
    if (b) return branch.empty() ? Status::success() : branch.execute(ctx, out);
  }
  return otherwise.empty() ? Status::success() : otherwise.execute(ctx, out);
}

Status ForEachInstr::execute(ExecContext& ctx, Output& out) const {
  TRY_ASSIGN(Sequence seq, ctx.evaluate(select));
  // Sorting comes before the loop, so the positions set below are those in sorted order.
  TRY(sort_sequence(ctx, sorts, seq));
  FocusSaver saver(ctx);
  // Inside xsl:for-each there is no current template rule; the saver brings the caller's back
  // afterwards.
  ctx.current_template = nullptr;
  uint64_t n = seq.size();
  for (uint64_t i = 0; i < n; ++i) {
    ctx.set_focus(seq[i], i + 1, n);
    TRY(body.execute(ctx, out));
  }
  return Status::success();
}

// Writes nothing to out. The value is computed before the slot is touched, so a failed evaluation
// leaves the frame as it was.
Status LocalVariable::execute(ExecContext& ctx, Output& out) const {
  TRY_ASSIGN(Sequence v, ctx.tx.evaluate_value(ctx, value, "XTTE0570"));
  std::vector<Sequence>& frame = *ctx.eval.frame;
  // The frame grows on demand: slot 3 in a frame of 2 resizes it to 4, with empty sequences in
  // between.
  if (frame.size() <= slot) frame.resize(slot + 1);
  frame[slot] = std::move(v);
  return Status::success();
}

// Matches the whole expression with its whitespace removed, so " @* | node() " is recognised.
// Anything else, even an equivalent spelling, gives None and is evaluated normally.
ApplyTemplatesInstr::TreeSelect ApplyTemplatesInstr::tree_select_of(std::string_view text) {
  std::string plain;
  for (char c : text) {
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') plain.push_back(c);
  }
  static const std::pair<const char*, TreeSelect> kForms[] = {
      {"node()", TreeSelect::Children},
      {"child::node()", TreeSelect::Children},
      {"*", TreeSelect::Elements},
      {"child::*", TreeSelect::Elements},
      {"@*|node()", TreeSelect::AttributesAndChildren},
      {"node()|@*", TreeSelect::AttributesAndChildren},
      {"@*|*", TreeSelect::AttributesAndElements},
      {"*|@*", TreeSelect::AttributesAndElements},
  };
  for (const auto& [form, kind] : kForms) {
    if (plain == form) return kind;
  }
  return TreeSelect::None;
}

namespace {

// Visits the nodes the select of the given form gives for a context node, in document
// order, while `visit` returns true.
template <class Visit>
void for_each_selected(const xml::Node& node, ApplyTemplatesInstr::TreeSelect form, Visit&& visit) {
  using TreeSelect = ApplyTemplatesInstr::TreeSelect;
  const bool attributes = form == TreeSelect::AttributesAndChildren || form == TreeSelect::AttributesAndElements;
  const bool elements_only = form == TreeSelect::Elements || form == TreeSelect::AttributesAndElements;
  // Only elements are asked for attributes; for other node kinds the count is 0 and just the
  // children are visited.
  const uint32_t attribute_count = attributes && node.is(xml::NodeKind::Element) ? node.attribute_count() : 0;
  for (uint32_t i = 0; i < attribute_count; ++i) {
    if (!visit(node.attribute_at(i))) return;
  }
  // Children follow the attributes, which is document order, whichever way round the union was
  // written.
  for (xml::Node c = node.first_child(); c; c = c.next_sibling()) {
    if (elements_only && !c.is(xml::NodeKind::Element)) continue;
    if (!visit(c)) return;
  }
}

}  // namespace

// A null mode, whether current or fixed, falls back to the stylesheet's default mode.
const Mode* ApplyTemplatesInstr::mode_in(const ExecContext& ctx) const {
  const Mode* m = use_current_mode ? ctx.current_mode : mode;
  return m ? m : ctx.tx.stylesheet().default_mode;
}

Sequence ApplyTemplatesInstr::tree_nodes(const xml::Node& node, size_t expected) const {
  Sequence seq;
  seq.reserve(expected);
  for_each_selected(node, tree_select, [&](const xml::Node& n) {
    seq.push_back(Item(n));
    return true;
  });
  return seq;
}

Status ApplyTemplatesInstr::execute(ExecContext& ctx, Output& out) const {
  const Mode* m = mode_in(ctx);
  static const std::vector<ParamValue> kNone;
  Sequence seq;
  const Item* context = ctx.context_item();
  if (tree_select != TreeSelect::None && context && context->is_node()) {
    // Counts as the one expression it stands for against the run's work limit.
    xpath::DynamicContext& run = ctx.tx;
    // A limit of 0 means unlimited. With a limit of 5, the sixth unit of work fails.
    if (run.work_limit != 0 && ++run.work_done > run.work_limit) {
      return common::make_error("XPDY0130", "evaluation work limit exceeded");
    }
    const xml::Node node = context->node();
    // A first walk only counts, because every item must be given the total size before the last
    // node is reached.
    uint64_t size = 0;
    for_each_selected(node, tree_select, [&](const xml::Node&) {
      ++size;
      return true;
    });
    // Sorting needs the nodes as a sequence, and so does the may_split_below case with more than
    // one node; both go on to apply_templates below.
    if (sorts.empty() && !(size > 1 && ctx.tx.may_split_below(node))) {
      // In document order: the rules are applied straight off the tree.
      std::vector<ParamValue> values;
      if (!params.empty()) {
        // Evaluated once, before any rule runs, and the same values are passed for each node.
        TRY_ASSIGN(values, evaluate_params(ctx, params));
      }
      const std::vector<ParamValue>& passed = params.empty() ? kNone : values;
      uint64_t position = 0;
      Status status = Status::success();
      for_each_selected(node, tree_select, [&](const xml::Node& n) {
        // Positions run from 1 to size. A failed status stops the walk and is returned.
        status = ctx.tx.apply_to_item(ctx, Item(n), ++position, size, m, passed, out);
        return status.ok();
      });
      return status;
    }
    seq = tree_nodes(node, size);
  } else {
    TRY_ASSIGN(seq, ctx.evaluate(select));
  }
  // Checked before sorting, so a stray atomic value is reported ahead of any sort key error.
  if (!atomic_items) {
    for (const Item& i : seq) {
      if (!i.is_node()) return common::make_error("XTTE0520", "xsl:apply-templates selected an atomic value");
    }
  }
  TRY(sort_sequence(ctx, sorts, seq));
  if (params.empty()) return ctx.tx.apply_templates(ctx, seq, m, kNone, out);
  TRY_ASSIGN(std::vector<ParamValue> values, evaluate_params(ctx, params));
  return ctx.tx.apply_templates(ctx, seq, m, values, out);
}

Status CallTemplateInstr::execute(ExecContext& ctx, Output& out) const {
  // Parameters are evaluated while the caller's focus and variables are still in place. target is
  // dereferenced unchecked, so it must be set before execution.
  TRY_ASSIGN(std::vector<ParamValue> values, evaluate_params(ctx, params));
  return ctx.tx.call_template(ctx, *target, values, out);
}

Status ApplyNextInstr::execute(ExecContext& ctx, Output& out) const {
  TRY_ASSIGN(std::vector<ParamValue> values, evaluate_params(ctx, params));
  return ctx.tx.apply_next(ctx, imports_only, values, out);
}

Status PerformSortInstr::execute(ExecContext& ctx, Output& out) const {
  Sequence seq;
  if (select) {
    TRY_ASSIGN(seq, ctx.evaluate(*select));
  } else {
    // The body's result is collected into a sequence instead of going to out, since nothing can be
    // written until all items are known and sorted.
    TRY_ASSIGN(seq, run_to_sequence(ctx, body));
  }
  TRY(sort_sequence(ctx, sorts, seq));
  return out.items(seq);
}

}  // namespace xslt
