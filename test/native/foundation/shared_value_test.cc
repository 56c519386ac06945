#include "foundation/shared_value.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

namespace foundation {
namespace {

TEST(SharedValue, CopiesShareOneInstance) {
  const SharedString text(std::string(4096, 'j'));
  const SharedString copy = text;
  EXPECT_EQ(copy.data(), text.data());
  const SharedBytes bytes(Bytes(1024, 7));
  const SharedBytes bytesCopy = bytes;
  EXPECT_EQ(bytesCopy.data(), bytes.data());
}

TEST(SharedValue, ChangingACopyLeavesTheOthersAsTheyWere) {
  SharedString text("a.b.c");
  SharedString appended = text;
  appended += ".again";
  SharedString assigned = text;
  assigned = "x.y.z";
  SharedBytes bytes(Bytes{1, 2, 3});
  SharedBytes reassigned = bytes;
  reassigned.assign(text.begin(), text.end());
  SharedBytes cleared = bytes;
  cleared.clear();

  EXPECT_EQ(text, "a.b.c");
  EXPECT_EQ(appended, "a.b.c.again");
  EXPECT_EQ(assigned, "x.y.z");
  EXPECT_EQ(bytes, (Bytes{1, 2, 3}));
  EXPECT_EQ(reassigned, (Bytes{'a', '.', 'b', '.', 'c'}));
  EXPECT_TRUE(cleared.empty());
}

TEST(SharedValue, ComparesByValue) {
  EXPECT_EQ(SharedString("same"), SharedString("same"));
  EXPECT_NE(SharedString("same"), SharedString("other"));
  EXPECT_EQ(SharedString(), SharedString(""));
  EXPECT_EQ(SharedBytes(), SharedBytes(Bytes{}));
}

TEST(SharedValue, ReadsAsItsValue) {
  const SharedString text("{\"a\":1}");
  const std::string& asString = text;
  const std::string_view asView = text;
  EXPECT_EQ(asString, "{\"a\":1}");
  EXPECT_EQ(asView, "{\"a\":1}");
  const SharedBytes bytes(Bytes(text.begin(), text.end()));
  EXPECT_EQ(nlohmann::json::parse(bytes)["a"], 1);
  nlohmann::json json;
  json["text"] = text;
  EXPECT_EQ(json.dump(), R"({"text":"{\"a\":1}"})");
}

// Copies made and dropped on several threads at once share the instance without a race (run
// under ThreadSanitizer).
TEST(SharedValue, CopiesMayLiveOnAnyThread) {
  SharedString text(std::string(1000, 's'));
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([text] {
      for (int n = 0; n < 1000; ++n) {
        SharedString copy = text;
        ASSERT_EQ(copy.size(), 1000u);
      }
    });
  text = "replaced";
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(text, "replaced");
}

}  // namespace
}  // namespace foundation
