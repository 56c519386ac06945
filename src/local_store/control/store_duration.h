#pragma once

// A span of store time as a test names it, to move the manual clock by: an ISO 8601 duration
// ("P1Y", "P1M", "P2W", "P2DT3H", "PT30S", "PT0.25S"). Years and months are calendar months from
// the store's time in UTC, as a subscription's periods are; weeks, days and the time part are
// fixed lengths (a day is 24 hours). Read by the control API and the testing addon.

#include <cstdint>
#include <optional>
#include <string_view>

#include "billing/store_kit.h"

namespace local_store {

class StoreDuration {
 public:
  // None for a text that is not such a duration, or that spans more than the longest span the
  // store dates.
  static std::optional<StoreDuration> parse(std::string_view text);
  static StoreDuration milliseconds(std::int64_t millis) { return {0, millis}; }

  // The store time this long after `start`: the calendar months first, then the rest.
  storekit::Date after(storekit::Date start) const;

 private:
  StoreDuration(std::int64_t months, std::int64_t millis) : months_(months), millis_(millis) {}

  std::int64_t months_ = 0;  // a year is twelve
  std::int64_t millis_ = 0;
};

}  // namespace local_store
