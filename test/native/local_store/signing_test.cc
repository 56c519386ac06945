#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/sha.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>

#include "foundation/base64.h"
#include "foundation/uuid.h"
#include "store_fixture.h"

namespace local_store::testing {
namespace {

std::vector<std::string> Split(const std::string& jws) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t dot; (dot = jws.find('.', start)) != std::string::npos; start = dot + 1)
    parts.push_back(jws.substr(start, dot - start));
  parts.push_back(jws.substr(start));
  return parts;
}

X509* Certificate(const std::string& base64Der) {
  auto der = foundation::Base64DecodeStrict(base64Der);
  if (!der) return nullptr;
  const unsigned char* cursor = der->data();
  return d2i_X509(nullptr, &cursor, static_cast<long>(der->size()));
}

// Verifies a compact JWS as a server would: the x5c chain up to `rootPem`, then the ES256
// signature with the leaf's key. Gives the payload bytes, or none.
std::optional<std::string> Verify(const std::string& jws, const std::string& rootPem) {
  auto parts = Split(jws);
  if (parts.size() != 3) return std::nullopt;
  auto headerBytes = foundation::Base64UrlDecode(parts[0]);
  auto payload = foundation::Base64UrlDecode(parts[1]);
  auto signature = foundation::Base64UrlDecode(parts[2]);
  if (!headerBytes || !payload || !signature || signature->size() != 64) return std::nullopt;
  auto header = nlohmann::json::parse(*headerBytes);
  if (header["alg"] != "ES256" || header["x5c"].size() != 3) return std::nullopt;

  BIO* bio = BIO_new_mem_buf(rootPem.data(), static_cast<int>(rootPem.size()));
  X509* root = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  X509* leaf = Certificate(header["x5c"][0]);
  X509* intermediate = Certificate(header["x5c"][1]);
  X509_STORE* trusted = X509_STORE_new();
  X509_STORE_add_cert(trusted, root);
  STACK_OF(X509)* untrusted = sk_X509_new_null();
  sk_X509_push(untrusted, intermediate);
  X509_STORE_CTX* context = X509_STORE_CTX_new();
  X509_STORE_CTX_init(context, trusted, leaf, untrusted);
  const bool chainOk = X509_verify_cert(context) == 1;

  bool signatureOk = false;
  if (chainOk) {
    ECDSA_SIG* sig = ECDSA_SIG_new();
    ECDSA_SIG_set0(sig, BN_bin2bn(signature->data(), 32, nullptr),
                   BN_bin2bn(signature->data() + 32, 32, nullptr));
    unsigned char* der = nullptr;
    const int derLength = i2d_ECDSA_SIG(sig, &der);
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    const std::string input = parts[0] + "." + parts[1];
    signatureOk =
        EVP_DigestVerifyInit(md, nullptr, EVP_sha256(), nullptr, X509_get0_pubkey(leaf)) == 1 &&
        EVP_DigestVerify(md, der, derLength, reinterpret_cast<const unsigned char*>(input.data()),
                         input.size()) == 1;
    EVP_MD_CTX_free(md);
    OPENSSL_free(der);
    ECDSA_SIG_free(sig);
  }
  X509_STORE_CTX_free(context);
  sk_X509_free(untrusted);
  X509_STORE_free(trusted);
  X509_free(intermediate);
  X509_free(leaf);
  X509_free(root);
  if (!signatureOk) return std::nullopt;
  return std::string(payload->begin(), payload->end());
}

TEST_F(StoreTest, TransactionsAreSignedByAChainEndingInTheRootCertificate) {
  const std::string root = store->rootCertificatePem();
  EXPECT_EQ(root.rfind("-----BEGIN CERTIFICATE-----", 0), 0u);
  auto result = *buy(kMonthly).verification;
  auto payload = Verify(result.jwsRepresentation, root);
  ASSERT_TRUE(payload);
  EXPECT_EQ(*payload, std::string(result.transaction.jsonRepresentation.begin(),
                                  result.transaction.jsonRepresentation.end()));
  auto json = nlohmann::json::parse(*payload);
  EXPECT_EQ(json["type"], "Auto-Renewable Subscription");
  EXPECT_EQ(json["subscriptionGroupIdentifier"], kGroup);
  EXPECT_EQ(json["bundleId"], "com.example.app");
  EXPECT_TRUE(json.contains("expiresDate"));
  EXPECT_TRUE(json.contains("signedDate"));

  // A refund is signed anew.
  store->refundTransaction(result.transaction.id);
  auto refunded = store->allTransactions().at(0);
  auto refundedPayload = Verify(refunded.jwsRepresentation, root);
  ASSERT_TRUE(refundedPayload);
  EXPECT_TRUE(nlohmann::json::parse(*refundedPayload).contains("revocationDate"));

  // Any change to the signed text breaks the signature.
  std::string tampered = result.jwsRepresentation;
  auto parts = Split(tampered);
  auto changed = nlohmann::json::parse(*payload);
  changed["quantity"] = 5;
  tampered = parts[0] + "." + foundation::Base64UrlEncode(changed.dump()) + "." + parts[2];
  EXPECT_FALSE(Verify(tampered, root));
}

// The transactions of a store file opened again are signed anew, when first handed out: each
// token verifies, and its payload is the record's as stamped at the open.
TEST(StoreFileSigning, TransactionsReadBackAreSignedAnewWhenHandedOut) {
  std::string folder = std::filesystem::temp_directory_path() / "signing-XXXXXX";
  ASSERT_NE(mkdtemp(folder.data()), nullptr);
  const std::string path = folder + "/store.db";
  std::vector<std::uint64_t> bought;
  {
    LocalStore store;
    store.loadConfiguration(ExampleConfiguration(), path);
    for (const char* product : {kCoins, kMonthly, kCoins})
      bought.push_back(store.buyProduct(product).transaction.id);
  }
  LocalStore store;
  store.loadConfiguration(ExampleConfiguration(), path);
  const auto transactions = store.allTransactions();
  ASSERT_EQ(transactions.size(), bought.size());
  for (const auto& result : transactions) {
    const auto payload = Verify(result.jwsRepresentation, store.rootCertificatePem());
    ASSERT_TRUE(payload) << result.transaction.id;
    EXPECT_EQ(*payload, std::string(result.transaction.jsonRepresentation.begin(),
                                    result.transaction.jsonRepresentation.end()));
    const auto json = nlohmann::json::parse(*payload);
    EXPECT_EQ(json["transactionId"], std::to_string(result.transaction.id));
    EXPECT_EQ(json["signedDate"], result.transaction.signedDate.millisecondsSince1970());
    EXPECT_EQ(json["appTransactionId"], store.appTransactionID());
  }
  std::filesystem::remove_all(folder);
}

TEST_F(StoreTest, DeviceVerificationHashesTheNonceWithTheDeviceIdentifier) {
  auto t = bought(kCoins);
  std::string nonce = foundation::FormatUuid(t.deviceVerificationNonce);
  std::transform(nonce.begin(), nonce.end(), nonce.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  const std::string input = nonce + foundation::FormatUuid(store->deviceIdentifier());
  storekit::Bytes expected(SHA384_DIGEST_LENGTH);
  SHA384(reinterpret_cast<const unsigned char*>(input.data()), input.size(), expected.data());
  EXPECT_EQ(t.deviceVerification, expected);
  EXPECT_NE(bought(kCoins).deviceVerificationNonce, t.deviceVerificationNonce);
}

}  // namespace
}  // namespace local_store::testing
