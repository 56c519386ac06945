#include "local_store/signing/signing.h"

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/sha.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <vector>

#include "foundation/base64.h"
#include "foundation/uuid.h"

namespace local_store {
namespace {

[[noreturn]] void Fail(const char* what) {
  throw std::runtime_error(std::string("signing identity: ") + what);
}

EVP_PKEY* NewKey() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  if (!key) Fail("no P-256 key");
  return key;
}

void AddExtension(X509* certificate, X509* issuer, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  if (!extension) Fail("bad certificate extension");
  X509_add_ext(certificate, extension, -1);
  X509_EXTENSION_free(extension);
}

// Apple's marker extensions, whose presence App Store server libraries check before they trust a
// chain: the receipt-signing mark on the leaf and the Worldwide Developer Relations mark on the
// intermediate. Their value is an ASN.1 NULL; they are not critical.
constexpr const char* kLeafMarkerOid = "1.2.840.113635.100.6.11.1";
constexpr const char* kIntermediateMarkerOid = "1.2.840.113635.100.6.2.1";

void AddMarkerExtension(X509* certificate, const char* oid) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, nullptr, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_nconf(nullptr, &context, oid, "ASN1:NULL");
  if (!extension) Fail("bad marker extension");
  X509_add_ext(certificate, extension, -1);
  X509_EXTENSION_free(extension);
}

enum class Role { root, intermediate, leaf };

// A certificate for `key` named `commonName` in its place of the chain, signed by `issuerKey`
// (its own key for the root). Key usages and basic constraints are those that chain verifiers
// check: the two authorities sign certificates, the leaf only signs data.
X509* MakeCertificate(EVP_PKEY* key, const char* commonName, Role role, X509* issuer,
                      EVP_PKEY* issuerKey, long serial) {
  const bool authority = role != Role::leaf;
  X509* certificate = X509_new();
  X509_set_version(certificate, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(certificate), serial);
  X509_gmtime_adj(X509_getm_notBefore(certificate), -24L * 3600);
  X509_gmtime_adj(X509_getm_notAfter(certificate), 10L * 365 * 24 * 3600);
  X509_set_pubkey(certificate, key);
  X509_NAME* name = X509_get_subject_name(certificate);
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("Local Store"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
  X509_set_issuer_name(certificate, issuer ? X509_get_subject_name(issuer) : name);
  X509* issuerCertificate = issuer ? issuer : certificate;
  AddExtension(certificate, issuerCertificate, NID_basic_constraints,
               authority ? "critical,CA:TRUE" : "critical,CA:FALSE");
  AddExtension(certificate, issuerCertificate, NID_key_usage,
               authority ? "critical,keyCertSign,cRLSign" : "critical,digitalSignature");
  AddExtension(certificate, issuerCertificate, NID_subject_key_identifier, "hash");
  if (issuer)
    AddExtension(certificate, issuerCertificate, NID_authority_key_identifier, "keyid:always");
  if (role == Role::intermediate) AddMarkerExtension(certificate, kIntermediateMarkerOid);
  if (role == Role::leaf) AddMarkerExtension(certificate, kLeafMarkerOid);
  if (X509_sign(certificate, issuerKey, EVP_sha256()) == 0) Fail("certificate not signed");
  return certificate;
}

std::string Der(X509* certificate) {
  unsigned char* bytes = nullptr;
  const int length = i2d_X509(certificate, &bytes);
  if (length <= 0) Fail("certificate not encoded");
  std::string result(reinterpret_cast<char*>(bytes), static_cast<std::size_t>(length));
  OPENSSL_free(bytes);
  return result;
}

std::string Pem(X509* certificate) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
  PEM_write_bio_X509(bio.get(), certificate);
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(length));
}

}  // namespace

struct SigningIdentity::Keys {
  EVP_PKEY* root = nullptr;
  EVP_PKEY* intermediate = nullptr;
  EVP_PKEY* leaf = nullptr;
  X509* rootCertificate = nullptr;
  X509* intermediateCertificate = nullptr;
  X509* leafCertificate = nullptr;
  ~Keys() {
    X509_free(leafCertificate);
    X509_free(intermediateCertificate);
    X509_free(rootCertificate);
    EVP_PKEY_free(leaf);
    EVP_PKEY_free(intermediate);
    EVP_PKEY_free(root);
  }
};

namespace {

// The leaf key's signing context of this thread, set up at its first signature and kept: OpenSSL
// fetches the algorithm and prepares the key when a context starts to sign, which costs more than
// the signature, and a context shared between threads (or copied from a shared one) would need a
// lock that every signer queues on. A context signs any number of digests one after another.
class ThreadSigner {
 public:
  ThreadSigner() = default;
  ThreadSigner(const ThreadSigner&) = delete;
  ThreadSigner& operator=(const ThreadSigner&) = delete;
  ~ThreadSigner() { EVP_PKEY_CTX_free(context_); }

  EVP_PKEY_CTX* contextFor(EVP_PKEY* key) {
    if (key == key_) return context_;
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new(key, nullptr);
    if (!context || EVP_PKEY_sign_init(context) != 1) {
      EVP_PKEY_CTX_free(context);
      Fail("sign init");
    }
    EVP_PKEY_CTX_free(context_);
    context_ = context;
    key_ = key;
    return context_;
  }

 private:
  EVP_PKEY* key_ = nullptr;
  EVP_PKEY_CTX* context_ = nullptr;
};

}  // namespace

SigningIdentity& SigningIdentity::shared() {
  // Never destroyed: a store on another thread may still sign while the process exits.
  static SigningIdentity* identity = new SigningIdentity();
  return *identity;
}

SigningIdentity::SigningIdentity() : keys_(new Keys()) {
  Keys& k = *keys_;
  k.root = NewKey();
  k.intermediate = NewKey();
  k.leaf = NewKey();
  k.rootCertificate =
      MakeCertificate(k.root, "Local Store Root CA", Role::root, nullptr, k.root, 1);
  k.intermediateCertificate = MakeCertificate(k.intermediate, "Local Store Intermediate CA",
                                              Role::intermediate, k.rootCertificate, k.root, 2);
  k.leafCertificate = MakeCertificate(k.leaf, "Local Store Signing", Role::leaf,
                                      k.intermediateCertificate, k.intermediate, 3);
  nlohmann::json header = {{"alg", "ES256"},
                           {"x5c",
                            {foundation::Base64Encode(Der(k.leafCertificate)),
                             foundation::Base64Encode(Der(k.intermediateCertificate)),
                             foundation::Base64Encode(Der(k.rootCertificate))}}};
  header_ = foundation::Base64UrlEncode(header.dump());
  rootPem_ = Pem(k.rootCertificate);
}

SigningIdentity::~SigningIdentity() { delete keys_; }

std::string SigningIdentity::sign(std::string_view payload) const {
  // R || S, each 32 bytes, where OpenSSL gives a DER sequence.
  constexpr std::size_t kSignatureSize = 64;
  // The whole JWS in one allocation: the signing input first, then the signature after it.
  std::string jws;
  jws.reserve(header_.size() + 1 + foundation::Base64UrlLength(payload.size()) + 1 +
              foundation::Base64UrlLength(kSignatureSize));
  jws.append(header_).push_back('.');
  foundation::AppendBase64Url(jws, payload);
  thread_local ThreadSigner signer;
  EVP_PKEY_CTX* context = signer.contextFor(keys_->leaf);
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(jws.data()), jws.size(), digest);
  unsigned char der[128];
  std::size_t length = sizeof der;
  if (static_cast<std::size_t>(EVP_PKEY_get_size(keys_->leaf)) > length) Fail("signature size");
  if (EVP_PKEY_sign(context, der, &length, digest, sizeof digest) != 1) Fail("sign");
  const unsigned char* cursor = der;
  std::unique_ptr<ECDSA_SIG, decltype(&ECDSA_SIG_free)> signature(
      d2i_ECDSA_SIG(nullptr, &cursor, static_cast<long>(length)), &ECDSA_SIG_free);
  if (!signature) Fail("signature not decoded");
  std::uint8_t raw[kSignatureSize];
  if (BN_bn2binpad(ECDSA_SIG_get0_r(signature.get()), raw, 32) != 32 ||
      BN_bn2binpad(ECDSA_SIG_get0_s(signature.get()), raw + 32, 32) != 32)
    Fail("signature too long");
  jws.push_back('.');
  foundation::AppendBase64Url(jws, std::span<const std::uint8_t>(raw, kSignatureSize));
  return jws;
}

storekit::Bytes DeviceVerification(const storekit::Uuid& device, const storekit::Uuid& nonce) {
  const std::string input = foundation::FormatUuidLowercase(nonce) + foundation::FormatUuid(device);
  storekit::Bytes digest(SHA384_DIGEST_LENGTH);
  SHA384(reinterpret_cast<const unsigned char*>(input.data()), input.size(), digest.data());
  return digest;
}

}  // namespace local_store
