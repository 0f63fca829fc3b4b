// Amounts and rates read where they lie: the per-rate sums and rate tests of a VAT
// breakdown scan every invoice line, where a value object, an argument sequence and a
// result sequence per line cost more than the number itself.
#include <cmath>

#include "xpath/casting.h"
#include "xpath/evaluator.h"
#include "xpath/stack_guard.h"
#include "xpath/values.h"

namespace xpath {

using common::Result;

namespace {

const FunctionDef* sum_function() {
  static const FunctionDef* sum = standard_library().find(xml::name_pool().name(xml::kFnNs, "sum"), 1);
  return sum;
}

// Nested evaluations here pass eval()'s depth guard by another way; they give up well
// before its limit, so that the general evaluation raises its error.
constexpr uint32_t kNestedDepth = 10000;

bool holds(CompareOp op, int c) {
  switch (op) {
    case CompareOp::Eq: return c == 0;
    case CompareOp::Ne: return c != 0;
    case CompareOp::Lt: return c < 0;
    case CompareOp::Le: return c <= 0;
    case CompareOp::Gt: return c > 0;
    case CompareOp::Ge: return c >= 0;
  }
  return false;
}

// As the general comparison orders doubles: NaN is unequal to everything.
bool holds(CompareOp op, double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return op == CompareOp::Ne;
  return holds(op, a < b ? -1 : (a > b ? 1 : 0));
}

CompareOp swapped(CompareOp op) {
  switch (op) {
    case CompareOp::Lt: return CompareOp::Gt;
    case CompareOp::Le: return CompareOp::Ge;
    case CompareOp::Gt: return CompareOp::Lt;
    case CompareOp::Ge: return CompareOp::Le;
    default: return op;
  }
}

bool is_number_cast(const Expr& e) {
  return e.kind == ExprKind::CastAs &&
         (e.seq_type.item.atomic == AtomicType::Decimal || e.seq_type.item.atomic == AtomicType::Double);
}

struct FocusRestore {
  EvalContext& ctx;
  Focus saved;
  ~FocusRestore() { ctx.focus = std::move(saved); }
};

}  // namespace

Evaluator::InPlace Evaluator::cast_number_in_place(const Expr& cast, TextNumber& out) {
  xml::Node node;
  const Expr& arg = *cast.kids[0];
  if (arg.kind == ExprKind::ContextItem) {
    const xml::Node* focus = focus_node();
    if (!focus) return InPlace::Unhandled;
    node = *focus;
  } else {
    const InPlace found = single_node_of(arg, node);
    if (found == InPlace::Unhandled) return found;
    if (found == InPlace::Empty) return cast.allow_empty ? InPlace::Empty : InPlace::Unhandled;
  }
  if (!has_untyped_value(node)) return InPlace::Unhandled;
  std::string scratch;
  const std::string_view text = string_value_view(node, scratch);
  if (cast.seq_type.item.atomic == AtomicType::Decimal) {
    std::optional<Decimal> d = decimal_from_lexical(text);
    if (!d) return InPlace::Unhandled;  // FORG0001, from the general evaluation
    out.is_decimal = true;
    out.decimal = std::move(*d);
  } else {
    std::optional<double> d = double_from_lexical(text);
    if (!d) return InPlace::Unhandled;
    out.is_decimal = false;
    out.dbl = *d;
  }
  return InPlace::Value;
}

std::optional<bool> Evaluator::compare_numbers_in_place(const Expr& e) {
  if (!in_place_allowed()) return std::nullopt;
  int stored_side = 1;
  const Sequence* stored = stored_value(*e.kids[1]);
  if (!stored) {
    stored_side = 0;
    stored = stored_value(*e.kids[0]);
  }
  if (!stored || stored->size() != 1 || !(*stored)[0].is_atomic()) return std::nullopt;
  const AtomicValue other_value = (*stored)[0].atomic();
  const bool other_decimal = other_value.derives_from(AtomicType::Decimal);
  if (!other_decimal && !other_value.is(AtomicType::Double)) return std::nullopt;
  const Expr& side = *e.kids[1 - stored_side];
  const Expr* cast = &side;
  if (side.kind == ExprKind::Path) {
    cast = side.kids.back().get();
  } else if (!is_number_cast(side)) {
    return std::nullopt;
  }
  if (!is_number_cast(*cast)) return std::nullopt;
  struct Search {
    Evaluator& ev;
    const Expr& cast;
    const AtomicValue& other;
    bool other_decimal;
    CompareOp op;
    bool found = false;
    bool unhandled = false;
    // Every cast is made before the answer, as the general comparison has the whole
    // sequence first: a later bad amount raises its error even after a match.
    bool test() {
      TextNumber n;
      const InPlace r = ev.cast_number_in_place(cast, n);
      if (r == InPlace::Unhandled) {
        unhandled = true;
        return false;
      }
      if (r == InPlace::Empty || found) return true;
      if (n.is_decimal && other_decimal) found = holds(op, compare(n.decimal, other.decimal()));
      else found = holds(op, n.is_decimal ? n.decimal.to_double() : n.dbl, other.to_double());
      return true;
    }
  } search{*this, *cast, other_value, other_decimal, stored_side == 1 ? e.compare_op : swapped(e.compare_op)};
  if (cast == &side) {
    search.test();
  } else {
    FocusRestore restore{ctx_, ctx_.focus};
    // The cast reads no position: its operand is "." or a path without predicates.
    const InPlace walked = visit_child_path(
        side,
        [](void* state, const xml::Node& node) {
          auto& s = *static_cast<Search*>(state);
          s.ev.ctx_.focus.item = Item(node);
          return s.test();
        },
        &search, side.kids.size() - 1);
    if (walked == InPlace::Unhandled) return std::nullopt;
  }
  if (search.unhandled) return std::nullopt;
  return search.found;
}

Result<std::optional<Sequence>> Evaluator::sum_in_place(const Expr& e) {
  using Answer = std::optional<Sequence>;
  if (e.function != sum_function() || !in_place_allowed()) return Answer();
  const Expr& arg = *e.kids[0];
  const bool casts = arg.kind == ExprKind::Path && is_number_cast(*arg.kids.back());
  if (!casts && !yields_only_nodes(arg)) return Answer();
  if (ctx_.depth > kNestedDepth || stack_nearly_exhausted()) return Answer();
  Sequence nodes;
  if (!casts) {
    TRY_ASSIGN(nodes, eval(arg));
  } else if (!lacks_required_name(arg)) {
    ++ctx_.depth;
    Result<Sequence> steps = eval_path_steps(arg, arg.kids.size() - 1);
    --ctx_.depth;
    TRY_ASSIGN(nodes, std::move(steps));
  }
  size_t count = 0;
  bool decimal = true;
  Decimal decimal_sum;
  double double_sum = 0;
  // Left to right from the first value, as the general sum adds (0 + -0.0 would not be -0.0).
  auto add_double = [&](double d) {
    decimal = false;
    double_sum = count++ == 0 ? d : double_sum + d;
  };
  if (casts) {
    FocusRestore restore{ctx_, ctx_.focus};
    const Expr& cast = *arg.kids.back();
    const size_t n = nodes.size();
    for (size_t i = 0; i < n; ++i) {
      if (!nodes[i].is_node()) return Answer();  // XPTY0019, from the general evaluation
      ctx_.focus = Focus{nodes[i], i + 1, n};
      TextNumber value;
      const InPlace r = cast_number_in_place(cast, value);
      if (r == InPlace::Unhandled) return Answer();
      if (r != InPlace::Value) continue;
      if (!value.is_decimal) {
        add_double(value.dbl);
      } else {
        decimal_sum = count++ == 0 ? std::move(value.decimal) : decimal_sum + value.decimal;
      }
    }
  } else {
    std::string scratch;
    for (const Item& item : nodes) {
      // Untyped values are summed as doubles; others are left to the function.
      if (!item.is_node() || !has_untyped_value(item.node())) return Answer();
      std::optional<double> d = double_from_lexical(string_value_view(item.node(), scratch));
      if (!d) return Answer();
      add_double(*d);
    }
  }
  if (count == 0) return Answer(Sequence(Item(AtomicValue::make_integer(0))));
  if (decimal) return Answer(Sequence(Item(AtomicValue::make_decimal(std::move(decimal_sum)))));
  return Answer(Sequence(Item(AtomicValue::make_double(double_sum))));
}

}  // namespace xpath
