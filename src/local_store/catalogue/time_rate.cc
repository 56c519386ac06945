#include "local_store/catalogue/time_rate.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace local_store {

std::int64_t CalendarMonthsMillis(storekit::Date start, std::int64_t months) {
  using namespace std::chrono;
  const sys_time<milliseconds> time{milliseconds(start.millisecondsSince1970())};
  const auto day = floor<days>(time);
  year_month_day date{day};
  date += std::chrono::months(months);
  if (!date.ok()) date = date.year() / date.month() / last;  // 31 January + 1 month: 28/29 February
  const auto later = sys_days(date) + (time - day);
  return (later - time).count();
}

namespace {

// The nominal length of one unit, for accelerated rates; none for a unit StoreKit does not know.
std::optional<std::int64_t> NominalMillis(const storekit::PeriodUnit& unit) {
  if (unit == storekit::PeriodUnit::day()) return kDayMillis;
  if (unit == storekit::PeriodUnit::week()) return 7 * kDayMillis;
  if (unit == storekit::PeriodUnit::month()) return 30 * kDayMillis;
  if (unit == storekit::PeriodUnit::year()) return 365 * kDayMillis;
  return std::nullopt;
}

std::int64_t NominalDays(const storekit::PeriodUnit& unit) {
  if (unit == storekit::PeriodUnit::day()) return 1;
  if (unit == storekit::PeriodUnit::week()) return 7;
  if (unit == storekit::PeriodUnit::year()) return 366;
  return 31;
}

// A length in milliseconds computed in floating point, within [1, the longest span].
std::int64_t ClampedMillis(double millis) {
  if (!(millis < static_cast<double>(kLongestSpanMillis))) return kLongestSpanMillis;
  return std::max<std::int64_t>(1, static_cast<std::int64_t>(millis));
}

}  // namespace

bool WithinLongestSpan(const storekit::SubscriptionPeriod& period, std::int64_t count) {
  if (period.value < 1 || count < 1) return false;
  const std::int64_t days = NominalDays(period.unit);
  return period.value <= kLongestSpanDays / days &&
         count <= kLongestSpanDays / (days * period.value);
}

std::optional<TimeRate> TimeRate::named(std::string_view name) {
  // StoreKit Testing's rates. A monthly rate has a table of renewal times: a week as given, two,
  // three, six and twelve months as that many months. A fixed rate renews every period alike.
  struct Named {
    std::string_view name;
    Kind kind;
    std::int64_t unit;  // scaled: real time per store day; monthly: a month; fixed: a renewal
    std::int64_t week;  // monthly only
    // Monthly only: the grace period of a weekly subscription where Apple's table gives one off
    // the scale of monthlyRenewalEveryThirtySeconds'; 0 scales it.
    std::int64_t weeklyGrace = 0;
  };
  static constexpr Named kRates[] = {
      {"realTime", Kind::scaled, kDayMillis, 0},
      {"oneSecondIsOneDay", Kind::scaled, kSecondMillis, 0},
      {"oneMinuteIsOneDay", Kind::scaled, kMinuteMillis, 0},
      {"fiveMinutesIsOneDay", Kind::scaled, 5 * kMinuteMillis, 0},
      {"thirtyMinutesIsOneDay", Kind::scaled, 30 * kMinuteMillis, 0},
      {"oneHourIsOneDay", Kind::scaled, kHourMillis, 0},
      {"thirtySecondsIsOneDay", Kind::scaled, 30 * kSecondMillis, 0},  // the SDK's older name
      {"monthlyRenewalEveryThirtySeconds", Kind::monthly, 30 * kSecondMillis, 10 * kSecondMillis},
      {"monthlyRenewalEveryFiveMinutes", Kind::monthly, 5 * kMinuteMillis, 3 * kMinuteMillis},
      {"monthlyRenewalEveryFifteenMinutes", Kind::monthly, 15 * kMinuteMillis, 5 * kMinuteMillis,
       4 * kMinuteMillis + 17 * kSecondMillis},
      {"monthlyRenewalEveryThirtyMinutes", Kind::monthly, 30 * kMinuteMillis, 10 * kMinuteMillis,
       8 * kMinuteMillis + 34 * kSecondMillis},
      {"monthlyRenewalEveryHour", Kind::monthly, kHourMillis, 15 * kMinuteMillis},
      {"oneRenewalEveryTwoSeconds", Kind::fixed, 2 * kSecondMillis, 0},
      {"oneRenewalEveryTenSeconds", Kind::fixed, 10 * kSecondMillis, 0},
      {"oneRenewalEveryThirtySeconds", Kind::fixed, 30 * kSecondMillis, 0},
      {"oneRenewalEveryMinute", Kind::fixed, kMinuteMillis, 0},
      {"oneRenewalEveryFiveMinutes", Kind::fixed, 5 * kMinuteMillis, 0},
      {"oneRenewalEveryFifteenMinutes", Kind::fixed, 15 * kMinuteMillis, 0},
  };
  for (const Named& named : kRates) {
    if (named.name != name) continue;
    TimeRate rate;
    rate.name_ = std::string(name);
    rate.kind_ = named.kind;
    if (named.kind == Kind::scaled) {
      rate.factor_ = static_cast<double>(kDayMillis / named.unit);
    } else {
      rate.unitMillis_ = named.unit;
      rate.weekMillis_ = named.week;
      rate.weeklyGraceMillis_ = named.weeklyGrace;
    }
    return rate;
  }
  return std::nullopt;
}

std::optional<TimeRate> TimeRate::accelerated(double factor) {
  if (!(factor >= 1.0 && factor <= kLargestAccelerationFactor)) return std::nullopt;
  TimeRate rate;
  rate.name_.clear();
  rate.factor_ = factor;
  return rate;
}

std::int64_t TimeRate::durationMillis(const storekit::SubscriptionPeriod& period,
                                      std::int64_t count, storekit::Date start) const {
  // Counts come from configurations and history; floating point cannot overflow, and the result
  // is clamped to the longest span before it becomes an integer.
  const double periods = static_cast<double>(std::max<std::int64_t>(1, count));
  const double units = static_cast<double>(std::max<std::int64_t>(1, period.value)) * periods;
  switch (kind_) {
    case Kind::fixed:
      return ClampedMillis(static_cast<double>(unitMillis_) * periods);
    case Kind::monthly: {
      // The rate's table: a week as given, a year twelve months; a day, which the tables do not
      // list, a thirtieth of a month.
      double perUnit = static_cast<double>(unitMillis_);
      if (period.unit == storekit::PeriodUnit::day())
        perUnit /= 30.0;
      else if (period.unit == storekit::PeriodUnit::week())
        perUnit = static_cast<double>(weekMillis_);
      else if (period.unit == storekit::PeriodUnit::year())
        perUnit *= 12.0;
      return ClampedMillis(perUnit * units);
    }
    case Kind::scaled:
      break;
  }
  const double months = period.unit == storekit::PeriodUnit::month()  ? units
                        : period.unit == storekit::PeriodUnit::year() ? 12 * units
                                                                      : 0;
  if (factor_ == 1.0 && months > 0) {
    if (months > 12.0 * kLongestSpanYears) return kLongestSpanMillis;
    return ClampedMillis(
        static_cast<double>(CalendarMonthsMillis(start, static_cast<std::int64_t>(months))));
  }
  const double nominal = static_cast<double>(NominalMillis(period.unit).value_or(30 * kDayMillis));
  return ClampedMillis(nominal * units / factor_);
}

namespace {

bool IsWeekly(const storekit::SubscriptionPeriod& period) {
  return period.unit == storekit::PeriodUnit::week() && period.value == 1;
}

// Real time: six days of grace for a weekly subscription, sixteen for any other, sixty days of
// billing retry. monthlyRenewalEveryThirtySeconds gives nine and fifteen seconds and one minute;
// the other monthly rates scale those with the length of their month, but for the weekly grace
// that Apple gives for the fifteen- and thirty-minute rates.
constexpr std::int64_t kRealWeeklyGrace = 6 * kDayMillis;
constexpr std::int64_t kRealGrace = 16 * kDayMillis;
constexpr std::int64_t kRealRetry = 60 * kDayMillis;
constexpr double kMonthlyWeeklyGrace = 9.0 / 30.0;
constexpr double kMonthlyGrace = 15.0 / 30.0;
constexpr double kMonthlyRetry = 60.0 / 30.0;

}  // namespace

std::int64_t TimeRate::gracePeriodMillis(const storekit::SubscriptionPeriod& period) const {
  switch (kind_) {
    case Kind::fixed:
      return unitMillis_;  // one renewal period
    case Kind::monthly:
      if (IsWeekly(period) && weeklyGraceMillis_ > 0) return weeklyGraceMillis_;
      return ClampedMillis(static_cast<double>(unitMillis_) *
                           (IsWeekly(period) ? kMonthlyWeeklyGrace : kMonthlyGrace));
    case Kind::scaled:
      break;
  }
  return ClampedMillis(static_cast<double>(IsWeekly(period) ? kRealWeeklyGrace : kRealGrace) /
                       factor_);
}

std::int64_t TimeRate::billingRetryMillis() const {
  switch (kind_) {
    case Kind::fixed:
      return 2 * unitMillis_;  // two renewal periods
    case Kind::monthly:
      return ClampedMillis(static_cast<double>(unitMillis_) * kMonthlyRetry);
    case Kind::scaled:
      break;
  }
  return ClampedMillis(static_cast<double>(kRealRetry) / factor_);
}

}  // namespace local_store
