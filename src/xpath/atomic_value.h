// An atomic value of one of the built-in types. Immutable and cheap to copy: large
// payloads are shared.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "xml/name_pool.h"
#include "xpath/atomic_type.h"
#include "xpath/decimal.h"

namespace xpath {

// dateTime, date, time and the g* types; fields a type lacks are left at their defaults
// (year 0, month 1, day 1, time 00:00:00).
struct DateTimeParts {
  int64_t year = 0;          // signed; as in the lexical form
  uint8_t month = 1;         // 1..12
  uint8_t day = 1;           // 1..31
  uint8_t hour = 0;          // 0..23 (24:00:00 is normalised on input)
  uint8_t minute = 0;
  Decimal second;            // 0 <= second < 60, with fraction
  std::optional<int16_t> timezone_minutes;  // -840..840; nullopt = no timezone
};

// xs:duration and its two subtypes: months and seconds carry the same sign.
struct DurationParts {
  int64_t months = 0;
  Decimal seconds;
};

struct QNameParts {
  xml::StrId ns_uri = 0;
  xml::StrId prefix = 0;
  xml::StrId local = 0;
};

class AtomicValue {
 public:
  AtomicValue();  // the empty xs:untypedAtomic

  static AtomicValue make_string(std::string s, AtomicType t = AtomicType::String);  // also anyURI, untypedAtomic
  static AtomicValue make_untyped(std::string s) { return make_string(std::move(s), AtomicType::UntypedAtomic); }
  static AtomicValue make_boolean(bool b);
  static AtomicValue make_integer(int64_t v, AtomicType t = AtomicType::Integer);
  static AtomicValue make_integer(Decimal v, AtomicType t = AtomicType::Integer);
  static AtomicValue make_decimal(Decimal v);
  static AtomicValue make_double(double d);
  static AtomicValue make_float(float f);
  static AtomicValue make_datetime(const DateTimeParts& p, AtomicType t);  // dateTime, date, time, g*
  static AtomicValue make_duration(const DurationParts& p, AtomicType t);
  static AtomicValue make_qname(const QNameParts& q, AtomicType t = AtomicType::QName);
  static AtomicValue make_binary(std::string bytes, AtomicType t);  // hexBinary, base64Binary

  // The same characters as a value of another string-like type (string, untypedAtomic,
  // anyURI or a type derived from string); the payload is shared, not copied. The value
  // must itself be string-like, and its characters valid for t.
  AtomicValue retyped(AtomicType t) const;

  AtomicType type() const { return type_; }
  bool is(AtomicType t) const { return type_ == t; }
  bool derives_from(AtomicType t) const { return xpath::derives_from(type_, t); }
  bool is_numeric() const { return xpath::is_numeric(type_); }

  // Accessors; each requires the value to be of a matching type.
  const std::string& str() const;          // string types, untypedAtomic, anyURI
  bool boolean() const;
  const Decimal& decimal() const;          // decimal and integer types
  double dbl() const;                      // xs:double
  float flt() const;                       // xs:float
  const DateTimeParts& datetime() const;
  const DurationParts& duration() const;
  const QNameParts& qname() const;
  const std::string& binary() const;

  // Canonical lexical form: the result of casting to xs:string.
  std::string to_string() const;
  // Numeric value as a double (for numeric types only).
  double to_double() const;

 private:
  using Payload = std::variant<std::monostate, bool, double, float, std::string, Decimal,
                               DateTimeParts, DurationParts, QNameParts>;
  // A value of type t whose payload is held out of line.
  template <class T>
  static AtomicValue with_payload(AtomicType t, T&& payload);
  // The out-of-line payload, which the value's type must hold (fallback otherwise).
  template <class T>
  const T& payload_or(const T& fallback) const;

  AtomicType type_ = AtomicType::UntypedAtomic;
  std::shared_ptr<const Payload> payload_;
  bool b_ = false;   // inline payloads: boolean, double, float
  double d_ = 0;
};

// Value limits of the reference processor: years and duration months within 32 bits
// (FODT0001 / FODT0002 beyond), duration seconds below 2^63.
inline constexpr int64_t kMaxYear = 2147483647;
inline constexpr int64_t kMaxDurationMonths = 2147483647;
bool duration_seconds_in_range(const Decimal& seconds);

// The date/time types on one timeline: seconds since 0000-01-01T00:00:00Z (proleptic
// Gregorian, year 0 exists). A value without a timezone is taken in the implicit one;
// xs:time sits on 1972-12-31 and the g* types on their reference dates in 1972.
Decimal timeline_seconds(const DateTimeParts& p, AtomicType t, int implicit_timezone_minutes);
// The local date and time at utc_seconds on the timeline, in timezone tz (nullopt: UTC,
// and the result carries no timezone).
DateTimeParts datetime_from_timeline(const Decimal& utc_seconds, std::optional<int16_t> tz);
// Resets the fields a value of type t does not have: the time of an xs:date (to
// midnight), the date of an xs:time (to 0000-01-01).
void keep_fields_of_type(DateTimeParts& p, AtomicType t);
// Days since 0000-01-01 of a proleptic Gregorian date, and back.
int64_t days_from_civil(int64_t year, int month, int day);
void civil_from_days(int64_t days, int64_t& year, int& month, int& day);
int days_in_month(int64_t year, int month);

}  // namespace xpath
