/*
 * Registers the functions that take no arguments and answer from the call's context: focus
 * position and size, the current date and time, the implicit timezone, the default collation and
 * the base URI. Values come from the evaluation context, except the base URI, which comes from the
 * static information, and the collation, which is a constant.
 */
#include "xpath/functions/function_helpers.h"
#include "xpath/functions/register.h"

namespace xpath::functions {

using Args = std::vector<Sequence>;
using common::Result;

namespace {

// The member pointer picks position or size, so both functions share one check. The item is tested
// first because the numbers mean nothing without a focus.
Result<uint64_t> focus_number(const CallContext& call, uint64_t Focus::*field) {
  if (!call.eval.focus.item) return common::make_error("XPDY0002", "the context item is absent");
  return call.eval.focus.*field;
}

int implicit_timezone(const CallContext& call) {
  return call.eval.dynamic ? call.eval.dynamic->implicit_timezone_minutes : 0;
}

// One instant per run: the first call fixes it in the dynamic context.
AtomicValue current_date_time(CallContext& call) {
  DynamicContext* dynamic = call.eval.dynamic;
  // Without a dynamic context there is nowhere to keep an instant, so the clock is read on each
  // call.
  if (!dynamic) return clock_date_time(0);
  return dynamic->date_time_of_run();
}

}  // namespace

void register_context_functions(FunctionLibrary& lib) {
  const SequenceType integer = one(AtomicType::Integer);
  define(
      lib, "position", 0, 0, {}, integer,
      [](CallContext& call, Args&) -> Result<Sequence> {
        TRY_ASSIGN(uint64_t p, focus_number(call, &Focus::position));
        // The trailing true in this definition and the next marks the function as focus dependent,
        // since its value changes from item to item.
        return integer_result(static_cast<int64_t>(p));
      },
      true);
  define(
      lib, "last", 0, 0, {}, integer,
      [](CallContext& call, Args&) -> Result<Sequence> {
        TRY_ASSIGN(uint64_t n, focus_number(call, &Focus::size));
        return integer_result(static_cast<int64_t>(n));
      },
      true);

  define(lib, "current-dateTime", 0, 0, {}, one(AtomicType::DateTime),
         [](CallContext& call, Args&) -> Result<Sequence> {
           return Sequence(Item(current_date_time(call)));
         });
  define(lib, "current-date", 0, 0, {}, one(AtomicType::Date),
         [](CallContext& call, Args&) -> Result<Sequence> {
           // Date and time are both cut from the same instant as current-dateTime, so within one
           // run the three agree.
           DateTimeParts p = current_date_time(call).datetime();
           keep_fields_of_type(p, AtomicType::Date);
           return Sequence(Item(AtomicValue::make_datetime(p, AtomicType::Date)));
         });
  define(lib, "current-time", 0, 0, {}, one(AtomicType::Time),
         [](CallContext& call, Args&) -> Result<Sequence> {
           DateTimeParts p = current_date_time(call).datetime();
           keep_fields_of_type(p, AtomicType::Time);
           return Sequence(Item(AtomicValue::make_datetime(p, AtomicType::Time)));
         });
  define(lib, "implicit-timezone", 0, 0, {}, one(AtomicType::DayTimeDuration),
         [](CallContext& call, Args&) -> Result<Sequence> {
           DurationParts d;
           // Minutes become seconds, widened to 64 bits before multiplying: an offset of -300
           // gives -18000.
           d.seconds = Decimal(static_cast<int64_t>(implicit_timezone(call)) * 60);
           return Sequence(Item(AtomicValue::make_duration(d, AtomicType::DayTimeDuration)));
         });
  define(lib, "default-collation", 0, 0, {}, one(AtomicType::String),
         [](CallContext&, Args&) -> Result<Sequence> {
           return string_result(std::string(kCodepointCollation));
         });
  define(lib, "static-base-uri", 0, 0, {}, optional(AtomicType::AnyURI),
         [](CallContext& call, Args&) -> Result<Sequence> {
           // An empty base URI counts as unknown and gives the empty sequence, hence the optional
           // result type.
           if (call.statics.base_uri.empty()) return Sequence();
           return any_uri_result(call.statics.base_uri);
         });
}

}  // namespace xpath::functions
