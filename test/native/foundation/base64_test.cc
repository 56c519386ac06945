#include "foundation/base64.h"

#include <gtest/gtest.h>

namespace foundation {
namespace {

TEST(Base64, EncodesPaddedOnOneLine) {
  EXPECT_EQ(Base64Encode(std::string_view("")), "");
  EXPECT_EQ(Base64Encode(std::string_view("f")), "Zg==");
  EXPECT_EQ(Base64Encode(std::string_view("fo")), "Zm8=");
  EXPECT_EQ(Base64Encode(std::string_view("foo")), "Zm9v");
  const std::string long_input(200, '\xff');
  const std::string encoded = Base64Encode(long_input);
  EXPECT_EQ(encoded.find('\n'), std::string::npos);
  EXPECT_EQ(encoded.size(), 268u);
}

TEST(Base64, StrictDecodingRejectsAnythingOutsideTheAlphabet) {
  struct Case {
    const char* text;
    std::optional<std::string> bytes;
  } cases[] = {
      {"", ""},      {"Zg==", "f"},        {"Zm8=", "fo"}, {"Zm9v", "foo"}, {"Zm9v\n", {}},
      {" Zm9v", {}}, {"Zm 9v", {}},        {"Zm9", {}},    {"Zg=a", {}},    {"Z===", {}},
      {"Zm-_", {}},  {"Zm9v\r\nZm9v", {}}, {"=Zm9", {}},
  };
  for (const auto& c : cases) {
    const auto decoded = Base64DecodeStrict(c.text);
    ASSERT_EQ(decoded.has_value(), c.bytes.has_value()) << c.text;
    if (decoded) {
      EXPECT_EQ(std::string(decoded->begin(), decoded->end()), *c.bytes) << c.text;
    }
  }
}

TEST(Base64, UrlFormRoundTripsWithoutPadding) {
  const Bytes bytes = {0xfb, 0xff, 0xfe, 0x00};
  const std::string text = Base64UrlEncode(bytes);
  EXPECT_EQ(text, "-__-AA");
  EXPECT_EQ(Base64UrlDecode(text), bytes);
  EXPECT_FALSE(Base64UrlDecode("+//+AA").has_value());
}

TEST(Base64, UrlFormAppendsAfterWhatIsThere) {
  // Every remainder of the length by three, and bytes that map to "-" and "_".
  const struct {
    Bytes bytes;
    std::string_view encoded;
  } cases[] = {
      {{}, ""},
      {{0xfb}, "-w"},
      {{0xfb, 0xff}, "-_8"},
      {{0xfb, 0xff, 0xfe}, "-__-"},
      {{0xfb, 0xff, 0xfe, 0x00, 0x01}, "-__-AAE"},
  };
  for (const auto& c : cases) {
    std::string text = "head.";
    AppendBase64Url(text, c.bytes);
    EXPECT_EQ(text, "head." + std::string(c.encoded));
    EXPECT_EQ(Base64UrlLength(c.bytes.size()), c.encoded.size());
    EXPECT_EQ(Base64UrlDecode(c.encoded), c.bytes);
  }
}

}  // namespace
}  // namespace foundation
