/*
 * Adds the functions that test, filter, cut, reorder and compare whole sequences to a
 * FunctionLibrary. Each define call pairs a name, an arity range and the argument and result types
 * with a handler, which finds its evaluated arguments in args. Handlers that return their first
 * argument whole or edited in place move it out of args[0], so it must not be read afterwards.
 * Functions with an optional collation check it before they compare anything.
 */
#include <cmath>
#include <unordered_map>

#include "xpath/functions/deep_equal.h"
#include "xpath/functions/function_helpers.h"
#include "xpath/functions/register.h"
#include "xpath/functions/rounding.h"

namespace xpath::functions {

using Args = std::vector<Sequence>;
using common::Result;

namespace {

bool is_nan(const AtomicValue& v) {
  return (v.is(AtomicType::Double) && std::isnan(v.dbl())) ||
         (v.is(AtomicType::Float) && std::isnan(v.flt()));
}

// Keeps the first of each group of equal values, in input order. The hash key only narrows the
// candidates and values_equal decides, so two values that count as equal must also get the same
// equality_key; with different keys they would never be compared.
Sequence distinct_values(const Sequence& values, const CompareOptions& options) {
  Sequence out;
  std::unordered_map<std::string, std::vector<size_t>> seen;  // equality key -> indexes in out
  for (const Item& item : values) {
    const AtomicValue& v = item.atomic();
    std::vector<size_t>& bucket = seen[equality_key(v, options)];
    bool duplicate = false;
    for (size_t k : bucket) {
      if (values_equal(out[k].atomic(), v, options)) {
        duplicate = true;
        break;
      }
    }
    if (duplicate) continue;
    // The index is taken before the push, so it is the place the item is about to fill. Indexes
    // stay valid while out grows, which pointers to its items might not.
    bucket.push_back(out.size());
    out.push_back(item);
  }
  return out;
}

// The items at positions p with round(start) <= p < round(start) + round(length).
Sequence subsequence(Sequence& source, double start, std::optional<double> length) {
  // Start and length are rounded separately before they are added. For five items, start 1.5 and
  // length 2.6 give first 2 and end 5, hence begin 1 and stop 4: the second to fourth items.
  double first = xpath_round(start);
  double end = length ? first + xpath_round(*length) : INFINITY;
  // The sum is also NaN when start is negative infinity and length positive infinity; no position
  // satisfies such bounds.
  if (std::isnan(first) || std::isnan(end)) return Sequence();
  double lo = std::max(first, 1.0);
  double n = static_cast<double>(source.size());
  // Covers zero and negative lengths, a start past the last item and an empty source. After it lo
  // lies between 1 and n, so the cast to size_t is in range.
  if (!(lo < end) || lo > n) return Sequence();
  auto begin = static_cast<size_t>(lo - 1);
  // An infinite end has to take the first branch, since it cannot be converted to size_t.
  size_t stop = end > n ? source.size() : static_cast<size_t>(end - 1);
  // When everything is selected the source is handed over instead of being copied item by item.
  if (begin == 0 && stop == source.size()) return std::move(source);
  return Sequence(std::vector<Item>(source.items().begin() + begin, source.items().begin() + stop));
}

// Passes args[0] through untouched if its size is permitted, otherwise fails with the caller's
// code and message. A single item is accepted whatever the flags say.
Result<Sequence> cardinality_check(Args& args, bool allow_empty, bool allow_many, const char* code,
                                   const char* what) {
  size_t n = args[0].size();
  if ((n == 0 && !allow_empty) || (n > 1 && !allow_many)) return common::make_error(code, what);
  return std::move(args[0]);
}

}  // namespace

void register_sequence_functions(FunctionLibrary& lib) {
  const SequenceType boolean = one(AtomicType::Boolean);
  const SequenceType integer = one(AtomicType::Integer);
  const SequenceType string = one(AtomicType::String);
  const SequenceType atomics = any_number_of(AtomicType::AnyAtomic);

  define(lib, "empty", 1, 1, {items()}, boolean, [](CallContext&, Args& args) -> Result<Sequence> {
    return boolean_result(args[0].empty());
  });
  define(lib, "exists", 1, 1, {items()}, boolean, [](CallContext&, Args& args) -> Result<Sequence> {
    return boolean_result(!args[0].empty());
  });
  define(lib, "distinct-values", 1, 2, {atomics, string}, atomics,
         [](CallContext& call, Args& args) -> Result<Sequence> {
           if (args.size() > 1) TRY(check_collation(call, args[1]));
           return distinct_values(args[0], compare_options(call));
         });
  define(lib, "index-of", 2, 3, {atomics, one(AtomicType::AnyAtomic), string},
         any_number_of(AtomicType::Integer), [](CallContext& call, Args& args) -> Result<Sequence> {
           if (args.size() > 2) TRY(check_collation(call, args[2]));
           CompareOptions options = compare_options(call);
           const AtomicValue& wanted = args[1].front().atomic();
           Sequence out;
           // eq semantics: NaN equals nothing, unlike in values_equal.
           if (is_nan(wanted)) return Sequence();
           // Every match is reported, counted from 1 and in ascending order: looking for 10 in
           // (10, 20, 10) gives 1 and 3.
           for (size_t i = 0; i < args[0].size(); ++i)
             if (values_equal(args[0][i].atomic(), wanted, options))
               out.push_back(AtomicValue::make_integer(static_cast<int64_t>(i + 1)));
           return out;
         });
  define(lib, "insert-before", 3, 3, {items(), integer, items()}, items(),
         [](CallContext&, Args& args) -> Result<Sequence> {
           std::vector<Item>& target = args[0].items();
           // Positions outside the sequence move to its nearest end. With three items, 0 becomes 1
           // and inserts at the front, while 9 becomes 4 and appends, because begin() + 3 is
           // end().
           int64_t position = std::clamp<int64_t>(integer_arg(args[1]), 1,
                                                  static_cast<int64_t>(target.size()) + 1);
           const std::vector<Item>& inserts = args[2].items();
           target.insert(target.begin() + (position - 1), inserts.begin(), inserts.end());
           return std::move(args[0]);
         });
  define(lib, "remove", 2, 2, {items(), integer}, items(),
         [](CallContext&, Args& args) -> Result<Sequence> {
           std::vector<Item>& target = args[0].items();
           int64_t position = integer_arg(args[1]);
           // A position outside the sequence removes nothing. The test has to precede the erase,
           // whose iterator must point at an existing item.
           if (position >= 1 && position <= static_cast<int64_t>(target.size()))
             target.erase(target.begin() + (position - 1));
           return std::move(args[0]);
         });
  define(lib, "reverse", 1, 1, {items()}, items(),
         [](CallContext&, Args& args) -> Result<Sequence> {
           const std::vector<Item>& items = args[0].items();
           return Sequence(std::vector<Item>(items.rbegin(), items.rend()));
         });
  define(lib, "subsequence", 2, 3, {items(), one(AtomicType::Double), one(AtomicType::Double)},
         items(), [](CallContext&, Args& args) -> Result<Sequence> {
           std::optional<double> length;
           // Leaving length unset differs from passing infinity: from a start of negative
           // infinity, no length selects everything, but an infinite length makes the end NaN and
           // selects nothing.
           if (args.size() > 2) length = double_arg(args[2]);
           return subsequence(args[0], double_arg(args[1]), length);
         });
  define(lib, "unordered", 1, 1, {items()}, items(),
         [](CallContext&, Args& args) -> Result<Sequence> { return std::move(args[0]); });
  define(lib, "zero-or-one", 1, 1, {items()}, optional_item(), [](CallContext&, Args& args) {
    return cardinality_check(args, true, false, "FORG0003",
                             "fn:zero-or-one called with more than one item");
  });
  // The declared result type is items() with a narrower occurrence, a promise that
  // cardinality_check keeps by failing on the empty sequence.
  SequenceType one_or_more = items();
  one_or_more.occurrence = Occurrence::OneOrMore;
  define(lib, "one-or-more", 1, 1, {items()}, one_or_more, [](CallContext&, Args& args) {
    return cardinality_check(args, false, true, "FORG0004",
                             "fn:one-or-more called with an empty sequence");
  });
  SequenceType exactly_one = items();
  exactly_one.occurrence = Occurrence::ExactlyOne;
  define(lib, "exactly-one", 1, 1, {items()}, exactly_one, [](CallContext&, Args& args) {
    return cardinality_check(args, false, false, "FORG0005",
                             "fn:exactly-one needs exactly one item");
  });
  define(lib, "deep-equal", 2, 3, {items(), items(), string}, boolean,
         [](CallContext& call, Args& args) -> Result<Sequence> {
           if (args.size() > 2) TRY(check_collation(call, args[2]));
           return boolean_result(deep_equal(args[0], args[1], compare_options(call)));
         });
}

}  // namespace xpath::functions
