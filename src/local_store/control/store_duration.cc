#include "local_store/control/store_duration.h"

#include <cctype>
#include <string>

#include "local_store/catalogue/time_rate.h"

namespace local_store {
namespace {

// Each count is bounded by the longest span in its own unit (kLongestSpanMillis), so no sum
// below overflows.

struct Designator {
  char letter;
  bool inTime;        // after the "T"
  std::int64_t unit;  // milliseconds, or for Y and M (date part) months
  bool months;
};

constexpr Designator kDesignators[] = {
    {'Y', false, 12, true},
    {'M', false, 1, true},
    {'W', false, 7 * kDayMillis, false},
    {'D', false, kDayMillis, false},
    {'H', true, kHourMillis, false},
    {'M', true, kMinuteMillis, false},
    {'S', true, kSecondMillis, false},
};

}  // namespace

std::optional<StoreDuration> StoreDuration::parse(std::string_view text) {
  if (text.size() < 2 || text.front() != 'P') return std::nullopt;
  std::size_t at = 1;
  std::size_t next = 0;  // designators appear in the order of kDesignators, each once
  bool inTime = false;
  bool any = false;
  bool timeAny = false;
  StoreDuration duration{0, 0};
  while (at < text.size()) {
    if (text[at] == 'T') {
      if (inTime) return std::nullopt;
      inTime = true;
      ++at;
      continue;
    }
    std::int64_t whole = 0;
    std::size_t digits = 0;
    while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) {
      if (whole > kLongestSpanMillis) return std::nullopt;
      whole = whole * 10 + (text[at++] - '0');
      ++digits;
    }
    std::int64_t fractionMillis = 0;  // seconds only, to the millisecond
    if (at < text.size() && (text[at] == '.' || text[at] == ',')) {
      ++at;
      std::int64_t scale = 100;
      std::size_t fractionDigits = 0;
      while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) {
        fractionMillis += (text[at++] - '0') * scale;
        scale /= 10;
        ++fractionDigits;
      }
      if (fractionDigits == 0 || at >= text.size() || text[at] != 'S' || !inTime)
        return std::nullopt;
    }
    if (digits == 0 || at >= text.size()) return std::nullopt;
    const char letter = text[at++];
    while (next < std::size(kDesignators) &&
           (kDesignators[next].letter != letter || kDesignators[next].inTime != inTime))
      ++next;
    if (next == std::size(kDesignators)) return std::nullopt;
    const Designator& designator = kDesignators[next++];
    if (designator.months) {
      if (whole > kLongestSpanYears * 12 / designator.unit) return std::nullopt;
      duration.months_ += whole * designator.unit;
    } else {
      if (whole > kLongestSpanMillis / designator.unit) return std::nullopt;
      duration.millis_ += whole * designator.unit + fractionMillis;
    }
    any = true;
    timeAny = timeAny || inTime;
  }
  if (!any || (inTime && !timeAny)) return std::nullopt;
  if (duration.months_ > kLongestSpanYears * 12 || duration.millis_ > kLongestSpanMillis)
    return std::nullopt;
  return duration;
}

storekit::Date StoreDuration::after(storekit::Date start) const {
  const std::int64_t months = months_ == 0 ? 0 : CalendarMonthsMillis(start, months_);
  return storekit::Date::fromMilliseconds(start.millisecondsSince1970() + months + millis_);
}

}  // namespace local_store
