// Component extraction from dates, times and durations; timezone adjustment; fn:dateTime.
#include "xpath/functions/function_helpers.h"
#include "xpath/functions/register.h"

namespace xpath::functions {

namespace {

using Args = std::vector<Sequence>;
using common::make_error;
using common::Result;

Sequence integer_seq(Decimal d) { return Sequence(Item(AtomicValue::make_integer(std::move(d)))); }
Sequence decimal_seq(Decimal d) { return Sequence(Item(AtomicValue::make_decimal(std::move(d)))); }

// A value without a timezone gives the empty sequence, which differs from an offset of zero. An
// offset of 330 minutes becomes 19800 seconds, or PT5H30M.
Sequence timezone_seq(const DateTimeParts& p) {
  if (!p.timezone_minutes) return Sequence();
  DurationParts d;
  d.seconds = Decimal(int64_t{*p.timezone_minutes} * 60);
  return Sequence(Item(AtomicValue::make_duration(d, AtomicType::DayTimeDuration)));
}

// A component of a date/time argument; the empty sequence passes through.
using DateTimeComponent = Sequence (*)(const DateTimeParts& p);

// The component function sees only the DateTimeParts, so one function such as hours_of can serve
// both xs:dateTime and xs:time. The result type is declared optional because the argument may be
// empty and because timezone_seq may itself return nothing.
void define_component(FunctionLibrary& lib, std::string_view local, AtomicType arg, AtomicType result,
                      DateTimeComponent component) {
  define(lib, local, 1, 1, {optional(arg)}, optional(result),
         [component](CallContext&, Args& args) -> Result<Sequence> {
           const AtomicValue* v = optional_atomic(args[0]);
           if (!v) return Sequence();
           return component(v->datetime());
         });
}

Sequence year_of(const DateTimeParts& p) { return integer_seq(Decimal(p.year)); }
Sequence month_of(const DateTimeParts& p) { return integer_seq(Decimal(int64_t{p.month})); }
Sequence day_of(const DateTimeParts& p) { return integer_seq(Decimal(int64_t{p.day})); }
Sequence hours_of(const DateTimeParts& p) { return integer_seq(Decimal(int64_t{p.hour})); }
Sequence minutes_of(const DateTimeParts& p) { return integer_seq(Decimal(int64_t{p.minute})); }
// Seconds stay decimal, unlike the other fields, so that a fraction is not lost.
Sequence seconds_of(const DateTimeParts& p) { return decimal_seq(p.second); }

// Duration components keep the sign of the duration.
using DurationComponent = Sequence (*)(const DurationParts& d);

// A duration is held as two separate amounts, months and seconds. The year and month components
// read the first and all the others read the second, so nothing is carried between days and
// months.
void define_duration_component(FunctionLibrary& lib, std::string_view local, AtomicType result,
                               DurationComponent component) {
  define(lib, local, 1, 1, {optional(AtomicType::Duration)}, optional(result),
         [component](CallContext&, Args& args) -> Result<Sequence> {
           const AtomicValue* v = optional_atomic(args[0]);
           if (!v) return Sequence();
           return component(v->duration());
         });
}

// First takes the remainder within the next larger unit, then counts whole units in it. P1DT2H3M4S
// is 93784 seconds: for hours, 93784 mod 86400 is 7384, which holds 2 units of 3600; for minutes,
// 93784 mod 3600 is 184, which holds 3 units of 60.
Sequence seconds_part(const DurationParts& d, int64_t unit, int64_t modulo) {
  Decimal within = Decimal::modulo(d.seconds, Decimal(modulo));
  return integer_seq(Decimal::integer_divide(within, Decimal(unit)));
}

// Integer division rounds toward zero and the remainder keeps the sign, so -15 months splits into
// -1 year and -3 months.
Sequence years_of(const DurationParts& d) { return integer_seq(Decimal(d.months / 12)); }
Sequence months_of(const DurationParts& d) { return integer_seq(Decimal(d.months % 12)); }
// Days are the largest unit taken from the seconds, so there is no modulo: 720 hours gives 30
// days.
Sequence days_of(const DurationParts& d) { return integer_seq(Decimal::integer_divide(d.seconds, Decimal(86400))); }
Sequence hours_of_duration(const DurationParts& d) { return seconds_part(d, 3600, 86400); }
Sequence minutes_of_duration(const DurationParts& d) { return seconds_part(d, 60, 3600); }
Sequence seconds_of_duration(const DurationParts& d) { return decimal_seq(Decimal::modulo(d.seconds, Decimal(60))); }

// The timezone argument of adjust-*-to-timezone: FODT0003 unless a whole number of
// minutes within fourteen hours.
Result<std::optional<int16_t>> timezone_arg(const CallContext& call, const Args& args) {
  // There are three outcomes besides an error: the implicit timezone when the argument was not
  // given, no value when it is the empty sequence, and otherwise the given offset in minutes.
  // Callers must keep the first two apart, since no value means that the timezone is to be
  // removed.
  if (args.size() < 2) {
    int implicit = call.eval.dynamic ? call.eval.dynamic->implicit_timezone_minutes : 0;
    return std::optional<int16_t>(static_cast<int16_t>(implicit));
  }
  const AtomicValue* tz = optional_atomic(args[1]);
  if (!tz) return std::optional<int16_t>();
  const Decimal& seconds = tz->duration().seconds;
  Decimal minutes = Decimal::divide(seconds, Decimal(60));
  // PT5H30S is 18030 seconds, or 300.5 minutes, and is refused for its fraction. Taking the
  // absolute value makes the limit hold on both sides, with -840 and 840 still allowed.
  if (!minutes.is_integer() || compare(minutes.abs(), Decimal(14 * 60)) > 0)
    return make_error("FODT0003", "invalid timezone " + tz->to_string());
  // The range check above has to come first: it is what guarantees that the minutes fit in 16
  // bits.
  return std::optional<int16_t>(static_cast<int16_t>(minutes.to_int64()));
}

// The one type parameter sets the argument type, the result type and the fields that survive the
// move, so the three functions differ in nothing else.
void define_adjust(FunctionLibrary& lib, std::string_view local, AtomicType type) {
  define(lib, local, 1, 2, {optional(type), optional(AtomicType::DayTimeDuration)}, optional(type),
         [type](CallContext& call, Args& args) -> Result<Sequence> {
           const AtomicValue* v = optional_atomic(args[0]);
           if (!v) return Sequence();
           TRY_ASSIGN(std::optional<int16_t> tz, timezone_arg(call, args));
           DateTimeParts p = v->datetime();
           if (!p.timezone_minutes || !tz) {
             // Attaching or removing a timezone keeps the local time.
             p.timezone_minutes = tz;
             return Sequence(Item(AtomicValue::make_datetime(p, type)));
           }
           // Both timezones exist here, so the instant is kept and the local fields change:
           // 10:00-05:00 adjusted to -07:00 becomes 08:00-07:00.
           DateTimeParts moved = datetime_from_timeline(timeline_seconds(p, type, 0), tz);
           // The move can leave fields the type does not have. A date at +02:00 moved to UTC
           // starts at 22:00 on the day before; dropping the time leaves that earlier day as the
           // result.
           keep_fields_of_type(moved, type);
           return Sequence(Item(AtomicValue::make_datetime(moved, type)));
         });
}

}  // namespace

void register_datetime_functions(FunctionLibrary& lib) {
  const AtomicType kDateTime = AtomicType::DateTime, kDate = AtomicType::Date, kTime = AtomicType::Time;
  const AtomicType kInteger = AtomicType::Integer, kDecimal = AtomicType::Decimal;
  const AtomicType kDayTime = AtomicType::DayTimeDuration;

  // The declared result type must match what the component function builds: kInteger for those
  // using integer_seq, kDecimal for seconds_of and kDayTime for timezone_seq.
  define_component(lib, "year-from-dateTime", kDateTime, kInteger, year_of);
  define_component(lib, "month-from-dateTime", kDateTime, kInteger, month_of);
  define_component(lib, "day-from-dateTime", kDateTime, kInteger, day_of);
  define_component(lib, "hours-from-dateTime", kDateTime, kInteger, hours_of);
  define_component(lib, "minutes-from-dateTime", kDateTime, kInteger, minutes_of);
  define_component(lib, "seconds-from-dateTime", kDateTime, kDecimal, seconds_of);
  define_component(lib, "timezone-from-dateTime", kDateTime, kDayTime, timezone_seq);
  define_component(lib, "year-from-date", kDate, kInteger, year_of);
  define_component(lib, "month-from-date", kDate, kInteger, month_of);
  define_component(lib, "day-from-date", kDate, kInteger, day_of);
  define_component(lib, "timezone-from-date", kDate, kDayTime, timezone_seq);
  define_component(lib, "hours-from-time", kTime, kInteger, hours_of);
  define_component(lib, "minutes-from-time", kTime, kInteger, minutes_of);
  define_component(lib, "seconds-from-time", kTime, kDecimal, seconds_of);
  define_component(lib, "timezone-from-time", kTime, kDayTime, timezone_seq);

  // All of these accept any xs:duration; the function passed last decides which part is read.
  define_duration_component(lib, "years-from-duration", kInteger, years_of);
  define_duration_component(lib, "months-from-duration", kInteger, months_of);
  define_duration_component(lib, "days-from-duration", kInteger, days_of);
  define_duration_component(lib, "hours-from-duration", kInteger, hours_of_duration);
  define_duration_component(lib, "minutes-from-duration", kInteger, minutes_of_duration);
  define_duration_component(lib, "seconds-from-duration", kDecimal, seconds_of_duration);

  define_adjust(lib, "adjust-dateTime-to-timezone", kDateTime);
  define_adjust(lib, "adjust-date-to-timezone", kDate);
  define_adjust(lib, "adjust-time-to-timezone", kTime);

  define(lib, "dateTime", 2, 2, {optional(kDate), optional(kTime)}, optional(kDateTime),
         [](CallContext&, Args& args) -> Result<Sequence> {
           const AtomicValue* date = optional_atomic(args[0]);
           const AtomicValue* time = optional_atomic(args[1]);
           if (!date || !time) return Sequence();
           const DateTimeParts& d = date->datetime();
           const DateTimeParts& t = time->datetime();
           // Offsets clash only when both are present and differ. One missing offset is no
           // conflict, and the one that is present is used for the result.
           if (d.timezone_minutes && t.timezone_minutes && *d.timezone_minutes != *t.timezone_minutes)
             return make_error("FORG0008", "date and time have different timezones");
           // Starts from a copy of the date's parts and overwrites the time fields, so year, month
           // and day come from the first argument.
           DateTimeParts p = d;
           p.hour = t.hour;
           p.minute = t.minute;
           p.second = t.second;
           p.timezone_minutes = d.timezone_minutes ? d.timezone_minutes : t.timezone_minutes;
           return Sequence(Item(AtomicValue::make_datetime(p, AtomicType::DateTime)));
         });
}

}  // namespace xpath::functions
