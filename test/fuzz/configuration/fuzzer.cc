// The .storekit loader against any text: a refusal is an invalid_argument naming its place, and
// a configuration that loads can be listed, bought from, renewed and signed without a fault.
#include <cstdlib>
#include <string_view>

#include "local_store/catalogue/configuration.h"
#include "local_store/catalogue/json_text.h"
#include "local_store/local_store.h"

namespace {

using namespace local_store;

void RequirePlace(const std::string& what) {
  if (what.empty() || what[0] != '/') std::abort();
}

// Buys what the configuration sells, with each of its offers, and renews the subscriptions:
// the paths where prices and period lengths become numbers.
void Exercise(LocalStore& store, const Configuration& configuration) {
  std::vector<std::string> ids;
  for (const auto& product : configuration.products) ids.push_back(product.id);
  for (const auto& product : store.products(ids)) {
    std::vector<std::vector<storekit::PurchaseOption>> attempts = {{}};
    if (product.subscription)
      for (const auto* offers :
           {&product.subscription->promotionalOffers, &product.subscription->winBackOffers})
        for (const auto& offer : *offers)
          attempts.push_back({storekit::PromotionalOfferOption{
              offer.id.value_or(""), "key", foundation::RandomUuid(), {1, 2, 3}, 0}});
    for (const auto& options : attempts) {
      try {
        const auto result = store.purchase(product, options);
        if (result.verification) {
          const auto& t = result.verification->transaction;
          (void)nlohmann::json::parse(t.jsonRepresentation);
          if (t.expirationDate && *t.expirationDate <= t.purchaseDate) std::abort();
        }
      } catch (const storekit::StoreError&) {
      }
    }
    if (product.subscription) {
      try {
        store.forceRenewalOfSubscription(product.id);
      } catch (const std::invalid_argument&) {
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // One store for the run, as a process has; never destroyed, as the shared one is not.
  static LocalStore* store = new LocalStore();
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  nlohmann::json json;
  try {
    json = ParseJsonText(text);
  } catch (const JsonTextError& error) {
    RequirePlace(error.pointer());
    return 0;
  }
  Configuration configuration;
  try {
    configuration = ReadConfiguration(json);
    store->loadConfiguration(json);
  } catch (const std::invalid_argument& error) {
    RequirePlace(error.what());
    return 0;
  }
  Exercise(*store, configuration);
  store->clearTransactions();
  return 0;
}
