#include "xpath/optimizer.h"

#include "xpath/casting.h"
#include "xpath/function_library.h"
#include "xpath/stack_guard.h"

namespace xpath {

namespace {

bool is_fn(const FunctionDef* f, std::string_view local) {
  auto& pool = xml::name_pool();
  return f && pool.ns_uri(f->name) == xml::kFnNs && pool.local_name(f->name) == local;
}

void classify_call(Expr& e) {
  const size_t n = e.kids.size();
  if (n == 1 && is_fn(e.function, "exists")) e.builtin = Builtin::Exists;
  else if (n == 1 && is_fn(e.function, "empty")) e.builtin = Builtin::Empty;
  else if (n == 1 && is_fn(e.function, "boolean")) e.builtin = Builtin::Boolean;
  else if (n == 1 && is_fn(e.function, "not")) e.builtin = Builtin::Not;
  else if (n == 0 && is_fn(e.function, "position")) e.builtin = Builtin::Position;
  else if (n == 0 && is_fn(e.function, "last")) e.builtin = Builtin::Last;
  else if (n == 1 && is_fn(e.function, "count")) e.builtin = Builtin::Count;
}

bool is_call(const Expr& e, std::string_view local, size_t arity) {
  return e.kind == ExprKind::FunctionCall && e.kids.size() == arity && is_fn(e.function, local);
}

// f() or f(.), and f(current()), for a name accessor f.
bool is_accessor_of_context(const Expr& e, std::string_view f) {
  return is_call(e, f, 0) || (is_call(e, f, 1) && e.kids[0]->kind == ExprKind::ContextItem);
}
bool is_accessor_of_current(const Expr& e, std::string_view f) {
  return is_call(e, f, 1) && is_call(*e.kids[0], "current", 0);
}

// f() = f(current()), in either order, as a general or value comparison.
bool compares_with_current(const Expr& e, std::string_view f) {
  if ((e.kind != ExprKind::GeneralCompare && e.kind != ExprKind::ValueCompare) || e.compare_op != CompareOp::Eq)
    return false;
  const Expr& a = *e.kids[0];
  const Expr& b = *e.kids[1];
  return (is_accessor_of_context(a, f) && is_accessor_of_current(b, f)) ||
         (is_accessor_of_current(a, f) && is_accessor_of_context(b, f));
}

// [local-name()=local-name(current()) and namespace-uri()=namespace-uri(current())], in
// either order: the elements with current()'s expanded name (how location paths count
// same-name siblings).
bool is_same_name_as_current(const Expr& p) {
  if (p.kind != ExprKind::And) return false;
  const Expr& a = *p.kids[0];
  const Expr& b = *p.kids[1];
  return (compares_with_current(a, "local-name") && compares_with_current(b, "namespace-uri")) ||
         (compares_with_current(a, "namespace-uri") && compares_with_current(b, "local-name"));
}

void classify_same_name_step(Expr& step) {
  step.same_name_as_current = !step.kids.empty() && step.test.kind == xml::NodeKind::Element &&
                              step.test.name_match == NodeTest::NameMatch::Any && !step.test.never_matches &&
                              is_same_name_as_current(*step.kids[0]);
}

// The value is a boolean (or a node sequence, or empty): never a number that would
// turn a predicate into a position test.
bool never_numeric(const Expr& e) {
  switch (e.kind) {
    case ExprKind::Or:
    case ExprKind::And:
    case ExprKind::GeneralCompare:
    case ExprKind::ValueCompare:
    case ExprKind::NodeIs:
    case ExprKind::NodePrecedes:
    case ExprKind::NodeFollows:
    case ExprKind::InstanceOf:
    case ExprKind::CastableAs:
    case ExprKind::Some:
    case ExprKind::Every:
    case ExprKind::Root:
    case ExprKind::AxisStep:
      return true;
    case ExprKind::Path:
      return never_numeric(*e.kids.back());  // "a/b", and "a/(b = 1)" as well
    case ExprKind::FunctionCall:
      if (e.builtin == Builtin::Exists || e.builtin == Builtin::Empty || e.builtin == Builtin::Boolean ||
          e.builtin == Builtin::Not)
        return true;
      return e.function && e.function->result.item.kind == ItemType::Kind::Atomic &&
             e.function->result.item.atomic == AtomicType::Boolean;
    case ExprKind::Literal:
      return e.value.size() == 1 && e.value[0].is_atomic() && e.value[0].atomic().is(AtomicType::Boolean);
    default:
      return false;
  }
}

void classify_predicate(Expr& p) {
  if (p.kind == ExprKind::FunctionCall && p.builtin == Builtin::Last) {
    p.last_predicate = true;
    return;
  }
  p.boolean_predicate = never_numeric(p) && !uses_position(p);
  p.focus_independent = is_focus_independent(p);
}

// [X and Y] as [X][Y] when neither reads position() or last() nor can be a number: the
// same nodes, tested in the same order, but each predicate on its own can be kept or
// grouped (a path prefix's closed conditions apart from those on a variable).
void split_conjunctions(Expr& step) {
  for (size_t i = 0; i < step.kids.size(); ++i) {
    while (step.kids[i]->kind == ExprKind::And && !is_same_name_as_current(*step.kids[i]) &&
           !uses_position(*step.kids[i]) && never_numeric(*step.kids[i]->kids[0]) &&
           never_numeric(*step.kids[i]->kids[1])) {
      ExprPtr conjunction = std::move(step.kids[i]);
      step.kids[i] = std::move(conjunction->kids[0]);
      step.kids.insert(step.kids.begin() + static_cast<std::ptrdiff_t>(i) + 1, std::move(conjunction->kids[1]));
    }
  }
}

bool is_plain_descendant_or_self(const Expr& step) {
  return step.kind == ExprKind::AxisStep && step.axis == Axis::DescendantOrSelf && step.kids.empty() &&
         !step.test.kind && step.test.name_match == NodeTest::NameMatch::Any;
}

bool all_boolean(const Expr& step) {
  for (const auto& p : step.kids)
    if (!p->boolean_predicate) return false;
  return true;
}

// A union of child steps without positional predicates ("(a | b)").
bool is_union_of_child_steps(const Expr& e) {
  if (e.kind == ExprKind::Union) return is_union_of_child_steps(*e.kids[0]) && is_union_of_child_steps(*e.kids[1]);
  return e.kind == ExprKind::AxisStep && e.axis == Axis::Child && all_boolean(e);
}

void children_to_descendants(Expr& e) {
  if (e.kind == ExprKind::Union) {
    children_to_descendants(*e.kids[0]);
    children_to_descendants(*e.kids[1]);
  } else {
    e.axis = Axis::Descendant;
  }
}

// a//b (descendant-or-self::node()/child::b) selects the same as descendant::b when b
// has no positional predicate; likewise a//(b | c) and a//@x.
void rewrite_descendant_steps(Expr& path) {
  auto& steps = path.kids;
  for (size_t i = 0; i + 1 < steps.size(); ++i) {
    if (!is_plain_descendant_or_self(*steps[i])) continue;
    Expr& next = *steps[i + 1];
    if (next.kind == ExprKind::Union && is_union_of_child_steps(next)) {
      children_to_descendants(next);
    } else if (next.kind != ExprKind::AxisStep || !all_boolean(next)) {
      continue;
    } else if (next.axis == Axis::Child) {
      next.axis = Axis::Descendant;
    } else if (next.axis == Axis::Attribute) {
      next.axis = Axis::DescendantOrSelfAttribute;
    } else if (next.axis != Axis::Descendant) {
      continue;
    }
    steps.erase(steps.begin() + i);
    --i;
  }
  if (steps.size() == 1 && steps[0]->kind == ExprKind::AxisStep) {
    ExprPtr only = std::move(steps[0]);
    path = std::move(*only);
  }
}

void fold_constants(Expr& e) {
  if (e.kind == ExprKind::CastAs && e.kids.size() == 1 && e.kids[0]->kind == ExprKind::Literal &&
      e.kids[0]->value.size() == 1 && e.seq_type.item.atomic != AtomicType::QName &&
      e.seq_type.item.atomic != AtomicType::NOTATION) {
    // Casts that fail stay in the tree, to fail when (and only if) they run.
    auto r = cast_atomic(e.kids[0]->value[0].atomic(), e.seq_type.item.atomic);
    if (r) {
      e.kind = ExprKind::Literal;
      e.value = Sequence(Item(std::move(r).value()));
      e.kids.clear();
    }
  } else if (e.kind == ExprKind::Negate && e.kids[0]->kind == ExprKind::Literal && e.kids[0]->value.size() == 1 &&
             e.kids[0]->value[0].atomic().is_numeric()) {
    auto r = negate(e.kids[0]->value[0].atomic());
    if (r) {
      e.kind = ExprKind::Literal;
      e.value = Sequence(Item(std::move(r).value()));
      e.kids.clear();
    }
  }
}

}  // namespace

bool uses_position(const Expr& e) {
  if (stack_nearly_exhausted()) return true;  // the safe answer
  if (e.kind == ExprKind::FunctionCall && (e.builtin == Builtin::Position || e.builtin == Builtin::Last)) return true;
  switch (e.kind) {
    case ExprKind::AxisStep:
      return false;  // its predicates have their own focus
    case ExprKind::Path:
    case ExprKind::Filter:
      return uses_position(*e.kids[0]);
    default:
      for (const auto& k : e.kids)
        if (uses_position(*k)) return true;
      return false;
  }
}

bool is_focus_independent(const Expr& e) {
  if (stack_nearly_exhausted()) return false;  // the safe answer
  switch (e.kind) {
    case ExprKind::ContextItem:
    case ExprKind::Root:
    case ExprKind::AxisStep:
      return false;
    case ExprKind::Path:
    case ExprKind::Filter:
      return is_focus_independent(*e.kids[0]);  // later steps and predicates have their own focus
    case ExprKind::FunctionCall:
      if (!e.function || e.function->focus_dependent) return false;
      [[fallthrough]];
    default:
      for (const auto& k : e.kids)
        if (!is_focus_independent(*k)) return false;
      return true;
  }
}

void optimize(Expr& e) {
  // Every rewrite is optional: a tree too deep to walk is left as it is.
  if (stack_nearly_exhausted()) return;
  for (auto& k : e.kids) optimize(*k);
  if (e.kind == ExprKind::FunctionCall) classify_call(e);
  if (e.kind == ExprKind::AxisStep) {
    split_conjunctions(e);
    for (auto& p : e.kids) classify_predicate(*p);
    classify_same_name_step(e);
  } else if (e.kind == ExprKind::Filter) {
    for (size_t i = 1; i < e.kids.size(); ++i) classify_predicate(*e.kids[i]);
  } else if (e.kind == ExprKind::Path) {
    rewrite_descendant_steps(e);
  }
  fold_constants(e);
}

}  // namespace xpath
