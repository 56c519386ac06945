#pragma once

// How fast subscription time passes in the local store, after SKTestSession.TimeRate: a named rate
// of StoreKit Testing, or a plain acceleration factor.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "billing/store_kit.h"

namespace local_store {

// Store time is counted in milliseconds.
inline constexpr std::int64_t kSecondMillis = 1000;
inline constexpr std::int64_t kMinuteMillis = 60 * kSecondMillis;
inline constexpr std::int64_t kHourMillis = 60 * kMinuteMillis;
inline constexpr std::int64_t kDayMillis = 24 * kHourMillis;

// The longest span the store dates: 10,000 years, well inside the calendar's range and a 64-bit
// count of milliseconds, and far beyond any subscription or offer.
inline constexpr std::int64_t kLongestSpanYears = 10000;
inline constexpr std::int64_t kLongestSpanDays = kLongestSpanYears * 366;
inline constexpr std::int64_t kLongestSpanMillis = kLongestSpanDays * kDayMillis;

// Whether `count` periods of `period` last at most the longest span (a unit StoreKit does not
// know counts as a month).
bool WithinLongestSpan(const storekit::SubscriptionPeriod& period, std::int64_t count);

// The milliseconds from `start` to `months` calendar months later in UTC, as a renewal date on the
// App Store falls (31 January and one month: the last day of February).
std::int64_t CalendarMonthsMillis(storekit::Date start, std::int64_t months);

// The largest acceleration factor, Apple's fastest rate (oneSecondIsOneDay): a day of store time
// lasts a second. Subscriptions renew at most once a second however the factor is set, so that no
// setting makes the store grow by itself faster than that.
inline constexpr double kLargestAccelerationFactor = 86'400;

class TimeRate {
 public:
  TimeRate() = default;  // realTime

  // "realTime", "oneSecondIsOneDay", "monthlyRenewalEveryThirtySeconds", ... (see time_rate.cc).
  static std::optional<TimeRate> named(std::string_view name);
  // Store time runs `factor` times faster than real time; factor must be from 1 to
  // kLargestAccelerationFactor.
  static std::optional<TimeRate> accelerated(double factor);

  // The case name, or none for an acceleration factor.
  std::optional<std::string> name() const {
    return name_.empty() ? std::nullopt : std::optional<std::string>(name_);
  }
  double factor() const { return factor_; }

  // The real milliseconds that `count` periods starting at `start` last at this rate: at least 1,
  // and at most the longest span at real time, whatever the counts.
  std::int64_t durationMillis(const storekit::SubscriptionPeriod& period, std::int64_t count,
                              storekit::Date start) const;
  // The billing grace period of a subscription of `period`, and the billing retry period, in real
  // milliseconds at this rate.
  std::int64_t gracePeriodMillis(const storekit::SubscriptionPeriod& period) const;
  std::int64_t billingRetryMillis() const;

 private:
  enum class Kind { scaled, monthly, fixed };
  Kind kind_ = Kind::scaled;
  std::string name_ = "realTime";       // empty for an acceleration factor
  double factor_ = 1.0;                 // scaled
  std::int64_t unitMillis_ = 0;         // monthly: one month; fixed: one renewal
  std::int64_t weekMillis_ = 0;         // monthly: one week, as the rate's table gives it
  std::int64_t weeklyGraceMillis_ = 0;  // monthly: a weekly subscription's grace, if the table's
};

}  // namespace local_store
