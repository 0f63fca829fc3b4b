/*
 * Evaluates compiled expression trees against an EvalContext and gives sequences or coded errors.
 * eval() checks depth, counts work and hands over to eval_inner(), which dispatches on the
 * expression's kind; ebv() is a second entry for tests, which answers many kinds without building
 * their value. Paths run step by step: step_from() collects one node's results through walk(),
 * which chooses between scanning and the element index, and apply_steps() joins them. The routes
 * share ctx_, above all its focus, which whoever moves it must put back. Cached prefixes, in-place
 * walks and path_exists() are shortcuts that leave what they can't handle to the general route.
 */
#include "xpath/evaluator.h"

#include <algorithm>
#include <cmath>

#include "xpath/axis.h"
#include "xpath/name_index.h"
#include "xpath/parser.h"
#include "xpath/prefix_cache.h"
#include "xpath/stack_guard.h"
#include "xpath/values.h"

namespace xpath {

using common::Result;
using common::Status;
using common::make_error;

namespace {

// Tested before the guard raises the depth, so an evaluation may start at depth 20000 and fails at
// 20001. The checks also ask about the stack itself, since frames of different sizes can use it up
// earlier.
constexpr uint32_t kMaxDepth = 20000;
// Counts one nesting level for as long as it lives. The destructor lowers the depth on early error
// returns too, so a failed evaluation leaves the counter balanced.
struct DepthGuard {
  explicit DepthGuard(EvalContext& c) : ctx(c) { ++ctx.depth; }
  ~DepthGuard() { --ctx.depth; }
  EvalContext& ctx;
};

// Copies the whole focus and puts it back on every exit from the scope, early returns included.
// The copy costs something on hot paths, so callers that run no predicate go without it.
struct FocusSaver {
  explicit FocusSaver(EvalContext& c) : ctx(c), saved(c.focus) {}
  ~FocusSaver() { ctx.focus = std::move(saved); }
  EvalContext& ctx;
  Focus saved;
};

Sequence boolean_sequence(bool b) { return Sequence(Item(AtomicValue::make_boolean(b))); }

// True for an empty list, so an empty intermediate result passes the checks on path steps.
bool all_nodes(const std::vector<Item>& items) {
  for (const Item& i : items)
    if (!i.is_node()) return false;
  return true;
}

// The literal position of a predicate such as [1] or [3]; 0 when it is not one.
size_t literal_position(const Expr& pred) {
  // Zero also stands for numeric literals that can't be a position, such as [0] or [2.5]. Callers
  // that must tell these from non-literals ask is_numeric_literal() as well.
  if (pred.kind != ExprKind::Literal || pred.value.size() != 1) return 0;
  const Item& item = pred.value[0];
  if (!item.is_atomic() || !item.atomic().is_numeric()) return 0;
  double d = item.atomic().to_double();
  // NaN fails the first comparison, and the upper bound keeps the cast within size_t.
  return d >= 1 && d == std::floor(d) && d < 1e18 ? static_cast<size_t>(d) : 0;
}

// True for [2.5] and [0] too: they are positional predicates that select nothing, not boolean
// tests.
bool is_numeric_literal(const Expr& pred) {
  return pred.kind == ExprKind::Literal && pred.value.size() == 1 && pred.value[0].is_atomic() &&
         pred.value[0].atomic().is_numeric();
}

// Leaves the head unchecked, so it may be an expression of another kind, such as a variable or a
// union.
bool only_axis_steps_after_first(const Expr& path) {
  for (size_t i = 1; i < path.kids.size(); ++i)
    if (path.kids[i]->kind != ExprKind::AxisStep) return false;
  return true;
}

bool is_path_like(const Expr& e) { return e.kind == ExprKind::Path || e.kind == ExprKind::AxisStep; }

// Takes the kids of each step as its predicates, which holds only for axis steps; the head is
// included, so call it only when that is an axis step as well.
bool no_predicates(const Expr& path) {
  for (const auto& step : path.kids)
    if (!step->kids.empty()) return false;
  return true;
}

// True for a step without predicates. step_exists() tests flagged predicates with position 1 of 1,
// so a predicate that depends on its real position or on last() must not carry the flag.
bool all_boolean_predicates(const Expr& step) {
  for (const auto& p : step.kids)
    if (!p->boolean_predicate) return false;
  return true;
}

// a|b|c of steps without predicates: nothing in it can fail once the focus is a node.
bool is_union_of_plain_steps(const Expr& e) {
  if (e.kind == ExprKind::Union) return is_union_of_plain_steps(*e.kids[0]) && is_union_of_plain_steps(*e.kids[1]);
  return e.kind == ExprKind::AxisStep && e.kids.empty();
}

// Starts at 1 because the head here is a union, whose kids are its branches and not predicates.
bool no_predicates_after_head(const Expr& path) {
  for (size_t i = 1; i < path.kids.size(); ++i)
    if (!path.kids[i]->kids.empty()) return false;
  return true;
}

// Sorted nodes of which none is an ancestor of another.
bool none_nested(const std::vector<Item>& sorted) {
  // A node's subtree covers the indexes from its own up to, but not including, subtree_end().
  // While no nesting has been found these ends only rise within a document, so comparing with the
  // previous node is enough: after a node at 2 with end 6, one at 4 is nested and one at 7 is not.
  const xml::Document* doc = nullptr;
  uint32_t end = 0;
  for (const Item& item : sorted) {
    const xml::Node& node = item.node();
    if (node.document() == doc && node.index() < end) return false;
    doc = node.document();
    end = node.subtree_end();
  }
  return true;
}

}  // namespace

// The comparison is strict, so a repeated node counts as out of order: true means sorted and free
// of duplicates. The items must all be nodes.
bool is_in_document_order(const std::vector<Item>& nodes) {
  for (size_t i = 1; i < nodes.size(); ++i)
    if (!document_order_less(nodes[i - 1].node(), nodes[i].node())) return false;
  return true;
}

// Also removes duplicates, which sorting has made adjacent. Expects nodes only, and returns early
// for lists already in order, the common case for path results.
void sort_document_order(std::vector<Item>& nodes) {
  if (is_in_document_order(nodes)) return;
  std::stable_sort(nodes.begin(), nodes.end(),
                   [](const Item& a, const Item& b) { return document_order_less(a.node(), b.node()); });
  auto last = std::unique(nodes.begin(), nodes.end(),
                          [](const Item& a, const Item& b) { return a.node() == b.node(); });
  nodes.erase(last, nodes.end());
}

void init_compiled_unit(CompiledUnit& unit, const StaticContext& context) {
  // Every compiled expression gets these: both closures share one copy of the host's
  // resolver rather than each holding a static context of its own.
  auto host = std::make_shared<const PrefixResolver>(context.resolve_prefix);
  unit.statics.resolve_prefix = [host](std::string_view prefix) -> std::optional<std::string> {
    // Without a host resolver the empty prefix means no namespace; with one, the answer is left to
    // resolve_prefix_with().
    if (prefix.empty() && !*host) return std::string();
    return resolve_prefix_with(*host, prefix);
  };
  // Copied by value, since the unit may outlive the context. Fields not assigned here, such as
  // host_functions and resolve_variable, stay as they were in the unit.
  unit.statics.default_element_namespace = context.default_element_namespace;
  unit.statics.base_uri = context.base_uri;
  unit.statics.xpath1_compatible = context.xpath1_compatible;
  // Differs from the resolver above only for the empty prefix: in a cast to xs:QName an unprefixed
  // name takes the default element namespace.
  unit.cast_prefix_resolver = [host, default_ns = context.default_element_namespace](
                                  std::string_view prefix) -> std::optional<std::string> {
    if (prefix.empty()) return default_ns;
    return resolve_prefix_with(*host, prefix);
  };
}

// Needs a dynamic context and a non-zero limit: with a limit of 0, which stands for unbounded, the
// first unit would already fail. Units are added before the test, so a limit of 5 lets five units
// pass and fails on the sixth.
Status Evaluator::charge_limited_work(uint64_t units) {
  DynamicContext* dynamic = ctx_.dynamic;
  dynamic->work_done += units;
  if (dynamic->work_done > dynamic->work_limit) return make_error("XPDY0130", "evaluation work limit exceeded");
  return Status::success();
}

// The recursion of the general evaluation passes through here, so this is where its depth is
// bounded. The depth is tested before any work is charged or the guard is raised.
Result<Sequence> Evaluator::eval(const Expr& e) {
  if (ctx_.depth > kMaxDepth || stack_nearly_exhausted())
    return make_error("XPDY0130", "expression evaluation nested too deeply");
  TRY(charge_work(1));
  DepthGuard guard(ctx_);
  return eval_inner(e);
}

// Makes no depth check and charges no work for e itself; it relies on eval() having done both.
// Operands go back through eval() or ebv().
Result<Sequence> Evaluator::eval_inner(const Expr& e) {
  switch (e.kind) {
    case ExprKind::Literal:
      return e.value;
    case ExprKind::ContextItem:
      if (!ctx_.focus.item) return make_error("XPDY0002", "the context item is absent");
      return Sequence(*ctx_.focus.item);
    case ExprKind::LocalVariable:
      // The host provides the frame, so a missing or short one is reported as an internal error
      // instead of being read past its end.
      if (!ctx_.frame || e.slot >= ctx_.frame->size())
        return make_error("EICK0001", "local variable slot " + std::to_string(e.slot) + " is not available");
      return (*ctx_.frame)[e.slot];
    case ExprKind::GlobalVariable:
      if (!ctx_.dynamic) return make_error("XPST0008", "no dynamic context for a global variable");
      return ctx_.dynamic->global_variable(e.slot);
    case ExprKind::Sequence: {
      // A parenthesised single expression passes its value through without joining.
      if (e.kids.size() == 1) return eval(*e.kids[0]);
      Sequence out;
      for (const auto& k : e.kids) {
        TRY_ASSIGN(Sequence part, eval(*k));
        // The first non-empty part is moved into place and later ones appended, so sequences never
        // nest: (1, (2, 3)) gives 1, 2, 3.
        if (out.empty()) out = std::move(part);
        else out.append(part);
      }
      return out;
    }
    case ExprKind::Range:
      return eval_range(e);
    case ExprKind::Or:
    case ExprKind::And:
    case ExprKind::Some:
    case ExprKind::Every: {
      // Goes through ebv() to share its short-circuiting: when the first operand settles "or" or
      // "and", the second is not evaluated and can't raise an error.
      TRY_ASSIGN(bool b, ebv(e));
      return boolean_sequence(b);
    }
    case ExprKind::GeneralCompare:
      return eval_general_compare(e);
    case ExprKind::ValueCompare:
      return eval_value_compare(e);
    case ExprKind::NodeIs:
    case ExprKind::NodePrecedes:
    case ExprKind::NodeFollows:
      return eval_node_compare(e);
    case ExprKind::Arithmetic:
      return eval_arithmetic(e);
    case ExprKind::Negate:
    case ExprKind::UnaryPlus:
      return eval_unary(e);
    case ExprKind::Union:
    case ExprKind::Intersect:
    case ExprKind::Except:
      return eval_set_operation(e);
    case ExprKind::InstanceOf: {
      TRY_ASSIGN(Sequence v, eval(*e.kids[0]));
      return boolean_sequence(sequence_matches(v, e.seq_type));
    }
    case ExprKind::TreatAs: {
      TRY_ASSIGN(Sequence v, eval(*e.kids[0]));
      if (!sequence_matches(v, e.seq_type))
        return make_error("XPDY0050", "value does not match the required type " + describe(e.seq_type));
      return v;
    }
    case ExprKind::CastableAs:
    case ExprKind::CastAs:
      return eval_cast(e);
    case ExprKind::For: {
      Sequence out;
      TRY(eval_for(e, 0, out));
      return out;
    }
    case ExprKind::If: {
      // Only the chosen branch is evaluated, so errors in the other do not surface. Kid 0 is the
      // test, kid 1 the "then" branch, kid 2 the "else" branch.
      TRY_ASSIGN(bool c, ebv(*e.kids[0]));
      return eval(*e.kids[c ? 1 : 2]);
    }
    case ExprKind::Root:
      return eval_root();
    case ExprKind::Path:
      return eval_path(e);
    case ExprKind::AxisStep: {
      const xml::Node* focus = focus_node();
      // context_node() is called here just for its error: XPDY0002 for an absent item, XPTY0020
      // for an atomic one.
      if (!focus) return context_node("XPTY0020").error();
      // Taken by value because predicates run by step_from() replace the focus item.
      const xml::Node node = *focus;
      Sequence out;
      TRY(step_from(e, node, out.items()));
      return out;
    }
    case ExprKind::Filter:
      return eval_filter(e);
    case ExprKind::FunctionCall:
      return eval_function(e);
    case ExprKind::Shared:
    case ExprKind::SharedScope:
      return eval_shared(e);
  }
  // Reached only when the kind matches none of the cases above.
  return make_error("EICK0001", "unknown expression kind");
}

// The caller picks the code for an atomic context item, since that depends on the construct; an
// absent item is XPDY0002 whatever the caller.
Result<xml::Node> Evaluator::context_node(const char* code_if_atomic) {
  if (!ctx_.focus.item) return make_error("XPDY0002", "the context item is absent");
  if (!ctx_.focus.item->is_node()) return make_error(code_if_atomic, "the context item is not a node");
  return ctx_.focus.item->node();
}

Result<Sequence> Evaluator::eval_root() {
  TRY_ASSIGN(xml::Node node, context_node("XPTY0020"));
  xml::Node root = node.root();
  // A tree built without a document node has an element or other node as its root, and "/" is an
  // error there.
  if (root.kind() != xml::NodeKind::Document)
    return make_error("XPDY0050", "the root of the context node's tree is not a document node");
  return Sequence(Item(root));
}

// ---- steps and paths ----

ElementNameIndex* Evaluator::name_index(const xml::Document* doc) {
  // Null tells callers to do without an index; walk() then scans the axis.
  if (!ctx_.dynamic) return nullptr;
  auto& cache = ctx_.dynamic->element_indexes;
  if (!cache) cache = std::make_shared<ElementNameIndexCache>();
  return cache->find(doc);
}

// For a step whose first predicate compares its name with that of current(), builds a node test
// for that very name. With current() an element named a, the step tests for a directly. When this
// gives a test, callers must skip predicate 0, which the test replaces; on nullopt they must
// evaluate it as written.
std::optional<NodeTest> Evaluator::same_name_test(const Expr& step) const {
  if (!step.same_name_as_current || !ctx_.current || !ctx_.current->is_node()) return std::nullopt;
  const xml::Node& current = ctx_.current->node();
  if (!current.is(xml::NodeKind::Element) && !current.is(xml::NodeKind::Attribute)) return std::nullopt;
  // The copy keeps the step's node kind; only the name part is replaced.
  NodeTest test = step.test;
  test.name_match = NodeTest::NameMatch::Exact;
  test.name = current.name();
  return test;
}

namespace {

// A descendant step within a subtree of fewer nodes scans it instead of searching the
// document's element index.
constexpr uint32_t kScannedSubtree = 32;

// The children named `name` of the parent whose children (or whose node's siblings) an
// axis visits, when that parent is wide enough to have a child table.
const std::vector<uint32_t>* children_named(ElementNameIndex& index, Axis axis, const xml::Node& node,
                                            xml::NameId name) {
  const xml::NodeRecord& r = node.document()->record(node.index());
  if (axis == Axis::Child) {
    // Other node kinds have no children, so there is no table to look for.
    if (r.kind != xml::NodeKind::Element && r.kind != xml::NodeKind::Document) return nullptr;
    return index.children(*node.document(), node.index(), name);
  }
  // An attribute has a parent but isn't among its children, so the parent's table must not be used
  // for it.
  if (r.kind == xml::NodeKind::Attribute || r.kind == xml::NodeKind::Namespace || r.parent == xml::kNoNode)
    return nullptr;  // no siblings
  return index.children(*node.document(), r.parent, name);
}

}  // namespace

// Calls visit with the index of each node that the axis and test select from node, in axis order
// (nearest first on reverse axes), until visit returns false. It applies no predicates. The routes
// below differ in cost only and must select the same nodes in the same order, because step_from()
// counts positions by it.
template <class Visit>
void Evaluator::walk(const Expr& step, const NodeTest& test, const xml::Node& node, Visit&& visit) {
  const Axis axis = step.axis;
  const bool descending = axis == Axis::Descendant || axis == Axis::DescendantOrSelf;
  const bool sideways = axis == Axis::Child || axis == Axis::PrecedingSibling || axis == Axis::FollowingSibling;
  // Tests the index can answer from a name alone. The excluded flags need more than a name lookup
  // and are left to walk_axis().
  const bool named_elements = test.name_match == NodeTest::NameMatch::Exact && test.kind == xml::NodeKind::Element &&
                              !test.never_matches && !test.document_element_test;
  if (named_elements && axis == Axis::Child) {
    // Most steps go from a narrow element to a few children: a plain scan of the
    // sibling chain costs less than looking up the index and its child table.
    const xml::Document* doc = node.document();
    const uint32_t i = node.index();
    const xml::NodeRecord& r = doc->record(i);
    // The subtree's node count bounds the number of children, so a small subtree is known to be
    // narrow without counting.
    if (r.end - i < ElementNameIndex::kMinWideSubtree) {
      if (r.kind != xml::NodeKind::Element && r.kind != xml::NodeKind::Document) return;
      // Attribute records directly follow their element, and a child's end is the index of its
      // next sibling. For an element at 10 with 2 attributes the first child is at 13; if that
      // child ends at 17, the next is at 17. Grandchildren are thus never looked at.
      for (uint32_t c = i + 1 + r.attr_count; c < r.end;) {
        const xml::NodeRecord& k = doc->record(c);
        // visit is called only after name and kind match, and only its false ends the walk.
        if (k.name == test.name && k.kind == xml::NodeKind::Element && !visit(c)) return;
        c = k.end;
      }
      return;
    }
  }
  if (descending && named_elements && node.subtree_end() - node.index() < kScannedSubtree) {
    walk_axis(axis, node, test, visit);
    return;
  }
  if ((descending || sideways) && named_elements) {
    if (sideways && axis != Axis::Child) {
      // For sibling axes the width that matters is the parent's. A node without a parent goes on
      // to the general scan at the end.
      const xml::NodeRecord& r = node.document()->record(node.index());
      if (r.parent != xml::kNoNode &&
          node.document()->record(r.parent).end - r.parent < ElementNameIndex::kMinWideSubtree) {
        walk_axis(axis, node, test, visit);
        return;
      }
    }
    if (ElementNameIndex* index = name_index(node.document())) {
      const std::vector<uint32_t>* list = index->elements(test.name);
      if (!list) return;  // the name occurs nowhere in the document
      if (descending) {
        // The list holds ascending indexes and a subtree is a contiguous range, so a binary search
        // finds the first hit. With node 10, end 20 and the list 4, 10, 15, 25, the descendant
        // axis starts at 11 and visits 15; descendant-or-self starts at 10 and visits 10 and 15.
        const uint32_t begin = node.index() + (axis == Axis::Descendant ? 1 : 0);
        const uint32_t end = node.subtree_end();
        for (auto it = std::lower_bound(list->begin(), list->end(), begin); it != list->end() && *it < end; ++it)
          if (!visit(*it)) return;
        return;
      }
      const std::vector<uint32_t>* kids = children_named(*index, axis, node, test.name);
      // Null means there is no child table for this parent, and control falls through to the scan.
      if (kids) {
        {
          if (axis == Axis::Child) {
            for (uint32_t c : *kids)
              if (!visit(c)) return;
          } else if (axis == Axis::FollowingSibling) {
            // upper_bound steps past the node itself, which may be in the table when it has the
            // same name.
            for (auto it = std::upper_bound(kids->begin(), kids->end(), node.index()); it != kids->end(); ++it)
              if (!visit(*it)) return;
          } else {
            // Runs backwards from the node, as a reverse axis must: with the table 3, 8, 12 and
            // node 12, it visits 8 and then 3.
            for (auto it = std::lower_bound(kids->begin(), kids->end(), node.index()); it != kids->begin();)
              if (!visit(*--it)) return;
          }
          return;
        }
      }
    }
  }
  walk_axis(axis, node, test, visit);
}

// Counts a step's nodes without building items; nullopt leaves the count to the general
// evaluation, which also raises any focus error.
std::optional<uint64_t> Evaluator::count_step(const Expr& step) {
  if (!ctx_.focus.item || !ctx_.focus.item->is_node()) return std::nullopt;
  const std::optional<NodeTest> same_name = same_name_test(step);
  // Handles a step without predicates, or one whose sole predicate is the name comparison that the
  // test already covers. Other predicates would need evaluating.
  if (step.kids.size() != (same_name ? 1 : 0)) return std::nullopt;
  const NodeTest& test = same_name ? *same_name : step.test;
  const xml::Node& node = ctx_.focus.item->node();
  if (step.axis == Axis::PrecedingSibling && test.name_match == NodeTest::NameMatch::Exact &&
      test.kind == xml::NodeKind::Element && !test.never_matches) {
    // A same-name sibling's position, as location paths ask for it on every node.
    if (ElementNameIndex* index = name_index(node.document())) {
      if (!index->elements(test.name)) return 0;
      // The number of table entries before the node is the answer: for the table 3, 8, 12 and node
      // 12 it is 2. This takes a binary search where a walk would touch each sibling.
      if (const std::vector<uint32_t>* kids = children_named(*index, step.axis, node, test.name))
        return std::lower_bound(kids->begin(), kids->end(), node.index()) - kids->begin();
    }
  }
  uint64_t n = 0;
  walk(step, test, node, [&](uint32_t) {
    ++n;
    return true;
  });
  return n;
}

// Calls visit on the nodes of the first `steps` steps without collecting them. Unhandled is
// decided before the first visit, so the caller can still evaluate generally. Value means the walk
// ran to its end, even if it found nothing; Empty means visit stopped it.
Evaluator::InPlace Evaluator::visit_child_path(const Expr& path, NodeVisitor visit, void* state, size_t steps) {
  if (path.kind == ExprKind::AxisStep) steps = 1;
  else if (path.kind != ExprKind::Path || !path.cached_prefixes.empty()) return InPlace::Unhandled;
  else steps = std::min(steps, path.kids.size());
  // The walk recurses once per step: long paths are left to the general evaluation.
  constexpr size_t kMaxWalkedSteps = 64;
  if (steps == 0 || steps > kMaxWalkedSteps) return InPlace::Unhandled;
  for (size_t s = 0; s < steps; ++s) {
    const Expr& step = path.kind == ExprKind::AxisStep ? path : *path.kids[s];
    // Predicates and the current() name test need the focus or positions, which this walk doesn't
    // keep up.
    if (step.kind != ExprKind::AxisStep || !step.kids.empty() || step.same_name_as_current) return InPlace::Unhandled;
    // An attribute step is allowed only at the end, as attributes have no children to continue
    // with.
    if (step.axis != Axis::Child && !(step.axis == Axis::Attribute && s + 1 == steps)) return InPlace::Unhandled;
  }
  const xml::Node* focus = focus_node();
  if (!focus) return InPlace::Unhandled;
  // The path can select nothing, so the walk is complete without a visit.
  if (path.kind == ExprKind::Path && lacks_required_name(path)) return InPlace::Value;
  // Children of distinct parents are distinct, and come in the parents' order.
  return visit_child_steps(path, 0, steps, *focus, visit, state) ? InPlace::Value : InPlace::Empty;
}

// The same contract as visit_child_path(), for paths that start at the document root. The context
// node serves only to find that root.
Evaluator::InPlace Evaluator::visit_rooted_path(const Expr& path, NodeVisitor visit, void* state) {
  if (path.kind != ExprKind::Path || path.kids.size() < 2 || path.kids[0]->kind != ExprKind::Root)
    return InPlace::Unhandled;
  constexpr size_t kMaxWalkedSteps = 64;
  const size_t steps = path.kids.size();
  if (steps > kMaxWalkedSteps) return InPlace::Unhandled;
  for (size_t s = 1; s < steps; ++s) {
    const Expr& step = *path.kids[s];
    if (step.kind != ExprKind::AxisStep || !step.kids.empty() || step.same_name_as_current) return InPlace::Unhandled;
    const bool descending = step.axis == Axis::Descendant || step.axis == Axis::DescendantOrSelf;
    // A descending step is accepted only right after the root. Further down it could start from
    // nested nodes and reach the same node more than once.
    if (!(step.axis == Axis::Child || (descending && s == 1) || (step.axis == Axis::Attribute && s + 1 == steps)))
      return InPlace::Unhandled;
  }
  // The root's errors are left to the general evaluation.
  const xml::Node* focus = focus_node();
  if (!focus) return InPlace::Unhandled;
  const xml::Node root = focus->root();
  if (root.kind() != xml::NodeKind::Document) return InPlace::Unhandled;
  if (lacks_required_name(path)) return InPlace::Value;
  // One descent from the root, then children of distinct parents: distinct nodes, in
  // document order.
  return visit_child_steps(path, 1, steps, root, visit, state) ? InPlace::Value : InPlace::Empty;
}

// Recurses one level per step. A false from visit ends the innermost walk and travels through
// go_on to end the outer ones too.
bool Evaluator::visit_child_steps(const Expr& path, size_t s, size_t steps, const xml::Node& node, NodeVisitor visit,
                                  void* state) {
  const Expr& step = path.kind == ExprKind::AxisStep ? path : *path.kids[s];
  const bool last = s + 1 == steps;
  const xml::Document* doc = node.document();
  // Starts as true because a walk that finds nothing must not look like one that was stopped.
  bool go_on = true;
  walk(step, step.test, node, [&](uint32_t j) {
    const xml::Node next(doc, j);
    go_on = last ? visit(state, next) : visit_child_steps(path, s + 1, steps, next, visit, state);
    return go_on;
  });
  return go_on;
}

// Appends the step's nodes from one context node to out, in document order, after the predicates
// before predicate_end. What out already holds stays untouched, so callers can gather several
// context nodes into one list.
Status Evaluator::step_from(const Expr& step, const xml::Node& node, std::vector<Item>& out, size_t predicate_end) {
  const xml::Document* doc = node.document();
  const bool reverse = is_reverse_axis(step.axis);
  const std::optional<NodeTest> same_name = same_name_test(step);
  const NodeTest& test = same_name ? *same_name : step.test;
  const size_t first_predicate = same_name ? 1 : 0;
  const size_t end = std::min(predicate_end, step.kids.size());
  // Without predicates to run, nodes go straight into out. Only the part added here is reversed,
  // since the rest belongs to earlier context nodes.
  if (end <= first_predicate) {
    size_t first = out.size();
    walk(step, test, node, [&](uint32_t j) {
      out.emplace_back(xml::Node(doc, j));
      return true;
    });
    if (reverse) std::reverse(out.begin() + first, out.end());
    return Status::success();
  }
  std::vector<Item> candidates;
  // A leading literal position bounds the walk: for [3] it stops after three candidates. Zero
  // means no such bound, and also covers [0], whose candidates are then dropped by the predicate.
  size_t limit = literal_position(*step.kids[first_predicate]);
  if (limit == 0) limit = SIZE_MAX;
  walk(step, test, node, [&](uint32_t j) {
    candidates.emplace_back(xml::Node(doc, j));
    return candidates.size() < limit;
  });
  TRY(apply_predicates(step.kids, first_predicate, candidates, end));
  // Must come after the predicates, whose positions count in axis order. For
  // preceding-sibling::a[1] with siblings at 3 and 8, the candidate at 8 is position 1; reversing
  // first would pick 3.
  if (reverse) std::reverse(candidates.begin(), candidates.end());
  if (out.empty()) {
    // Takes over the whole buffer when there is nothing to append to.
    out = std::move(candidates);
  } else {
    out.insert(out.end(), std::make_move_iterator(candidates.begin()), std::make_move_iterator(candidates.end()));
  }
  return Status::success();
}

// Filters items in place, one predicate after another. Each sees only what the previous one left,
// with positions counted anew: a[b][2] is the second of the a elements that have a b. Items must
// come in axis order. Once the list is empty, the remaining predicates are not evaluated.
Status Evaluator::apply_predicates(const std::vector<ExprPtr>& predicates, size_t first, std::vector<Item>& items,
                                   size_t end) {
  end = std::min(end, predicates.size());
  for (size_t p = first; p < end && !items.empty(); ++p) {
    const Expr& pred = *predicates[p];
    if (is_numeric_literal(pred)) {
      size_t k = literal_position(pred);
      if (k >= 1 && k <= items.size()) {
        // Moved out first, because clear() destroys the element it lives in.
        Item keep = std::move(items[k - 1]);
        items.clear();
        items.push_back(std::move(keep));
      } else {
        items.clear();
      }
      continue;
    }
    if (pred.last_predicate) {
      // The loop condition guarantees at least one item, so end() - 1 is valid.
      items.erase(items.begin(), items.end() - 1);
      continue;
    }
    // The value can't change from item to item, so it is computed once. A number selects by
    // position; another value keeps all items or none. With five items, [$i] with $i = 2 keeps the
    // second, and a false value empties the list.
    if (pred.focus_independent) {
      TRY_ASSIGN(Sequence r, eval(pred));
      if (r.size() == 1 && r[0].is_atomic() && r[0].atomic().is_numeric()) {
        double d = r[0].atomic().to_double();
        // The range test comes before the cast, and a NaN or fractional number matches no
        // position.
        if (d >= 1 && d <= static_cast<double>(items.size()) && d == std::floor(d)) {
          Item keep = std::move(items[static_cast<size_t>(d) - 1]);
          items.clear();
          items.push_back(std::move(keep));
        } else {
          items.clear();
        }
      } else {
        TRY_ASSIGN(bool keep_all, effective_boolean_value(r));
        if (!keep_all) items.clear();
      }
      continue;
    }
    // Lives for one predicate, so the next focus-independent one is evaluated under the caller's
    // focus again.
    FocusSaver saver(ctx_);
    // Fixed before filtering, so last() stays the same for all items while the list is being
    // compacted.
    const size_t n = items.size();
    size_t kept = 0;
    for (size_t i = 0; i < n; ++i) {
      ctx_.focus.item = items[i];
      ctx_.focus.position = i + 1;
      ctx_.focus.size = n;
      bool keep;
      // Flagged predicates need no check for a numeric result and can use the cheaper ebv().
      if (pred.boolean_predicate) {
        TRY_ASSIGN(keep, ebv(pred));
      } else {
        TRY_ASSIGN(Sequence r, eval(pred));
        if (r.size() == 1 && r[0].is_atomic() && r[0].atomic().is_numeric()) {
          // A numeric result is a position test and not a truth value: 2 keeps item 2 only, though
          // its boolean value would be true for them all.
          keep = r[0].atomic().to_double() == static_cast<double>(i + 1);
        } else {
          TRY_ASSIGN(keep, effective_boolean_value(r));
        }
      }
      if (keep) {
        // kept never passes i, so no item still to be tested is overwritten; the check avoids
        // moving an item onto itself.
        if (kept != i) items[kept] = std::move(items[i]);
        ++kept;
      }
    }
    items.erase(items.begin() + kept, items.end());
  }
  return Status::success();
}

// Finds the deepest prefix of the path whose nodes are known for this start node, filling the
// cache on the way. The result names the step it reaches and how many of that step's predicates
// are already applied; the caller must continue from exactly there. nullopt means evaluating from
// the head.
std::optional<Evaluator::PrefixNodes> Evaluator::cached_prefix(const Expr& path) {
  const std::vector<CachedPrefix>& points = path.cached_prefixes;
  // A bounded run evaluates as written: filling a prefix may do more work than the
  // expression, which could stop early.
  if (points.empty() || !ctx_.dynamic || ctx_.dynamic->work_limit != 0) return std::nullopt;
  if (!ctx_.focus.item || !ctx_.focus.item->is_node()) return std::nullopt;
  const size_t anchor = points[0].anchor;
  xml::Node start = ctx_.focus.item->node();
  if (path.kids[0]->kind == ExprKind::Root) {
    start = start.root();
    // Left to the general evaluation, which raises the error for a root that isn't a document.
    if (!start.is(xml::NodeKind::Document)) return std::nullopt;
  } else {
    // Climbs one parent for each leading step up to and including the anchor: with anchor 1 it
    // goes up two levels. It stops early when it runs out of parents.
    for (size_t i = 0; i <= anchor && start; ++i) start = start.parent();
    // Only the nodes many evaluations climb to: the document node and its element.
    if (!start || (!start.is(xml::NodeKind::Document) && !start.parent().is(xml::NodeKind::Document)))
      return std::nullopt;
  }
  auto& cache = ctx_.dynamic->prefixes;
  if (!cache) cache = std::make_shared<PrefixCache>();
  if (!cache->admit(start)) return std::nullopt;
  // Known: the nodes, or null when the prefix is not kept; unknown: not made yet.
  struct Probe {
    bool known = false;
    const Sequence* nodes = nullptr;
  };
  auto probe = [&](const CachedPrefix& point) {
    // A point with a value id ends in a comparison with a literal; its nodes are stored in groups
    // by value, so one entry serves different literals.
    if (point.value_id) {
      const PrefixCache::Groups* groups = cache->find_groups(point.id, point.value_id, start);
      if (!groups) return Probe{};
      return Probe{true, groups->usable ? groups->find(point.value) : nullptr};
    }
    const PrefixCache::Entry* entry = cache->find(point.id, start);
    if (!entry) return Probe{};
    // Known without nodes records that the prefix could not be kept, which stops it from being
    // computed again.
    return Probe{true, entry->usable ? &entry->nodes : nullptr};
  };
  // The deepest point is tried first, so once the cache is filled one lookup suffices.
  const Probe deepest = probe(points.back());
  if (deepest.nodes) return PrefixNodes{deepest.nodes, points.back().step, points.back().predicates};
  // Each prefix is made from the deepest shallower one at hand.
  std::optional<PrefixNodes> best;
  // Goes from shallow to deep, so each missing prefix is built from the last one found and not
  // from the start node.
  for (size_t i = 0; i < points.size(); ++i) {
    const CachedPrefix& point = points[i];
    Probe p = i + 1 == points.size() ? deepest : probe(point);
    if (!p.known && !cache->full()) p.nodes = fill_prefix(path, point, best, start);
    if (p.nodes) best = PrefixNodes{p.nodes, point.step, point.predicates};
  }
  return best;
}

// Computes one prefix, stores it and returns the stored nodes, or null when they can't be kept.
// Errors are not passed on: the prefix is marked unusable, and the general evaluation raises them
// if it gets that far.
const Sequence* Evaluator::fill_prefix(const Expr& path, const CachedPrefix& point,
                                       const std::optional<PrefixNodes>& from, const xml::Node& start) {
  PrefixCache& cache = *ctx_.dynamic->prefixes;
  Sequence current;
  size_t from_step = point.anchor;
  // SIZE_MAX says that no predicates of the starting step are left to apply.
  size_t from_predicates = SIZE_MAX;
  if (from) {
    current = *from->nodes;
    from_step = from->step;
    from_predicates = from->predicates;
  } else {
    current.push_back(Item(start));
  }
  // A grouped prefix is made from the nodes before its "F = 'literal'" predicate.
  const size_t to_predicates = point.value_id ? point.predicates - 1 : point.predicates;
  bool usable = true;
  // The shallower prefix may have stopped between two predicates of its step, so the rest must run
  // before moving on.
  if (from_step != point.anchor && from_predicates < path.kids[from_step]->kids.size()) {
    // The rest of the step's predicates are boolean: applied to its nodes from all contexts at once.
    const size_t end = from_step == point.step ? to_predicates : SIZE_MAX;
    usable = apply_predicates(path.kids[from_step]->kids, from_predicates, current.items(), end).ok();
  }
  if (usable && point.step > from_step) {
    bool flat = none_nested(current.items());
    bool sorted = true;
    // The end is exclusive, hence the + 1, and to_predicates cuts short the last step only.
    usable = apply_steps(path, from_step + 1, point.step + 1, to_predicates, current, flat, sorted).ok();
  }
  usable = usable && all_nodes(current.items());
  if (!point.value_id) {
    // A null is stored for a failure too, so that cached_prefix() finds it known and does not try
    // again.
    const PrefixCache::Entry& entry = cache.store(point.id, start, usable ? &current : nullptr);
    return entry.usable ? &entry.nodes : nullptr;
  }
  PrefixCache::Groups groups;
  size_t items = 0;
  usable = usable && group_by_value(*path.kids[point.step]->kids[point.predicates - 1], current, groups, items);
  const PrefixCache::Groups& kept =
      cache.store_groups(point.id, point.value_id, start, usable ? &groups : nullptr, items);
  return kept.usable ? kept.find(point.value) : nullptr;
}

// Sorts nodes into groups by the string values of the operand, so that "F = 'literal'" becomes a
// lookup for any literal. Returns false when the operand fails or has a value that isn't compared
// as a string; the groups are then incomplete and must not be used.
bool Evaluator::group_by_value(const Expr& test, const Sequence& nodes, PrefixCache::Groups& groups, size_t& items) {
  // The operand of "F = 'literal'": whichever side is not the literal.
  const Expr& operand = test.kids[0]->kind == ExprKind::Literal ? *test.kids[1] : *test.kids[0];
  FocusSaver saver(ctx_);
  std::string text;
  // A group takes each node once: strings added again (by the general evaluation after
  // a partial walk in place) change nothing.
  struct Grouping {
    Evaluator& ev;
    PrefixCache::Groups& groups;
    size_t& items;
    std::string& text;
    // The node being grouped; the loop below sets it before each call to add().
    const Item* node = nullptr;
    void add(std::string_view value) {
      text.assign(value);
      Sequence& group = groups.by_value[text];
      // Nodes are handled one at a time, so a repeat can only be the group's last entry. A node
      // with the values A, A, B joins group A once and group B once, matching a comparison that
      // holds if any value is equal.
      if (group.empty() || !(group.items().back().node() == node->node())) {
        group.push_back(*node);
        ++items;
      }
    }
    // The string calls and child paths of "F = 'literal'" are read in place; false: F
    // is of another form at this node.
    bool add_in_place(const Expr& operand) {
      std::string scratch;
      std::string_view s;
      if (operand.kind == ExprKind::FunctionCall) {
        const InPlace r = ev.string_in_place(operand, scratch, s);
        if (r == InPlace::Value) add(s);
        return r != InPlace::Unhandled;
      }
      // For a path such as a/b/string() the steps are walked and the call is made on each node
      // found, hence the size() - 1 below.
      const bool call_last = operand.kind == ExprKind::Path && operand.kids.back()->kind == ExprKind::FunctionCall;
      // Other operands may give atomic values, whose types have to be looked at.
      if (!call_last && !yields_only_nodes(operand)) return false;
      struct Walk {
        Grouping& grouping;
        const Expr* call;  // null: the nodes' own strings
        std::string scratch;
        bool unhandled = false;
      } walk{*this, call_last ? operand.kids.back().get() : nullptr, {}};
      const InPlace walked = ev.visit_child_path(
          operand,
          [](void* state, const xml::Node& found) {
            auto& w = *static_cast<Walk*>(state);
            std::string_view value;
            if (!w.call) {
              w.grouping.add(string_value_view(found, w.scratch));
              return true;
            }
            // No step of the walk has predicates, nor reads the call a position.
            w.grouping.ev.ctx_.focus.item = Item(found);
            const InPlace r = w.grouping.ev.string_in_place(*w.call, w.scratch, value);
            if (r == InPlace::Value) w.grouping.add(value);
            w.unhandled = r == InPlace::Unhandled;
            // Stopping makes the walk return Empty, which alone would look like an ordinary end;
            // the unhandled flag tells the two apart.
            return !w.unhandled;
          },
          &walk, call_last ? operand.kids.size() - 1 : SIZE_MAX);
      // The walk may have moved the context item, and the general evaluation of the same node can
      // follow.
      ev.ctx_.focus.item = *node;
      return walked != InPlace::Unhandled && !walk.unhandled;
    }
  } grouping{*this, groups, items, text};
  const bool in_place = in_place_allowed();
  for (const Item& node : nodes) {
    ctx_.focus.item = node;
    ctx_.focus.position = 1;
    ctx_.focus.size = 1;
    grouping.node = &node;
    // An in-place attempt may have added some strings before giving up; the evaluation below adds
    // them again, which add() tolerates.
    if (in_place && grouping.add_in_place(operand)) continue;
    auto values = eval(operand);
    if (!values) return false;
    for (const Item& v : *values) {
      if (v.is_node()) {
        grouping.add(v.node().string_value());
      } else if (v.atomic().is(AtomicType::UntypedAtomic) || v.atomic().is(AtomicType::AnyURI) ||
                 v.atomic().derives_from(AtomicType::String)) {
        grouping.add(v.atomic().str());
      } else {
        return false;  // compared with a string by other rules, or an error
      }
    }
  }
  return true;
}

Result<Sequence> Evaluator::eval_path(const Expr& e) { return eval_path_steps(e, e.kids.size()); }

// Evaluates only the first `steps` steps. It starts from a cached prefix where there is one,
// otherwise from the head, and leaves the rest to apply_steps().
Result<Sequence> Evaluator::eval_path_steps(const Expr& e, size_t steps) {
  // Asked only for the whole path: a name it lacks may belong to a step that a shorter evaluation
  // never reaches.
  if (steps == e.kids.size() && lacks_required_name(e)) return Sequence();
  std::optional<PrefixNodes> prefix = cached_prefix(e);
  // A prefix that reaches beyond the requested steps holds the wrong nodes and is ignored.
  if (prefix && prefix->step < steps) {
    // Copied because the predicates and steps below change the sequence, while the cached one must
    // stay as it is.
    Sequence current = *prefix->nodes;
    const Expr& step = *e.kids[prefix->step];
    TRY(apply_predicates(step.kids, prefix->predicates, current.items()));
    bool flat = none_nested(current.items());
    bool sorted = true;
    TRY(apply_steps(e, prefix->step + 1, steps, SIZE_MAX, current, flat, sorted));
    return current;
  }
  const Expr& head = *e.kids[0];
  Sequence current;
  bool flat = true;    // no node of `current` is an ancestor of another
  bool sorted = true;  // `current` is in document order without duplicates
  if (head.kind == ExprKind::AxisStep) {
    const xml::Node* focus = focus_node();
    if (!focus) return context_node("XPTY0020").error();
    const xml::Node node = *focus;
    TRY(step_from(head, node, current.items()));
    // From a single node, only the listed axes can give a node together with one of its ancestors.
    flat = head.axis != Axis::Descendant && head.axis != Axis::DescendantOrSelf && head.axis != Axis::Ancestor &&
           head.axis != Axis::AncestorOrSelf && head.axis != Axis::Following && head.axis != Axis::Preceding;
  } else {
    // The head's nodes are used in their own order (reverse(x)/string() gives the
    // strings in reverse order); only node results of later steps are sorted.
    TRY_ASSIGN(current, eval(head));
    // The root is a single document node, so the initial flags already hold for it.
    if (head.kind != ExprKind::Root) {
      // A path of one kid may give atomic values, since that kid is also its last step.
      if (e.kids.size() > 1 && !all_nodes(current.items()))
        return make_error("XPTY0019", "a path step other than the last gave an atomic value");
      sorted = is_in_document_order(current.items());
      // A cautious answer: several nodes of unknown origin may be nested, and assuming so costs no
      // more than a sort.
      flat = current.size() <= 1;
    }
  }
  TRY(apply_steps(e, 1, steps, SIZE_MAX, current, flat, sorted));
  return current;
}

// Replaces current with the results of steps from up to, but not including, to. flat and sorted
// describe current on entry and are updated with each step, so that sorting happens only where it
// may be needed. last_predicates limits the predicates of the final step; earlier steps run all of
// theirs.
Status Evaluator::apply_steps(const Expr& e, size_t from, size_t to, size_t last_predicates, Sequence& current,
                              bool& flat, bool& sorted) {
  FocusSaver saver(ctx_);
  for (size_t s = from; s < to; ++s) {
    const Expr& step = *e.kids[s];
    const size_t predicate_end = s + 1 == to ? last_predicates : SIZE_MAX;
    std::vector<Item>& in = current.items();
    // Checked at the start of a step and not after it, because atomic values are allowed from the
    // last one.
    if (!all_nodes(in)) return make_error("XPTY0019", "a path step other than the last gave an atomic value");
    Sequence next;
    std::vector<Item>& out = next.items();
    const size_t n = in.size();
    if (step.kind == ExprKind::AxisStep) {
      const Axis axis = step.axis;
      const bool descending = axis == Axis::Descendant || axis == Axis::DescendantOrSelf ||
                              axis == Axis::DescendantOrSelfAttribute;
      // From nested context nodes, a descendant step without positional predicates
      // would find the inner nodes' descendants twice: skip contexts already covered.
      const bool skip_covered = descending && !flat && all_boolean_predicates(step);
      uint32_t covered_end = 0;
      const xml::Document* covered_doc = nullptr;
      for (size_t i = 0; i < n; ++i) {
        const xml::Node& node = in[i].node();
        if (skip_covered) {
          if (node.document() == covered_doc && node.index() < covered_end) continue;
          covered_doc = node.document();
          covered_end = node.subtree_end();
        }
        ctx_.focus.position = i + 1;
        ctx_.focus.size = n;
        TRY(step_from(step, node, out, predicate_end));
      }
      // Whether the joined results of the context nodes already come in document order without
      // duplicates, given what is known of the input.
      bool ordered;
      bool next_flat;
      switch (axis) {
        case Axis::Attribute:
          // An element's attributes come before its children in document order, so even nested
          // contexts give them in order.
          ordered = true;
          next_flat = true;
          break;
        case Axis::DescendantOrSelfAttribute:
          ordered = flat || n <= 1 || skip_covered;
          next_flat = true;
          break;
        case Axis::Self:
          ordered = true;
          next_flat = flat;
          break;
        case Axis::Child:
          // Nested contexts break the order: with contexts 1 and 2, where 1 has the children 2 and
          // 9 and 2 has the child 4, the joined list is 2, 9, 4.
          ordered = flat || n <= 1;
          next_flat = true;
          break;
        case Axis::Descendant:
        case Axis::DescendantOrSelf:
          ordered = flat || n <= 1 || skip_covered;
          // Descendants of one node can contain each other, whatever the contexts were.
          next_flat = false;
          break;
        case Axis::Parent:
        case Axis::FollowingSibling:
        case Axis::PrecedingSibling:
          // Two siblings share their parent and some of their own siblings, so more than one
          // context can give duplicates.
          ordered = n <= 1;
          next_flat = n <= 1;
          break;
        default:
          ordered = n <= 1;
          next_flat = false;
          break;
      }
      // The sort also drops duplicates. It is needed as well when the input itself was out of
      // order, as a head such as reverse(x) can leave it.
      if (!ordered || !sorted) sort_document_order(out);
      flat = next_flat;
      sorted = true;
    } else {
      for (size_t i = 0; i < n; ++i) {
        ctx_.focus.item = in[i];
        ctx_.focus.position = i + 1;
        ctx_.focus.size = n;
        TRY_ASSIGN(Sequence r, eval(step));
        if (out.empty()) out = std::move(r.items());
        else out.insert(out.end(), r.items().begin(), r.items().end());
      }
      bool any_node = false, any_atomic = false;
      // Sets one of the two flags for each item, to detect a mixed result.
      for (const Item& item : out) (item.is_node() ? any_node : any_atomic) = true;
      if (any_node && any_atomic)
        return make_error("XPTY0018", "the last step of a path gave both nodes and atomic values");
      // Atomic results stay in the order of their context items and keep duplicates; only nodes
      // are put in document order.
      if (any_node) sort_document_order(out);
      flat = out.size() <= 1;
      sorted = true;
    }
    current = std::move(next);
  }
  return Status::success();
}

// Kid 0 is the filtered expression and the others are its predicates, so positions count in the
// order of that expression's value.
Result<Sequence> Evaluator::eval_filter(const Expr& e) {
  const Expr& primary = *e.kids[0];
  const Expr& first = *e.kids[1];
  // $v[3], $v[$i]: pick the item out of the variable instead of copying its value.
  if ((primary.kind == ExprKind::LocalVariable || primary.kind == ExprKind::GlobalVariable) &&
      (is_numeric_literal(first) || first.focus_independent)) {
    TRY_ASSIGN(Sequence position, eval(first));
    // Null when the value can't be read in place. The general evaluation below then computes the
    // predicate again.
    const Sequence* stored = stored_value(primary);
    if (stored && position.size() == 1 && position[0].is_atomic() && position[0].atomic().is_numeric()) {
      const Sequence& base = *stored;
      double d = position[0].atomic().to_double();
      Sequence picked;
      // A position outside the value, or a fractional one, picks nothing, so picked stays empty.
      if (d >= 1 && d <= static_cast<double>(base.size()) && d == std::floor(d))
        picked.push_back(base[static_cast<size_t>(d) - 1]);
      // Starts at 2: kid 0 is the variable and kid 1 was the position just applied.
      TRY(apply_predicates(e.kids, 2, picked.items()));
      return picked;
    }
  }
  TRY_ASSIGN(Sequence base, eval(primary));
  TRY(apply_predicates(e.kids, 1, base.items()));
  return base;
}

// Does the path select at least one node? Walks depth-first and stops at the first.
Result<bool> Evaluator::path_exists(const Expr& e) {
  if (e.kind == ExprKind::AxisStep) {
    const xml::Node* focus = focus_node();
    if (!focus) return context_node("XPTY0020").error();
    const xml::Node node = *focus;
    // No focus is saved here because only predicates move it.
    if (e.kids.empty()) return step_selects_any(e, node);
    FocusSaver saver(ctx_);
    // The step stands in for its own path; with last set, the path and index are never used to go
    // further.
    return step_exists(e, true, e, 0, node);
  }
  if (lacks_required_name(e)) return false;
  if (std::optional<PrefixNodes> prefix = cached_prefix(e)) return exists_after_prefix(e, *prefix);
  const Expr& head = *e.kids[0];
  std::vector<Item> starts;
  if (head.kind == ExprKind::AxisStep) {
    const xml::Node* focus = focus_node();
    if (!focus) return context_node("XPTY0020").error();
    const xml::Node node = *focus;
    if (e.kids.size() > 1) {
      // Stream the first step too (its nodes are made only for positional predicates).
      // Only predicates move the focus.
      if (no_predicates(e)) return exists_from(e, 0, node);
      FocusSaver saver(ctx_);
      return exists_from(e, 0, node);
    }
    TRY(step_from(head, node, starts));
  } else if (e.kids.size() > 1 && is_union_of_plain_steps(head) && no_predicates_after_head(e)) {
    // (a|b)/c: no step can fail, so the branches are tried as their nodes come, in any
    // order, without sorting the union.
    const xml::Node* focus = focus_node();
    if (!focus) return context_node("XPTY0020").error();
    const xml::Node node = *focus;
    return exists_below_union(e, head, node);
  } else {
    TRY_ASSIGN(Sequence s, eval(head));
    // The steps that follow need nodes, so an atomic item from the head is an error even if
    // another item would have led to a match.
    if (!all_nodes(s.items())) return make_error("XPTY0019", "a path step other than the last gave an atomic value");
    starts = std::move(s.items());
  }
  if (e.kids.size() == 1) return !starts.empty();
  FocusSaver saver(ctx_);
  for (const Item& start : starts) {
    TRY_ASSIGN(bool found, exists_from(e, 1, start.node()));
    if (found) return true;
  }
  return false;
}

// Tries the left branch and then the right one, stopping at the first node from which the rest of
// the path succeeds. Steps continue at index 1, since the union is the path's head.
Result<bool> Evaluator::exists_below_union(const Expr& path, const Expr& branch, const xml::Node& node) {
  if (branch.kind == ExprKind::Union) {
    TRY_ASSIGN(bool found, exists_below_union(path, *branch.kids[0], node));
    if (found) return true;
    return exists_below_union(path, *branch.kids[1], node);
  }
  // A visitor can only say stop or go on, so an error is kept here, the walk is stopped, and the
  // error is returned after it.
  Status status;
  bool found = false;
  const xml::Document* doc = node.document();
  walk(branch, branch.test, node, [&](uint32_t j) {
    auto r = exists_from(path, 1, xml::Node(doc, j));
    if (!r) {
      status = std::move(r).error();
      return false;
    }
    found = *r;
    return !found;
  });
  TRY(status);
  return found;
}

// Answers path_exists() from cached nodes: each one must pass the predicates its step still has
// and then lead to a match through the later steps.
Result<bool> Evaluator::exists_after_prefix(const Expr& path, const PrefixNodes& prefix) {
  const Expr& step = *path.kids[prefix.step];
  const bool last = prefix.step + 1 == path.kids.size();
  // With no step and no predicate left, the cached nodes are the whole result.
  if (last && prefix.predicates >= step.kids.size()) return !prefix.nodes->empty();
  FocusSaver saver(ctx_);
  for (const Item& item : *prefix.nodes) {
    bool keep = true;
    for (size_t p = prefix.predicates; keep && p < step.kids.size(); ++p) {
      ctx_.focus.item = item;
      ctx_.focus.position = 1;
      ctx_.focus.size = 1;
      TRY_ASSIGN(keep, ebv(*step.kids[p]));
    }
    if (!keep) continue;
    if (last) return true;
    TRY_ASSIGN(bool found, exists_from(path, prefix.step + 1, item.node()));
    if (found) return true;
  }
  return false;
}

// Asks whether the steps from index on select anything from node. The caller must have saved the
// focus if one of these steps has predicates.
Result<bool> Evaluator::exists_from(const Expr& path, size_t index, const xml::Node& node) {
  const Expr& step = *path.kids[index];
  const bool last = index + 1 == path.kids.size();
  // "exists(cbc:X)", the commonest test: any node passing the last step's node test.
  if (last && step.kids.empty()) return step_selects_any(step, node);
  return step_exists(step, last, path, index, node);
}

// Stops at the first match, so the cost doesn't grow with the number of matches. It ignores
// predicates, so the step must have none.
bool Evaluator::step_selects_any(const Expr& step, const xml::Node& node) {
  bool found = false;
  walk(step, step.test, node, [&](uint32_t) {
    found = true;
    return false;
  });
  return found;
}

// Moves the focus without restoring it; that is left to the caller, which saves it once for the
// whole search and not at each step.
Result<bool> Evaluator::step_exists(const Expr& step, bool last, const Expr& path, size_t index,
                                    const xml::Node& node) {
  // The recursion through exists_from() bypasses eval(), so the limits have to be tested here as
  // well.
  if (ctx_.depth > kMaxDepth || stack_nearly_exhausted())
    return make_error("XPDY0130", "expression evaluation nested too deeply");
  // A positional predicate needs the list of candidates to count in, so streaming is possible only
  // when all predicates are boolean.
  if (!all_boolean_predicates(step)) {
    std::vector<Item> candidates;
    TRY(step_from(step, node, candidates));
    if (last) return !candidates.empty();
    for (const Item& c : candidates) {
      TRY_ASSIGN(bool found, exists_from(path, index + 1, c.node()));
      if (found) return true;
    }
    return false;
  }
  Status status;
  bool found = false;
  const xml::Document* doc = node.document();
  const std::optional<NodeTest> same_name = same_name_test(step);
  // The name test already covers predicate 0, as in step_from().
  const size_t first_predicate = same_name ? 1 : 0;
  walk(step, same_name ? *same_name : step.test, node, [&](uint32_t j) {
    xml::Node candidate(doc, j);
    for (size_t p = first_predicate; p < step.kids.size(); ++p) {
      const auto& pred = step.kids[p];
      ctx_.focus.item = Item(candidate);
      ctx_.focus.position = 1;
      ctx_.focus.size = 1;
      auto keep = ebv(*pred);
      if (!keep) {
        status = std::move(keep).error();
        return false;
      }
      // True continues the walk: this candidate failed, but the next may pass.
      if (!*keep) return true;
    }
    if (last) {
      found = true;
      return false;
    }
    // Follows this candidate to the end of the path before trying the next, so a match near the
    // start ends the search early.
    auto r = exists_from(path, index + 1, candidate);
    if (!r) {
      status = std::move(r).error();
      return false;
    }
    found = *r;
    return !found;
  });
  TRY(status);
  return found;
}

// Kept small: it runs for every test and predicate, and the cases that need guards or a
// materialized value are out of line.
Result<bool> Evaluator::ebv(const Expr& e) {
  // Kinds answered here never reach eval(), so their work is counted at this point.
  TRY(charge_work(1));
  switch (e.kind) {
    case ExprKind::Or: {
      TRY_ASSIGN(bool a, ebv(*e.kids[0]));
      if (a) return true;
      return ebv(*e.kids[1]);
    }
    case ExprKind::And: {
      TRY_ASSIGN(bool a, ebv(*e.kids[0]));
      if (!a) return false;
      return ebv(*e.kids[1]);
    }
    case ExprKind::AxisStep:
      return path_exists(e);
    case ExprKind::Path:
      // path_exists() takes nodes for granted after the head. A later step of another kind may
      // give an atomic value, whose truth is not a matter of existence.
      if (!only_axis_steps_after_first(e)) return ebv_of_value(e);
      return guarded_ebv(e);
    case ExprKind::FunctionCall:
      switch (e.builtin) {
        case Builtin::Not:
        case Builtin::Boolean:
          return boolean_of_argument(e, e.builtin == Builtin::Boolean);
        case Builtin::Exists:
        case Builtin::Empty:
          // Existence equals the boolean value only for nodes: exists(0) is true, while the
          // boolean value of 0 is false.
          if (yields_only_nodes(*e.kids[0])) return boolean_of_argument(e, e.builtin == Builtin::Exists);
          return guarded_ebv(e);
        default:
          return ebv_of_value(e);
      }
    case ExprKind::Some:
    case ExprKind::Every:
    case ExprKind::GeneralCompare:
    case ExprKind::ValueCompare:
    case ExprKind::Shared:
    case ExprKind::SharedScope:
      return guarded_ebv(e);
    default:
      return ebv_of_value(e);
  }
}

// Serves four functions through one comparison: with same set, the result is the argument's
// boolean value (boolean, exists); without it, the negation (not, empty). For exists and empty the
// argument must yield only nodes, which ebv() checks first.
Result<bool> Evaluator::boolean_of_argument(const Expr& e, bool same) {
  if (ctx_.depth > kMaxDepth || stack_nearly_exhausted())
    return make_error("XPDY0130", "expression evaluation nested too deeply");
  DepthGuard guard(ctx_);
  const Expr& arg = *e.kids[0];
  // Under a work limit the shortcut would leave out the count that ebv() makes, so it is used for
  // unbounded runs only.
  if (!ctx_.dynamic || ctx_.dynamic->work_limit == 0) {
    // not(path), exists(path): the steps ebv() takes for a path, without its call (whose
    // only other effect is counting work).
    if (arg.kind == ExprKind::AxisStep) {
      // not(cbc:X), thousands of times per invoice: path_exists's first case, inline.
      if (arg.kids.empty()) {
        const xml::Node* focus = focus_node();
        if (!focus) return context_node("XPTY0020").error();
        return step_selects_any(arg, *focus) == same;
      }
      TRY_ASSIGN(bool b, path_exists(arg));
      return b == same;
    }
    if (arg.kind == ExprKind::Path && only_axis_steps_after_first(arg)) {
      if (ctx_.depth > kMaxDepth || stack_nearly_exhausted())
        return make_error("XPDY0130", "expression evaluation nested too deeply");
      DepthGuard path_guard(ctx_);
      TRY_ASSIGN(bool b, path_exists(arg));
      return b == same;
    }
  }
  TRY_ASSIGN(bool b, ebv(arg));
  return b == same;
}

// Holds the cases of ebv() that recurse deeply or need a guard object. A case without a direct
// answer leaves the switch and is decided from its value.
Result<bool> Evaluator::guarded_ebv(const Expr& e) {
  if (ctx_.depth > kMaxDepth || stack_nearly_exhausted())
    return make_error("XPDY0130", "expression evaluation nested too deeply");
  DepthGuard guard(ctx_);
  switch (e.kind) {
    case ExprKind::Some:
    case ExprKind::Every:
      return eval_quantified(e, 0);
    case ExprKind::Path:
      return path_exists(e);
    case ExprKind::GeneralCompare:
      return general_compare_of(e);
    case ExprKind::ValueCompare: {
      TRY_ASSIGN(std::optional<bool> r, value_compare_of(e));
      // No result means an empty operand: the comparison gives the empty sequence, whose boolean
      // value is false.
      return r.value_or(false);
    }
    case ExprKind::FunctionCall: {
      TRY_ASSIGN(std::optional<bool> r, boolean_builtin(e));
      if (r) return *r;
      break;
    }
    case ExprKind::Shared:
    case ExprKind::SharedScope:
      return shared_ebv(e);
    default:
      break;
  }
  return ebv_of_value(e);
}

// Tests a path whose second and last step is a general comparison, such as a/(b = 'x'), without
// building its value. nullopt means the shortcut does not apply and the path must be evaluated;
// false and true are final answers.
Result<std::optional<bool>> Evaluator::compare_below_step(const Expr& path) {
  using Answer = std::optional<bool>;
  if (path.kids.size() != 2 || path.kids[1]->kind != ExprKind::GeneralCompare || !path.cached_prefixes.empty() ||
      !in_place_allowed())
    return Answer();
  // The checks and the focus of eval_path's last step, in the same order.
  if (ctx_.depth > kMaxDepth || stack_nearly_exhausted())
    return make_error("XPDY0130", "expression evaluation nested too deeply");
  if (lacks_required_name(path)) return Answer(false);
  xml::Node node;
  const InPlace found = single_node_of(*path.kids[0], node);
  if (found == InPlace::Unhandled) return Answer();
  // No node gives an empty path result, which counts as false.
  if (found == InPlace::Empty) return Answer(false);
  DepthGuard guard(ctx_);
  FocusSaver saver(ctx_);
  ctx_.focus.item = Item(node);
  ctx_.focus.position = 1;
  ctx_.focus.size = 1;
  // With a single context node the path's value is one boolean, so the comparison's truth is the
  // answer for the whole path.
  TRY_ASSIGN(bool b, ebv(*path.kids[1]));
  return Answer(b);
}

// The last resort for tests: tries the in-place shortcuts, then evaluates the expression in full
// and reduces its value. effective_boolean_value() can fail for values without a truth value, and
// that error goes to the caller.
Result<bool> Evaluator::ebv_of_value(const Expr& e) {
  if (e.kind == ExprKind::FunctionCall)
    if (std::optional<bool> r = boolean_call_in_place(e)) return *r;
  if (e.kind == ExprKind::Path) {
    TRY_ASSIGN(std::optional<bool> r, compare_below_step(e));
    if (r) return *r;
  }
  TRY_ASSIGN(Sequence v, eval(e));
  // A single boolean is its own answer, so the general rules are skipped for it.
  if (v.size() == 1 && v[0].is_atomic() && v[0].atomic().is(AtomicType::Boolean)) return v[0].atomic().boolean();
  return effective_boolean_value(v);
}

}  // namespace xpath
