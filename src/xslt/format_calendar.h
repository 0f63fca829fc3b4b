// Proleptic Gregorian calendar arithmetic for the date-formatting components: day of
// week, day of year and ISO-style week numbers (weeks start on Monday and belong to the
// year or month that holds their Thursday).
#pragma once

#include <cstdint>

namespace xslt::calendar {

int day_of_week(int64_t year, int month, int day);          // 1 = Monday .. 7 = Sunday
int day_of_year(int64_t year, int month, int day);          // 1..366
int week_of_year(int64_t year, int month, int day);         // 1..53
int week_of_month(int64_t year, int month, int day);        // 1..5

}  // namespace xslt::calendar
