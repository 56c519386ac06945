#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "foundation/base64.h"
#include "local_store/local_store.h"
#include "service/service_server.h"

namespace corvane {
namespace {

// The data of the one response that getReceipt completes with.
std::optional<std::string> ReceiptData() {
  ServiceServer server;
  int calls = 0;
  std::optional<std::string> data;
  server.getReceipt(std::make_shared<const GetReceiptRequest>(),
                    [&](std::shared_ptr<const ToNapiConvertibleObject> response,
                        std::optional<std::string> error) {
                      ++calls;
                      EXPECT_EQ(error, std::nullopt);
                      const auto* receipt = dynamic_cast<const GetReceiptResponse*>(response.get());
                      EXPECT_NE(receipt, nullptr);
                      if (receipt) data = receipt->data();
                    });
  EXPECT_EQ(calls, 1);
  return data;
}

class Receipt : public testing::Test {
 protected:
  local_store::LocalStore& store = local_store::LocalStore::shared();
  void TearDown() override { store.setReceipt(std::nullopt); }
};

TEST_F(Receipt, IsTheWholeFileAsOneLineOfPaddedBase64) {
  foundation::Bytes bytes;
  for (int i = 0; i < 3000; ++i) bytes.push_back(static_cast<std::uint8_t>(i * 7));
  bytes.push_back(0);
  store.setReceipt(bytes);
  const auto data = ReceiptData();
  ASSERT_TRUE(data.has_value());
  EXPECT_EQ(data->find('\n'), std::string::npos);
  EXPECT_EQ(data->back(), '=');  // 3001 bytes need padding
  EXPECT_EQ(foundation::Base64DecodeStrict(*data), bytes);
}

TEST_F(Receipt, EmptyFileGivesEmptyText) {
  store.setReceipt(foundation::Bytes{});
  EXPECT_EQ(ReceiptData(), std::string());
}

// The receipt's location is this process's entry of a descriptor; each case puts something
// unreadable behind that descriptor.
TEST_F(Receipt, NoReceiptOrAnUnreadableOneGivesNone) {
  auto behind = [](int fd, int other) {
    ASSERT_GE(other, 0);
    ASSERT_EQ(::dup2(other, fd), fd);
    ::close(other);
  };
  const std::string fifo = testing::TempDir() + "receipt-test.fifo";
  const struct {
    const char* name;
    std::function<void(int fd)> replace;
  } cases[] = {
      {"no receipt", nullptr},
      {"file closed", [](int fd) { ASSERT_EQ(::close(fd), 0); }},
      {"a directory", [&](int fd) { behind(fd, ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC)); }},
      {"a FIFO without a writer",
       [&](int fd) {
         ::unlink(fifo.c_str());
         ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
         behind(fd, ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
         ::unlink(fifo.c_str());
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.replace) {
      store.setReceipt(foundation::Bytes{1, 2, 3});
      const auto path = store.appStoreReceiptPath();
      ASSERT_TRUE(path.has_value());
      c.replace(std::stoi(path->substr(path->rfind('/') + 1)));
    }
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(ReceiptData(), std::nullopt);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
    store.setReceipt(std::nullopt);
  }
}

}  // namespace
}  // namespace corvane
