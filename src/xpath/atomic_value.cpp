/*
 * Builds, reads and prints single typed values. A value is a type tag plus either an inline
 * boolean or floating-point number or a pointer to an immutable payload; the factories set tag and
 * storage together, and the accessors expect to be asked for the kind that was stored. Printing
 * dispatches on the primitive type and lets the exact type pick the layout. The calendar helpers
 * turn date parts into seconds counted from 0000-01-01T00:00 UTC and back, which puts dates and
 * times on one scale.
 */
#include "xpath/atomic_value.h"

#include <cassert>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "xpath/casting.h"

namespace xpath {

namespace {

// Static, because accessors hand out references that must outlive the call.
const std::string& empty_string() {
  static const std::string empty;
  return empty;
}

const Decimal& zero_decimal() {
  static const Decimal zero;
  return zero;
}

// The width is a minimum that includes any minus sign; longer numbers are written in full.
void append_padded(std::string& out, int64_t v, int width) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%0*lld", width, static_cast<long long>(v));
  out += buf;
}

// The sign is written apart so that it does not use up a digit of the padding: -44 gives "-0044",
// where padding it directly would give "-044".
void append_year(std::string& out, int64_t year) {
  if (year < 0) {
    out += '-';
    append_padded(out, -year, 4);
  } else {
    append_padded(out, year, 4);
  }
}

void append_seconds(std::string& out, const Decimal& seconds) {
  std::string s = seconds.to_string();
  // Without a decimal point find() gives npos, which min() turns into the full length. 5.25 has
  // one integer digit and becomes "05.25".
  size_t int_digits = std::min(s.find('.'), s.size());
  if (int_digits < 2) out += '0';
  out += s;
}

void append_timezone(std::string& out, const std::optional<int16_t>& tz) {
  // A missing timezone prints nothing, which keeps it distinct from a zero offset, printed as "Z".
  if (!tz) return;
  if (*tz == 0) {
    out += 'Z';
    return;
  }
  int minutes = *tz;
  out += minutes < 0 ? '-' : '+';
  // Made positive before splitting, so that neither part carries a sign: -330 gives "-05:30".
  if (minutes < 0) minutes = -minutes;
  append_padded(out, minutes / 60, 2);
  out += ':';
  append_padded(out, minutes % 60, 2);
}

std::string format_datetime(const DateTimeParts& p, AtomicType t) {
  std::string out;
  auto date = [&] {
    append_year(out, p.year);
    out += '-';
    append_padded(out, p.month, 2);
    out += '-';
    append_padded(out, p.day, 2);
  };
  auto time = [&] {
    append_padded(out, p.hour, 2);
    out += ':';
    append_padded(out, p.minute, 2);
    out += ':';
    append_seconds(out, p.second);
  };
  switch (t) {
    case AtomicType::DateTime:
      date();
      out += 'T';
      time();
      break;
    case AtomicType::Date:
      date();
      break;
    case AtomicType::Time:
      time();
      break;
    case AtomicType::GYearMonth:
      append_year(out, p.year);
      out += '-';
      append_padded(out, p.month, 2);
      break;
    case AtomicType::GYear:
      append_year(out, p.year);
      break;
    case AtomicType::GMonthDay:
      // In the g* types the extra hyphens stand in for the omitted fields, so "--05" is a month
      // and "---05" a day.
      out += "--";
      append_padded(out, p.month, 2);
      out += '-';
      append_padded(out, p.day, 2);
      break;
    case AtomicType::GDay:
      out += "---";
      append_padded(out, p.day, 2);
      break;
    case AtomicType::GMonth:
      out += "--";
      append_padded(out, p.month, 2);
      break;
    default:
      break;
  }
  append_timezone(out, p.timezone_minutes);
  return out;
}

std::string format_duration(const DurationParts& p, AtomicType t) {
  bool negative = p.months < 0 || p.seconds.sign() < 0;
  // Adding one before negating keeps the most negative count from overflowing. For -14 this is 13
  // + 1 = 14, printed as "-P1Y2M".
  uint64_t months = p.months < 0 ? static_cast<uint64_t>(-(p.months + 1)) + 1 : static_cast<uint64_t>(p.months);
  Decimal seconds = p.seconds.abs();
  // Zero components are skipped below, so a zero duration would otherwise come out as a bare "P".
  if (months == 0 && seconds.sign() == 0) return t == AtomicType::YearMonthDuration ? "P0M" : "PT0S";
  std::string out = negative ? "-P" : "P";
  if (months / 12) out += std::to_string(months / 12) + "Y";
  if (months % 12) out += std::to_string(months % 12) + "M";
  if (seconds.sign() != 0) {
    // Peels off whole units, largest first. 93784.5 seconds leave 7384.5 after 1 day, 184.5 after
    // 2 hours and 4.5 after 3 minutes, giving "P1DT2H3M4.5S".
    Decimal day(86400), hour(3600), minute(60);
    Decimal days = Decimal::integer_divide(seconds, day);
    Decimal rest = seconds - days * day;
    Decimal hours = Decimal::integer_divide(rest, hour);
    rest = rest - hours * hour;
    Decimal minutes = Decimal::integer_divide(rest, minute);
    rest = rest - minutes * minute;
    if (days.sign()) out += days.to_string() + "D";
    // The "T" may appear only when a time component follows it; exactly one day is "P1D".
    if (hours.sign() || minutes.sign() || rest.sign()) {
      out += 'T';
      if (hours.sign()) out += hours.to_string() + "H";
      if (minutes.sign()) out += minutes.to_string() + "M";
      if (rest.sign()) out += rest.to_string() + "S";
    }
  }
  return out;
}

std::string format_binary(const std::string& bytes, AtomicType t) {
  std::string out;
  if (t == AtomicType::HexBinary) {
    static const char kHex[] = "0123456789ABCDEF";
    out.reserve(bytes.size() * 2);
    // Unsigned, since a byte above 127 could otherwise be negative and index outside the digit
    // table.
    for (unsigned char c : bytes) {
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
    return out;
  }
  static const char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  size_t i = 0;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (; i + 2 < bytes.size(); i += 3) {
    uint32_t n = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8) | uint8_t(bytes[i + 2]);
    out += kB64[(n >> 18) & 63];
    out += kB64[(n >> 12) & 63];
    out += kB64[(n >> 6) & 63];
    out += kB64[n & 63];
  }
  // One byte left over: its 8 bits fill two characters, the last padded with four zero bits. The
  // single byte 0x4D gives "TQ==".
  if (i + 1 == bytes.size()) {
    uint32_t n = uint8_t(bytes[i]) << 16;
    out += kB64[(n >> 18) & 63];
    out += kB64[(n >> 12) & 63];
    out += "==";
  } else if (i + 2 == bytes.size()) {
    // Two bytes left over: 16 bits fill three characters, the last padded with two zero bits.
    uint32_t n = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8);
    out += kB64[(n >> 18) & 63];
    out += kB64[(n >> 12) & 63];
    out += kB64[(n >> 6) & 63];
    out += '=';
  }
  return out;
}

}  // namespace

AtomicValue::AtomicValue() = default;

// The payload is const from creation on, which is what lets copies of a value share it.
template <class T>
AtomicValue AtomicValue::with_payload(AtomicType t, T&& payload) {
  AtomicValue v;
  v.type_ = t;
  v.payload_ = std::make_shared<const Payload>(std::forward<T>(payload));
  return v;
}

// The result may refer to the fallback itself, so callers must pass an object that outlives the
// reference, never a temporary. A payload of another kind trips the assertion, or yields the
// fallback where assertions are disabled.
template <class T>
const T& AtomicValue::payload_or(const T& fallback) const {
  const T* p = payload_ ? std::get_if<T>(payload_.get()) : nullptr;
  assert(p);
  return p ? *p : fallback;
}

AtomicValue AtomicValue::make_string(std::string s, AtomicType t) {
  AtomicValue v;
  v.type_ = t;
  // An empty string is stored as no payload at all, saving the allocation; str() reads a missing
  // payload as empty.
  if (!s.empty()) v.payload_ = std::make_shared<const Payload>(std::move(s));
  return v;
}

// Changes only the tag and shares the text, without checking that the text is valid for t.
AtomicValue AtomicValue::retyped(AtomicType t) const {
  assert(!payload_ || std::holds_alternative<std::string>(*payload_));
  AtomicValue v = *this;
  v.type_ = t;
  return v;
}

AtomicValue AtomicValue::make_boolean(bool b) {
  AtomicValue v;
  v.type_ = AtomicType::Boolean;
  v.b_ = b;
  return v;
}

AtomicValue AtomicValue::make_integer(int64_t i, AtomicType t) {
  // Small integers (lengths, counts, positions) share one payload each instead of
  // allocating a new number every time.
  constexpr int64_t kShared = 256;
  static const std::vector<AtomicValue> shared = [] {
    std::vector<AtomicValue> values;
    values.reserve(kShared);
    // Must call the Decimal overload: the int64_t one would re-enter the initialization of this
    // same static.
    for (int64_t v = 0; v < kShared; ++v) values.push_back(make_integer(Decimal(v), AtomicType::Integer));
    return values;
  }();
  // Shared values are tagged Integer, so a subtype such as Long cannot use them. 255 is shared;
  // 256 gets its own payload.
  if (t == AtomicType::Integer && i >= 0 && i < kShared) return shared[static_cast<size_t>(i)];
  return make_integer(Decimal(i), t);
}

AtomicValue AtomicValue::make_integer(Decimal d, AtomicType t) { return with_payload(t, std::move(d)); }

AtomicValue AtomicValue::make_decimal(Decimal d) { return make_integer(std::move(d), AtomicType::Decimal); }

AtomicValue AtomicValue::make_double(double d) {
  AtomicValue v;
  v.type_ = AtomicType::Double;
  v.d_ = d;
  return v;
}

AtomicValue AtomicValue::make_float(float f) {
  AtomicValue v;
  v.type_ = AtomicType::Float;
  // Widening to double is exact, so flt() gets the same float back.
  v.d_ = f;
  return v;
}

AtomicValue AtomicValue::make_datetime(const DateTimeParts& p, AtomicType t) { return with_payload(t, p); }

AtomicValue AtomicValue::make_duration(const DurationParts& p, AtomicType t) { return with_payload(t, p); }

AtomicValue AtomicValue::make_qname(const QNameParts& q, AtomicType t) { return with_payload(t, q); }

AtomicValue AtomicValue::make_binary(std::string bytes, AtomicType t) { return make_string(std::move(bytes), t); }

const std::string& AtomicValue::str() const {
  if (!payload_) return empty_string();
  const std::string* s = std::get_if<std::string>(payload_.get());
  assert(s);
  return s ? *s : empty_string();
}

bool AtomicValue::boolean() const { return b_; }

const Decimal& AtomicValue::decimal() const { return payload_or(zero_decimal()); }

double AtomicValue::dbl() const { return d_; }

float AtomicValue::flt() const { return static_cast<float>(d_); }

const DateTimeParts& AtomicValue::datetime() const {
  static const DateTimeParts kDefault;
  return payload_or(kDefault);
}

const DurationParts& AtomicValue::duration() const {
  static const DurationParts kDefault;
  return payload_or(kDefault);
}

const QNameParts& AtomicValue::qname() const {
  static const QNameParts kDefault;
  return payload_or(kDefault);
}

const std::string& AtomicValue::binary() const { return str(); }

std::string AtomicValue::to_string() const {
  const AtomicType primitive = primitive_type(type_);
  // The formatters receive the exact type, not the primitive one: a zero YearMonthDuration must
  // print "P0M", a zero DayTimeDuration "PT0S".
  if (is_datetime_family(primitive)) return format_datetime(datetime(), type_);
  switch (primitive) {
    case AtomicType::UntypedAtomic:
    case AtomicType::String:
    case AtomicType::AnyURI:
      return str();
    case AtomicType::Boolean:
      return b_ ? "true" : "false";
    case AtomicType::Decimal:
      return decimal().to_string();
    case AtomicType::Double:
      return double_to_string(d_);
    case AtomicType::Float:
      return float_to_string(flt());
    case AtomicType::Duration:
      return format_duration(duration(), type_);
    case AtomicType::HexBinary:
    case AtomicType::Base64Binary:
      return format_binary(binary(), type_);
    case AtomicType::QName:
    case AtomicType::NOTATION: {
      const QNameParts& q = qname();
      std::string out;
      // Id 0 means the name has no prefix, and then no colon is written.
      if (q.prefix) {
        out += xml::name_pool().str(q.prefix);
        out += ':';
      }
      out += xml::name_pool().str(q.local);
      return out;
    }
    default:
      return std::string();
  }
}

double AtomicValue::to_double() const {
  if (type_ == AtomicType::Double || type_ == AtomicType::Float) return d_;
  if (xpath::derives_from(type_, AtomicType::Decimal)) return decimal().to_double();
  // Non-numeric values give 0; strings are not parsed and booleans are not converted.
  return 0;
}

bool duration_seconds_in_range(const Decimal& seconds) {
  static const Decimal kLimit(INT64_MAX);
  // The bound is strict and symmetric: INT64_MAX seconds is already out of range, in either
  // direction.
  return compare(seconds.abs(), kLimit) < 0;
}

// The month must be at least 1, as 0 would index before the table. Century years are leap only
// when divisible by 400: 2000 is, 1900 is not.
int days_in_month(int64_t year, int month) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (month == 2 && leap) return 29;
  return kDays[(month - 1) % 12];
}

// Civil-date conversions on 400-year eras, valid for negative years too.
int64_t days_from_civil(int64_t year, int month, int day) {
  // Years are counted from March, which puts the leap day last; January and February belong to the
  // year before.
  year -= month <= 2;
  // Division truncates towards zero, so negative years are shifted first to round down: year -1
  // falls in era -1, not 0.
  int64_t era = (year >= 0 ? year : year - 399) / 400;
  int64_t yoe = year - era * 400;
  int64_t mp = (month + 9) % 12;
  // Days before the month, with March as month 0: for April, mp is 1 and (153 + 2) / 5 = 31, the
  // length of March.
  int64_t doy = (153 * mp + 2) / 5 + day - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 0000-03-01 is day 60 counted from 0000-01-01 (year 0 is a leap year).
  return era * 146097 + doe + 60;
}

// Inverse of days_from_civil: it undoes the 60-day shift, then finds era, year of era and day of
// year in turn. Day 0 comes back as 0000-01-01.
void civil_from_days(int64_t days, int64_t& year, int& month, int& day) {
  days -= 60;
  int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  int64_t doe = days - era * 146097;
  // Takes out the leap days before dividing by 365; otherwise days late in an era would land in
  // the following year.
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = yoe + era * 400 + (month <= 2);
}

// Fields that t lacks are filled from fixed reference values, so values of the same type stay
// comparable. 1972 is a leap year, which keeps --02-29 valid, and December has room for day 31.
Decimal timeline_seconds(const DateTimeParts& p, AtomicType t, int implicit_timezone_minutes) {
  int64_t year = p.year;
  int month = p.month, day = p.day;
  switch (t) {
    case AtomicType::Time: year = 1972; month = 12; day = 31; break;
    case AtomicType::GMonthDay: year = 1972; break;
    case AtomicType::GMonth: year = 1972; day = 1; break;
    case AtomicType::GDay: year = 1972; month = 12; break;
    case AtomicType::GYear: month = 1; day = 1; break;
    case AtomicType::GYearMonth: day = 1; break;
    default: break;
  }
  int tz = p.timezone_minutes ? *p.timezone_minutes : implicit_timezone_minutes;
  // Subtracting the offset gives UTC: 10:00+02:00 becomes 480 minutes. The result may be negative
  // or exceed a day, which simply moves the total into a neighbouring day.
  int64_t minutes_of_day = int64_t{p.hour} * 60 + p.minute - tz;
  Decimal whole(days_from_civil(year, month, day) * 1440 + minutes_of_day);
  return whole * Decimal(60) + p.second;
}

// Shifts UTC seconds into the given timezone and splits them into fields. Without a timezone the
// fields are in UTC and the result has no timezone either.
DateTimeParts datetime_from_timeline(const Decimal& utc_seconds, std::optional<int16_t> tz) {
  Decimal local = utc_seconds + Decimal(int64_t{tz.value_or(0)} * 60);
  Decimal minutes = local.floor();
  Decimal whole_minutes = Decimal::integer_divide(minutes, Decimal(60));
  // Floor division towards negative infinity.
  if (compare(whole_minutes * Decimal(60), local) > 0) whole_minutes = whole_minutes - Decimal(1);
  DateTimeParts p;
  p.second = local - whole_minutes * Decimal(60);
  int64_t total_minutes = whole_minutes.to_int64();
  // Rounds down for negative totals as well: -2 minutes is day -1, minute 1438, which is 23:58.
  int64_t days = total_minutes >= 0 ? total_minutes / 1440 : -((-total_minutes + 1439) / 1440);
  int64_t minute_of_day = total_minutes - days * 1440;
  int month = 1, day = 1;
  civil_from_days(days, p.year, month, day);
  p.month = static_cast<uint8_t>(month);
  p.day = static_cast<uint8_t>(day);
  p.hour = static_cast<uint8_t>(minute_of_day / 60);
  p.minute = static_cast<uint8_t>(minute_of_day % 60);
  p.timezone_minutes = tz;
  return p;
}

// Resets the fields that a Date or Time does not carry to fixed values; the timezone stays, and
// other types are left untouched.
void keep_fields_of_type(DateTimeParts& p, AtomicType t) {
  if (t == AtomicType::Date) {
    p.hour = 0;
    p.minute = 0;
    p.second = Decimal();
  } else if (t == AtomicType::Time) {
    p.year = 0;
    p.month = 1;
    p.day = 1;
  }
}

}  // namespace xpath
