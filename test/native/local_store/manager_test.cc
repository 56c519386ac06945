// The Transaction Manager's server side under threads: event streams follow changes made from
// any thread while pages act, no more pages stream than leave threads to the Server API, and
// closing the server ends every open stream.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "local_store/server/server_api.h"
#include "loopback_http.h"
#include "store_fixture.h"

namespace local_store::testing {
namespace {

using ManagerTest = StoreTest;

// One page's event stream, read on a thread of its own.
class EventStream {
 public:
  EventStream(int port, const std::string& secret)
      : reader_([this, port, secret] {
          LoopbackRequest(port, "GET", "/manager/events?secret=" + secret, {}, {},
                          [this](std::string_view data) {
                            std::lock_guard lock(mutex_);
                            text_.append(data);
                            changed_.notify_all();
                          });
          std::lock_guard lock(mutex_);
          ended_ = true;
          changed_.notify_all();
        }) {}
  ~EventStream() { reader_.join(); }

  // Waits until a state event holds a transaction of `productID`.
  bool sawProduct(const std::string& productID) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20), [&] {
      return text_.find("\"productId\":\"" + productID + "\"") != std::string::npos;
    });
  }
  bool ended() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return ended_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string text_;
  bool ended_ = false;
  std::thread reader_;
};

TEST_F(ManagerTest, StreamsFollowChangesFromEveryThreadAndEndWhenTheServerCloses) {
  auto api = ServerApi::start(*store, 0);
  const std::string url = api->managerURL();
  const std::string secret = url.substr(url.find('#') + 1);
  ASSERT_EQ(secret.size(), 64u);

  std::vector<std::unique_ptr<EventStream>> pages;
  for (int i = 0; i < 2; ++i) pages.push_back(std::make_unique<EventStream>(api->port(), secret));

  // A script's purchase, the pages' own purchases and settings, all at once.
  std::vector<std::thread> actors;
  actors.emplace_back([&] { store->buyProduct(kFilters); });
  for (const auto* body : {R"({"action":"buyProduct","productId":"com.example.app.coins100"})",
                           R"({"action":"setSetting","setting":"locale","value":"de_DE"})"}) {
    actors.emplace_back([&, body] {
      const auto answer =
          LoopbackRequest(api->port(), "POST", "/manager/action?secret=" + secret, {}, body);
      EXPECT_EQ(answer.status, 200) << body;
    });
  }
  for (auto& actor : actors) actor.join();
  for (auto& page : pages) {
    EXPECT_TRUE(page->sawProduct(kFilters));
    EXPECT_TRUE(page->sawProduct(kCoins));
  }
  EXPECT_EQ(store->settings().locale(), "de_DE");
  // A third page would take a thread the Server API needs.
  EXPECT_EQ(LoopbackRequest(api->port(), "GET", "/manager/events?secret=" + secret).status, 503);

  api->close();
  for (auto& page : pages) EXPECT_TRUE(page->ended());
}

}  // namespace
}  // namespace local_store::testing
