#include "local_store/server/bearer_token.h"

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "foundation/base64.h"

namespace local_store {

struct ServerApiKey::Key {
  EVP_PKEY* pkey = nullptr;
  ~Key() { EVP_PKEY_free(pkey); }
};

ServerApiKey::ServerApiKey(std::string keyID, std::string issuerID, const std::string& publicKeyPem)
    : keyID_(std::move(keyID)), issuerID_(std::move(issuerID)), key_(std::make_unique<Key>()) {
  BIO* bio = BIO_new_mem_buf(publicKeyPem.data(), static_cast<int>(publicKeyPem.size()));
  if (bio) key_->pkey = PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  char group[32] = {};
  std::size_t length = 0;
  if (!key_->pkey || EVP_PKEY_get_base_id(key_->pkey) != EVP_PKEY_EC ||
      EVP_PKEY_get_group_name(key_->pkey, group, sizeof group, &length) != 1 ||
      std::string_view(group, length) != "prime256v1")
    throw std::invalid_argument("publicKey is not a P-256 public key in PEM");
}

ServerApiKey::~ServerApiKey() = default;

bool ServerApiKey::verifies(std::string_view signed_,
                            const std::vector<std::uint8_t>& signature) const {
  if (signature.size() != 64) return false;
  ECDSA_SIG* sig = ECDSA_SIG_new();
  BIGNUM* r = BN_bin2bn(signature.data(), 32, nullptr);
  BIGNUM* s = BN_bin2bn(signature.data() + 32, 32, nullptr);
  if (!sig || !r || !s || ECDSA_SIG_set0(sig, r, s) != 1) {
    BN_free(r);
    BN_free(s);
    ECDSA_SIG_free(sig);
    return false;
  }
  unsigned char* der = nullptr;
  const int derLength = i2d_ECDSA_SIG(sig, &der);
  ECDSA_SIG_free(sig);
  if (derLength <= 0) return false;
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  const bool valid =
      context && EVP_DigestVerifyInit(context, nullptr, EVP_sha256(), nullptr, key_->pkey) == 1 &&
      EVP_DigestVerify(context, der, static_cast<std::size_t>(derLength),
                       reinterpret_cast<const unsigned char*>(signed_.data()), signed_.size()) == 1;
  EVP_MD_CTX_free(context);
  OPENSSL_free(der);
  return valid;
}

ServerApiKeys& ServerApiKeys::shared() {
  static ServerApiKeys* keys = new ServerApiKeys();
  return *keys;
}

void ServerApiKeys::add(std::shared_ptr<const ServerApiKey> key) {
  std::lock_guard lock(mutex_);
  std::erase_if(keys_, [&](const auto& known) { return known->keyID() == key->keyID(); });
  keys_.push_back(std::move(key));
}

std::shared_ptr<const ServerApiKey> ServerApiKeys::find(const std::string& keyID) const {
  std::lock_guard lock(mutex_);
  for (const auto& key : keys_)
    if (key->keyID() == keyID) return key;
  return nullptr;
}

namespace {

std::optional<nlohmann::json> DecodedPart(std::string_view part) {
  auto bytes = foundation::Base64UrlDecode(part);
  if (!bytes) return std::nullopt;
  auto json = nlohmann::json::parse(bytes->begin(), bytes->end(), nullptr, false);
  if (json.is_discarded() || !json.is_object()) return std::nullopt;
  return json;
}

bool IsText(const nlohmann::json& object, const char* key, std::string_view value) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() && it->get<std::string>() == value;
}

}  // namespace

std::optional<std::string> RefuseBearerToken(std::string_view authorization,
                                             const ServerApiKeys& keys, const std::string& bundleID,
                                             std::int64_t nowSeconds) {
  constexpr std::string_view scheme = "Bearer ";
  if (!authorization.starts_with(scheme)) return "no bearer token";
  const std::string_view token = authorization.substr(scheme.size());
  const auto first = token.find('.');
  const auto second = first == token.npos ? token.npos : token.find('.', first + 1);
  if (second == token.npos || token.find('.', second + 1) != token.npos) return "not a compact JWS";
  const auto header = DecodedPart(token.substr(0, first));
  const auto claims = DecodedPart(token.substr(first + 1, second - first - 1));
  const auto signature = foundation::Base64UrlDecode(token.substr(second + 1));
  if (!header || !claims || !signature) return "not a compact JWS";
  if (!IsText(*header, "alg", "ES256")) return "not signed with ES256";
  const auto kid = header->find("kid");
  if (kid == header->end() || !kid->is_string()) return "no key id";
  const auto key = keys.find(kid->get<std::string>());
  if (!key) return "an unknown key";
  if (!key->verifies(token.substr(0, second), *signature)) return "a bad signature";
  if (!IsText(*claims, "iss", key->issuerID())) return "another issuer";
  if (!IsText(*claims, "aud", "appstoreconnect-v1")) return "another audience";
  if (!IsText(*claims, "bid", bundleID)) return "another app";
  const auto exp = claims->find("exp");
  if (exp == claims->end() || !exp->is_number() || exp->get<double>() <= nowSeconds)
    return "expired";
  return std::nullopt;
}

}  // namespace local_store
