#include "local_store/time_rate.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace local_store {
namespace {

constexpr std::int64_t kSecond = 1000;
constexpr std::int64_t kMinute = 60 * kSecond;
constexpr std::int64_t kHour = 60 * kMinute;
constexpr std::int64_t kDay = 24 * kHour;
constexpr std::int64_t kLongestSpanDays = kLongestSpanYears * 366;
constexpr std::int64_t kLongestSpanMillis = kLongestSpanDays * kDay;

// Calendar months from `start` in UTC, as a renewal date on the App Store falls.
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

// The nominal length of one unit, for accelerated rates; none for a unit StoreKit does not know.
std::optional<std::int64_t> NominalMillis(const storekit::PeriodUnit& unit) {
  if (unit == storekit::PeriodUnit::day()) return kDay;
  if (unit == storekit::PeriodUnit::week()) return 7 * kDay;
  if (unit == storekit::PeriodUnit::month()) return 30 * kDay;
  if (unit == storekit::PeriodUnit::year()) return 365 * kDay;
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
  TimeRate rate;
  rate.name_ = std::string(name);
  auto monthly = [&](std::int64_t millis) {
    rate.kind_ = Kind::monthly;
    rate.unitMillis_ = millis;
  };
  auto fixed = [&](std::int64_t millis) {
    rate.kind_ = Kind::fixed;
    rate.unitMillis_ = millis;
  };
  if (name == "realTime") {
  } else if (name == "oneSecondIsOneDay") {
    rate.factor_ = static_cast<double>(kDay / kSecond);
  } else if (name == "oneMinuteIsOneDay") {
    rate.factor_ = static_cast<double>(kDay / kMinute);
  } else if (name == "monthlyRenewalEveryThirtySeconds") {
    monthly(30 * kSecond);
  } else if (name == "monthlyRenewalEveryFiveMinutes") {
    monthly(5 * kMinute);
  } else if (name == "monthlyRenewalEveryFifteenMinutes") {
    monthly(15 * kMinute);
  } else if (name == "monthlyRenewalEveryThirtyMinutes") {
    monthly(30 * kMinute);
  } else if (name == "monthlyRenewalEveryHour") {
    monthly(kHour);
  } else if (name == "oneRenewalEveryMinute") {
    fixed(kMinute);
  } else if (name == "oneRenewalEveryFiveMinutes") {
    fixed(5 * kMinute);
  } else if (name == "oneRenewalEveryFifteenMinutes") {
    fixed(15 * kMinute);
  } else {
    return std::nullopt;
  }
  return rate;
}

std::optional<TimeRate> TimeRate::accelerated(double factor) {
  if (!std::isfinite(factor) || factor < 1.0) return std::nullopt;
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
      // As StoreKit Testing's tables: a week takes a third of a month, a year twelve months.
      double perUnit = static_cast<double>(unitMillis_);
      if (period.unit == storekit::PeriodUnit::day())
        perUnit /= 30.0;
      else if (period.unit == storekit::PeriodUnit::week())
        perUnit /= 3.0;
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
  const double nominal = static_cast<double>(NominalMillis(period.unit).value_or(30 * kDay));
  return ClampedMillis(nominal * units / factor_);
}

}  // namespace local_store
