// Store time: the clocks, and the durations a test moves the manual one by.

#include "local_store/store_clock.h"

#include <gtest/gtest.h>

#include <chrono>

#include "local_store/control/store_duration.h"

namespace local_store {
namespace {

using storekit::Date;

constexpr std::int64_t kSecond = 1000;
constexpr std::int64_t kHour = 3600 * kSecond;
constexpr std::int64_t kDay = 24 * kHour;

Date Utc(int year, unsigned month, unsigned day, int hour = 0) {
  using namespace std::chrono;
  const auto at = sys_days(std::chrono::year(year) / month / day) + hours(hour);
  return Date::fromMilliseconds(duration_cast<milliseconds>(at.time_since_epoch()).count());
}

TEST(StoreDuration, MonthsAreCalendarMonthsAndTheRestFixedLengths) {
  const struct {
    const char* text;
    Date start;
    Date end;
  } cases[] = {
      {"P1M", Utc(2027, 1, 15), Utc(2027, 2, 15)},
      {"P1M", Utc(2027, 1, 31), Utc(2027, 2, 28)},  // the month's last day
      {"P1M", Utc(2028, 1, 31), Utc(2028, 2, 29)},
      {"P1Y", Utc(2028, 2, 29), Utc(2029, 2, 28)},
      {"P1Y2M", Utc(2027, 11, 30, 5), Utc(2029, 1, 30, 5)},
      {"P2W", Utc(2027, 3, 1), Utc(2027, 3, 15)},
      {"P2DT3H", Utc(2027, 3, 1), Utc(2027, 3, 3, 3)},
      {"P1MT1H", Utc(2027, 1, 31), Utc(2027, 2, 28, 1)},  // the month first, then the hour
      {"PT30S", Utc(2027, 3, 1),
       Date::fromMilliseconds(Utc(2027, 3, 1).millisecondsSince1970() + 30 * kSecond)},
      {"PT1M1.25S", Utc(2027, 3, 1),
       Date::fromMilliseconds(Utc(2027, 3, 1).millisecondsSince1970() + 61250)},
      {"P0D", Utc(2027, 3, 1), Utc(2027, 3, 1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto duration = StoreDuration::parse(c.text);
    ASSERT_TRUE(duration);
    EXPECT_EQ(duration->after(c.start), c.end);
  }
  EXPECT_EQ(StoreDuration::milliseconds(1500).after(Utc(2027, 3, 1)).millisecondsSince1970(),
            Utc(2027, 3, 1).millisecondsSince1970() + 1500);
}

TEST(StoreDuration, RefusesWhatIsNoDurationOrLongerThanTheStoreDates) {
  for (const char* text :
       {"", "P", "PT", "P1DT", "1D", "p1d", "P1", "P1H", "PT1D", "P1D1Y", "P1M1M", "P1.5D", "PT.5S",
        "P-1D", "P 1D", "P10001Y", "P99999999999999999999D"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(StoreDuration::parse(text));
  }
  EXPECT_TRUE(StoreDuration::parse("P10000Y"));
}

TEST(StoreClock, SwitchingKeepsStoreTimeAndTheManualClockMovesOnlyForward) {
  StoreClock clock;
  EXPECT_EQ(clock.kind(), StoreClock::Kind::system);
  clock.use(StoreClock::Kind::manual);
  const Date stopped = clock.now();
  EXPECT_FALSE(clock.realTimeAt(stopped));
  clock.moveTo(Date::fromMilliseconds(stopped.millisecondsSince1970() + 400 * kDay));
  clock.moveTo(stopped);  // never back
  const Date moved = clock.now();
  EXPECT_EQ(moved.millisecondsSince1970(), stopped.millisecondsSince1970() + 400 * kDay);

  // The system clock runs on from the manual time, not from real time.
  clock.use(StoreClock::Kind::system);
  const Date running = clock.now();
  EXPECT_GE(running, moved);
  EXPECT_LT(running.millisecondsSince1970(), moved.millisecondsSince1970() + kHour);
  const auto realDue = clock.realTimeAt(moved);
  ASSERT_TRUE(realDue);
  EXPECT_LE(*realDue, std::chrono::system_clock::now());
}

}  // namespace
}  // namespace local_store
