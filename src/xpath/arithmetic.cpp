/*
 * Evaluates the binary arithmetic operators and unary minus on atomic values. arithmetic() first
 * converts untyped operands, then picks a family by operand type: numbers, dates and times, or
 * durations. Numbers are computed in double, float or exact decimal, whichever the wider operand
 * calls for; durations are held as months or as decimal seconds, and dates move either by calendar
 * month or along a timeline of seconds. Range and type failures come back as errors in the Result,
 * and a pair of types that no family accepts ends in unsupported().
 */
#include "xpath/arithmetic.h"

#include <cmath>

#include "xpath/casting.h"

namespace xpath {

namespace {

using common::make_error;
using common::Result;

common::Error unsupported(ArithmeticOp op, const AtomicValue& a, const AtomicValue& b) {
  // Indexed by the operator's enum value, so the order here must follow the declaration of
  // ArithmeticOp.
  static const char* const kNames[] = {"+", "-", "*", "div", "idiv", "mod"};
  return make_error("XPTY0004", "arithmetic xs:" + std::string(type_local_name(a.type())) + " " +
                                    kNames[static_cast<int>(op)] + " xs:" +
                                    std::string(type_local_name(b.type())) + " is not defined");
}

common::Error divide_by_zero() { return make_error("FOAR0001", "division by zero"); }

// ---- Numbers --------------------------------------------------------------------------

template <class F>
Result<AtomicValue> make_floating(F v) {
  if constexpr (std::is_same_v<F, float>) return AtomicValue::make_float(v);
  else return AtomicValue::make_double(v);
}

// Only integer division can fail here. The other operators follow IEEE rules, so 1 div 0 is
// infinity and 0 div 0 is NaN, unlike in decimal_op, where a zero divisor is an error.
template <class F>
Result<AtomicValue> floating_op(ArithmeticOp op, F x, F y) {
  switch (op) {
    case ArithmeticOp::Add: return make_floating<F>(x + y);
    case ArithmeticOp::Subtract: return make_floating<F>(x - y);
    case ArithmeticOp::Multiply: return make_floating<F>(x * y);
    case ArithmeticOp::Divide: return make_floating<F>(x / y);
    case ArithmeticOp::Modulo: return make_floating<F>(std::fmod(x, y));
    case ArithmeticOp::IntegerDivide: {
      // Tested before NaN, so NaN idiv 0 reports division by zero. An infinite y passes both tests
      // and gives 0 for a finite x.
      if (y == 0) return divide_by_zero();
      if (std::isnan(x) || std::isnan(y) || std::isinf(x))
        return make_error("FOAR0002", "integer division of NaN or infinity");
      F q = std::trunc(x / y);
      // Finite operands can still overflow: 1e308 idiv 1e-10 has an infinite quotient, which has
      // no integer form.
      if (std::isinf(q)) return make_error("FOAR0002", "integer division overflow");
      return AtomicValue::make_integer(integer_from_double(static_cast<double>(q)));
    }
  }
  return make_floating<F>(0);
}

// Two integer operands keep an integer result for +, -, * and mod. Division gives a decimal even
// for integers, and idiv gives an integer even for decimals.
Result<AtomicValue> decimal_op(ArithmeticOp op, const AtomicValue& a, const AtomicValue& b) {
  const Decimal& x = a.decimal();
  const Decimal& y = b.decimal();
  bool integers = is_integer_type(a.type()) && is_integer_type(b.type());
  auto result = [&](Decimal d) {
    return integers ? AtomicValue::make_integer(std::move(d)) : AtomicValue::make_decimal(std::move(d));
  };
  switch (op) {
    case ArithmeticOp::Add: return result(x + y);
    case ArithmeticOp::Subtract: return result(x - y);
    case ArithmeticOp::Multiply: return result(x * y);
    case ArithmeticOp::Divide:
      if (y.sign() == 0) return divide_by_zero();
      return AtomicValue::make_decimal(
          Decimal::divide(x, y, is_integer_type(a.type()), is_integer_type(b.type())));
    case ArithmeticOp::IntegerDivide:
      if (y.sign() == 0) return divide_by_zero();
      return AtomicValue::make_integer(Decimal::integer_divide(x, y));
    case ArithmeticOp::Modulo:
      if (y.sign() == 0) return divide_by_zero();
      return result(Decimal::modulo(x, y));
  }
  return result(Decimal());
}

float to_float(const AtomicValue& v) {
  if (v.is(AtomicType::Float)) return v.flt();
  if (v.is(AtomicType::Double)) return static_cast<float>(v.dbl());
  // Going through the decimal's text rounds once, straight to float; a detour through double could
  // round twice and land on a neighbouring value.
  return std::strtof(v.decimal().to_string().c_str(), nullptr);
}

Result<AtomicValue> numeric_op(ArithmeticOp op, const AtomicValue& a, const AtomicValue& b) {
  // The order of the tests is the promotion rule: one double operand makes the whole operation
  // double, otherwise one float makes it float, and only decimals and integers stay exact.
  if (a.is(AtomicType::Double) || b.is(AtomicType::Double)) return floating_op(op, a.to_double(), b.to_double());
  if (a.is(AtomicType::Float) || b.is(AtomicType::Float)) return floating_op(op, to_float(a), to_float(b));
  return decimal_op(op, a, b);
}

// ---- Durations ----------------------------------------------------------------------------

bool is_year_month(const AtomicValue& v) { return v.derives_from(AtomicType::YearMonthDuration); }
bool is_day_time(const AtomicValue& v) { return v.derives_from(AtomicType::DayTimeDuration); }

Result<AtomicValue> year_month(int64_t months) {
  if (months > kMaxDurationMonths || months < -kMaxDurationMonths)
    return make_error("FODT0002", "yearMonthDuration overflow");
  return AtomicValue::make_duration(DurationParts{months, Decimal()}, AtomicType::YearMonthDuration);
}

Result<AtomicValue> day_time(Decimal seconds) {
  if (!duration_seconds_in_range(seconds)) return make_error("FODT0002", "dayTimeDuration overflow");
  return AtomicValue::make_duration(DurationParts{0, std::move(seconds)}, AtomicType::DayTimeDuration);
}

// Handles two durations of the same kind first (sum, difference, ratio), then a duration scaled by
// a number. A year-month value paired with a day-time value falls through to the second part and
// is rejected there, since neither operand is numeric.
Result<AtomicValue> duration_op(ArithmeticOp op, const AtomicValue& a, const AtomicValue& b) {
  bool ym = is_year_month(a) && is_year_month(b);
  bool dt = is_day_time(a) && is_day_time(b);
  if (ym || dt) {
    const DurationParts& x = a.duration();
    const DurationParts& y = b.duration();
    switch (op) {
      case ArithmeticOp::Add:
      case ArithmeticOp::Subtract: {
        if (dt) return day_time(op == ArithmeticOp::Add ? x.seconds + y.seconds : x.seconds - y.seconds);
        int64_t m = 0;
        // Guards the int64 arithmetic itself; year_month then applies the narrower limit on
        // months.
        bool overflow = op == ArithmeticOp::Add ? __builtin_add_overflow(x.months, y.months, &m)
                                                : __builtin_sub_overflow(x.months, y.months, &m);
        if (overflow) return make_error("FODT0002", "duration overflow");
        return year_month(m);
      }
      case ArithmeticOp::Divide: {
        // The ratio of two durations is a plain decimal: P1Y div P5M is 12 / 5 = 2.4.
        Decimal num = ym ? Decimal(x.months) : x.seconds;
        Decimal den = ym ? Decimal(y.months) : y.seconds;
        if (den.sign() == 0) return divide_by_zero();
        return AtomicValue::make_decimal(Decimal::divide_to_scale(num, den, 20));
      }
      default:
        return unsupported(op, a, b);
    }
  }
  // Duration times or by a number.
  bool a_duration = is_year_month(a) || is_day_time(a);
  // If a is not a duration, b is taken as one without a test; the next check rejects the pair when
  // that is wrong.
  const AtomicValue& d = a_duration ? a : b;
  const AtomicValue& n = a_duration ? b : a;
  if (!n.is_numeric() || !(is_year_month(d) || is_day_time(d))) return unsupported(op, a, b);
  // Multiplication accepts either order, but a number divided by a duration has no meaning.
  if (op != ArithmeticOp::Multiply && !(op == ArithmeticOp::Divide && a_duration)) return unsupported(op, a, b);
  // The factor goes through binary floating point, and a divisor through its
  // reciprocal, as in the reference processor: PT3S div 3 is PT0.999999999S there.
  double factor = n.to_double();
  if (std::isnan(factor)) return make_error("FOCA0005", "NaN in duration arithmetic");
  if (op == ArithmeticOp::Divide) {
    if (factor == 0) return make_error("FODT0002", "duration divided by zero");
    factor = 1.0 / factor;
  }
  // Also catches a divisor so small that its reciprocal overflows. An infinite divisor gives
  // factor 0 and so a zero duration.
  if (std::isinf(factor)) return make_error("FODT0002", "duration overflow");
  if (is_year_month(d)) {
    double months = static_cast<double>(d.duration().months) * factor;
    // Halves round towards positive infinity: P5M * 0.5 is 2.5 months and becomes 3, while -P5M *
    // 0.5 is -2.5 and becomes -2.
    double rounded = std::floor(months + 0.5);
    // Must come before the cast, because converting a double outside the int64 range is undefined.
    // Written as a negated <= so that a NaN would fail too.
    if (!(std::fabs(rounded) <= static_cast<double>(kMaxDurationMonths)))
      return make_error("FODT0002", "yearMonthDuration overflow");
    return year_month(static_cast<int64_t>(rounded));
  }
  // Cutting, not rounding, the product to nine fraction digits is what leaves PT0.999999999S in
  // the example above.
  return day_time((d.duration().seconds * shortest_decimal(factor)).truncate(9));
}

// ---- Dates and times ------------------------------------------------------------------------

bool is_date_or_datetime(const AtomicValue& v) { return v.is(AtomicType::DateTime) || v.is(AtomicType::Date); }

Result<AtomicValue> from_timeline(const Decimal& utc_seconds, const DateTimeParts& original, AtomicType t) {
  // A coarse bound, taking every year as 366 days, that stops huge values before they are
  // converted to calendar fields.
  static const Decimal kLimit = Decimal(kMaxYear) * Decimal(366 * 86400);
  if (compare(utc_seconds.abs(), kLimit) > 0) return make_error("FODT0001", "date/time overflow");
  DateTimeParts p = datetime_from_timeline(utc_seconds, original.timezone_minutes);
  keep_fields_of_type(p, t);
  return AtomicValue::make_datetime(p, t);
}

// Moves the calendar fields only; time of day and timezone stay. Going back 5 months from March
// gives m = 2 - 5 = -3, which takes one year off and wraps to 9, October.
Result<AtomicValue> add_months(const AtomicValue& v, int64_t months) {
  DateTimeParts p = v.datetime();
  int64_t m = p.month - 1 + months % 12;
  // months % 12 lies between -11 and 11, so m is between -11 and 22 and one year of carry is
  // enough.
  int64_t year = p.year + months / 12 + (m >= 12 ? 1 : m < 0 ? -1 : 0);
  m = (m % 12 + 12) % 12;
  if (year > kMaxYear || year < -kMaxYear) return make_error("FODT0001", "date overflow");
  p.year = year;
  p.month = static_cast<uint8_t>(m + 1);
  // The day is cut to the length of the new month: 31 January plus one month is 28 February, or 29
  // in a leap year. It needs the new year and month, so it comes after both are set.
  p.day = static_cast<uint8_t>(std::min<int>(p.day, days_in_month(year, p.month)));
  return AtomicValue::make_datetime(p, v.type());
}

// A value without a timezone is moved as if in UTC and keeps having no timezone.
Result<AtomicValue> add_seconds(const AtomicValue& v, const Decimal& seconds) {
  const DateTimeParts& p = v.datetime();
  Decimal start = timeline_seconds(p, v.type(), 0);
  if (v.is(AtomicType::Time)) {
    // Wrap within the reference day.
    Decimal day(86400);
    Decimal reference = Decimal(days_from_civil(1972, 12, 31)) * day;
    // Adding the offset back turns the UTC position into local time of day. For 23:30:00+01:00
    // plus PT1H, 22:30 + 1:00 + 1:00 is 24:30, which wraps to 00:30 with the timezone unchanged.
    Decimal t = Decimal::modulo(start - reference + Decimal(p.timezone_minutes.value_or(0) * 60) + seconds, day);
    // The remainder can be negative when time is subtracted: 00:10 minus PT30M is -1200 seconds,
    // and adding a day gives 85200, or 23:40.
    if (t.sign() < 0) t = t + day;
    DateTimeParts out = p;
    out.hour = static_cast<uint8_t>(Decimal::integer_divide(t, Decimal(3600)).to_int64());
    out.minute = static_cast<uint8_t>(Decimal::integer_divide(t, Decimal(60)).to_int64() % 60);
    out.second = Decimal::modulo(t, Decimal(60));
    return AtomicValue::make_datetime(out, AtomicType::Time);
  }
  // Dates and dateTimes are moved in local time with the timezone taken off, then get it back
  // below. The fields kept for the type are thus those of the local day, not of the UTC day.
  Decimal local_start = start + Decimal(p.timezone_minutes.value_or(0) * 60);
  DateTimeParts naive = p;
  naive.timezone_minutes.reset();
  TRY_ASSIGN(AtomicValue moved, from_timeline(local_start + seconds, naive, v.type()));
  DateTimeParts out = moved.datetime();
  out.timezone_minutes = p.timezone_minutes;
  return AtomicValue::make_datetime(out, v.type());
}

Result<AtomicValue> datetime_op(ArithmeticOp op, const AtomicValue& a, const AtomicValue& b,
                                const ArithmeticOptions& options) {
  bool a_time_like = is_date_or_datetime(a) || a.is(AtomicType::Time);
  // Both operands must have the same type: a date minus a dateTime fails this test, and then fails
  // below because the dateTime is no duration. The implicit timezone is passed for both sides, so
  // values with and without a timezone can be compared on one timeline.
  if (op == ArithmeticOp::Subtract && a_time_like && a.type() == b.type()) {
    Decimal x = timeline_seconds(a.datetime(), a.type(), options.implicit_timezone_minutes);
    Decimal y = timeline_seconds(b.datetime(), b.type(), options.implicit_timezone_minutes);
    return day_time(x - y);
  }
  if (op != ArithmeticOp::Add && op != ArithmeticOp::Subtract) return unsupported(op, a, b);
  // Addition allows the duration on either side. The caller guarantees that at least one operand
  // is a date or time, so if a is not, b is.
  const AtomicValue& point = a_time_like ? a : b;
  const AtomicValue& duration = a_time_like ? b : a;
  // A duration minus a date has no meaning, though the reverse does.
  if (!a_time_like && op == ArithmeticOp::Subtract) return unsupported(op, a, b);
  bool negate = op == ArithmeticOp::Subtract;
  // Months cannot be added to an xs:time, so that pair drops through to the error at the end.
  if (is_year_month(duration) && is_date_or_datetime(point)) {
    int64_t months = duration.duration().months;
    return add_months(point, negate ? -months : months);
  }
  if (is_day_time(duration) && (is_date_or_datetime(point) || point.is(AtomicType::Time))) {
    const Decimal& s = duration.duration().seconds;
    return add_seconds(point, negate ? -s : s);
  }
  return unsupported(op, a, b);
}

bool is_datetime_operand(const AtomicValue& v) {
  return v.is(AtomicType::DateTime) || v.is(AtomicType::Date) || v.is(AtomicType::Time);
}

// XPath 1.0 arithmetic: numbers, strings and booleans go through number(), so the
// result is an xs:double (idiv aside); dates and durations keep their types.
AtomicValue xpath1_number(const AtomicValue& v) {
  if (v.is(AtomicType::Double)) return v;
  if (v.is_numeric()) return AtomicValue::make_double(v.to_double());
  if (v.is(AtomicType::Boolean)) return AtomicValue::make_double(v.boolean() ? 1 : 0);
  if (v.is(AtomicType::UntypedAtomic) || is_string_type(v.type())) {
    auto d = parse_lexical(v.str(), AtomicType::Double);
    // Text that is not a number becomes NaN here instead of an error, as number() does in XPath
    // 1.0.
    return d ? *d : AtomicValue::make_double(std::nan(""));
  }
  return v;
}

}  // namespace

Result<AtomicValue> arithmetic(ArithmeticOp op, const AtomicValue& a_in, const AtomicValue& b_in,
                               const ArithmeticOptions& options) {
  AtomicValue a = a_in, b = b_in;
  // Runs before the untyped casts: it already turns untyped values into doubles, so in this mode
  // bad text yields NaN, while otherwise the casts below can fail and end the operation.
  if (options.xpath1_compatible) {
    a = xpath1_number(a);
    b = xpath1_number(b);
  }
  if (a.is(AtomicType::UntypedAtomic)) {
    TRY_ASSIGN(a, cast_atomic(a, AtomicType::Double));
  }
  if (b.is(AtomicType::UntypedAtomic)) {
    TRY_ASSIGN(b, cast_atomic(b, AtomicType::Double));
  }
  if (a.is_numeric() && b.is_numeric()) return numeric_op(op, a, b);
  // Tested before durations, because a date plus a duration has one operand of each kind and
  // belongs to datetime_op.
  if (is_datetime_operand(a) || is_datetime_operand(b)) return datetime_op(op, a, b, options);
  // Testing the primitive type also lets plain xs:duration through; duration_op accepts only the
  // year-month and day-time kinds, so it ends in the type error.
  bool a_duration = primitive_type(a.type()) == AtomicType::Duration;
  bool b_duration = primitive_type(b.type()) == AtomicType::Duration;
  if (a_duration || b_duration) return duration_op(op, a, b);
  return unsupported(op, a, b);
}

// Negates directly instead of subtracting from zero, so a double or float 0 becomes -0. A value of
// a type derived from xs:integer comes back as xs:integer, since its negative may lie outside the
// derived type. Durations are not accepted.
Result<AtomicValue> negate(const AtomicValue& a) {
  if (a.is(AtomicType::UntypedAtomic)) {
    TRY_ASSIGN(AtomicValue d, cast_atomic(a, AtomicType::Double));
    return AtomicValue::make_double(-d.dbl());
  }
  if (a.is(AtomicType::Double)) return AtomicValue::make_double(-a.dbl());
  if (a.is(AtomicType::Float)) return AtomicValue::make_float(-a.flt());
  if (is_integer_type(a.type())) return AtomicValue::make_integer(-a.decimal());
  if (a.is(AtomicType::Decimal)) return AtomicValue::make_decimal(-a.decimal());
  return make_error("XPTY0004", "unary minus of xs:" + std::string(type_local_name(a.type())));
}

}  // namespace xpath
