// The built-in atomic types of XPath 2.0 and their derivation hierarchy.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace xpath {

enum class AtomicType : uint8_t {
  AnyAtomic,  // xs:anyAtomicType (abstract; only in sequence types)
  UntypedAtomic,
  String,
  NormalizedString,
  Token,
  Language,
  NMTOKEN,
  Name,
  NCName,
  ID,
  IDREF,
  ENTITY,
  Boolean,
  Decimal,
  Integer,
  NonPositiveInteger,
  NegativeInteger,
  Long,
  Int,
  Short,
  Byte,
  NonNegativeInteger,
  UnsignedLong,
  UnsignedInt,
  UnsignedShort,
  UnsignedByte,
  PositiveInteger,
  Double,
  Float,
  Duration,
  YearMonthDuration,
  DayTimeDuration,
  DateTime,
  Date,
  Time,
  GYearMonth,
  GYear,
  GMonthDay,
  GDay,
  GMonth,
  HexBinary,
  Base64Binary,
  AnyURI,
  QName,
  NOTATION,  // abstract without a schema
};

inline constexpr int kAtomicTypeCount = static_cast<int>(AtomicType::NOTATION) + 1;

// The direct base type (AnyAtomic for primitives and untypedAtomic).
AtomicType base_type(AtomicType t);
// t is a or derives from a.
bool derives_from(AtomicType t, AtomicType a);
// The primitive type t derives from (xs:integer -> xs:decimal, xs:token -> xs:string).
AtomicType primitive_type(AtomicType t);
bool is_numeric(AtomicType t);        // decimal (and integer subtypes), double, float
bool is_integer_type(AtomicType t);   // xs:integer and its subtypes
bool is_string_type(AtomicType t);    // xs:string and its subtypes
bool is_datetime_family(AtomicType t);  // dateTime, date, time and the five g* types
// Local name in the xs namespace ("integer", "untypedAtomic", "anyAtomicType").
std::string_view type_local_name(AtomicType t);
std::optional<AtomicType> type_from_local_name(std::string_view xs_local_name);

}  // namespace xpath
