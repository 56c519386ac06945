#include "foundation/utf8.h"

#include <gtest/gtest.h>

namespace foundation {
namespace {

DecodedText DecodeBoth(std::string_view bytes) {
  return DecodeUtf8Replacing(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::string Decode(std::string_view bytes) { return DecodeBoth(bytes).utf8; }

TEST(Utf8, ValidTextIsUnchanged) {
  EXPECT_EQ(Decode("caf\xc3\xa9 \xe2\x82\xac"), "caf\xc3\xa9 \xe2\x82\xac");
}

TEST(Utf8, IllFormedSequencesBecomeReplacementCharacters) {
  EXPECT_EQ(Decode("a\xff"
                   "b"),
            "a\xef\xbf\xbd"
            "b");
  EXPECT_EQ(Decode("\xc3"), "\xef\xbf\xbd");                                  // truncated sequence
  EXPECT_EQ(Decode("\xed\xa0\x80"), "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd");  // surrogate
}

TEST(Utf8, ZeroBytesAreKept) {
  // The script converter ends a text at its first NUL; decoding itself keeps every byte.
  EXPECT_EQ(Decode(std::string_view("a\0b", 3)), std::string("a\0b", 3));
}

TEST(Utf8, TheUtf16FormIsTheSameText) {
  EXPECT_EQ(DecodeBoth("caf\xc3\xa9 \xf0\x9f\x98\x80").utf16, u"caf\u00e9 \U0001F600");
  EXPECT_EQ(DecodeBoth("a\xff\xc3").utf16, u"a\ufffd\ufffd");
  EXPECT_EQ(DecodeBoth(std::string_view("a\0b", 3)).utf16, std::u16string(u"a\0b", 3));
}

}  // namespace
}  // namespace foundation
