#include "foundation/uuid.h"

#include <gtest/gtest.h>

namespace foundation {
namespace {

TEST(Uuid, ParsesEitherCaseAndFormatsUpperCase) {
  const auto lower = ParseUuid("6f2b1c3e-0d4a-4b5c-9e8f-112233445566");
  const auto upper = ParseUuid("6F2B1C3E-0D4A-4B5C-9E8F-112233445566");
  ASSERT_TRUE(lower && upper);
  EXPECT_EQ(*lower, *upper);
  EXPECT_EQ(FormatUuid(*lower), "6F2B1C3E-0D4A-4B5C-9E8F-112233445566");
}

TEST(Uuid, RejectsOtherForms) {
  for (const char* text :
       {"", "abc", "6f2b1c3e0d4a4b5c9e8f112233445566", "{6f2b1c3e-0d4a-4b5c-9e8f-112233445566}",
        "6f2b1c3e-0d4a-4b5c-9e8f-11223344556g", "6f2b1c3e-0d4a-4b5c-9e8f-1122334455667",
        " 6f2b1c3e-0d4a-4b5c-9e8f-11223344556"}) {
    EXPECT_FALSE(ParseUuid(text).has_value()) << text;
  }
}

TEST(Uuid, RandomOnesDiffer) { EXPECT_NE(RandomUuid(), RandomUuid()); }

TEST(Uuid, RandomOnesAreVersion4WithTheStandardVariant) {
  for (int i = 0; i < 64; ++i) {
    const std::string text = FormatUuid(RandomUuid());
    EXPECT_EQ(text[14], '4') << text;
    EXPECT_NE(std::string("89AB").find(text[19]), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace foundation
