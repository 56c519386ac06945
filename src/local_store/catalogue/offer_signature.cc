#include "local_store/catalogue/offer_signature.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "foundation/base64.h"
#include "foundation/uuid.h"

namespace local_store {
namespace {

constexpr std::int64_t kOfferLifetimeMillis = 24LL * 3600 * 1000;
constexpr std::string_view kSeparator = "\xE2\x81\xA3";  // U+2063 in UTF-8

EVP_PKEY* ReadPrivateKey(std::string_view text) {
  if (text.find("-----BEGIN") != std::string_view::npos) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(
        BIO_new_mem_buf(text.data(), static_cast<int>(text.size())), &BIO_free);
    return bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr;
  }
  const auto der = foundation::Base64DecodeStrict(text);
  if (!der || der->empty()) return nullptr;
  const unsigned char* cursor = der->data();
  return d2i_AutoPrivateKey(nullptr, &cursor, static_cast<long>(der->size()));
}

bool IsP256(EVP_PKEY* key) {
  char group[32] = {};
  return EVP_PKEY_is_a(key, "EC") &&
         EVP_PKEY_get_group_name(key, group, sizeof(group), nullptr) == 1 &&
         std::string_view(group) == "prime256v1";
}

}  // namespace

std::optional<OfferSigningKey> OfferSigningKey::fromPrivateKey(std::string keyID,
                                                               std::string_view text) {
  std::shared_ptr<EVP_PKEY> key(ReadPrivateKey(text), &EVP_PKEY_free);
  if (!key || !IsP256(key.get())) return std::nullopt;
  return OfferSigningKey(std::move(keyID), std::move(key));
}

bool OfferSigningKey::verifies(const storekit::PromotionalOfferOption& offer,
                               const std::string& bundleID, const std::string& productID,
                               const std::optional<storekit::Uuid>& appAccountToken,
                               storekit::Date now) const {
  if (offer.keyID != keyID_) return false;
  // Compared this way round so that no timestamp, however extreme, overflows.
  if (offer.timestamp < now.millisecondsSince1970() - kOfferLifetimeMillis) return false;
  const std::string parts[] = {
      bundleID,
      offer.keyID,
      productID,
      offer.offerID,
      appAccountToken ? foundation::FormatUuidLowercase(*appAccountToken) : std::string(),
      foundation::FormatUuidLowercase(offer.nonce),
      std::to_string(offer.timestamp)};
  std::string message = parts[0];
  for (std::size_t i = 1; i < std::size(parts); ++i) message.append(kSeparator).append(parts[i]);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                  &EVP_MD_CTX_free);
  return context &&
         EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, key_.get()) == 1 &&
         EVP_DigestVerify(context.get(), offer.signature.data(), offer.signature.size(),
                          reinterpret_cast<const unsigned char*>(message.data()),
                          message.size()) == 1;
}

}  // namespace local_store
