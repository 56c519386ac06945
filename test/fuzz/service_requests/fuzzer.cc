// The service's operations against any request values the readers can produce: every call
// completes exactly once, with a response or an error text, and describes itself.
#include <cstdlib>
#include <future>

#include "request_description.h"
#include "request_values.h"
#include "service/service_server.h"

namespace {

using namespace corvane;

template <class Start>
void CallOnce(Start&& start) {
  auto done = std::make_shared<std::promise<void>>();
  auto calls = std::make_shared<std::atomic<int>>(0);
  start([done, calls](std::shared_ptr<const ToNapiConvertibleObject> response,
                      std::optional<std::string> error) {
    if (!response && !error) std::abort();
    if (response) (void)response->description();
    if (calls->fetch_add(1) == 0) done->set_value();
  });
  // A call that never completes hangs here, and the fuzzer's timeout reports it.
  done->get_future().wait();
  if (calls->load() != 1) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  [[maybe_unused]] static const bool loaded = (fuzzing::LoadExampleCatalogue(), true);
  fuzzing::RequestValues values(data, size);
  ServiceServer server;
  // A few calls on one server, so that later ones see what earlier ones bought.
  for (int i = 0; i < 4; ++i) {
    switch (values.pick<int>({0, 1, 2, 3, 4, 5, 6})) {
      case 0: {
        auto request = std::make_shared<const FetchProductsRequest>(values.texts());
        (void)Description(*request);
        CallOnce([&](Completion c) { server.fetchProducts(request, std::move(c)); });
        break;
      }
      case 1: {
        auto request = values.purchaseRequest();
        (void)Description(*request);
        CallOnce([&](Completion c) { server.purchase(request, std::move(c)); });
        break;
      }
      case 2:
        CallOnce([&](Completion c) {
          server.queryTransactions(std::make_shared<const QueryTransactionsRequest>(),
                                   std::move(c));
        });
        break;
      case 3: {
        auto request = std::make_shared<const FinishTransactionRequest>(values.number());
        (void)Description(*request);
        CallOnce([&](Completion c) { server.finishTransaction(request, std::move(c)); });
        break;
      }
      case 4: {
        std::shared_ptr<const GetIntroOfferEligibilityRequest> request;
        if (values.flag())
          request = std::make_shared<const GetIntroOfferEligibilityRequest>(
              std::make_shared<const GetGroupIntroOfferEligibilityRequest>(values.text()));
        else
          request = std::make_shared<const GetIntroOfferEligibilityRequest>(
              std::make_shared<const GetProductIntroOfferEligibilityRequest>(values.text()));
        (void)Description(*request);
        CallOnce([&](Completion c) { server.getIntroOfferEligibility(request, std::move(c)); });
        break;
      }
      case 5:
        CallOnce([&](Completion c) {
          server.getEntitlementTransactions(
              std::make_shared<const GetEntitlementTransactionsRequest>(), std::move(c));
        });
        break;
      default:
        CallOnce([&](Completion c) {
          server.getReceipt(std::make_shared<const GetReceiptRequest>(), std::move(c));
        });
        break;
    }
  }
  local_store::LocalStore::shared().clearTransactions();
  return 0;
}
