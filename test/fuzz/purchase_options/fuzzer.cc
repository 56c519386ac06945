// The purchase-option checks against any request values: options keep exactly the nonce,
// signature and token that parse, and the store either sells or refuses with a store error.
#include <cstdlib>

#include "foundation/base64.h"
#include "foundation/uuid.h"
#include "request_values.h"
#include "service/purchase_options.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvane;
  auto& store = local_store::LocalStore::shared();
  [[maybe_unused]] static const bool loaded = (fuzzing::LoadExampleCatalogue(), true);
  fuzzing::RequestValues values(data, size);
  const auto request = values.purchaseRequest();
  const auto options = toPurchaseOptions(*request);

  const auto& offer = request->promotionalOffer();
  const bool offerKept = offer && foundation::ParseUuid(offer->nonce()) &&
                         foundation::Base64DecodeStrict(offer->signature());
  const bool tokenKept =
      request->appAccountToken() && foundation::ParseUuid(*request->appAccountToken());
  std::size_t offers = 0, tokens = 0;
  for (const auto& option : options) {
    if (const auto* kept = std::get_if<storekit::PromotionalOfferOption>(&option)) {
      ++offers;
      if (!offer || kept->offerID != offer->offerId() || kept->keyID != offer->keyId() ||
          foundation::ParseUuid(offer->nonce()) != kept->nonce ||
          foundation::Base64DecodeStrict(offer->signature()) != kept->signature)
        std::abort();
    }
    if (const auto* token = std::get_if<storekit::AppAccountTokenOption>(&option)) {
      ++tokens;
      if (foundation::ParseUuid(request->appAccountToken().value_or("")) != token->token)
        std::abort();
    }
  }
  if (offers != (offerKept ? 1u : 0u) || tokens != (tokenKept ? 1u : 0u)) std::abort();
  const auto products = store.products({request->productId()});
  if (!products.empty()) {
    try {
      store.purchase(products.front(), options);
    } catch (const storekit::StoreError&) {
    }
  }
  store.clearTransactions();
  return 0;
}
