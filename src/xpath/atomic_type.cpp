/*
 * Answers questions about the type hierarchy from one constant table that gives each type its
 * direct base and local name. The ancestry tests climb the base links one at a time, and the
 * numeric, integer and string tests are built on that climb. The enumerator value is the table
 * index, so a type added to the enumeration needs its row at the same position.
 */
#include "xpath/atomic_type.h"

#include <array>

namespace xpath {

namespace {

struct TypeInfo {
  AtomicType base;
  std::string_view name;
};

using T = AtomicType;

// Indexed by AtomicType; order must follow the enumeration.
constexpr std::array<TypeInfo, kAtomicTypeCount> kTypes = {{
    {T::AnyAtomic, "anyAtomicType"},
    {T::AnyAtomic, "untypedAtomic"},
    {T::AnyAtomic, "string"},
    {T::String, "normalizedString"},
    {T::NormalizedString, "token"},
    {T::Token, "language"},
    {T::Token, "NMTOKEN"},
    {T::Token, "Name"},
    {T::Name, "NCName"},
    {T::NCName, "ID"},
    {T::NCName, "IDREF"},
    {T::NCName, "ENTITY"},
    {T::AnyAtomic, "boolean"},
    {T::AnyAtomic, "decimal"},
    {T::Decimal, "integer"},
    {T::Integer, "nonPositiveInteger"},
    {T::NonPositiveInteger, "negativeInteger"},
    {T::Integer, "long"},
    {T::Long, "int"},
    {T::Int, "short"},
    {T::Short, "byte"},
    {T::Integer, "nonNegativeInteger"},
    {T::NonNegativeInteger, "unsignedLong"},
    {T::UnsignedLong, "unsignedInt"},
    {T::UnsignedInt, "unsignedShort"},
    {T::UnsignedShort, "unsignedByte"},
    {T::NonNegativeInteger, "positiveInteger"},
    {T::AnyAtomic, "double"},
    {T::AnyAtomic, "float"},
    {T::AnyAtomic, "duration"},
    {T::Duration, "yearMonthDuration"},
    {T::Duration, "dayTimeDuration"},
    {T::AnyAtomic, "dateTime"},
    {T::AnyAtomic, "date"},
    {T::AnyAtomic, "time"},
    {T::AnyAtomic, "gYearMonth"},
    {T::AnyAtomic, "gYear"},
    {T::AnyAtomic, "gMonthDay"},
    {T::AnyAtomic, "gDay"},
    {T::AnyAtomic, "gMonth"},
    {T::AnyAtomic, "hexBinary"},
    {T::AnyAtomic, "base64Binary"},
    {T::AnyAtomic, "anyURI"},
    {T::AnyAtomic, "QName"},
    {T::AnyAtomic, "NOTATION"},
}};

const TypeInfo& info(AtomicType t) { return kTypes[static_cast<size_t>(t)]; }

}  // namespace

AtomicType base_type(AtomicType t) { return info(t).base; }

bool derives_from(AtomicType t, AtomicType a) {
  if (a == AtomicType::AnyAtomic) return true;
  // The hierarchy is at most six levels deep.
  while (true) {
    if (t == a) return true;
    // AnyAtomic is its own base, so without this exit the climb would never end for unrelated
    // types.
    if (t == AtomicType::AnyAtomic) return false;
    t = base_type(t);
  }
}

// Climbs until the next step would reach AnyAtomic: Byte passes Short, Int, Long and Integer and
// stops at Decimal. AnyAtomic and UntypedAtomic come back unchanged.
AtomicType primitive_type(AtomicType t) {
  while (t != AtomicType::AnyAtomic && base_type(t) != AtomicType::AnyAtomic) t = base_type(t);
  return t;
}

bool is_numeric(AtomicType t) {
  // Double and Float sit directly under AnyAtomic, so a climb towards Decimal cannot find them.
  return t == AtomicType::Double || t == AtomicType::Float || derives_from(t, AtomicType::Decimal);
}

bool is_integer_type(AtomicType t) { return derives_from(t, AtomicType::Integer); }

bool is_string_type(AtomicType t) { return derives_from(t, AtomicType::String); }

bool is_datetime_family(AtomicType t) {
  switch (t) {
    case AtomicType::DateTime:
    case AtomicType::Date:
    case AtomicType::Time:
    case AtomicType::GYearMonth:
    case AtomicType::GYear:
    case AtomicType::GMonthDay:
    case AtomicType::GDay:
    case AtomicType::GMonth:
      return true;
    default:
      return false;
  }
}

std::string_view type_local_name(AtomicType t) { return info(t).name; }

// Matches the whole name, case included and without a prefix: "integer" is found, "xs:integer"
// gives nullopt. The abstract anyAtomicType and NOTATION are found too.
std::optional<AtomicType> type_from_local_name(std::string_view xs_local_name) {
  for (int i = 0; i < kAtomicTypeCount; ++i)
    if (kTypes[i].name == xs_local_name) return static_cast<AtomicType>(i);
  return std::nullopt;
}

}  // namespace xpath
