#include "xpath/pattern.h"

#include <algorithm>
#include <map>
#include <tuple>
#include <unordered_map>

#include "xpath/axis.h"
#include "xpath/evaluator.h"
#include "xpath/invariant_prefix.h"
#include "xpath/optimizer.h"
#include "xpath/parser.h"
#include "xpath/values.h"

namespace xpath {

// One alternative as a chain of steps matched from the right: the node must pass the
// last step, its parent (or, after "//", some ancestor) the step before, and so on up to
// the anchor.
class CompiledPatternAlternative {
 public:
  enum class Anchor : uint8_t { None, Root, AnyRoot, Call };
  ExprPtr tree;                    // owns the steps below
  Anchor anchor = Anchor::None;
  const Expr* call = nullptr;      // id(...) / key(...)
  std::vector<const Expr*> steps;  // child or attribute steps, left to right
  // Per step: joined to what precedes it by "//". Bytes, not bits: read per node matched.
  std::vector<uint8_t> ancestor_link;
  // Per step whose test is a plain element or attribute name on its own axis: the kind
  // and name a node must have, (kind << 32) | name; 0 for any other test. Shapes are
  // checked per rule and node, up every step of long rooted paths.
  std::vector<uint64_t> name_key;
  std::shared_ptr<const CompiledUnit> unit;
  uint32_t frame_size = 0;
  // Per step whose predicates are all boolean: their conjuncts ("a and b" split), left to
  // right, each marked when its value depends on nothing but the node's name and kind.
  struct Conjunct {
    const Expr* expr = nullptr;
    bool name_only = false;
    // "F = 'literal'" (either way round) with F reading nothing but the focus: F, its side
    // and the id its canonical form has in every pattern, so that rules differing only in
    // the literal evaluate F once per node.
    const Expr* operand = nullptr;
    int operand_side = 0;
    uint32_t operand_id = 0;
    std::shared_ptr<const void> operand_hold;
  };
  std::vector<std::vector<Conjunct>> conjuncts;
  // No predicate and no id()/key() anchor: matching reads only the tree.
  bool structural = false;

  common::Result<bool> matches(const xml::Node& node, Evaluator& ev, EvalContext& ctx) const {
    if (steps.empty()) {
      if (anchor == Anchor::Root) return node.kind() == xml::NodeKind::Document;
      if (anchor == Anchor::AnyRoot) return !node.parent();
      return in_call_result(node, node, false, ev, ctx);
    }
    return match_from(steps.size() - 1, node, ev, ctx);
  }

  // Could the node match if every predicate and id()/key() anchor held? Only the steps'
  // kinds and names are read: rules for the same name that differ in their ancestors'
  // names are then told apart before any predicate is evaluated.
  bool shape_matches(const xml::Node& node) const {
    if (steps.empty()) return true;
    return shape_from(steps.size() - 1, node);
  }

  // The verdict of the last step's test and name-only predicates; see Pattern::name_verdict.
  common::Result<Pattern::NameVerdict> last_step_verdict(const xml::Node& node, Evaluator& ev,
                                                         EvalContext& ctx) const {
    const size_t k = steps.size() - 1;
    const bool alone = k == 0 && anchor == Anchor::None;
    // document-node(element(...)) reads the children as well.
    if (node.kind() == xml::NodeKind::Document || steps[k]->test.document_element_test) {
      return Pattern::NameVerdict::Depends;
    }
    if (!step_test_passes(k, node, alone)) return Pattern::NameVerdict::Never;
    bool by_name = true;
    if (!steps[k]->kids.empty()) {
      const std::vector<Conjunct>& plan = conjuncts[k];
      if (plan.empty()) by_name = false;  // positional predicates
      for (const Conjunct& c : plan) {
        if (!c.name_only) {
          by_name = false;
          continue;
        }
        TRY_ASSIGN(bool keep, test_conjunct(c, node, ev, ctx));
        if (!keep) return Pattern::NameVerdict::Never;
      }
    }
    if (alone) return by_name ? Pattern::NameVerdict::Always : Pattern::NameVerdict::Depends;
    // A step joined to the last by "/" tests the parent, whose kind and name are known.
    xml::Node parent = node.parent();
    if (ancestor_link[k]) return Pattern::NameVerdict::Depends;
    if (k == 0) {
      // "/name": the parent is the document node.
      if (anchor != Anchor::Root) return Pattern::NameVerdict::Depends;
      if (!parent || parent.kind() != xml::NodeKind::Document) return Pattern::NameVerdict::Never;
      return by_name ? Pattern::NameVerdict::Always : Pattern::NameVerdict::Depends;
    }
    if (steps[k - 1]->test.document_element_test) return Pattern::NameVerdict::Depends;
    if (!parent || !step_test_passes(k - 1, parent, k == 1 && anchor == Anchor::None)) {
      return Pattern::NameVerdict::Never;
    }
    const bool parent_plain = steps[k - 1]->kids.empty();
    return by_name && parent_plain && k == 1 && anchor == Anchor::None ? Pattern::NameVerdict::Always
                                                                        : Pattern::NameVerdict::Depends;
  }

 private:
  bool shape_from(size_t k, xml::Node node) const {
    while (true) {
      if (!step_test_passes(k, node, k == 0 && anchor == Anchor::None)) return false;
      const bool via_ancestor = ancestor_link[k];
      if (k == 0) {
        xml::Node parent = node.parent();
        switch (anchor) {
          case Anchor::None: return true;
          case Anchor::Root:
            if (!parent) return false;
            if (via_ancestor) return node.root().kind() == xml::NodeKind::Document;
            return parent.kind() == xml::NodeKind::Document;
          case Anchor::AnyRoot: return parent && (via_ancestor || !parent.parent());
          case Anchor::Call: return static_cast<bool>(parent);
        }
        return false;
      }
      if (via_ancestor) {
        for (xml::Node p = node.parent(); p; p = p.parent()) {
          if (shape_from(k - 1, p)) return true;
        }
        return false;
      }
      node = node.parent();
      if (!node) return false;
      --k;
    }
  }

  // The kind and node test of step k, without its predicates.
  bool step_test_passes(size_t k, const xml::Node& node, bool top) const {
    if (const uint64_t key = name_key[k]) return (static_cast<uint64_t>(node.kind()) << 32 | node.name()) == key;
    const Expr& step = *steps[k];
    const xml::NodeKind kind = node.kind();
    if (step.axis == Axis::Attribute) {
      if (kind != xml::NodeKind::Attribute) return false;
    } else if (kind == xml::NodeKind::Attribute || kind == xml::NodeKind::Namespace) {
      return false;
    } else if (kind == xml::NodeKind::Document && !(top && step.test.kind == xml::NodeKind::Document)) {
      return false;
    }
    return step.test.matches(node.document(), node.index());
  }

  common::Result<bool> match_from(size_t k, const xml::Node& node, Evaluator& ev, EvalContext& ctx) const {
    TRY_ASSIGN(bool here, step_matches(k, node, k == 0 && anchor == Anchor::None, ev, ctx));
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
      case Anchor::AnyRoot:
        return parent && (via_ancestor || !parent.parent());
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

  // Step k; `top`: the first step of an unanchored alternative, which may match the root of a
  // tree (and, for document-node(), a document node).
  common::Result<bool> step_matches(size_t k, const xml::Node& node, bool top, Evaluator& ev,
                                    EvalContext& ctx) const {
    if (!step_test_passes(k, node, top)) return false;
    const Expr& step = *steps[k];
    if (step.kids.empty()) return true;
    const std::vector<Conjunct>& plan = conjuncts[k];
    if (!plan.empty()) {
      for (const Conjunct& c : plan) {
        TRY_ASSIGN(bool keep, test_conjunct(c, node, ev, ctx));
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

  common::Result<bool> test_conjunct(const Conjunct& c, const xml::Node& node, Evaluator& ev,
                                     EvalContext& ctx) const;
  common::Result<bool> test_shared_operand(const Conjunct& c, const xml::Node& node, Evaluator& ev,
                                           EvalContext& ctx) const;
};

// A pattern the step chain cannot express (parenthesized patterns with predicates or
// further steps, intersect / except, variable and doc() roots, downward axes, predicate
// patterns). N matches P when N is in root(N)//(P); that set is computed once per tree
// and kept while the pattern reads nothing but the tree and global variables.
class GeneralPatternAlternative {
 public:
  ExprPtr tree;
  std::shared_ptr<const CompiledUnit> unit;
  uint32_t frame_size = 0;
  bool predicate_pattern = false;  // ".[...]": the predicates applied to the item itself
  // "(P)[q]" with predicates that are boolean and ignore the position: N matches when it
  // matches P (these alternatives) and the predicates hold for N; tree is then ".[q]".
  // Each node is tested on its own, so an error on one node leaves the others matching.
  std::vector<PatternAlternative> filtered;
  bool rooted = false;             // every path starts at "/", a variable or a rooted call
  bool cacheable = false;          // no current(), no variable of an enclosing body

  common::Result<bool> matches(const Item& item, Evaluator& ev, EvalContext& ctx) const;

 private:
  common::Result<std::vector<uint32_t>> selected(const xml::Node& root, Evaluator& ev, EvalContext& ctx) const;
};

// The node sets of cacheable general patterns, per tree, for one run. Keyed by the
// compiled parts' addresses: the patterns must outlive the run, as a stylesheet's do.
class PatternMatchCache {
 public:
  std::map<std::tuple<const GeneralPatternAlternative*, uint64_t, uint32_t>, std::vector<uint32_t>> sets;

  // Values of name-only predicate conjuncts by (conjunct, kind, expanded name, prefix):
  // patterns such as //*[ends-with(name(), 'Amount')] test every element of a tree.
  struct NameKey {
    const Expr* expr;
    uint32_t name;
    uint32_t prefix;
    uint8_t kind;
    bool operator==(const NameKey& o) const {
      return expr == o.expr && name == o.name && prefix == o.prefix && kind == o.kind;
    }
  };
  struct NameKeyHash {
    size_t operator()(const NameKey& k) const {
      uint64_t h = reinterpret_cast<uintptr_t>(k.expr) * 0x9E3779B97F4A7C15ull;
      h ^= (static_cast<uint64_t>(k.name) << 32 | k.prefix) + 0x632BE59BD9B4E019ull + (h << 6) + (h >> 2);
      return static_cast<size_t>(h ^ k.kind);
    }
  };
  std::unordered_map<NameKey, bool, NameKeyHash> by_name;

  // Values of shared comparison operands (Conjunct::operand_id) for the node last tested:
  // dispatch tests the candidate rules of one node in a row.
  uint64_t operands_document = 0;
  uint32_t operands_node = UINT32_MAX;
  std::vector<std::pair<uint32_t, Sequence>> operand_values;
};

common::Result<bool> CompiledPatternAlternative::test_conjunct(const Conjunct& c, const xml::Node& node,
                                                               Evaluator& ev, EvalContext& ctx) const {
  PatternMatchCache* cache = nullptr;
  PatternMatchCache::NameKey key{c.expr, node.name(), node.prefix_id(), static_cast<uint8_t>(node.kind())};
  if (c.name_only && ctx.dynamic) {
    auto& owned = ctx.dynamic->pattern_matches;
    if (!owned) owned = std::make_shared<PatternMatchCache>();
    cache = owned.get();
    auto it = cache->by_name.find(key);
    if (it != cache->by_name.end()) return it->second;
  }
  ctx.focus.item = Item(node);
  ctx.focus.position = 1;
  ctx.focus.size = 1;
  if (c.operand_id && ctx.dynamic) return test_shared_operand(c, node, ev, ctx);
  TRY_ASSIGN(bool keep, ev.ebv(*c.expr));
  if (cache) cache->by_name.emplace(key, keep);
  return keep;
}

common::Result<bool> CompiledPatternAlternative::test_shared_operand(const Conjunct& c, const xml::Node& node,
                                                                     Evaluator& ev, EvalContext& ctx) const {
  auto& owned = ctx.dynamic->pattern_matches;
  if (!owned) owned = std::make_shared<PatternMatchCache>();
  PatternMatchCache* cache = owned.get();
  const uint64_t document = node.document()->serial();
  auto at_node = [&] { return cache->operands_document == document && cache->operands_node == node.index(); };
  if (at_node()) {
    for (const auto& [id, value] : cache->operand_values) {
      if (id == c.operand_id) return ev.general_compare_with(*c.expr, c.operand_side, value);
    }
  }
  TRY_ASSIGN(Sequence value, ev.eval(*c.operand));
  if (!at_node()) {
    cache->operands_document = document;
    cache->operands_node = node.index();
    cache->operand_values.clear();
  }
  cache->operand_values.emplace_back(c.operand_id, std::move(value));
  return ev.general_compare_with(*c.expr, c.operand_side, cache->operand_values.back().second);
}

common::Result<std::vector<uint32_t>> GeneralPatternAlternative::selected(const xml::Node& root, Evaluator& ev,
                                                                          EvalContext& ctx) const {
  std::vector<uint32_t> out;
  const xml::Document* doc = root.document();
  auto collect = [&](const xml::Node& context) -> common::Status {
    ctx.focus.item = Item(context);
    ctx.focus.position = 1;
    ctx.focus.size = 1;
    TRY_ASSIGN(Sequence found, ev.eval(*tree));
    for (const Item& i : found) {
      if (i.is_node() && i.node().document() == doc) out.push_back(i.node().index());
    }
    return common::Status::success();
  };
  if (rooted) {
    TRY(collect(root));
  } else {
    // root(N)//(P): P from the root and from each of its descendants (no attributes).
    std::vector<xml::Node> stack{root};
    while (!stack.empty()) {
      xml::Node n = stack.back();
      stack.pop_back();
      TRY(collect(n));
      std::vector<xml::Node> kids;
      for (xml::Node c = n.first_child(); c; c = c.next_sibling()) kids.push_back(c);
      for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back(*it);
    }
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

common::Result<bool> GeneralPatternAlternative::matches(const Item& item, Evaluator& ev, EvalContext& ctx) const {
  if (!filtered.empty()) {
    bool any = false;
    for (const PatternAlternative& alt : filtered) {
      TRY_ASSIGN(any, Pattern::matches(alt, item, ctx));
      if (any) break;
    }
    if (!any) return false;
  }
  if (predicate_pattern || !filtered.empty()) {
    ctx.focus.item = item;
    ctx.focus.position = 1;
    ctx.focus.size = 1;
    for (size_t k = 1; k < tree->kids.size(); ++k) {
      TRY_ASSIGN(Sequence v, ev.eval(*tree->kids[k]));
      // A numeric predicate compares with the position, which is 1.
      if (v.size() == 1 && !v[0].is_node() && v[0].atomic().is_numeric()) {
        if (v[0].atomic().to_double() != 1.0) return false;
        continue;
      }
      TRY_ASSIGN(bool keep, effective_boolean_value(v));
      if (!keep) return false;
    }
    return true;
  }
  if (!item.is_node()) return false;
  const xml::Node& node = item.node();
  xml::Node root = node.root();
  if (!cacheable || !ctx.dynamic) {
    TRY_ASSIGN(std::vector<uint32_t> set, selected(root, ev, ctx));
    return std::binary_search(set.begin(), set.end(), node.index());
  }
  auto& cache = ctx.dynamic->pattern_matches;
  if (!cache) cache = std::make_shared<PatternMatchCache>();
  auto key = std::make_tuple(this, root.document()->serial(), root.index());
  auto it = cache->sets.find(key);
  if (it == cache->sets.end()) {
    TRY_ASSIGN(std::vector<uint32_t> set, selected(root, ev, ctx));
    it = cache->sets.emplace(key, std::move(set)).first;
  }
  return std::binary_search(it->second.begin(), it->second.end(), node.index());
}

namespace {

common::Error pattern_error(const std::string& text, const std::string& why) {
  return common::make_error("XTSE0340", "invalid pattern '" + text + "': " + why);
}

bool is_descendant_marker(const Expr& e) {
  return e.kind == ExprKind::AxisStep && e.axis == Axis::DescendantOrSelf && e.kids.empty() && !e.test.kind &&
         e.test.name_match == NodeTest::NameMatch::Any;
}

std::string_view fn_local_name(const Expr& e) {
  if (e.kind != ExprKind::FunctionCall || !e.function) return {};
  if (xml::name_pool().ns_uri(e.function->name) != xml::kFnNs) return {};
  return xml::name_pool().local_name(e.function->name);
}

// The grouping functions read the state of an instruction, which a pattern has none of.
common::Status check_no_grouping_calls(const Expr& e) {
  std::string_view local = fn_local_name(e);
  if (local == "current-group") return common::make_error("XTSE1060", "current-group() is not allowed in a pattern");
  if (local == "current-grouping-key") {
    return common::make_error("XTSE1070", "current-grouping-key() is not allowed in a pattern");
  }
  for (const ExprPtr& k : e.kids) TRY(check_no_grouping_calls(*k));
  return common::Status::success();
}

bool is_anchor_call(const Expr& e) {
  std::string_view local = fn_local_name(e);
  return local == "id" || local == "key";
}

bool is_root_call(const Expr& e) { return fn_local_name(e) == "root" && e.kids.empty(); }

// The calls a pattern may start with (XSLT 3.0 FunctionCallP), whose arguments are
// literals or variable references.
bool is_rooted_call(const Expr& e) {
  std::string_view local = fn_local_name(e);
  if (local != "root" && local != "doc" && local != "id" && local != "element-with-id" && local != "key") return false;
  if (local == "root" && !e.kids.empty()) return false;
  for (const ExprPtr& arg : e.kids) {
    if (arg->kind != ExprKind::Literal && arg->kind != ExprKind::LocalVariable &&
        arg->kind != ExprKind::GlobalVariable)
      return false;
  }
  return true;
}

bool is_variable(const Expr& e) { return e.kind == ExprKind::LocalVariable || e.kind == ExprKind::GlobalVariable; }

bool is_forward_pattern_axis(Axis a) {
  return a == Axis::Child || a == Axis::Descendant || a == Axis::Attribute || a == Axis::Self ||
         a == Axis::DescendantOrSelf;
}

// The XSLT 3.0 pattern grammar over the parsed tree (parentheses leave no node of
// their own). `rooted` becomes false when a path starts relative to its context.
bool valid_union(const Expr& e, bool& rooted);

bool is_set_operation(const Expr& e) {
  return e.kind == ExprKind::Union || e.kind == ExprKind::Intersect || e.kind == ExprKind::Except ||
         e.kind == ExprKind::Path;
}

// A step after "/" or "//": a forward axis step, or a parenthesized pattern (with
// predicates or without).
bool valid_step(const Expr& e, bool& rooted) {
  if (e.kind == ExprKind::AxisStep) return is_forward_pattern_axis(e.axis);
  const Expr& primary = e.kind == ExprKind::Filter ? *e.kids[0] : e;
  if (primary.kind == ExprKind::AxisStep) return is_forward_pattern_axis(primary.axis);
  return is_set_operation(primary) && valid_union(primary, rooted);
}

// The first step of a path: also a variable reference or one of the rooted calls,
// with predicates or without.
bool valid_head(const Expr& e, bool& rooted) {
  const Expr& primary = e.kind == ExprKind::Filter ? *e.kids[0] : e;
  if (is_variable(primary) || is_rooted_call(primary)) return true;
  if (primary.kind == ExprKind::AxisStep) rooted = false;
  return valid_step(e, rooted);
}

bool valid_path(const Expr& e, bool& rooted) {
  switch (e.kind) {
    case ExprKind::Root:
      return true;
    case ExprKind::Path: {
      if (e.kids[0]->kind != ExprKind::Root && !valid_head(*e.kids[0], rooted)) return false;
      for (size_t i = 1; i < e.kids.size(); ++i) {
        if (!valid_step(*e.kids[i], rooted)) return false;
      }
      return true;
    }
    default:
      return valid_head(e, rooted);
  }
}

bool valid_union(const Expr& e, bool& rooted) {
  switch (e.kind) {
    case ExprKind::Union:
    case ExprKind::Intersect:
    case ExprKind::Except:
      return valid_union(*e.kids[0], rooted) && valid_union(*e.kids[1], rooted);
    default:
      return valid_path(e, rooted);
  }
}

bool is_predicate_pattern(const Expr& e) {
  return e.kind == ExprKind::ContextItem || (e.kind == ExprKind::Filter && e.kids[0]->kind == ExprKind::ContextItem);
}

// Does the tree read current() or a variable bound outside it (a local of the body the
// pattern appears in)? Then its node set can not be kept.
bool reads_outer_context(const Expr& e, std::vector<uint32_t>& bound) {
  if (fn_local_name(e) == "current") return true;
  if (e.kind == ExprKind::LocalVariable && std::find(bound.begin(), bound.end(), e.slot) == bound.end()) return true;
  size_t mark = bound.size();
  for (uint32_t slot : e.slots) bound.push_back(slot);
  bool reads = false;
  for (const ExprPtr& k : e.kids) {
    if (reads_outer_context(*k, bound)) {
      reads = true;
      break;
    }
  }
  bound.resize(mark);
  return reads;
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

// The default priority XSLT 3.0 gives the form of one alternative.
Decimal default_priority_of(const Expr& e) {
  switch (e.kind) {
    case ExprKind::Intersect:
    case ExprKind::Except:
      return default_priority_of(*e.kids[0]);
    case ExprKind::ContextItem:
      return priority(-1, 0);
    case ExprKind::Filter:
      if (e.kids[0]->kind == ExprKind::ContextItem) return priority(1, 0);
      return priority(5, 1);
    case ExprKind::Root:
      return priority(-5, 1);
    case ExprKind::Path:
      if (e.kids.size() == 1) return default_priority_of(*e.kids[0]);
      return priority(5, 1);
    case ExprKind::AxisStep: {
      if (!e.kids.empty() || !is_forward_pattern_axis(e.axis)) return priority(5, 1);
      const NodeTest& t = e.test;
      switch (t.name_match) {
        case NodeTest::NameMatch::Exact: return t.names_type ? priority(25, 2) : priority(0, 0);
        case NodeTest::NameMatch::Namespace:
        case NodeTest::NameMatch::Local: return priority(-25, 2);
        case NodeTest::NameMatch::Any:
          if (t.kind == xml::NodeKind::Document && t.document_element_test) {
            return t.document_element_name ? priority(0, 0) : priority(-5, 1);
          }
          return t.names_type ? priority(0, 0) : priority(-5, 1);  // element(*, T): 0
      }
      return priority(5, 1);
    }
    default:
      return priority(5, 1);
  }
}

// The kind and name every node matching the alternative has, where the form fixes them
// (for the mode's indexes): the last step of a path, the first operand of intersect /
// except, the primary of a filter.
void fixed_kind_and_name(const Expr& e, std::optional<xml::NodeKind>& kind, xml::NameId& name) {
  switch (e.kind) {
    case ExprKind::Root:
      kind = xml::NodeKind::Document;
      return;
    case ExprKind::Path:
      fixed_kind_and_name(*e.kids.back(), kind, name);
      return;
    case ExprKind::Filter:
    case ExprKind::Intersect:
    case ExprKind::Except:
      fixed_kind_and_name(*e.kids[0], kind, name);
      return;
    case ExprKind::AxisStep:
      if (e.axis == Axis::Attribute) kind = xml::NodeKind::Attribute;
      else if (e.test.kind) kind = e.test.kind;
      if (kind && e.test.name_match == NodeTest::NameMatch::Exact) name = e.test.name;
      return;
    case ExprKind::Union: {
      std::optional<xml::NodeKind> k1, k2;
      xml::NameId n1 = 0, n2 = 0;
      fixed_kind_and_name(*e.kids[0], k1, n1);
      fixed_kind_and_name(*e.kids[1], k2, n2);
      if (k1 && k1 == k2) {
        kind = k1;
        if (n1 == n2) name = n1;
      }
      return;
    }
    default:
      return;
  }
}

// The step chain of the alternative, or null when it is no chain of child and
// attribute steps (then the general form takes it).
// Functions whose result depends on nothing but their arguments (and the static context);
// name(), local-name(), namespace-uri() and node-name() also on the name of the context
// node when called without argument or on ".".
bool is_name_function(std::string_view local) {
  return local == "name" || local == "local-name" || local == "namespace-uri" || local == "node-name";
}
bool is_pure_string_function(std::string_view local) {
  static const char* const kPure[] = {"ends-with", "starts-with", "contains", "not", "boolean", "true", "false",
                                      "string-length", "concat", "substring", "substring-before",
                                      "substring-after", "upper-case", "lower-case", "normalize-space",
                                      "string", "translate"};
  for (const char* f : kPure)
    if (local == f) return true;
  return false;
}

// Does the value of e depend on nothing but the context node's kind and name (as written,
// prefix included)? Then it is the same for every node of that kind and name in a run.
bool depends_only_on_name(const Expr& e) {
  switch (e.kind) {
    case ExprKind::Literal:
      return true;
    case ExprKind::And:
    case ExprKind::Or:
    case ExprKind::GeneralCompare:
    case ExprKind::ValueCompare:
      return std::all_of(e.kids.begin(), e.kids.end(), [](const ExprPtr& k) { return depends_only_on_name(*k); });
    case ExprKind::FunctionCall: {
      if (!e.function || xml::name_pool().ns_uri(e.function->name) != xml::kFnNs) return false;
      std::string_view local = xml::name_pool().local_name(e.function->name);
      if (is_name_function(local)) {
        return e.kids.empty() || (e.kids.size() == 1 && e.kids[0]->kind == ExprKind::ContextItem);
      }
      if (!is_pure_string_function(local)) return false;
      if (e.kids.empty()) return local == "true" || local == "false";
      return std::all_of(e.kids.begin(), e.kids.end(), [](const ExprPtr& k) { return depends_only_on_name(*k); });
    }
    default:
      return false;
  }
}

void add_conjuncts(const Expr& e, const StaticInfo& statics, std::vector<CompiledPatternAlternative::Conjunct>& plan) {
  if (e.kind == ExprKind::And) {
    for (const ExprPtr& k : e.kids) add_conjuncts(*k, statics, plan);
    return;
  }
  CompiledPatternAlternative::Conjunct c;
  c.expr = &e;
  c.name_only = depends_only_on_name(e);
  if (!c.name_only && e.kind == ExprKind::GeneralCompare) {
    for (int side = 0; side < 2 && !c.operand; ++side) {
      const Expr& lit = *e.kids[1 - side];
      const Expr& operand = *e.kids[side];
      // A range operand is compared by its bounds, not by its value.
      if (lit.kind != ExprKind::Literal || lit.value.size() != 1 || !lit.value[0].is_atomic() ||
          operand.kind == ExprKind::Literal || operand.kind == ExprKind::Range) {
        continue;
      }
      uint32_t id = canonical_form_id(operand, statics.base_uri, statics.xpath1_compatible, c.operand_hold);
      if (id == 0) continue;
      c.operand = &operand;
      c.operand_side = side;
      c.operand_id = id;
    }
  }
  plan.push_back(std::move(c));
}

std::shared_ptr<CompiledPatternAlternative> build_chain(ExprPtr& tree, std::shared_ptr<const CompiledUnit> unit,
                                                        uint32_t frame_size) {
  std::vector<Expr*> parts;
  if (tree->kind == ExprKind::Path) {
    for (auto& k : tree->kids) parts.push_back(k.get());
  } else {
    parts.push_back(tree.get());
  }
  auto alt = std::make_shared<CompiledPatternAlternative>();
  size_t i = 0;
  if (parts[0]->kind == ExprKind::Root) {
    alt->anchor = CompiledPatternAlternative::Anchor::Root;
    ++i;
  } else if (is_root_call(*parts[0])) {
    alt->anchor = CompiledPatternAlternative::Anchor::AnyRoot;
    ++i;
  } else if (is_anchor_call(*parts[0]) && is_rooted_call(*parts[0])) {
    alt->anchor = CompiledPatternAlternative::Anchor::Call;
    alt->call = parts[0];
    ++i;
  }
  bool pending_ancestor = false;
  for (; i < parts.size(); ++i) {
    Expr* p = parts[i];
    if (is_descendant_marker(*p)) {
      if (pending_ancestor || i + 1 == parts.size()) return nullptr;
      pending_ancestor = true;
      continue;
    }
    if (p->kind != ExprKind::AxisStep || (p->axis != Axis::Child && p->axis != Axis::Attribute)) return nullptr;
    alt->steps.push_back(p);
    alt->ancestor_link.push_back(pending_ancestor);
    pending_ancestor = false;
  }
  if (alt->steps.empty() && alt->anchor == CompiledPatternAlternative::Anchor::None) return nullptr;
  if (alt->call) {
    for (auto& arg : alt->call->kids) optimize(*arg);
  }
  for (const Expr* step : alt->steps) optimize(*const_cast<Expr*>(step));  // classifies the predicates
  alt->structural = alt->anchor != CompiledPatternAlternative::Anchor::Call;
  for (const Expr* step : alt->steps) {
    std::vector<CompiledPatternAlternative::Conjunct> plan;
    bool all_boolean = std::all_of(step->kids.begin(), step->kids.end(),
                                   [](const ExprPtr& p) { return p->boolean_predicate; });
    if (all_boolean) {
      for (const ExprPtr& pred : step->kids) add_conjuncts(*pred, unit->statics, plan);
    }
    if (!step->kids.empty()) alt->structural = false;
    alt->conjuncts.push_back(std::move(plan));
    const NodeTest& test = step->test;
    const xml::NodeKind own = step->axis == Axis::Attribute ? xml::NodeKind::Attribute : xml::NodeKind::Element;
    const bool plain = test.kind && *test.kind == own && test.name_match == NodeTest::NameMatch::Exact &&
                       test.name != 0 && !test.never_matches && !test.document_element_test;
    alt->name_key.push_back(plain ? static_cast<uint64_t>(own) << 32 | test.name : 0);
  }
  alt->unit = std::move(unit);
  alt->frame_size = frame_size;
  alt->tree = std::move(tree);
  return alt;
}

// Runs the match with a frame large enough, current() bound to the item, and the focus
// restored afterwards.
template <class F>
common::Result<bool> with_match_context(const CompiledUnit& unit, uint32_t frame_size, const Item& item,
                                        EvalContext& context, F&& body) {
  std::vector<Sequence> local_frame;
  std::vector<Sequence>* saved_frame = context.frame;
  if (frame_size > 0) {
    if (!context.frame) {
      local_frame.resize(frame_size);
      context.frame = &local_frame;
    } else if (context.frame->size() < frame_size) {
      context.frame->resize(frame_size);
    }
  }
  const Item* saved_current = context.current;
  context.current = &item;
  Focus saved_focus = context.focus;
  Evaluator ev(unit, context);
  common::Result<bool> result = body(ev);
  context.focus = std::move(saved_focus);
  context.current = saved_current;
  context.frame = saved_frame;
  // A dynamic error while matching means no match; only the recursion limit, which
  // protects the process, still ends the run.
  if (!result && result.error().code != "XPDY0130") return false;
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
  TRY(check_no_grouping_calls(*parsed->root));
  auto unit = std::make_shared<CompiledUnit>();
  init_compiled_unit(*unit, context);
  Pattern pattern;
  pattern.text_ = source;
  if (is_predicate_pattern(*parsed->root)) {
    auto general = std::make_shared<GeneralPatternAlternative>();
    general->predicate_pattern = true;
    PatternAlternative out;
    out.default_priority = default_priority_of(*parsed->root);
    ExprPtr tree = std::move(parsed->root);
    if (tree->kind == ExprKind::ContextItem) {
      auto filter = std::make_unique<Expr>(ExprKind::Filter);
      filter->kids.push_back(std::move(tree));
      tree = std::move(filter);
    }
    for (size_t k = 1; k < tree->kids.size(); ++k) optimize(*tree->kids[k]);
    general->tree = std::move(tree);
    general->unit = unit;
    general->frame_size = parsed->frame_size;
    out.general = std::move(general);
    pattern.alternatives_.push_back(std::move(out));
    return pattern;
  }
  bool rooted = true;
  if (!valid_union(*parsed->root, rooted)) return pattern_error(source, "not a pattern");
  add_alternatives(std::move(parsed->root), unit, parsed->frame_size, pattern.alternatives_);
  return pattern;
}

void Pattern::add_alternatives(ExprPtr root, const std::shared_ptr<CompiledUnit>& unit, uint32_t frame_size,
                               std::vector<PatternAlternative>& into) {
  std::vector<ExprPtr> trees;
  collect_alternatives(std::move(root), trees);
  for (ExprPtr& tree : trees) {
    PatternAlternative out;
    out.default_priority = default_priority_of(*tree);
    fixed_kind_and_name(*tree, out.kind, out.name);
    bool alt_rooted = true;
    valid_union(*tree, alt_rooted);
    if (auto chain = build_chain(tree, unit, frame_size)) {
      out.impl = std::move(chain);
    } else {
      auto general = std::make_shared<GeneralPatternAlternative>();
      std::vector<uint32_t> bound;
      general->cacheable = !reads_outer_context(*tree, bound);
      general->rooted = alt_rooted;
      general->unit = unit;
      general->frame_size = frame_size;
      if (tree->kind == ExprKind::Filter && tree->kids[0]->kind != ExprKind::ContextItem) {
        ExprPtr inner = std::move(tree->kids[0]);
        tree->kids[0] = std::make_unique<Expr>(ExprKind::ContextItem);
        optimize(*tree);
        bool all_boolean = std::all_of(tree->kids.begin() + 1, tree->kids.end(),
                                       [](const ExprPtr& p) { return p->boolean_predicate; });
        if (all_boolean) {
          add_alternatives(std::move(inner), unit, frame_size, general->filtered);
        } else {
          tree->kids[0] = std::move(inner);
        }
      }
      optimize(*tree);
      general->tree = std::move(tree);
      out.general = std::move(general);
    }
    into.push_back(std::move(out));
  }
}

common::Result<bool> Pattern::matches(const PatternAlternative& alt, const xml::Node& node, EvalContext& context) {
  if (!node) return false;
  return matches(alt, Item(node), context);
}

common::Result<bool> Pattern::matches(const PatternAlternative& alt, const Item& item, EvalContext& context) {
  if (item.is_node()) {
    const xml::Node& node = item.node();
    if (alt.kind && node.kind() != *alt.kind) return false;
    if (alt.name && node.name() != alt.name) return false;
  } else if (!alt.general || !alt.general->predicate_pattern) {
    return false;
  }
  if (alt.impl) {
    const CompiledPatternAlternative& impl = *alt.impl;
    if (impl.anchor == CompiledPatternAlternative::Anchor::AnyRoot && impl.steps.empty()) return !item.node().parent();
    // Without predicates or an id()/key() anchor the shape is the whole match: nothing is
    // evaluated, no focus, frame or current() to set up and restore.
    if (impl.structural && !impl.steps.empty()) return impl.shape_matches(item.node());
    if (impl.structural) {
      Evaluator ev(*impl.unit, context);
      return impl.matches(item.node(), ev, context);
    }
    if (!impl.shape_matches(item.node())) return false;
    return with_match_context(*impl.unit, impl.frame_size, item, context,
                              [&](Evaluator& ev) { return impl.matches(item.node(), ev, context); });
  }
  if (alt.general) {
    const GeneralPatternAlternative& general = *alt.general;
    return with_match_context(*general.unit, general.frame_size, item, context,
                              [&](Evaluator& ev) { return general.matches(item, ev, context); });
  }
  return false;
}

Pattern::NameVerdict Pattern::name_verdict(const PatternAlternative& alt, const xml::Node& node,
                                           EvalContext& context) {
  if (!node) return NameVerdict::Never;
  if (alt.kind && node.kind() != *alt.kind) return NameVerdict::Never;
  if (alt.name && node.name() != alt.name) return NameVerdict::Never;
  if (!alt.impl || alt.impl->steps.empty()) return NameVerdict::Depends;
  const CompiledPatternAlternative& impl = *alt.impl;
  NameVerdict verdict = NameVerdict::Depends;
  const Item item(node);
  common::Result<bool> done =
      with_match_context(*impl.unit, impl.frame_size, item, context, [&](Evaluator& ev) -> common::Result<bool> {
        TRY_ASSIGN(verdict, impl.last_step_verdict(node, ev, context));
        return true;
      });
  // The recursion limit is left to the matching itself to report.
  if (!done) return NameVerdict::Depends;
  // Any other error in a name-only predicate means no match for every such node.
  return *done ? verdict : NameVerdict::Never;
}

common::Result<bool> Pattern::matches(const xml::Node& node, EvalContext& context) const {
  return matches(Item(node), context);
}

common::Result<bool> Pattern::matches(const Item& item, EvalContext& context) const {
  for (const PatternAlternative& alt : alternatives_) {
    TRY_ASSIGN(bool m, matches(alt, item, context));
    if (m) return true;
  }
  return false;
}

}  // namespace xpath
