#include "service/transaction_mapping.h"

#include <optional>
#include <utility>

#include "foundation/base64.h"
#include "foundation/utf8.h"
#include "foundation/uuid.h"
#include "service/product_mapping.h"

namespace corvane {
namespace {

// Seconds since 1970 with the millisecond fraction; a whole second is written as an integer.
Number Seconds(const foundation::Date& date) { return Number::real(date.timeIntervalSince1970()); }

std::optional<Number> Seconds(const std::optional<foundation::Date>& date) {
  if (!date) return std::nullopt;
  return Seconds(*date);
}

template <class E>
Number EnumerationNumber(E value) {
  return Number::integer(static_cast<std::int64_t>(value));
}

}  // namespace

TransactionOfferType mapTransactionOfferType(const storekit::TransactionOfferType& type) {
  if (type == storekit::TransactionOfferType::introductory()) {
    return TransactionOfferType::introductory;
  }
  if (type == storekit::TransactionOfferType::promotional()) {
    return TransactionOfferType::promotional;
  }
  if (type == storekit::TransactionOfferType::code()) return TransactionOfferType::code;
  // A win-back purchase is a real purchase: failing it would report a paid transaction as an
  // error and fail every listing that holds it.
  if (type == storekit::TransactionOfferType::winBack()) return TransactionOfferType::promotional;
  throw ServiceServerException(ServiceServerError::invalidTransactionOfferType);
}

RevocationReason mapTransactionRevocationReason(const storekit::RevocationReason& reason) {
  if (reason == storekit::RevocationReason::developerIssue()) {
    return RevocationReason::developerIssue;
  }
  if (reason == storekit::RevocationReason::other()) return RevocationReason::other;
  throw ServiceServerException(ServiceServerError::invalidTransactionRevocationReason);
}

TransactionOwnershipType mapTransactionOwnershipType(const storekit::OwnershipType& type) {
  if (type == storekit::OwnershipType::purchased()) return TransactionOwnershipType::purchased;
  if (type == storekit::OwnershipType::familyShared()) {
    return TransactionOwnershipType::familyShared;
  }
  throw ServiceServerException(ServiceServerError::invalidTransactionOwnershipType);
}

std::shared_ptr<const VerificationError> mapVerificationError(
    const storekit::VerificationError& error) {
  using Store = storekit::VerificationError;
  VerificationErrorCode code;
  if (error == Store::revokedCertificate()) {
    code = VerificationErrorCode::revokedCertificate;
  } else if (error == Store::invalidCertificateChain()) {
    code = VerificationErrorCode::invalidCertificateChain;
  } else if (error == Store::invalidDeviceVerification()) {
    code = VerificationErrorCode::invalidDeviceVerification;
  } else if (error == Store::invalidEncoding()) {
    code = VerificationErrorCode::invalidEncoding;
  } else if (error == Store::invalidSignature()) {
    code = VerificationErrorCode::invalidSignature;
  } else if (error == Store::missingRequiredProperties()) {
    code = VerificationErrorCode::missingRequiredProperties;
  } else {
    throw ServiceServerException(ServiceServerError::invalidVerificationErrorCode);
  }
  return std::make_shared<const VerificationError>(code, error.localizedDescription, std::nullopt);
}

std::shared_ptr<const Transaction> mapTransaction(const storekit::Transaction& transaction) {
  const storekit::Transaction& t = transaction;
  std::optional<Number> offerType;
  if (t.offerType) offerType = EnumerationNumber(mapTransactionOfferType(*t.offerType));
  std::optional<Number> revocationReason;
  if (t.revocationReason) {
    revocationReason = EnumerationNumber(mapTransactionRevocationReason(*t.revocationReason));
  }
  const ProductType productType = mapProductType(t.productType);
  const TransactionOwnershipType ownership = mapTransactionOwnershipType(t.ownershipType);

  std::optional<std::string> accountToken;
  if (t.appAccountToken) accountToken = foundation::FormatUuid(*t.appAccountToken);
  auto deviceVerification = foundation::DecodeUtf8Replacing(t.deviceVerification);
  const auto& json = t.jsonRepresentation;
  return std::make_shared<const Transaction>(
      SharedText::MadeFrom(json.owner(), json.data(),
                           [&json] { return foundation::Base64Encode(json); }),
      Number::unsignedInteger(t.id), Number::unsignedInteger(t.originalID), t.webOrderLineItemID,
      t.productID, t.subscriptionGroupID, t.appBundleID, Seconds(t.purchaseDate),
      Seconds(t.originalPurchaseDate), Seconds(t.expirationDate),
      Number::integer(t.purchasedQuantity), t.isUpgraded, offerType, t.offerID,
      Seconds(t.revocationDate), revocationReason, productType, std::move(accountToken),
      ScriptText(std::move(deviceVerification.utf8), std::move(deviceVerification.utf16)),
      foundation::FormatUuid(t.deviceVerificationNonce), ownership, Seconds(t.signedDate));
}

std::shared_ptr<const TransactionVerificationResult> mapTransactionVerificationResult(
    const storekit::VerificationResult& result) {
  auto transaction = mapTransaction(result.unsafePayloadValue());
  const auto& jws = result.jwsRepresentation;
  SharedText jwsRepresentation = SharedText::Of(jws.owner(), jws);
  if (result.isVerified()) {
    return TransactionVerificationResult::initWithTransactionVerificationVerifiedResult(
        std::make_shared<const TransactionVerificationResultVerified>(std::move(jwsRepresentation),
                                                                      std::move(transaction)));
  }
  auto error = mapVerificationError(*result.verificationError);
  return TransactionVerificationResult::initWithTransactionVerificationUnverifiedResult(
      std::make_shared<const TransactionVerificationResultUnverified>(
          std::move(jwsRepresentation), std::move(transaction), std::move(error)));
}

}  // namespace corvane
