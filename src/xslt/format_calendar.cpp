/*
 * Answers weekday, day-of-year and week questions by turning a civil date into a day count, doing
 * integer arithmetic on it and, for week numbers, turning the week's Thursday back into a civil
 * date. Each public function first maps the year into 2000..2399, so results depend only on its
 * place in the 400-year cycle. Month and day are taken as given, without range checks.
 */
#include "xslt/format_calendar.h"

namespace xslt::calendar {
namespace {

// Days since 1970-01-01 (H. Hinnant's algorithm).
int64_t days_from_civil(int64_t year, int month, int day) {
  // Years run from March here, so a leap day falls last and the month formula needs no leap test;
  // January and February count with the previous year.
  year -= month <= 2;
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t yoe = year - era * 400;
  const int64_t doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

struct Civil {
  int64_t year;
  int month;
  int day;
};

// Inverse of days_from_civil.
Civil civil_from_days(int64_t z) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  return Civil{yoe + era * 400 + (month <= 2), month, day};
}

// weekday must be 1..7 from Monday: Friday (5) moves back one day, Monday (1) forward three.
int64_t thursday_of_week(int64_t days, int weekday) { return days + (4 - weekday); }

// The Gregorian calendar repeats every 400 years (a whole number of weeks), so any year
// can be replaced by one near 2000 without changing weekdays or week numbers, and the
// arithmetic cannot overflow.
int64_t representative_year(int64_t year) { return (year % 400 + 400) % 400 + 2000; }

}  // namespace

int day_of_week(int64_t year, int month, int day) {
  year = representative_year(year);
  const int64_t days = days_from_civil(year, month, day);
  // 1970-01-01 was a Thursday.
  const int64_t offset = ((days % 7) + 7 + 3) % 7;  // 0 = Monday
  return static_cast<int>(offset) + 1;
}

int day_of_year(int64_t year, int month, int day) {
  year = representative_year(year);
  return static_cast<int>(days_from_civil(year, month, day) - days_from_civil(year, 1, 1)) + 1;
}

int week_of_year(int64_t year, int month, int day) {
  year = representative_year(year);
  const int64_t days = days_from_civil(year, month, day);
  // The Thursday may lie in a neighbouring year: 2021-01-01 is a Friday, its Thursday is
  // 2020-12-31, day 366, so the week is (366 - 1) / 7 + 1 = 53.
  const Civil thursday = civil_from_days(thursday_of_week(days, day_of_week(year, month, day)));
  return (day_of_year(thursday.year, thursday.month, thursday.day) - 1) / 7 + 1;
}

int week_of_month(int64_t year, int month, int day) {
  year = representative_year(year);
  const int64_t days = days_from_civil(year, month, day);
  const Civil thursday = civil_from_days(thursday_of_week(days, day_of_week(year, month, day)));
  return (thursday.day - 1) / 7 + 1;
}

}  // namespace xslt::calendar
