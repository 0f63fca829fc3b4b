#include "xpath/pattern.h"

#include <algorithm>

#include "xpath/axis.h"
#include "xpath/evaluator.h"
#include "xpath/optimizer.h"
#include "xpath/parser.h"

namespace xpath {

// One alternative as a chain of steps matched from the right: the node must pass the
// last step, its parent (or, after "//", some ancestor) the step before, and so on up to
// the anchor.
class CompiledPatternAlternative {
 public:
  enum class Anchor : uint8_t { None, Root, Call };
  ExprPtr tree;                    // owns the steps below
  Anchor anchor = Anchor::None;
  const Expr* call = nullptr;      // id(...) / key(...)
  std::vector<const Expr*> steps;  // child or attribute steps, left to right
  std::vector<bool> ancestor_link; // per step: joined to what precedes it by "//"
  std::shared_ptr<const CompiledUnit> unit;
  uint32_t frame_size = 0;

  common::Result<bool> matches(const xml::Node& node, Evaluator& ev, EvalContext& ctx) const {
    if (steps.empty()) {
      if (anchor == Anchor::Root) return node.kind() == xml::NodeKind::Document;
      return in_call_result(node, node, false, ev, ctx);
    }
    return match_from(steps.size() - 1, node, ev, ctx);
  }

 private:
  common::Result<bool> match_from(size_t k, const xml::Node& node, Evaluator& ev, EvalContext& ctx) const {
    TRY_ASSIGN(bool here, step_matches(*steps[k], node, k == 0 && anchor == Anchor::None, ev, ctx));
    if (!here) return false;
    const bool via_ancestor = ancestor_link[k];
    if (k == 0) return anchor_matches(node, via_ancestor, ev, ctx);
    for (xml::Node p = node.parent(); p; p = p.parent()) {
      TRY_ASSIGN(bool up, match_from(k - 1, p, ev, ctx));
      if (up) return true;
      if (!via_ancestor) break;
    }
    return false;
  }

  common::Result<bool> anchor_matches(const xml::Node& node, bool via_ancestor, Evaluator& ev,
                                      EvalContext& ctx) const {
    xml::Node parent = node.parent();
    switch (anchor) {
      case Anchor::None:
        // The first step's axis also takes the root of a tree without document node:
        // "a" matches a parentless a element.
        return true;
      case Anchor::Root:
        if (!parent) return false;
        if (via_ancestor) return node.root().kind() == xml::NodeKind::Document;
        return parent.kind() == xml::NodeKind::Document;
      case Anchor::Call:
        if (!parent) return false;
        return in_call_result(node, parent, via_ancestor, ev, ctx);
    }
    return false;
  }

  // Is `candidate` (or, with via_ancestor, one of its ancestors-or-self) selected by the
  // id()/key() call evaluated with `node` as context?
  common::Result<bool> in_call_result(const xml::Node& node, const xml::Node& candidate, bool via_ancestor,
                                      Evaluator& ev, EvalContext& ctx) const {
    ctx.focus.item = Item(node);
    ctx.focus.position = 1;
    ctx.focus.size = 1;
    TRY_ASSIGN(Sequence found, ev.eval(*call));
    for (const Item& item : found) {
      if (!item.is_node()) continue;
      if (item.node() == candidate) return true;
      if (via_ancestor && item.node().is_ancestor_of(candidate)) return true;
    }
    return false;
  }

  // `top`: the first step of an unanchored alternative, which may match the root of a
  // tree (and, for document-node(), a document node).
  common::Result<bool> step_matches(const Expr& step, const xml::Node& node, bool top, Evaluator& ev,
                                    EvalContext& ctx) const {
    const xml::NodeKind kind = node.kind();
    if (step.axis == Axis::Attribute) {
      if (kind != xml::NodeKind::Attribute) return false;
    } else if (kind == xml::NodeKind::Attribute || kind == xml::NodeKind::Namespace) {
      return false;
    } else if (kind == xml::NodeKind::Document && !(top && step.test.kind == xml::NodeKind::Document)) {
      return false;
    }
    if (!step.test.matches(node.document(), node.index())) return false;
    if (step.kids.empty()) return true;
    bool all_boolean = std::all_of(step.kids.begin(), step.kids.end(),
                                   [](const ExprPtr& p) { return p->boolean_predicate; });
    if (all_boolean) {
      for (const auto& pred : step.kids) {
        ctx.focus.item = Item(node);
        ctx.focus.position = 1;
        ctx.focus.size = 1;
        TRY_ASSIGN(bool keep, ev.ebv(*pred));
        if (!keep) return false;
      }
      return true;
    }
    // Positional predicates count among the siblings that pass the step's test.
    std::vector<Item> candidates;
    xml::Node parent = node.parent();
    if (parent) {
      walk_axis(step.axis, parent, step.test, [&](uint32_t j) {
        candidates.emplace_back(xml::Node(node.document(), j));
        return true;
      });
    } else {
      candidates.emplace_back(node);
    }
    TRY(ev.apply_predicates(step.kids, 0, candidates));
    for (const Item& c : candidates)
      if (c.node() == node) return true;
    return false;
  }
};

namespace {

common::Error pattern_error(const std::string& text, const std::string& why) {
  return common::make_error("XTSE0340", "invalid pattern '" + text + "': " + why);
}

bool is_descendant_marker(const Expr& e) {
  return e.kind == ExprKind::AxisStep && e.axis == Axis::DescendantOrSelf && e.kids.empty() && !e.test.kind &&
         e.test.name_match == NodeTest::NameMatch::Any;
}

bool is_anchor_call(const Expr& e) {
  if (e.kind != ExprKind::FunctionCall || !e.function) return false;
  auto local = xml::name_pool().local_name(e.function->name);
  return local == "id" || local == "key";
}

void collect_alternatives(ExprPtr e, std::vector<ExprPtr>& out) {
  if (e->kind == ExprKind::Union) {
    collect_alternatives(std::move(e->kids[0]), out);
    collect_alternatives(std::move(e->kids[1]), out);
  } else {
    out.push_back(std::move(e));
  }
}

Decimal priority(int64_t mantissa, int32_t scale) { return Decimal::from_mpz(mpz_class(static_cast<long>(mantissa)), scale); }

Decimal default_priority_of(const CompiledPatternAlternative& alt) {
  if (alt.steps.empty()) return alt.anchor == CompiledPatternAlternative::Anchor::Root ? priority(-5, 1) : priority(5, 1);
  if (alt.steps.size() > 1 || alt.anchor != CompiledPatternAlternative::Anchor::None || alt.ancestor_link[0] ||
      !alt.steps[0]->kids.empty())
    return priority(5, 1);
  const NodeTest& t = alt.steps[0]->test;
  switch (t.name_match) {
    case NodeTest::NameMatch::Exact: return priority(0, 0);
    case NodeTest::NameMatch::Namespace:
    case NodeTest::NameMatch::Local: return priority(-25, 2);
    case NodeTest::NameMatch::Any: return priority(-5, 1);
  }
  return priority(5, 1);
}

common::Result<std::shared_ptr<CompiledPatternAlternative>> build_alternative(
    ExprPtr tree, const std::string& text, std::shared_ptr<const CompiledUnit> unit, uint32_t frame_size) {
  auto alt = std::make_shared<CompiledPatternAlternative>();
  alt->unit = std::move(unit);
  alt->frame_size = frame_size;
  std::vector<Expr*> parts;
  if (tree->kind == ExprKind::Path) {
    for (auto& k : tree->kids) parts.push_back(k.get());
  } else {
    parts.push_back(tree.get());
  }
  size_t i = 0;
  if (parts[0]->kind == ExprKind::Root) {
    alt->anchor = CompiledPatternAlternative::Anchor::Root;
    ++i;
  } else if (is_anchor_call(*parts[0])) {
    alt->anchor = CompiledPatternAlternative::Anchor::Call;
    alt->call = parts[0];
    for (auto& arg : parts[0]->kids) optimize(*arg);
    ++i;
  }
  bool pending_ancestor = false;
  for (; i < parts.size(); ++i) {
    Expr* p = parts[i];
    if (is_descendant_marker(*p)) {
      if (pending_ancestor) return pattern_error(text, "'//' twice");
      pending_ancestor = true;
      continue;
    }
    if (p->kind != ExprKind::AxisStep || (p->axis != Axis::Child && p->axis != Axis::Attribute))
      return pattern_error(text, "only child and attribute steps are allowed");
    optimize(*p);  // classifies the predicates; a single step is never rewritten
    alt->steps.push_back(p);
    alt->ancestor_link.push_back(pending_ancestor);
    pending_ancestor = false;
  }
  if (pending_ancestor) return pattern_error(text, "ends with '//'");
  if (alt->steps.empty() && alt->anchor == CompiledPatternAlternative::Anchor::None)
    return pattern_error(text, "no step");
  alt->tree = std::move(tree);
  return alt;
}

// Runs the match with a frame large enough, current() bound to the node, and the focus
// restored afterwards.
template <class F>
common::Result<bool> with_match_context(const CompiledPatternAlternative& alt, const xml::Node& node,
                                        EvalContext& context, F&& body) {
  std::vector<Sequence> local_frame;
  std::vector<Sequence>* saved_frame = context.frame;
  if (alt.frame_size > 0) {
    if (!context.frame) {
      local_frame.resize(alt.frame_size);
      context.frame = &local_frame;
    } else if (context.frame->size() < alt.frame_size) {
      context.frame->resize(alt.frame_size);
    }
  }
  Item current(node);
  const Item* saved_current = context.current;
  context.current = &current;
  Focus saved_focus = context.focus;
  Evaluator ev(*alt.unit, context);
  auto result = body(ev);
  context.focus = std::move(saved_focus);
  context.current = saved_current;
  context.frame = saved_frame;
  return result;
}

}  // namespace

common::Result<Pattern> Pattern::compile(std::string_view text, const StaticContext& context) {
  std::string source(text);
  auto parsed = parse_expression(text, context);
  if (!parsed) {
    common::Error err = std::move(parsed).error();
    if (err.code == "XPST0003") err.code = "XTSE0340";
    return err;
  }
  auto unit = std::make_shared<CompiledUnit>();
  init_compiled_unit(*unit, context);
  std::vector<ExprPtr> trees;
  collect_alternatives(std::move(parsed->root), trees);
  Pattern pattern;
  pattern.text_ = source;
  for (ExprPtr& tree : trees) {
    TRY_ASSIGN(auto alt, build_alternative(std::move(tree), source, unit, parsed->frame_size));
    PatternAlternative out;
    if (alt->steps.empty()) {
      if (alt->anchor == CompiledPatternAlternative::Anchor::Root) out.kind = xml::NodeKind::Document;
    } else {
      const Expr& last = *alt->steps.back();
      if (last.axis == Axis::Attribute) out.kind = xml::NodeKind::Attribute;
      else if (last.test.kind) out.kind = last.test.kind;
      if (last.test.name_match == NodeTest::NameMatch::Exact) out.name = last.test.name;
    }
    out.default_priority = default_priority_of(*alt);
    out.impl = std::move(alt);
    pattern.alternatives_.push_back(std::move(out));
  }
  return pattern;
}

common::Result<bool> Pattern::matches(const PatternAlternative& alt, const xml::Node& node, EvalContext& context) {
  if (!node || !alt.impl) return false;
  if (alt.kind && node.kind() != *alt.kind) return false;
  if (alt.name && node.name() != alt.name) return false;
  const CompiledPatternAlternative& impl = *alt.impl;
  return with_match_context(impl, node, context, [&](Evaluator& ev) { return impl.matches(node, ev, context); });
}

common::Result<bool> Pattern::matches(const xml::Node& node, EvalContext& context) const {
  for (const PatternAlternative& alt : alternatives_) {
    TRY_ASSIGN(bool m, matches(alt, node, context));
    if (m) return true;
  }
  return false;
}

}  // namespace xpath
