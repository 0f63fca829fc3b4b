// The date/time function group, called through its declarations as the evaluator would.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "xpath/casting.h"
#include "xpath/functions/register.h"

namespace xpath {
namespace {

using T = AtomicType;

// Gtest builds a new fixture for each test, so a test works on its own library, filled by the
// constructor. call() then finds a function by name and argument count and runs its body.
class DateTimeFunctions : public ::testing::Test {
 protected:
  DateTimeFunctions() { functions::register_datetime_functions(lib_); }

  // Calls fn:local with arguments given as (lexical form, type); "" with T::AnyAtomic
  // stands for the empty sequence. Returns the result's string or the error code.
  std::string call(const char* local, std::vector<std::pair<const char*, T>> args, int implicit_tz = 0) {
    const FunctionDef* def = lib_.find(xml::name_pool().name(xml::kFnNs, local), static_cast<int>(args.size()));
    if (!def) return "no such function";
    std::vector<Sequence> seqs;
    for (const auto& [text, type] : args) {
      // The type decides, not the text: a string given with T::AnyAtomic is ignored.
      if (type == T::AnyAtomic) {
        seqs.emplace_back();
        continue;
      }
      auto v = parse_lexical(text, type);
      if (!v) return "bad argument";
      seqs.emplace_back(Item(*v));
    }
    DynamicContext dynamic;
    dynamic.implicit_timezone_minutes = implicit_tz;
    EvalContext eval;
    eval.dynamic = &dynamic;
    StaticInfo statics;
    CallContext ctx{eval, statics};
    // The body runs directly on the parsed values, with no conversion step here, so a test must
    // pass the types the function expects.
    auto r = def->body(ctx, seqs);
    if (!r) return r.error().code;
    std::string out;
    for (const Item& item : *r) out += (out.empty() ? "" : " ") + item.atomic().to_string();
    // A result whose text is empty reads as "()" too, just like one without items.
    return out.empty() ? "()" : out;
  }

  FunctionLibrary lib_;
};

TEST_F(DateTimeFunctions, Components) {
  const T DT = T::DateTime, D = T::Date, TM = T::Time, DTD = T::DayTimeDuration;
  EXPECT_EQ(call("year-from-dateTime", {{"2024-02-29T13:45:30.25+05:30", DT}}), "2024");
  EXPECT_EQ(call("seconds-from-dateTime", {{"2024-02-29T13:45:30.25+05:30", DT}}), "30.25");
  EXPECT_EQ(call("timezone-from-dateTime", {{"2024-02-29T13:45:30+05:30", DT}}), "PT5H30M");
  EXPECT_EQ(call("timezone-from-dateTime", {{"2024-02-29T13:45:30", DT}}), "()");
  EXPECT_EQ(call("year-from-date", {{"-0044-03-15", D}}), "-44");
  EXPECT_EQ(call("day-from-date", {{"", T::AnyAtomic}}), "()");
  EXPECT_EQ(call("timezone-from-time", {{"10:00:00-07:30", TM}}), "-PT7H30M");
  EXPECT_EQ(call("seconds-from-duration", {{"-P1DT2H3M4.5S", DTD}}), "-4.5");
  // The sign of a negative duration goes to its components: -P1DT2H3M4.5S has -2 hours and -4.5
  // seconds.
  EXPECT_EQ(call("hours-from-duration", {{"-P1DT2H3M4.5S", DTD}}), "-2");
  // 49 hours count as 2 days and 1 hour.
  EXPECT_EQ(call("days-from-duration", {{"PT49H", DTD}}), "2");
  // 1 year and 14 months are 26 months, or 2 years and 2 months, so both components read -2.
  EXPECT_EQ(call("years-from-duration", {{"-P1Y14M", T::YearMonthDuration}}), "-2");
  EXPECT_EQ(call("months-from-duration", {{"-P1Y14M", T::YearMonthDuration}}), "-2");
  EXPECT_EQ(call("minutes-from-duration", {{"P1Y2M3DT4H5M6S", T::Duration}}), "5");
}

TEST_F(DateTimeFunctions, TimezoneAdjustment) {
  const T DT = T::DateTime, DTD = T::DayTimeDuration, NONE = T::AnyAtomic;
  // The instant is kept: 10:00 at -07:00 is 17:00 UTC, which is 03:00 on the next day at +10:00.
  EXPECT_EQ(call("adjust-dateTime-to-timezone", {{"2002-03-07T10:00:00-07:00", DT}, {"PT10H", DTD}}),
            "2002-03-08T03:00:00+10:00");
  // Without a timezone there is no instant to convert, so the fields stay and the zone is just
  // attached.
  EXPECT_EQ(call("adjust-dateTime-to-timezone", {{"2002-03-07T10:00:00", DT}, {"PT10H", DTD}}),
            "2002-03-07T10:00:00+10:00");
  EXPECT_EQ(call("adjust-dateTime-to-timezone", {{"2002-03-07T10:00:00-07:00", DT}, {"", NONE}}),
            "2002-03-07T10:00:00");
  // With one argument the implicit timezone applies, here -300 minutes or -05:00.
  EXPECT_EQ(call("adjust-dateTime-to-timezone", {{"2002-03-07T10:00:00Z", DT}}, -300),
            "2002-03-07T05:00:00-05:00");
  // The date starts at 07:00 UTC, which is 21:00 on the day before at -10:00.
  EXPECT_EQ(call("adjust-date-to-timezone", {{"2002-03-07-07:00", T::Date}, {"-PT10H", DTD}}), "2002-03-06-10:00");
  EXPECT_EQ(call("adjust-time-to-timezone", {{"10:00:00-07:00", T::Time}, {"PT10H", DTD}}), "03:00:00+10:00");
  // Offsets end at 14 hours either way, and the next case fails because its offset is no whole
  // number of minutes.
  EXPECT_EQ(call("adjust-time-to-timezone", {{"10:00:00", T::Time}, {"PT15H", DTD}}), "FODT0003");
  EXPECT_EQ(call("adjust-time-to-timezone", {{"10:00:00", T::Time}, {"PT1H0.5S", DTD}}), "FODT0003");
}

TEST_F(DateTimeFunctions, DateTimeConstructor) {
  EXPECT_EQ(call("dateTime", {{"2024-01-01", T::Date}, {"10:00:00Z", T::Time}}), "2024-01-01T10:00:00Z");
  // Two zones that differ are an error, while a zone on one side alone is taken over.
  EXPECT_EQ(call("dateTime", {{"2024-01-01+01:00", T::Date}, {"10:00:00Z", T::Time}}), "FORG0008");
  EXPECT_EQ(call("dateTime", {{"", T::AnyAtomic}, {"10:00:00", T::Time}}), "()");
}

}  // namespace
}  // namespace xpath
