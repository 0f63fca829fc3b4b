// format-date(), format-time() and format-dateTime(): render a date, time or dateTime
// through a picture string of [component] variable markers.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "xpath/atomic_value.h"

namespace xslt {

// value is an xs:date, xs:time or xs:dateTime (XPTY0004 otherwise). Only English names
// and the Gregorian calendar are available: a language other than "en" produces a
// "[Language: en]" prefix and a known but unsupported calendar "[Calendar: AD]", as the
// reference processor does. nullopt and "" both mean the argument was absent or the
// empty sequence. A calendar is a name such as "AD" or "ISO", or "Q{uri}local" /
// "prefix:local" for namespaced ones. XTDE1340: bad picture or unknown calendar;
// XTDE1350: the value has no such component ([H] of a date).
common::Result<std::string> format_date_time(const xpath::AtomicValue& value,
                                             std::string_view picture,
                                             std::optional<std::string_view> language = std::nullopt,
                                             std::optional<std::string_view> calendar = std::nullopt,
                                             std::optional<std::string_view> place = std::nullopt);

}  // namespace xslt
