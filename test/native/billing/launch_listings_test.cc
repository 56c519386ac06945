#include "billing/launch_listings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"

namespace corvane::testing {
namespace {

using Source = LaunchListings::Source;

TEST(LaunchListingsTest, EachResultListedOnBothLaunchStreamsIsAdmittedOnce) {
  constexpr Source U = Source::unfinished, P = Source::updates;
  auto resigned = Verified(1);
  resigned.jwsRepresentation += ".again";
  struct Sighting {
    Source source;
    storekit::VerificationResult result;
    bool admitted;
  };
  struct Case {
    const char* name;
    std::vector<Sighting> sightings;
    bool endListingFirst = false;
  } cases[] = {
      {"the replay's copy of a listed result", {{U, Verified(1), true}, {P, Verified(1), false}}},
      {"the listing's copy of a replayed result",
       {{P, Verified(1), true}, {U, Verified(1), false}}},
      {"each copy stands for one sighting",
       {{U, Verified(1), true}, {P, Verified(1), false}, {P, Verified(1), true}}},
      {"a result signed again is an update", {{U, Verified(1), true}, {P, resigned, true}}},
      {"another verification outcome is an update",
       {{U, Verified(1), true}, {P, Unverified(1), true}}},
      {"other transactions", {{U, Verified(1), true}, {P, Verified(2), true}}},
      {"once the listing ended, updates are all taken as they come",
       {{P, Verified(1), true}, {P, Verified(1), true}},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LaunchListings listings;
    if (c.endListingFirst) listings.unfinishedEnded();
    for (const auto& sighting : c.sightings) {
      bool admitted = false;
      listings.takeInOnce(sighting.result, sighting.source,
                          [&](const storekit::VerificationResult&) { admitted = true; });
      EXPECT_EQ(admitted, sighting.admitted);
    }
  }
}

}  // namespace
}  // namespace corvane::testing
