#include "service/service_server.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace corvane {
namespace {

struct Outcome {
  std::shared_ptr<const ToNapiConvertibleObject> response;
  std::optional<std::string> error;
};

// A completion that records every call it receives.
struct Recorder {
  std::vector<Outcome> calls;
  Completion completion() {
    return [this](std::shared_ptr<const ToNapiConvertibleObject> response,
                  std::optional<std::string> error) {
      calls.push_back({std::move(response), std::move(error)});
    };
  }
};

TEST(ServiceServer, GetReceiptWithoutReceiptCompletesAtOnceWithNoData) {
  ServiceServer server;
  Recorder recorder;
  server.getReceipt(std::make_shared<const GetReceiptRequest>(), recorder.completion());
  ASSERT_EQ(recorder.calls.size(), 1u);
  EXPECT_EQ(recorder.calls[0].error, std::nullopt);
  const auto* response = dynamic_cast<const GetReceiptResponse*>(recorder.calls[0].response.get());
  ASSERT_NE(response, nullptr);
  EXPECT_EQ(response->data(), std::nullopt);
}

// A store with nothing but a receipt location.
class ReceiptOnlyStore : public storekit::Store {
 public:
  explicit ReceiptOnlyStore(std::optional<std::string> path) : path_(std::move(path)) {}
  std::vector<storekit::Product> products(const std::vector<std::string>&) override { return {}; }
  storekit::PurchaseResult purchase(const storekit::Product&,
                                    const std::vector<storekit::PurchaseOption>&) override {
    return storekit::PurchaseResult::userCancelled();
  }
  std::shared_ptr<storekit::TransactionStream> updates() override { return ended(); }
  std::shared_ptr<storekit::TransactionStream> unfinished() override { return ended(); }
  std::shared_ptr<storekit::TransactionStream> currentEntitlements() override { return ended(); }
  void finish(const storekit::Transaction&) override {}
  bool isEligibleForIntroOffer(const std::string&) override { return false; }
  std::optional<std::string> appStoreReceiptPath() override { return path_; }

 private:
  static std::shared_ptr<storekit::TransactionStream> ended() {
    auto stream = storekit::TransactionStream::make();
    stream->finish();
    return stream;
  }
  std::optional<std::string> path_;
};

TEST(ServiceServer, ReadsTheReceiptOfTheStoreItServes) {
  char path[] = "/tmp/service-server-receipt-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "abc", 3), 3);
  close(fd);
  ReceiptOnlyStore store(path);
  ServiceServer server(store);
  Recorder recorder;
  server.getReceipt(std::make_shared<const GetReceiptRequest>(), recorder.completion());
  unlink(path);
  ASSERT_EQ(recorder.calls.size(), 1u);
  const auto* response = dynamic_cast<const GetReceiptResponse*>(recorder.calls[0].response.get());
  ASSERT_NE(response, nullptr);
  EXPECT_EQ(response->data(), std::optional<std::string>("YWJj"));
}

}  // namespace
}  // namespace corvane
