/*
 * Classifies two atomic values into comparison families, reduces them to a three-way result and
 * turns that into a boolean, an order or a hash key. compare_values is the core: it rejects pairs
 * from different families, then compares by the rule of the shared one. An empty optional in its
 * result means a NaN was involved, and each caller settles that case its own way. general_compare
 * converts untyped or 1.0-mode operands first and then applies the operator directly or hands over
 * to value_compare. equality_key must stay in step with values_equal, since both rest on the same
 * families.
 */
#include "xpath/comparison.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

#include "xpath/casting.h"

namespace xpath {

namespace {

using common::make_error;
using common::Result;

// Comparison classes: types within one class compare with each other.
enum class Family { Numeric, String, Boolean, Duration, DateTime, Date, Time, GYearMonth, GYear,
                    GMonthDay, GDay, GMonth, HexBinary, Base64Binary, QName, Other };

// Numeric types are tested before the switch on the primitive type, so all of them share one
// family. Untyped values and URIs fall in with strings, and NOTATION with QName.
Family family_of(AtomicType t) {
  if (is_numeric(t)) return Family::Numeric;
  switch (primitive_type(t)) {
    case AtomicType::String:
    case AtomicType::UntypedAtomic:
    case AtomicType::AnyURI: return Family::String;
    case AtomicType::Boolean: return Family::Boolean;
    case AtomicType::Duration: return Family::Duration;
    case AtomicType::DateTime: return Family::DateTime;
    case AtomicType::Date: return Family::Date;
    case AtomicType::Time: return Family::Time;
    case AtomicType::GYearMonth: return Family::GYearMonth;
    case AtomicType::GYear: return Family::GYear;
    case AtomicType::GMonthDay: return Family::GMonthDay;
    case AtomicType::GDay: return Family::GDay;
    case AtomicType::GMonth: return Family::GMonth;
    case AtomicType::HexBinary: return Family::HexBinary;
    case AtomicType::Base64Binary: return Family::Base64Binary;
    case AtomicType::QName:
    case AtomicType::NOTATION: return Family::QName;
    default: return Family::Other;
  }
}

int sign_of(int c) { return c < 0 ? -1 : (c > 0 ? 1 : 0); }

// An empty result means unordered, which happens only when an operand is NaN; infinities compare
// normally.
template <class F>
std::optional<int> three_way(F a, F b) {
  if (std::isnan(a) || std::isnan(b)) return std::nullopt;
  return a < b ? -1 : (a > b ? 1 : 0);
}

std::optional<int> compare_numeric(const AtomicValue& a, const AtomicValue& b) {
  bool a_dec = derives_from(a.type(), AtomicType::Decimal);
  bool b_dec = derives_from(b.type(), AtomicType::Decimal);
  // Two decimals, integers included, compare as decimals, so large values lose no digits to a
  // double.
  if (a_dec && b_dec) return compare(a.decimal(), b.decimal());
  if (a.is(AtomicType::Double) || b.is(AtomicType::Double)) return three_way(a.to_double(), b.to_double());
  // float with float or decimal: compare in float precision.
  auto as_float = [](const AtomicValue& v) {
    if (v.is(AtomicType::Float)) return v.flt();
    return std::strtof(v.decimal().to_string().c_str(), nullptr);
  };
  return three_way(as_float(a), as_float(b));
}

bool is_order_op(CompareOp op) { return op != CompareOp::Eq && op != CompareOp::Ne; }

bool apply(CompareOp op, std::optional<int> c) {
  // With NaN both Lt and Ge are false, so one cannot be computed by negating the other.
  if (!c) return op == CompareOp::Ne;  // NaN
  switch (op) {
    case CompareOp::Eq: return *c == 0;
    case CompareOp::Ne: return *c != 0;
    case CompareOp::Lt: return *c < 0;
    case CompareOp::Le: return *c <= 0;
    case CompareOp::Gt: return *c > 0;
    case CompareOp::Ge: return *c >= 0;
  }
  return false;
}

common::Error incomparable(const AtomicValue& a, const AtomicValue& b) {
  return make_error("XPTY0004", "cannot compare xs:" + std::string(type_local_name(a.type())) + " with xs:" +
                                    std::string(type_local_name(b.type())));
}

// Three-way comparison; nullopt when unordered (NaN). ordering: the caller needs an order,
// not just equality.
Result<std::optional<int>> compare_values(const AtomicValue& a, const AtomicValue& b, bool ordering,
                                          const CompareOptions& options) {
  Family fa = family_of(a.type()), fb = family_of(b.type());
  // Nothing is converted here: hexBinary against base64Binary fails even for the same bytes, and
  // so does an untyped value against a date.
  if (fa != fb || fa == Family::Other) return incomparable(a, b);
  switch (fa) {
    case Family::Numeric:
      return compare_numeric(a, b);
    case Family::String:
      // The bytes compare as unsigned, which for UTF-8 text is codepoint order.
      return std::optional<int>(sign_of(a.str().compare(b.str())));
    case Family::Boolean:
      // False sorts before true: 0 - 1 gives -1.
      return std::optional<int>(int(a.boolean()) - int(b.boolean()));
    case Family::Duration: {
      const DurationParts& x = a.duration();
      const DurationParts& y = b.duration();
      if (ordering) {
        bool year_month = a.derives_from(AtomicType::YearMonthDuration) && b.derives_from(AtomicType::YearMonthDuration);
        bool day_time = a.derives_from(AtomicType::DayTimeDuration) && b.derives_from(AtomicType::DayTimeDuration);
        // Both operands must derive from the same subtype, because a month has no fixed length in
        // seconds. A plain xs:duration can therefore be tested for equality but not ordered.
        if (!year_month && !day_time) return incomparable(a, b);
        if (year_month) return std::optional<int>(x.months < y.months ? -1 : (x.months > y.months ? 1 : 0));
        return std::optional<int>(compare(x.seconds, y.seconds));
      }
      // The 1 means only "different", not "greater", so a caller that needs an order must pass
      // ordering as true. Zero months and a zero day-time duration are equal, as both parts match.
      return std::optional<int>(x.months == y.months && x.seconds == y.seconds ? 0 : 1);
    }
    case Family::DateTime:
    case Family::Date:
    case Family::Time:
    case Family::GYearMonth:
    case Family::GYear:
    case Family::GMonthDay:
    case Family::GDay:
    case Family::GMonth: {
      bool ordered = fa == Family::DateTime || fa == Family::Date || fa == Family::Time;
      if (ordering && !ordered) return incomparable(a, b);
      AtomicType t = primitive_type(a.type());
      // Both sides use the same primitive type and the same implicit timezone, so the two results
      // lie on one scale.
      Decimal x = timeline_seconds(a.datetime(), t, options.implicit_timezone_minutes);
      Decimal y = timeline_seconds(b.datetime(), t, options.implicit_timezone_minutes);
      return std::optional<int>(compare(x, y));
    }
    case Family::HexBinary:
    case Family::Base64Binary: {
      // Ordered bytewise, unsigned, as the reference processor does.
      const std::string& x = a.binary();
      const std::string& y = b.binary();
      size_t n = std::min(x.size(), y.size());
      int c = n ? std::memcmp(x.data(), y.data(), n) : 0;
      // When one value is a prefix of the other, the shorter sorts first: bytes 01 come before 01
      // 00.
      if (c == 0) c = x.size() < y.size() ? -1 : (x.size() > y.size() ? 1 : 0);
      return std::optional<int>(sign_of(c));
    }
    case Family::QName: {
      if (ordering) return incomparable(a, b);
      const QNameParts& x = a.qname();
      const QNameParts& y = b.qname();
      // As with durations, 1 stands for unequal and carries no order.
      return std::optional<int>(x.ns_uri == y.ns_uri && x.local == y.local ? 0 : 1);
    }
    case Family::Other:
      break;
  }
  return incomparable(a, b);
}

// fn:number() of an atomic value.
double to_number(const AtomicValue& v) {
  // Text that does not parse as a double, and types with no numeric reading such as dates, give
  // NaN instead of an error.
  if (v.is_numeric()) return v.to_double();
  if (v.is(AtomicType::Boolean)) return v.boolean() ? 1 : 0;
  if (family_of(v.type()) == Family::String) {
    auto d = parse_lexical(v.str(), AtomicType::Double);
    return d ? d->dbl() : std::nan("");
  }
  return std::nan("");
}

// Effective boolean value of one atomic item.
Result<bool> atomic_boolean(const AtomicValue& v) {
  if (v.is(AtomicType::Boolean)) return v.boolean();
  // Only the length counts, so the strings "false" and "0" are both true.
  if (family_of(v.type()) == Family::String) return !v.str().empty();
  if (v.is_numeric()) {
    double d = v.to_double();
    return d != 0 && !std::isnan(d);
  }
  return make_error("FORG0006", "no effective boolean value for xs:" + std::string(type_local_name(v.type())));
}

}  // namespace

Result<bool> value_compare(const AtomicValue& a, CompareOp op, const AtomicValue& b, const CompareOptions& options) {
  // The operator decides whether an order is demanded: two QNames work with Eq but give XPTY0004
  // with Lt.
  TRY_ASSIGN(std::optional<int> c, compare_values(a, b, is_order_op(op), options));
  return apply(op, c);
}

Result<bool> general_compare(const AtomicValue& a, CompareOp op, const AtomicValue& b, const CompareOptions& options) {
  // The common case first: strings and untyped values compare as strings, by codepoints
  // (in 1.0 mode only for equality; order compares numbers there).
  auto plain_string = [](const AtomicValue& v) { return v.is(AtomicType::String) || v.is(AtomicType::UntypedAtomic); };
  // In 1.0 mode "10" < "9" must be false, as numbers; as strings it would be true, so order
  // operators skip this shortcut.
  if (plain_string(a) && plain_string(b) && (!options.xpath1_compatible || !is_order_op(op)))
    return apply(op, sign_of(a.str().compare(b.str())));
  if (options.xpath1_compatible) {
    // Booleans come before numbers: true = "abc" holds here as true against true, while the
    // numeric branch would compare 1 with NaN.
    if (a.is(AtomicType::Boolean) || b.is(AtomicType::Boolean)) {
      TRY_ASSIGN(bool x, atomic_boolean(a));
      TRY_ASSIGN(bool y, atomic_boolean(b));
      return apply(op, int(x) - int(y));
    }
    // Equality without a number or boolean, such as between two dates, falls through to the common
    // rules below.
    if (is_order_op(op) || a.is_numeric() || b.is_numeric())
      return apply(op, three_way(to_number(a), to_number(b)));
  }
  bool ua = a.is(AtomicType::UntypedAtomic), ub = b.is(AtomicType::UntypedAtomic);
  // Two untyped values have already returned above, so here both operands are typed.
  if (ua == ub) return value_compare(a, op, b, options);
  const AtomicValue& untyped = ua ? a : b;
  const AtomicValue& other = ua ? b : a;
  AtomicType target = other.type();
  if (target == AtomicType::QName || target == AtomicType::NOTATION)
    return make_error("XPTY0117", "an untyped value cannot be compared with a QName");
  // Double rather than the operand's own type lets untyped "1.5" compare with the integer 2, where
  // a cast to integer would fail.
  if (other.is_numeric()) target = AtomicType::Double;
  else if (is_string_type(other.type()))  // as xs:string: the characters as they are, uncast
    return apply(op, sign_of(a.str().compare(b.str())));
  // A failed cast is returned as an error, not as an unequal result.
  TRY_ASSIGN(AtomicValue converted, cast_atomic(untyped, target));
  // The operands keep their sides, since swapping them would reverse Lt and Gt.
  return ua ? value_compare(converted, op, b, options) : value_compare(a, op, converted, options);
}

Result<int> compare_for_order(const AtomicValue& a, const AtomicValue& b, const CompareOptions& options) {
  TRY_ASSIGN(std::optional<int> c, compare_values(a, b, true, options));
  // Only the numeric family yields an empty result, so to_double below is called on numbers alone.
  if (c) return *c;
  // NaN sorts before every other number and equal to itself.
  bool a_nan = std::isnan(a.to_double()), b_nan = std::isnan(b.to_double());
  return a_nan == b_nan ? 0 : (a_nan ? -1 : 1);
}

bool values_equal(const AtomicValue& a, const AtomicValue& b, const CompareOptions& options) {
  auto c = compare_values(a, b, false, options);
  // A type mismatch counts as unequal, so mixed sequences can be searched without an error.
  if (!c.ok()) return false;
  if (*c) return **c == 0;
  return std::isnan(a.to_double()) && std::isnan(b.to_double());
}

// The leading letter separates the families, so the string "1" and the number 1 get different
// keys. Keys are comparable only when built with the same implicit timezone.
std::string equality_key(const AtomicValue& v, const CompareOptions& options) {
  switch (family_of(v.type())) {
    case Family::Numeric: {
      // Numbers equal across types share the key: the shortest decimal form of the
      // double, which for a decimal of up to 15 significant digits is the decimal itself.
      // A float keys on its own shortest form, so that it meets the decimal it was
      // written as (equality across float and double is not transitive anyway).
      if (derives_from(v.type(), AtomicType::Decimal)) return "n" + v.decimal().to_string();
      double x = v.to_double();
      // NaN and the infinities are handled first because shortest_decimal takes finite values
      // only. One key for NaN matches values_equal, which treats two NaNs as equal.
      if (std::isnan(x)) return "nNaN";
      if (std::isinf(x)) return x < 0 ? "n-INF" : "nINF";
      return "n" + (v.is(AtomicType::Float) ? shortest_decimal(v.flt()) : shortest_decimal(x)).to_string();
    }
    case Family::String: return "s" + v.str();
    case Family::Boolean: return v.boolean() ? "b1" : "b0";
    case Family::Duration: return "u" + std::to_string(v.duration().months) + "," + v.duration().seconds.to_string();
    case Family::HexBinary: return "x" + v.binary();
    case Family::Base64Binary: return "y" + v.binary();
    case Family::QName: {
      const QNameParts& q = v.qname();
      // The comma keeps the pairs 1,23 and 12,3 apart.
      return "q" + std::to_string(q.ns_uri) + "," + std::to_string(q.local);
    }
    case Family::Other: return "o" + v.to_string();
    // The date and time families land here. The type number separates a date from a dateTime at
    // the same point on the timeline.
    default: {
      AtomicType t = primitive_type(v.type());
      return "t" + std::to_string(static_cast<int>(t)) + "," +
             timeline_seconds(v.datetime(), t, options.implicit_timezone_minutes).to_string();
    }
  }
}

}  // namespace xpath
