// Operators, bindings, casts and function calls of the evaluator.
#include <algorithm>
#include <cmath>

#include "xpath/evaluator.h"
#include "xpath/sequence_type.h"
#include "xpath/values.h"

namespace xpath {

using common::Result;
using common::Status;
using common::make_error;

// Ranges and for expressions are built in memory; past this many items they are an error.
constexpr size_t kMaxMaterializedItems = size_t{1} << 24;

namespace {

Sequence boolean_sequence(bool b) { return Sequence(Item(AtomicValue::make_boolean(b))); }

bool is_path_like(const Expr& e) { return e.kind == ExprKind::Path || e.kind == ExprKind::AxisStep; }

// "= 'S'" and "!= 'S'" between nodes and one string: a node's typed value is untyped (or
// a string), compared with a string as a string, i.e. by codepoints. The string values
// are compared where they lie, without atomizing each node.
std::optional<bool> compare_nodes_with_string(const Sequence& nodes, CompareOp op, const Sequence& single) {
  // A return of nullopt means "not this shape, use the general comparison", which callers must
  // keep apart from false, a final answer.
  if (op != CompareOp::Eq && op != CompareOp::Ne) return std::nullopt;
  if (single.size() != 1 || !single[0].is_atomic()) return std::nullopt;
  const AtomicValue& b = single[0].atomic();
  if (!b.is(AtomicType::String) && !b.is(AtomicType::UntypedAtomic)) return std::nullopt;
  // The whole sequence is checked before any comparison starts, so a mixture of nodes and atomic
  // values goes to the general comparison undivided instead of being half decided here.
  for (const Item& item : nodes)
    if (!item.is_node()) return std::nullopt;
  const std::string& text = b.str();
  std::string scratch;
  // The comparison is existential: one node that satisfies the operator is enough. For nodes with
  // the texts "S" and "Z" against 'S', both "=" and "!=" are therefore true; the second is not the
  // negation of the first.
  for (const Item& item : nodes)
    if ((string_value_view(item.node(), scratch) == text) == (op == CompareOp::Eq)) return true;
  return false;
}

// "=" / "!=" of one string (or untyped value) with another: codepoint equality, which is
// what the general comparison comes to for them.
std::optional<bool> compare_strings(const Sequence& left, CompareOp op, const Sequence& right) {
  if (op != CompareOp::Eq && op != CompareOp::Ne) return std::nullopt;
  if (left.size() != 1 || right.size() != 1 || !left[0].is_atomic() || !right[0].is_atomic()) return std::nullopt;
  const AtomicValue& a = left[0].atomic();
  const AtomicValue& b = right[0].atomic();
  // Strings and untyped values are treated alike here. Any other type, numbers included, is
  // refused on the next line because its comparison needs conversion rules.
  auto textual = [](const AtomicValue& v) { return v.is(AtomicType::String) || v.is(AtomicType::UntypedAtomic); };
  if (!textual(a) || !textual(b)) return std::nullopt;
  return (a.str() == b.str()) == (op == CompareOp::Eq);
}

}  // namespace

// Gives a pointer to a value that already exists, or null when the expression has to be evaluated.
// For a local variable the pointer leads into the frame's vector, so it must not be held across an
// eval() that could make the frame grow. The slot is checked against the frame's size before it is
// used.
const Sequence* Evaluator::stored_value(const Expr& e) const {
  if (e.kind == ExprKind::Literal) return &e.value;
  if (e.kind == ExprKind::LocalVariable && ctx_.frame && e.slot < ctx_.frame->size()) return &(*ctx_.frame)[e.slot];
  if (e.kind == ExprKind::GlobalVariable && ctx_.dynamic) return ctx_.dynamic->computed_global_variable(e.slot);
  return nullptr;
}

// Atomizes an operand that may have at most one item. The empty sequence comes back as a
// successful nullopt, so callers must test both the Result and the optional. Stored operands are
// read in place, without copying the sequence; others go through eval(). The text in what ends the
// error message.
Result<std::optional<AtomicValue>> Evaluator::single_atomic(const Expr& e, const char* what) {
  if (const Sequence* stored = stored_value(e)) {
    if (stored->empty()) return std::optional<AtomicValue>();
    if (stored->size() > 1)
      return make_error("XPTY0004", std::string("a sequence of more than one item is not allowed as ") + what);
    return std::optional<AtomicValue>(atomize((*stored)[0]));
  }
  TRY_ASSIGN(Sequence v, eval(e));
  if (v.empty()) return std::optional<AtomicValue>();
  if (v.size() > 1)
    return make_error("XPTY0004", std::string("a sequence of more than one item is not allowed as ") + what);
  return std::optional<AtomicValue>(atomize(v[0]));
}

Result<Sequence> Evaluator::eval_general_compare(const Expr& e) {
  TRY_ASSIGN(bool r, general_compare_of(e));
  return boolean_sequence(r);
}

// The shortcuts run from cheapest to most general, and each one that declines leaves the work to
// the next. The conditions test whether an optional holds an answer, not the answer itself: a
// shortcut that decides false returns false here and does not fall through.
Result<bool> Evaluator::general_compare_of(const Expr& e) {
  if (std::optional<bool> r = compare_in_place(e)) return *r;
  if (std::optional<bool> r = compare_numbers_in_place(e)) return *r;
  // This shortcut can fail with an error of its own, since it evaluates the bounds of the range;
  // that error is returned rather than swallowed.
  TRY_ASSIGN(std::optional<bool> by_bounds, compare_with_range(e));
  if (by_bounds) return *by_bounds;
  // Literal and variable operands (the common "x = 'VAT'", "@id = $v") are compared in
  // place, not copied.
  // The operands evaluated first: evaluation may call functions that grow the frame.
  Sequence left_value, right_value;
  const Sequence* operands[2] = {&left_value, &right_value};
  for (int i = 0; i < 2; ++i) {
    const Expr& kid = *e.kids[i];
    if (!stored_value(kid)) {
      TRY_ASSIGN(*(i == 0 ? &left_value : &right_value), eval(kid));
    }
  }
  // Pointers to stored operands are fetched only now, after both evaluations. Taken in the loop
  // above, a pointer to the left variable could dangle once evaluating the right operand enlarged
  // the frame.
  for (int i = 0; i < 2; ++i)
    if (const Sequence* stored = stored_value(*e.kids[i])) operands[i] = stored;
  return general_compare_values(e, *operands[0], *operands[1]);
}

// Compares when one operand is already at hand: value stands for the kid numbered side, and the
// other kid is read in place or evaluated. Left and right are put back in their written order at
// the end, because for "<" and the like the order decides the result.
Result<bool> Evaluator::general_compare_with(const Expr& e, int side, const Sequence& value) {
  const Expr& other = *e.kids[1 - side];
  Sequence other_value;
  const Sequence* stored = stored_value(other);
  if (!stored) {
    TRY_ASSIGN(other_value, eval(other));
    stored = &other_value;
  }
  return side == 0 ? general_compare_values(e, value, *stored) : general_compare_values(e, *stored, value);
}

// Expects both operands evaluated. Pairs are tried until one satisfies the operator: (1, 2) = (2,
// 3) tries 1 with 2, 1 with 3, then 2 with 2 and stops at true.
Result<bool> Evaluator::general_compare_values(const Expr& e, const Sequence& left, const Sequence& right) {
  if (unit_.statics.xpath1_compatible) {
    // A boolean operand turns the other into its effective boolean value.
    auto single_boolean = [](const Sequence& s) {
      return s.size() == 1 && s[0].is_atomic() && s[0].atomic().is(AtomicType::Boolean);
    };
    // This has to precede the test for empty operands: in XPath 1.0 mode an empty node set
    // compared with false() counts as false and so equals it, where the test below would answer
    // false at once.
    if (single_boolean(left) || single_boolean(right)) {
      TRY_ASSIGN(bool a, effective_boolean_value(left));
      TRY_ASSIGN(bool b, effective_boolean_value(right));
      TRY_ASSIGN(bool r, general_compare(AtomicValue::make_boolean(a), e.compare_op, AtomicValue::make_boolean(b),
                                         compare_options_));
      return r;
    }
  }
  // With no items on one side there is no pair to satisfy the operator, so the answer is false for
  // "!=" as well as for "=".
  if (left.empty() || right.empty()) return false;
  if (std::optional<bool> r = compare_strings(left, e.compare_op, right); r && !unit_.statics.xpath1_compatible) return *r;
  // Tried with the operands both ways round. Swapping them needs no change of operator, because
  // the helper accepts just "=" and "!=", which are symmetric.
  if (std::optional<bool> r = compare_nodes_with_string(left, e.compare_op, right)) return *r;
  if (std::optional<bool> r = compare_nodes_with_string(right, e.compare_op, left)) return *r;
  // The common case of one right item: it is atomized once before the loop, and no vector is
  // built.
  if (right.size() == 1) {
    const Item& r = right[0];
    AtomicValue b = r.is_atomic() ? r.atomic() : atomize(r);
    for (const Item& l : left) {
      TRY_ASSIGN(bool hit, general_compare(l.is_atomic() ? l.atomic() : atomize(l), e.compare_op, b, compare_options_));
      if (hit) return true;
    }
    return false;
  }
  // The right side is atomized once up front, as it is run through again for every left item.
  std::vector<AtomicValue> rights;
  rights.reserve(right.size());
  for (const Item& r : right) rights.push_back(atomize(r));
  for (const Item& l : left) {
    AtomicValue a = atomize(l);
    for (const AtomicValue& b : rights) {
      TRY_ASSIGN(bool hit, general_compare(a, e.compare_op, b, compare_options_));
      if (hit) return true;
    }
  }
  return false;
}

Result<Sequence> Evaluator::eval_value_compare(const Expr& e) {
  TRY_ASSIGN(std::optional<bool> r, value_compare_of(e));
  if (!r) return Sequence();
  return boolean_sequence(*r);
}

// Nullopt stands for the empty sequence, which a value comparison yields when an operand is empty;
// it is not the same as false. If the first operand is empty the second is not evaluated, so an
// error in it does not show.
Result<std::optional<bool>> Evaluator::value_compare_of(const Expr& e) {
  using Answer = std::optional<bool>;
  TRY_ASSIGN(std::optional<AtomicValue> a, single_atomic(*e.kids[0], "an operand of a value comparison"));
  if (!a) return Answer();
  TRY_ASSIGN(std::optional<AtomicValue> b, single_atomic(*e.kids[1], "an operand of a value comparison"));
  if (!b) return Answer();
  TRY_ASSIGN(bool r, value_compare(*a, e.compare_op, *b, compare_options_));
  return Answer(r);
}

Result<Sequence> Evaluator::eval_node_compare(const Expr& e) {
  xml::Node nodes[2];
  for (int i = 0; i < 2; ++i) {
    TRY_ASSIGN(Sequence v, eval(*e.kids[i]));
    // An empty operand makes the whole result empty. When it is the first one, the second is not
    // evaluated at all.
    if (v.empty()) return Sequence();
    if (v.size() > 1 || !v[0].is_node())
      return make_error("XPTY0004", "an operand of a node comparison is not a single node");
    nodes[i] = v[0].node();
  }
  bool r;
  // "Is" tests identity, not content: two elements with the same text are still different nodes.
  // "Follows" is "precedes" with the nodes exchanged, so a node neither precedes nor follows
  // itself.
  if (e.kind == ExprKind::NodeIs) r = nodes[0] == nodes[1];
  else if (e.kind == ExprKind::NodePrecedes) r = document_order_less(nodes[0], nodes[1]);
  else r = document_order_less(nodes[1], nodes[0]);
  return boolean_sequence(r);
}

Result<Sequence> Evaluator::eval_arithmetic(const Expr& e) {
  // In XPath 1.0 mode an operand is not limited to one item. Items after the first are ignored and
  // an empty operand becomes NaN, so the result is a number where the stricter path below would
  // return an empty sequence or an error.
  if (unit_.statics.xpath1_compatible) {
    // Each operand: its first item, as a number unless it is one already.
    AtomicValue operands[2];
    for (int i = 0; i < 2; ++i) {
      TRY_ASSIGN(Sequence v, eval(*e.kids[i]));
      if (v.empty()) {
        operands[i] = AtomicValue::make_double(std::nan(""));
        continue;
      }
      AtomicValue a = atomize(v[0]);
      operands[i] = a.is_numeric() ? a : AtomicValue::make_double(number_value(Item(a)));
    }
    TRY_ASSIGN(AtomicValue r, arithmetic(e.arith_op, operands[0], operands[1], arithmetic_options_));
    return Sequence(Item(std::move(r)));
  }
  TRY_ASSIGN(std::optional<AtomicValue> a, single_atomic(*e.kids[0], "an arithmetic operand"));
  TRY_ASSIGN(std::optional<AtomicValue> b, single_atomic(*e.kids[1], "an arithmetic operand"));
  // Tested after both operands have been evaluated, so an error in the second is reported even
  // when the first is empty.
  if (!a || !b) return Sequence();
  TRY_ASSIGN(AtomicValue r, arithmetic(e.arith_op, *a, *b, arithmetic_options_));
  return Sequence(Item(std::move(r)));
}

Result<Sequence> Evaluator::eval_unary(const Expr& e) {
  std::optional<AtomicValue> a;
  // As in binary arithmetic, XPath 1.0 mode takes the first item and turns an empty operand into
  // NaN; a value that is already numeric keeps its type. This branch always fills a, so the empty
  // result below arises in the other mode.
  if (unit_.statics.xpath1_compatible) {
    TRY_ASSIGN(Sequence v, eval(*e.kids[0]));
    double d = v.empty() ? std::nan("") : number_value(v[0]);
    AtomicValue first = v.empty() ? AtomicValue() : atomize(v[0]);
    a = first.is_numeric() ? first : AtomicValue::make_double(d);
  } else {
    TRY_ASSIGN(a, single_atomic(*e.kids[0], "an arithmetic operand"));
  }
  if (!a) return Sequence();
  if (e.kind == ExprKind::Negate) {
    TRY_ASSIGN(AtomicValue r, negate(*a));
    return Sequence(Item(std::move(r)));
  }
  // From here on the operator is unary plus. It still has work to do: untyped text becomes a
  // double, a non-numeric value is an error, and a number passes through unchanged.
  if (a->is(AtomicType::UntypedAtomic)) return Sequence(Item(AtomicValue::make_double(number_value(Item(*a)))));
  if (!a->is_numeric()) return make_error("XPTY0004", "unary plus needs a numeric operand");
  return Sequence(Item(std::move(*a)));
}

namespace {

// "@* | *" and the like: the attributes and the children (or descendants) of the context
// node, which come in document order one after the other.
bool is_attributes_and_content(const Expr& e) {
  if (e.kind != ExprKind::Union) return false;
  const Expr& a = *e.kids[0];
  const Expr& b = *e.kids[1];
  // Steps with kids of their own, or with the same_name_as_current mark, are left to the general
  // union.
  if (a.kind != ExprKind::AxisStep || b.kind != ExprKind::AxisStep || !a.kids.empty() || !b.kids.empty() ||
      a.same_name_as_current || b.same_name_as_current)
    return false;
  auto content = [](Axis axis) { return axis == Axis::Child || axis == Axis::Descendant; };
  // Either order of writing qualifies, but one side must be the attribute axis: "* | *" could
  // select a node twice and needs the general union.
  return (a.axis == Axis::Attribute && content(b.axis)) || (b.axis == Axis::Attribute && content(a.axis));
}

}  // namespace

Result<Sequence> Evaluator::eval_set_operation(const Expr& e) {
  if (is_attributes_and_content(e)) {
    TRY_ASSIGN(xml::Node node, context_node("XPTY0020"));
    // The attributes are collected first whichever way the union is written, since they precede
    // the children in document order. For "* | @*" this is false and kid 1 is walked before kid 0.
    // Both steps append to one list, and an attribute is not also a child, so neither sorting nor
    // merging is needed.
    const bool attributes_first = e.kids[0]->axis == Axis::Attribute;
    Sequence out;
    TRY(step_from(*e.kids[attributes_first ? 0 : 1], node, out.items()));
    TRY(step_from(*e.kids[attributes_first ? 1 : 0], node, out.items()));
    return out;
  }
  TRY_ASSIGN(Sequence left, eval(*e.kids[0]));
  TRY_ASSIGN(Sequence right, eval(*e.kids[1]));
  // Both sides are checked before anything is sorted, because the document order functions below
  // call node() on the items.
  for (const Sequence* s : {&left, &right})
    for (const Item& i : *s)
      if (!i.is_node()) return make_error("XPTY0004", "an operand of union, intersect or except is not a node sequence");
  if (e.kind == ExprKind::Union) {
    // The right side is sorted here too: an operand may be any expression that gives nodes, and
    // its items need not arrive in document order.
    if (left.empty()) {
      sort_document_order(right.items());
      return right;
    }
    left.append(right);
    sort_document_order(left.items());
    return left;
  }
  // The merge below depends on both sides being in document order.
  sort_document_order(left.items());
  sort_document_order(right.items());
  const bool keep_common = e.kind == ExprKind::Intersect;
  Sequence out;
  size_t j = 0;
  const auto& r = right.items();
  // A merge in one pass: j moves past the right nodes that precede the current left node and does
  // not go back, as the left nodes ascend. With left n1, n3, n5 and right n3, n4, only n3 finds
  // its equal, so intersect gives n3 and except gives n1, n5.
  for (const Item& item : left) {
    while (j < r.size() && document_order_less(r[j].node(), item.node())) ++j;
    bool in_right = j < r.size() && r[j].node() == item.node();
    if (in_right == keep_common) out.push_back(item);
  }
  return out;
}

// Evaluates both ends of a range without making its items. Nullopt means an empty range, from an
// empty operand or from a low end above the high one, as in "5 to 3". When a pair is returned, low
// <= high holds and the range has at most kMaxMaterializedItems members, which callers rely on
// when they convert the difference to int64.
Result<std::optional<std::pair<Decimal, Decimal>>> Evaluator::range_bounds(const Expr& e) {
  using Bounds = std::optional<std::pair<Decimal, Decimal>>;
  Decimal bounds[2];
  for (int i = 0; i < 2; ++i) {
    TRY_ASSIGN(std::optional<AtomicValue> v, single_atomic(*e.kids[i], "an operand of 'to'"));
    if (!v) return Bounds();
    // Untyped text, such as an attribute value, is cast to an integer; if it does not parse, the
    // error of the cast is returned. A typed value gets no such conversion and must be an integer
    // already.
    if (v->is(AtomicType::UntypedAtomic)) {
      TRY_ASSIGN(AtomicValue cast, cast_atomic(*v, AtomicType::Integer));
      v = cast;
    }
    if (!v->derives_from(AtomicType::Integer)) return make_error("XPTY0004", "an operand of 'to' is not an integer");
    bounds[i] = v->decimal();
  }
  if (compare(bounds[0], bounds[1]) > 0) return Bounds();
  Decimal span = bounds[1] - bounds[0];
  // The span is one less than the number of items, hence ">=": "1 to 16777216" has a span of
  // 16777215 and passes, "1 to 16777217" is refused. fits_int64() has to come first, as the ends
  // are Decimals and may lie further apart than an int64 can hold.
  if (!span.fits_int64() || span.to_int64() >= static_cast<int64_t>(kMaxMaterializedItems))
    return make_error("XPDY0130", "range of more than 2^24 integers");
  return Bounds(std::make_pair(bounds[0], bounds[1]));
}

Result<Sequence> Evaluator::eval_range(const Expr& e) {
  TRY_ASSIGN(auto bounds, range_bounds(e));
  Sequence out;
  if (!bounds) return out;
  const auto& [low, high] = *bounds;
  // Both ends belong to the range: "3 to 5" gives 5 - 3 + 1 = 3 items.
  const int64_t count = (high - low).to_int64() + 1;
  // The work is charged before memory is reserved, so a range that exceeds the allowance fails
  // without the allocation.
  TRY(charge_work(static_cast<uint64_t>(count)));
  out.reserve(static_cast<size_t>(count));
  if (low.fits_int64() && high.fits_int64()) {
    for (int64_t k = low.to_int64(), n = 0; n < count; ++k, ++n) out.push_back(Item(AtomicValue::make_integer(k)));
  } else {
    // Ends beyond int64 are stepped as Decimals. The count still fits, because range_bounds limits
    // the distance between the ends, not their size.
    Decimal k = low;
    const Decimal one(1);
    for (int64_t n = 0; n < count; ++n, k = k + one) out.push_back(Item(AtomicValue::make_integer(k)));
  }
  return out;
}

// "$i = 1 to 9" and "$i != 1 to 9" with one integer: decided by the bounds, without
// making the range (the same errors, the same result).
Result<std::optional<bool>> Evaluator::compare_with_range(const Expr& e) {
  using Answer = std::optional<bool>;
  if (e.compare_op != CompareOp::Eq && e.compare_op != CompareOp::Ne) return Answer();
  if (unit_.statics.xpath1_compatible) return Answer();
  // If both operands are ranges the right one is picked; the left is then not a literal and the
  // shortcut declines below.
  const int r = e.kids[1]->kind == ExprKind::Range ? 1 : e.kids[0]->kind == ExprKind::Range ? 0 : -1;
  if (r < 0) return Answer();
  const Expr& other = *e.kids[1 - r];
  // Only a literal integer qualifies, so nothing but the bounds has to be evaluated. Other
  // operands, variables included, are compared the general way.
  if (other.kind != ExprKind::Literal || other.value.size() != 1 || !other.value[0].is_atomic() ||
      !other.value[0].atomic().derives_from(AtomicType::Integer))
    return Answer();
  const Decimal& v = other.value[0].atomic().decimal();
  TRY_ASSIGN(auto bounds, range_bounds(*e.kids[r]));
  if (!bounds) return Answer(false);
  const auto& [low, high] = *bounds;
  const bool inside = compare(low, v) <= 0 && compare(v, high) <= 0;
  if (e.compare_op == CompareOp::Eq) return Answer(inside);
  // "!=" fails only if every member equals v, which needs a range of one: "5 != 5 to 5" is false,
  // while "5 != 1 to 9" is true because 1 differs.
  return Answer(!inside || compare(low, high) != 0);  // some member differs from v
}

// Binds one variable per level of recursion. The kids are the binding sequences in order, followed
// by the return expression. With $a in (1, 2) and $b in (10, 20), the innermost level runs for
// (1,10), (1,20), (2,10), (2,20), and all levels append to the same out.
Status Evaluator::eval_for(const Expr& e, size_t binding, Sequence& out) {
  const size_t bindings = e.slots.size();
  if (binding == bindings) {
    TRY_ASSIGN(Sequence r, eval(*e.kids[bindings]));
    if (out.empty()) out = std::move(r);
    else out.append(r);
    // Nested iterations can multiply far beyond any single range; memory stays bounded.
    if (out.size() > kMaxMaterializedItems)
      return make_error("XPDY0130", "for expression of more than 2^24 items");
    return Status::success();
  }
  // Evaluated anew for every item of the outer bindings, since this sequence may refer to their
  // variables.
  TRY_ASSIGN(Sequence values, eval(*e.kids[binding]));
  // A reference to the vector, not to an element: the slot is looked up again on each round, so
  // growth of the frame during evaluation does no harm.
  std::vector<Sequence>& frame = *ctx_.frame;
  for (const Item& item : values) {
    frame[e.slots[binding]] = Sequence(item);
    TRY(eval_for(e, binding + 1, out));
  }
  return Status::success();
}

// Uses the kids and slots as eval_for does, but stops early. For "some" the first true decides,
// for "every" the first false; both are the test r == some.
Result<bool> Evaluator::eval_quantified(const Expr& e, size_t binding) {
  const size_t bindings = e.slots.size();
  const bool some = e.kind == ExprKind::Some;
  if (binding == bindings) return ebv(*e.kids[bindings]);
  TRY_ASSIGN(Sequence values, eval(*e.kids[binding]));
  std::vector<Sequence>& frame = *ctx_.frame;
  for (const Item& item : values) {
    frame[e.slots[binding]] = Sequence(item);
    TRY_ASSIGN(bool r, eval_quantified(e, binding + 1));
    if (r == some) return some;
  }
  // Reached when no item decided. Over an empty sequence "some" is therefore false and "every"
  // true.
  return !some;
}

Result<Sequence> Evaluator::eval_cast(const Expr& e) {
  const bool castable = e.kind == ExprKind::CastableAs;
  const AtomicType target = e.seq_type.item.atomic;
  // The shortcut for one untyped node serves plain casts alone. QName and NOTATION are kept out
  // because the check on literals further down has to see them.
  if (!castable && target != AtomicType::QName && target != AtomicType::NOTATION)
    if (std::optional<Sequence> r = cast_in_place(e)) return std::move(*r);
  // An error raised while evaluating the operand is passed on even for "castable as", which
  // answers false just for values that do not convert.
  TRY_ASSIGN(Sequence v, eval(*e.kids[0]));
  if (v.empty()) {
    if (castable) return boolean_sequence(e.allow_empty);
    if (e.allow_empty) return Sequence();
    return make_error("XPTY0004", "cannot cast an empty sequence to xs:" + std::string(type_local_name(target)));
  }
  if (v.size() > 1) {
    if (castable) return boolean_sequence(false);
    return make_error("XPTY0004", "cannot cast a sequence of more than one item");
  }
  AtomicValue a = atomize(v[0]);
  if ((target == AtomicType::QName || target == AtomicType::NOTATION) && !a.derives_from(target) &&
      !(e.kids[0]->kind == ExprKind::Literal && a.is(AtomicType::String))) {
    // Lexical QNames depend on the static namespaces, so only literals may be cast.
    if (castable) return boolean_sequence(false);
    return make_error("XPTY0004", "only a string literal can be cast to xs:QName");
  }
  if (castable) return boolean_sequence(castable_atomic(a, target, &unit_.cast_prefix_resolver));
  TRY_ASSIGN(AtomicValue r, cast_atomic(a, target, &unit_.cast_prefix_resolver));
  return Sequence(Item(std::move(r)));
}

// Answers a call as a plain bool, without a result sequence. Nullopt means the call has to take
// the ordinary route through its function body.
Result<std::optional<bool>> Evaluator::boolean_builtin(const Expr& e) {
  using Answer = std::optional<bool>;
  switch (e.builtin) {
    case Builtin::Exists:
    case Builtin::Empty:
      // A node sequence has a true effective boolean value exactly when it is not empty. That does
      // not hold for atomic values: exists(0) is true though 0 counts as false, so those calls are
      // declined.
      if (yields_only_nodes(*e.kids[0])) {
        TRY_ASSIGN(bool found, ebv(*e.kids[0]));
        // For empty() the comparison turns the answer round: nothing found gives false == false,
        // which is true.
        return Answer(found == (e.builtin == Builtin::Exists));
      }
      return Answer();
    case Builtin::Boolean: {
      TRY_ASSIGN(bool b, ebv(*e.kids[0]));
      return Answer(b);
    }
    case Builtin::Not: {
      TRY_ASSIGN(bool b, ebv(*e.kids[0]));
      return Answer(!b);
    }
    default:
      return Answer();
  }
}

Result<Sequence> Evaluator::eval_function(const Expr& e) {
  switch (e.builtin) {
    case Builtin::Exists:
    case Builtin::Empty:
    case Builtin::Boolean:
    case Builtin::Not: {
      TRY_ASSIGN(std::optional<bool> b, boolean_builtin(e));
      if (b) return boolean_sequence(*b);
      break;
    }
    case Builtin::Count:
      // Counted from the bounds, so no items are made: count(1 to 5) is 5 - 1 + 1. The size limit
      // of range_bounds applies here as well, and an empty range counts 0.
      if (e.kids[0]->kind == ExprKind::Range) {
        TRY_ASSIGN(auto bounds, range_bounds(*e.kids[0]));
        const int64_t n = bounds ? (bounds->second - bounds->first).to_int64() + 1 : 0;
        return Sequence(Item(AtomicValue::make_integer(n)));
      }
      if (e.kids[0]->kind == ExprKind::AxisStep) {
        if (std::optional<uint64_t> n = count_step(*e.kids[0]))
          return Sequence(Item(AtomicValue::make_integer(static_cast<int64_t>(*n))));
      }
      break;
    default: {
      TRY_ASSIGN(std::optional<Sequence> sum, sum_in_place(e));
      if (sum) return std::move(*sum);
      break;
    }
  }
  const FunctionDef& f = *e.function;
  std::vector<Sequence> args;
  args.reserve(e.kids.size());
  for (size_t i = 0; i < e.kids.size(); ++i) {
    TRY_ASSIGN(Sequence a, eval(*e.kids[i]));
    if (!f.params.empty()) {
      // Arguments beyond the declared parameters take the type of the last one, which serves
      // functions with a variable number of arguments. With two declared types, the fifth argument
      // is checked against the second.
      const SequenceType& type = f.params[std::min(i, f.params.size() - 1)];
      auto converted = convert_argument(std::move(a), type, unit_.statics.xpath1_compatible);
      if (!converted) {
        // The error keeps its code; just the message gains the position, counted from 1, and the
        // function's local name.
        common::Error err = std::move(converted).error();
        err.message = "argument " + std::to_string(i + 1) + " of " +
                      std::string(xml::name_pool().local_name(f.name)) + "(): " + err.message;
        return err;
      }
      a = std::move(converted).value();
    }
    args.push_back(std::move(a));
  }
  if (!f.body) return make_error("EICK0001", "function without a body");
  CallContext call{ctx_, unit_.statics};
  return f.body(call, args);
}

}  // namespace xpath
