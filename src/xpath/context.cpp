/*
 * Supplies the clock reading and the base-class behaviour of a run's context. date_time_of_run()
 * reads the clock once and stores the result, so later calls in a run give the same instant; hosts
 * override the two lookups, which fail here.
 */
#include "xpath/context.h"

#include <chrono>

#include "xpath/decimal.h"

namespace xpath {

AtomicValue clock_date_time(int timezone_minutes) {
  using namespace std::chrono;
  auto now = system_clock::now() + minutes(timezone_minutes);
  auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count();
  // Integer division rounds towards zero, so a negative remainder takes one day more off: ms = -1
  // gives day -1 and ms_of_day 86399999, which is 23:59:59.999 of the day before the epoch.
  auto day_count = static_cast<int64_t>(ms / 86'400'000 - (ms % 86'400'000 < 0));
  int64_t ms_of_day = ms - day_count * 86'400'000;
  year_month_day ymd{sys_days{days{day_count}}};
  DateTimeParts p;
  p.year = static_cast<int>(ymd.year());
  p.month = static_cast<uint8_t>(static_cast<unsigned>(ymd.month()));
  p.day = static_cast<uint8_t>(static_cast<unsigned>(ymd.day()));
  p.hour = static_cast<uint8_t>(ms_of_day / 3'600'000);
  p.minute = static_cast<uint8_t>(ms_of_day / 60'000 % 60);
  // Scale 3 turns milliseconds into exact decimal seconds: 12345 becomes 12.345.
  p.second = Decimal::from_mpz(mpz_class(static_cast<long>(ms_of_day % 60'000)), 3);
  p.timezone_minutes = static_cast<int16_t>(timezone_minutes);
  return AtomicValue::make_datetime(p, AtomicType::DateTime);
}

const AtomicValue& DynamicContext::date_time_of_run() {
  if (!current_date_time) current_date_time = clock_date_time(implicit_timezone_minutes);
  return *current_date_time;
}

common::Result<Sequence> DynamicContext::global_variable(uint32_t index) {
  return common::make_error("XPST0008", "no global variable " + std::to_string(index));
}

common::Result<xml::DocumentPtr> DynamicContext::load_document(const std::string& absolute_uri) {
  return common::make_error("FODC0002", "cannot retrieve document " + absolute_uri);
}

}  // namespace xpath
