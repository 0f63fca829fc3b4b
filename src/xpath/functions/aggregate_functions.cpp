/*
 * Registers fn:count, sum, avg, max and min. Apart from count, they pass their first argument
 * through family_values, which casts untyped items to double and insists on one family, so later
 * steps work on a vector of like values. sum and avg hand that vector to total, which keeps one
 * running Decimal for integers and decimals and otherwise adds pair by pair through arithmetic;
 * max and min share extreme. Empty input must be dealt with before total is called, because total
 * and decimal_total read values[0] without checking.
 */
#include <cmath>
#include <optional>

#include "xpath/arithmetic.h"
#include "xpath/casting.h"
#include "xpath/functions/function_helpers.h"
#include "xpath/functions/register.h"

namespace xpath::functions {

using Args = std::vector<Sequence>;
using common::Result;

namespace {

// The families whose members may be summed or ordered together.
enum class Family {
  Numeric,
  String,
  Boolean,
  DateTime,
  Date,
  Time,
  YearMonthDuration,
  DayTimeDuration,
  // Callers also start with this value before any item has been seen; family_values refuses an
  // item that falls in it.
  Other
};

// xs:anyURI joins the strings so that both can be ordered in one call. A plain xs:duration matches
// no test and ends up in Other, which family_values turns into FORG0006.
Family family_of(const AtomicValue& v) {
  AtomicType t = v.type();
  if (is_numeric(t)) return Family::Numeric;
  if (is_string_type(t) || t == AtomicType::AnyURI) return Family::String;
  if (t == AtomicType::Boolean) return Family::Boolean;
  if (t == AtomicType::DateTime) return Family::DateTime;
  if (t == AtomicType::Date) return Family::Date;
  if (t == AtomicType::Time) return Family::Time;
  if (t == AtomicType::YearMonthDuration) return Family::YearMonthDuration;
  if (t == AtomicType::DayTimeDuration) return Family::DayTimeDuration;
  return Family::Other;
}

common::Error mixed_values(std::string_view fn) {
  return common::make_error("FORG0006", "fn:" + std::string(fn) + " cannot combine these values");
}

// The argument with untyped values read as doubles, all of one family.
Result<std::vector<AtomicValue>> family_values(const Sequence& arg, std::string_view fn,
                                               Family* family) {
  std::vector<AtomicValue> values;
  values.reserve(arg.size());
  for (const Item& item : arg) {
    const AtomicValue& v = item.atomic();
    if (v.is(AtomicType::UntypedAtomic)) {
      TRY_ASSIGN(AtomicValue d, cast_atomic(v, AtomicType::Double));
      values.push_back(std::move(d));
    } else {
      values.push_back(v);
    }
    // The family is taken after the cast, so an untyped 3 beside the integer 4 counts as numeric.
    // From the second value on it must equal the one stored by the value before. An empty argument
    // leaves *family untouched.
    Family f = family_of(values.back());
    if (f == Family::Other || (values.size() > 1 && f != *family)) return mixed_values(fn);
    *family = f;
  }
  return values;
}

// Amounts summed over every line: one running Decimal instead of a new value per
// addition. The type is what repeated "+" gives: xs:integer when every value is of an
// integer type, else xs:decimal. Nothing when a float or double takes part.
std::optional<AtomicValue> decimal_total(const std::vector<AtomicValue>& values) {
  bool integers = true;
  for (const AtomicValue& v : values) {
    bool integer = is_integer_type(v.type());
    // One float, double or duration sends the whole sum back to the pairwise loop in total.
    // Otherwise (1, 2) gives the integer 3 and (1, 2.5) the decimal 3.5.
    if (!integer && !v.is(AtomicType::Decimal)) return std::nullopt;
    integers &= integer;
  }
  Decimal sum = values[0].decimal();
  for (size_t i = 1; i < values.size(); ++i) sum = sum + values[i].decimal();
  return integers ? AtomicValue::make_integer(std::move(sum)) : AtomicValue::make_decimal(std::move(sum));
}

// Left to right, as the reference processor adds: the rounding of each partial sum
// shows in the result (1046.4000000000014).
Result<AtomicValue> total(const std::vector<AtomicValue>& values, Family family,
                          const CallContext& call, std::string_view fn) {
  // Strings, booleans and dates pass family_values as uniform families but cannot be added, so
  // even a single one is refused here.
  if (family != Family::Numeric && family != Family::YearMonthDuration &&
      family != Family::DayTimeDuration)
    return mixed_values(fn);
  // A single value is returned as it is, with its own type; decimal_total would turn a derived
  // integer type into plain xs:integer.
  if (values.size() > 1) {
    if (auto sum = decimal_total(values)) return *sum;
  }
  ArithmeticOptions options;
  if (call.eval.dynamic)
    options.implicit_timezone_minutes = call.eval.dynamic->implicit_timezone_minutes;
  AtomicValue sum = values[0];
  for (size_t i = 1; i < values.size(); ++i) {
    TRY_ASSIGN(sum, arithmetic(ArithmeticOp::Add, sum, values[i], options));
  }
  return sum;
}

// The rank is also the index into kByRank in extreme, so the two must change together. Integer
// types, derived ones included, fall through to 0.
int numeric_rank(AtomicType t) {
  if (t == AtomicType::Double) return 3;
  if (t == AtomicType::Float) return 2;
  if (t == AtomicType::Decimal) return 1;
  return 0;
}

bool is_nan(const AtomicValue& v) {
  return (v.is(AtomicType::Double) && std::isnan(v.dbl())) ||
         (v.is(AtomicType::Float) && std::isnan(v.flt()));
}

// Finds the index of the best value in one scan, then converts that value to the type the whole
// input calls for. The collation argument is only checked here; the comparison itself takes its
// options from the call.
Result<Sequence> extreme(CallContext& call, Args& args, bool want_max) {
  std::string_view fn = want_max ? "max" : "min";
  if (args.size() > 1) TRY(check_collation(call, args[1]));
  Family family = Family::Other;
  TRY_ASSIGN(std::vector<AtomicValue> values, family_values(args[0], fn, &family));
  if (values.empty()) return Sequence();
  if (family == Family::Other) return mixed_values(fn);
  CompareOptions options = compare_options(call);
  size_t best = 0;
  int widest = 0;
  bool mixed_strings = false;
  for (size_t i = 0; i < values.size(); ++i) {
    const AtomicValue& v = values[i];
    if (family == Family::Numeric) {
      widest = std::max(widest, numeric_rank(v.type()));
      if (is_nan(v)) {
        // The first NaN decides the result, whatever follows it, so later values are not compared.
        best = i;
        break;
      }
    }
    // Both string kinds share a family, so a mixture is noticed by comparing each value with the
    // first one. If a URI then wins, it is returned as xs:string.
    if (family == Family::String)
      mixed_strings |= v.is(AtomicType::AnyURI) != values[0].is(AtomicType::AnyURI);
    if (i == 0) continue;
    Result<int> order = compare_for_order(v, values[best], options);
    if (!order.ok()) return mixed_values(fn);
    // The comparison is strict, so among equal values the earliest one is kept.
    if (want_max ? *order > 0 : *order < 0) best = i;
  }
  AtomicValue result = values[best];
  if (family == Family::Numeric) {
    // The scan may have stopped at a NaN before seeing every type. For a float NaN followed by a
    // double, widest is still 2 at that point; this pass raises it to 3 and the NaN is returned as
    // a double.
    for (const AtomicValue& v : values) widest = std::max(widest, numeric_rank(v.type()));
    static constexpr AtomicType kByRank[] = {AtomicType::Integer, AtomicType::Decimal,
                                             AtomicType::Float, AtomicType::Double};
    // For max((3, 2.5)) the winner 3 has rank 0 but widest is 1, so it is returned as the decimal
    // 3.
    if (numeric_rank(result.type()) < widest) {
      TRY_ASSIGN(result, cast_atomic(result, kByRank[widest]));
    }
  } else if (mixed_strings && result.is(AtomicType::AnyURI)) {
    result = AtomicValue::make_string(result.str());
  }
  return Sequence(Item(std::move(result)));
}

}  // namespace

void register_aggregate_functions(FunctionLibrary& lib) {
  const SequenceType atomics = any_number_of(AtomicType::AnyAtomic);
  const SequenceType optional_atomic = optional(AtomicType::AnyAtomic);
  define(lib, "count", 1, 1, {items()}, one(AtomicType::Integer),
         [](CallContext&, Args& args) -> Result<Sequence> {
           return integer_result(static_cast<int64_t>(args[0].size()));
         });
  define(lib, "sum", 1, 2, {atomics, optional_atomic}, optional_atomic,
         [](CallContext& call, Args& args) -> Result<Sequence> {
           // The second argument matters only when the first is empty, and it may be empty itself.
           // Without it the result is the integer 0.
           if (args[0].empty()) return args.size() > 1 ? std::move(args[1]) : integer_result(0);
           Family family = Family::Other;
           TRY_ASSIGN(std::vector<AtomicValue> values, family_values(args[0], "sum", &family));
           TRY_ASSIGN(AtomicValue sum, total(values, family, call, "sum"));
           return Sequence(Item(std::move(sum)));
         });
  define(lib, "avg", 1, 1, {atomics}, optional_atomic,
         [](CallContext& call, Args& args) -> Result<Sequence> {
           if (args[0].empty()) return Sequence();
           Family family = Family::Other;
           TRY_ASSIGN(std::vector<AtomicValue> values, family_values(args[0], "avg", &family));
           TRY_ASSIGN(AtomicValue sum, total(values, family, call, "avg"));
           if (family == Family::DayTimeDuration) {
             // The mean duration is exact, unlike "div", which goes through a double
             // (avg of P1DT2H, PT22H and P1D is P1D, where P3D div 3 is PT23H59M59.999999999S).
             DurationParts mean = sum.duration();
             // Dividing at scale 18 and then cutting to 9 decimals rounds toward zero: 10 seconds
             // over 3 values gives 3.333333333.
             mean.seconds = Decimal::divide_to_scale(
                                mean.seconds, Decimal(static_cast<int64_t>(values.size())), 18)
                                .truncate(9);
             return Sequence(Item(AtomicValue::make_duration(mean, AtomicType::DayTimeDuration)));
           }
           // Numbers and year-month durations take this path. avg((1, 2)) divides the integer 3 by
           // the integer 2 and gives the decimal 1.5.
           ArithmeticOptions options;
           AtomicValue count = AtomicValue::make_integer(static_cast<int64_t>(values.size()));
           TRY_ASSIGN(AtomicValue mean, arithmetic(ArithmeticOp::Divide, sum, count, options));
           return Sequence(Item(std::move(mean)));
         });
  define(lib, "max", 1, 2, {atomics, one(AtomicType::String)}, optional_atomic,
         [](CallContext& call, Args& args) { return extreme(call, args, true); });
  define(lib, "min", 1, 2, {atomics, one(AtomicType::String)}, optional_atomic,
         [](CallContext& call, Args& args) { return extreme(call, args, false); });
}

}  // namespace xpath::functions
