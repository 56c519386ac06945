#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <algorithm>
#include <memory>

#include "foundation/base64.h"
#include "foundation/uuid.h"
#include "store_fixture.h"

namespace local_store::testing {
namespace {

constexpr const char* kOffer = "com.example.app.pro.monthly.comeback";
constexpr const char* kKeyID = "LOCALKEY01";

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

Key NewKey() { return Key(EVP_EC_gen("P-256"), &EVP_PKEY_free); }

std::string Pkcs8Base64(EVP_PKEY* key) {
  std::unique_ptr<PKCS8_PRIV_KEY_INFO, decltype(&PKCS8_PRIV_KEY_INFO_free)> info(
      EVP_PKEY2PKCS8(key), &PKCS8_PRIV_KEY_INFO_free);
  unsigned char* der = nullptr;
  const int length = i2d_PKCS8_PRIV_KEY_INFO(info.get(), &der);
  std::string text =
      foundation::Base64Encode(std::string_view(reinterpret_cast<char*>(der), length));
  OPENSSL_free(der);
  return text;
}

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// The DER ECDSA signature over the seven fields joined by U+2063.
storekit::Bytes Sign(EVP_PKEY* key, const std::string& keyID, const storekit::Uuid& nonce,
                     const std::string& token, std::int64_t timestamp) {
  const std::string separator = "\xE2\x81\xA3";
  const std::string message = std::string("com.example.app") + separator + keyID + separator +
                              kMonthly + separator + kOffer + separator + token + separator +
                              Lower(foundation::FormatUuid(nonce)) + separator +
                              std::to_string(timestamp);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                  &EVP_MD_CTX_free);
  std::size_t length = 0;
  const auto* data = reinterpret_cast<const unsigned char*>(message.data());
  EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key);
  EVP_DigestSign(context.get(), nullptr, &length, data, message.size());
  storekit::Bytes signature(length);
  EVP_DigestSign(context.get(), signature.data(), &length, data, message.size());
  signature.resize(length);
  return signature;
}

TEST_F(StoreTest, AConfiguredOfferKeyMakesPromotionalOffersNeedItsSignature) {
  const Key key = NewKey();
  const Key other = NewKey();
  auto configuration = ExampleConfiguration();
  configuration["subscriptionOffersKeyPair"] = {{"id", kKeyID},
                                                {"privateKey", Pkcs8Base64(key.get())}};
  store->loadConfiguration(configuration);

  const auto token = foundation::RandomUuid();
  const auto nonce = foundation::RandomUuid();
  const std::int64_t now = store->now().millisecondsSince1970();
  const auto signature = Sign(key.get(), kKeyID, nonce, Lower(foundation::FormatUuid(token)), now);
  auto flipped = signature;
  flipped.back() ^= 1;
  struct Case {
    const char* name;
    storekit::PromotionalOfferOption offer;
    bool accepted;
  };
  const Case cases[] = {
      {"signed by the key", {kOffer, kKeyID, nonce, signature, now}, true},
      {"a bit flipped", {kOffer, kKeyID, nonce, flipped, now}, false},
      {"another key id", {kOffer, "OTHERKEY99", nonce, signature, now}, false},
      {"another nonce", {kOffer, kKeyID, foundation::RandomUuid(), signature, now}, false},
      {"another timestamp", {kOffer, kKeyID, nonce, signature, now + 1}, false},
      {"another key",
       {kOffer, kKeyID, nonce,
        Sign(other.get(), kKeyID, nonce, Lower(foundation::FormatUuid(token)), now), now},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    store->clearTransactions();
    const std::vector<storekit::PurchaseOption> options = {c.offer,
                                                           storekit::AppAccountTokenOption{token}};
    if (c.accepted) {
      EXPECT_EQ(bought(kMonthly, options).offerID, kOffer);
      continue;
    }
    try {
      buy(kMonthly, options);
      ADD_FAILURE() << "bought";
    } catch (const storekit::StoreError& error) {
      EXPECT_EQ(error.code(), storekit::StoreError::invalidOfferSignature);
    }
    EXPECT_TRUE(store->allTransactions().empty());
  }
}

}  // namespace
}  // namespace local_store::testing
