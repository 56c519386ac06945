#include "local_store/signing/signed_texts.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace local_store {
namespace {

std::string TextOf(std::size_t size, char seed) {
  std::string text(size, ' ');
  for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>(seed + i % 23);
  return text;
}

// Texts of every size, across the ends of blocks, each kept whole and apart from the others.
TEST(SignedTexts, EachTextIsKeptWholeAcrossBlocks) {
  const std::size_t sizes[] = {0, 1, 1000, 4200, 8191, 8192, 8193, 20000, 65536, 70000};
  std::vector<std::string> texts;
  std::vector<storekit::SharedString> kept;
  std::vector<storekit::SharedBytes> keptBytes;
  for (int round = 0; round < 20; ++round)
    for (std::size_t size : sizes) {
      texts.push_back(TextOf(size, static_cast<char>('A' + texts.size() % 26)));
      kept.push_back(KeepSignedText(texts.back()));
      keptBytes.push_back(KeepSignedBytes(texts.back()));
    }
  for (std::size_t i = 0; i < texts.size(); ++i) {
    ASSERT_EQ(kept[i], texts[i]) << i;
    ASSERT_EQ(std::string(keptBytes[i].begin(), keptBytes[i].end()), texts[i]) << i;
  }
}

// A text outlives the thread that kept it, and the block it shares with others outlives each of
// them (use after free shows under AddressSanitizer).
TEST(SignedTexts, TextsOutliveTheirThreadAndEachOther) {
  std::vector<storekit::SharedString> kept;
  std::thread([&] {
    for (int i = 0; i < 40; ++i) kept.push_back(KeepSignedText(TextOf(4200, 'a')));
  }).join();
  kept.erase(kept.begin(), kept.begin() + 20);
  for (const auto& text : kept) EXPECT_EQ(text, TextOf(4200, 'a'));
  const storekit::SharedString last = kept.back();
  kept.clear();
  EXPECT_EQ(last, TextOf(4200, 'a'));
}

}  // namespace
}  // namespace local_store
