/*
 * Registers the rounding functions, abs and number. Their parameters are declared as any atomic
 * type, so the bodies check the type themselves. The rounding functions and abs go through
 * numeric_arg, which passes on an empty argument and reports an unsuitable one as an error. The
 * number function uses to_number instead, which answers NaN where a conversion fails.
 */
#include <cmath>

#include "xpath/casting.h"
#include "xpath/functions/function_helpers.h"
#include "xpath/functions/register.h"
#include "xpath/functions/rounding.h"
#include "xpath/values.h"

namespace xpath::functions {

using Args = std::vector<Sequence>;
using common::Result;

namespace {

// A numeric argument, declared xs:anyAtomicType? since no sequence type says
// "numeric": untyped values become doubles, others must already be numeric.
Result<std::optional<AtomicValue>> numeric_arg(const Sequence& arg) {
  // A disengaged optional is a success meaning "no argument"; callers answer it with the empty
  // sequence and keep errors separate.
  if (arg.empty()) return std::optional<AtomicValue>();
  const AtomicValue& v = arg.front().atomic();
  if (v.is_numeric()) return std::optional<AtomicValue>(v);
  if (v.is(AtomicType::UntypedAtomic)) {
    // An untyped value that is no number, such as "abc", makes the cast fail, and its error goes
    // to the caller.
    TRY_ASSIGN(AtomicValue d, cast_atomic(v, AtomicType::Double));
    return std::optional<AtomicValue>(std::move(d));
  }
  return common::make_error("XPTY0004", "a numeric argument is required, not xs:" +
                                            std::string(type_local_name(v.type())));
}

// A failed cast is swallowed here: the string "12" gives 12 and "abc" gives NaN.
double to_number(const AtomicValue& v) {
  if (v.is(AtomicType::Double)) return v.dbl();
  Result<AtomicValue> d = cast_atomic(v, AtomicType::Double);
  return d.ok() ? d->dbl() : NAN;
}

void define_rounding(FunctionLibrary& lib, std::string_view local, Rounding mode) {
  // One body serves three functions, with the mode captured by value so that it stays valid once
  // registration has ended.
  define(lib, local, 1, 1, {optional(AtomicType::AnyAtomic)}, optional(AtomicType::AnyAtomic),
         [mode](CallContext&, Args& args) -> Result<Sequence> {
           TRY_ASSIGN(std::optional<AtomicValue> v, numeric_arg(args[0]));
           if (!v) return Sequence();
           return Sequence(Item(round_numeric(*v, mode)));
         });
}

}  // namespace

void register_numeric_functions(FunctionLibrary& lib) {
  const SequenceType numeric = optional(AtomicType::AnyAtomic);
  define(lib, "abs", 1, 1, {numeric}, numeric, [](CallContext&, Args& args) -> Result<Sequence> {
    TRY_ASSIGN(std::optional<AtomicValue> v, numeric_arg(args[0]));
    if (!v) return Sequence();
    return Sequence(Item(abs_numeric(*v)));
  });
  define_rounding(lib, "floor", Rounding::Floor);
  define_rounding(lib, "ceiling", Rounding::Ceiling);
  define_rounding(lib, "round", Rounding::HalfUp);
  define(lib, "round-half-to-even", 1, 2, {numeric, one(AtomicType::Integer)}, numeric,
         [](CallContext&, Args& args) -> Result<Sequence> {
           TRY_ASSIGN(std::optional<AtomicValue> v, numeric_arg(args[0]));
           if (!v) return Sequence();
           // The precision defaults to 0, and integer_arg clamps huge values, so round_numeric may
           // be handed INT64_MIN or INT64_MAX.
           int64_t precision = args.size() > 1 ? integer_arg(args[1]) : 0;
           return Sequence(Item(round_numeric(*v, Rounding::HalfToEven, precision)));
         });

  const SequenceType dbl = one(AtomicType::Double);
  define(lib, "number", 1, 1, {optional(AtomicType::AnyAtomic)}, dbl,
         [](CallContext&, Args& args) -> Result<Sequence> {
           // The result type is exactly one double, so an empty argument becomes NaN, not an empty
           // sequence.
           return double_result(args[0].empty() ? NAN : to_number(args[0].front().atomic()));
         });
  define(
      lib, "number", 0, 0, {}, dbl,
      [](CallContext& call, Args&) -> Result<Sequence> {
        // An absent context item is still an error; only a failed conversion turns into NaN. The
        // item comes straight from the focus and may be a node, hence atomize.
        TRY_ASSIGN(Item item, context_item(call));
        return double_result(to_number(atomize(item)));
      },
      true);
}

}  // namespace xpath::functions
