#include "service/transaction_mapping.h"

#include <gtest/gtest.h>

#include <memory>
#include <utility>

#include "mapping_fixtures.h"

namespace corvane {
namespace {

using namespace testing;
using E = ServiceServerError;
namespace sk = storekit;

TEST(TransactionMappingTest, EnumerationsMapEveryStoreCaseAndRaiseOnOthers) {
  EXPECT_EQ(mapTransactionOfferType(sk::TransactionOfferType::introductory()),
            TransactionOfferType::introductory);
  EXPECT_EQ(mapTransactionOfferType(sk::TransactionOfferType::promotional()),
            TransactionOfferType::promotional);
  EXPECT_EQ(mapTransactionOfferType(sk::TransactionOfferType::code()), TransactionOfferType::code);
  // A win-back purchase is reported like a promotional one, never as a failure.
  EXPECT_EQ(mapTransactionOfferType(sk::TransactionOfferType::winBack()),
            TransactionOfferType::promotional);
  EXPECT_EQ(RaisedBy([] { mapTransactionOfferType({{0}}); }), E::invalidTransactionOfferType);

  // The store's raw values differ from the message values: other is 0 in the store.
  EXPECT_EQ(mapTransactionRevocationReason(sk::RevocationReason::developerIssue()),
            RevocationReason::developerIssue);
  EXPECT_EQ(mapTransactionRevocationReason(sk::RevocationReason::other()), RevocationReason::other);
  EXPECT_EQ(RaisedBy([] { mapTransactionRevocationReason({{2}}); }),
            E::invalidTransactionRevocationReason);

  EXPECT_EQ(mapTransactionOwnershipType(sk::OwnershipType::purchased()),
            TransactionOwnershipType::purchased);
  EXPECT_EQ(mapTransactionOwnershipType(sk::OwnershipType::familyShared()),
            TransactionOwnershipType::familyShared);
  EXPECT_EQ(RaisedBy([] { mapTransactionOwnershipType({{"purchased"}}); }),
            E::invalidTransactionOwnershipType);
}

TEST(TransactionMappingTest, VerificationErrorsMapEveryCaseWithTheStoreDescription) {
  const struct {
    sk::VerificationError error;
    VerificationErrorCode code;
  } cases[] = {
      {sk::VerificationError::revokedCertificate(), VerificationErrorCode::revokedCertificate},
      {sk::VerificationError::invalidCertificateChain(),
       VerificationErrorCode::invalidCertificateChain},
      {sk::VerificationError::invalidDeviceVerification(),
       VerificationErrorCode::invalidDeviceVerification},
      {sk::VerificationError::invalidEncoding(), VerificationErrorCode::invalidEncoding},
      {sk::VerificationError::invalidSignature(), VerificationErrorCode::invalidSignature},
      {sk::VerificationError::missingRequiredProperties(),
       VerificationErrorCode::missingRequiredProperties},
  };
  for (auto c : cases) {
    SCOPED_TRACE(c.error.rawValue);
    c.error.localizedDescription = "said by the store: " + c.error.rawValue;
    const auto error = mapVerificationError(c.error);
    EXPECT_EQ(error->verificationErrorCode(), c.code);
    EXPECT_EQ(error->localizedDescription(), c.error.localizedDescription);
    EXPECT_EQ(error->protoDebugDescription(), std::nullopt);
  }
  EXPECT_EQ(RaisedBy([] {
              mapVerificationError({{"expiredCertificate"}, "x"});
            }),
            E::invalidVerificationErrorCode);
}

TEST(TransactionMappingTest, TransactionCarriesEveryField) {
  auto store = StoreTransaction();
  store.id = (1ull << 53) + 1;  // above the doubles' exact range: kept exact natively
  store.originalID = 18446744073709551615ull;
  store.webOrderLineItemID = "90000001";
  store.subscriptionGroupID = "21000001";
  store.expirationDate = foundation::Date::fromMilliseconds(1702592000250);
  store.isUpgraded = true;
  store.offerType = sk::TransactionOfferType::code();
  store.offerID = "SPRING";
  store.revocationDate = foundation::Date::fromMilliseconds(1701000000000);
  store.revocationReason = sk::RevocationReason::other();
  store.productType = sk::ProductType::autoRenewable();
  store.appAccountToken = foundation::ParseUuid("a1b2c3d4-e5f6-4a7b-8c9d-0e1f2a3b4c5d");
  store.ownershipType = sk::OwnershipType::familyShared();

  const auto t = mapTransaction(store);
  EXPECT_EQ(t->jsonRepresentation(), "eyJ0cmFuc2FjdGlvbklkIjoiMjAwMDAwMDEyMyJ9");
  EXPECT_EQ(t->transactionId().uint64Value(), (1ull << 53) + 1);
  EXPECT_EQ(t->originalId().uint64Value(), 18446744073709551615ull);
  EXPECT_EQ(t->webOrderLineItemId(), "90000001");
  EXPECT_EQ(t->productId(), "com.example.coins");
  EXPECT_EQ(t->subscriptionGroupId(), "21000001");
  EXPECT_EQ(t->appBundleId(), "com.example.app");
  // Seconds, whole where the store's date is whole, with the milliseconds as the fraction.
  EXPECT_EQ(t->purchaseDate().doubleValue(), 1700000000.0);
  EXPECT_EQ(t->originalPurchaseDate().doubleValue(), 1690000000.0);
  EXPECT_DOUBLE_EQ(t->expirationDate()->doubleValue(), 1702592000.25);
  EXPECT_EQ(t->purchasedQuantity(), Number::integer(2));
  EXPECT_TRUE(t->isUpgraded());
  EXPECT_EQ(t->transactionOfferType(), Number::integer(3));
  EXPECT_EQ(t->offerId(), "SPRING");
  EXPECT_EQ(t->revocationDate()->doubleValue(), 1701000000.0);
  EXPECT_EQ(t->revocationReason(), Number::integer(2));
  EXPECT_EQ(t->productType(), ProductType::autoRenewable);
  EXPECT_EQ(t->appAccountToken(), "A1B2C3D4-E5F6-4A7B-8C9D-0E1F2A3B4C5D");
  EXPECT_EQ(t->deviceVerification(), "device-check");
  EXPECT_EQ(t->deviceVerificationNonce(), "0F3E4C1A-9B2D-4E5F-8A7B-6C5D4E3F2A1B");
  EXPECT_EQ(t->transactionOwnershipType(), TransactionOwnershipType::familyShared);
  EXPECT_DOUBLE_EQ(t->signedDate().doubleValue(), 1700000000.5);
}

TEST(TransactionMappingTest, AbsentStoreValuesGiveAbsentFields) {
  const auto t = mapTransaction(StoreTransaction());
  EXPECT_EQ(t->webOrderLineItemId(), std::nullopt);
  EXPECT_EQ(t->subscriptionGroupId(), std::nullopt);
  EXPECT_EQ(t->expirationDate(), std::nullopt);
  EXPECT_EQ(t->transactionOfferType(), std::nullopt);
  EXPECT_EQ(t->offerId(), std::nullopt);
  EXPECT_EQ(t->revocationDate(), std::nullopt);
  EXPECT_EQ(t->revocationReason(), std::nullopt);
  EXPECT_EQ(t->appAccountToken(), std::nullopt);
  EXPECT_EQ(t->transactionOwnershipType(), TransactionOwnershipType::purchased);
}

TEST(TransactionMappingTest, DeviceVerificationIsDecodedWithReplacement) {
  auto store = StoreTransaction();
  store.deviceVerification = {'o', 'k', 0xC3, 0xA9, 0xFF, 'x', 0xE2, 0x82};
  EXPECT_EQ(mapTransaction(store)->deviceVerification(), "ok\u00e9\ufffdx\ufffd");
}

TEST(TransactionMappingTest, FirstUnrecognisedValueInTransactionOrderIsReported) {
  const struct {
    const char* name;
    std::function<void(sk::VerificationResult&)> spoil;
    E expected;
  } cases[] = {
      {"offer type before ownership",
       [](sk::VerificationResult& r) {
         r.transaction.ownershipType = {{"GIFTED"}};
         r.transaction.offerType = sk::TransactionOfferType{{9}};
       },
       E::invalidTransactionOfferType},
      {"revocation reason before product type",
       [](sk::VerificationResult& r) {
         r.transaction.productType = {{"Bundle"}};
         r.transaction.revocationReason = sk::RevocationReason{{5}};
       },
       E::invalidTransactionRevocationReason},
      {"product type before ownership",
       [](sk::VerificationResult& r) {
         r.transaction.productType = {{"Bundle"}};
         r.transaction.ownershipType = {{"GIFTED"}};
       },
       E::invalidProductType},
      {"transaction before verification error",
       [](sk::VerificationResult& r) {
         r.transaction.ownershipType = {{"GIFTED"}};
         r.verificationError = sk::VerificationError{{"expiredCertificate"}, "x"};
       },
       E::invalidTransactionOwnershipType},
      {"verification error alone",
       [](sk::VerificationResult& r) {
         r.verificationError = sk::VerificationError{{"expiredCertificate"}, "x"};
       },
       E::invalidVerificationErrorCode},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sk::VerificationResult result{StoreTransaction(), std::nullopt, "h.p.s"};
    c.spoil(result);
    EXPECT_EQ(RaisedBy([&] { mapTransactionVerificationResult(result); }), c.expected);
  }
}

TEST(TransactionMappingTest, VerificationResultsChooseTheirArm) {
  const sk::VerificationResult verified{StoreTransaction(), std::nullopt, "h.p.s"};
  const auto one = mapTransactionVerificationResult(verified);
  EXPECT_EQ(one->transactionVerificationResultType(), 1);
  ASSERT_TRUE(one->transactionVerificationVerifiedResult());
  EXPECT_EQ(one->transactionVerificationUnverifiedResult(), nullptr);
  EXPECT_EQ(one->transactionVerificationVerifiedResult()->jwsRepresentation(), "h.p.s");
  EXPECT_EQ(one->transactionVerificationVerifiedResult()->transaction()->productId(),
            "com.example.coins");

  auto reason = sk::VerificationError::invalidSignature();
  reason.localizedDescription = "The signature is not valid.";
  const sk::VerificationResult unverified{StoreTransaction(), reason, "h.p.bad"};
  const auto two = mapTransactionVerificationResult(unverified);
  EXPECT_EQ(two->transactionVerificationResultType(), 2);
  EXPECT_EQ(two->transactionVerificationVerifiedResult(), nullptr);
  const auto& arm = two->transactionVerificationUnverifiedResult();
  ASSERT_TRUE(arm);
  EXPECT_EQ(arm->jwsRepresentation(), "h.p.bad");
  EXPECT_EQ(arm->transaction()->transactionId().uint64Value(), 2000000123u);
  EXPECT_EQ(arm->verificationError()->verificationErrorCode(),
            VerificationErrorCode::invalidSignature);
  EXPECT_EQ(arm->verificationError()->localizedDescription(), "The signature is not valid.");
  EXPECT_EQ(arm->verificationError()->protoDebugDescription(), std::nullopt);
}

TEST(TransactionMappingTest, ConversionsOfOneRecordShareItsTextsWhileOneOfThemLives) {
  const sk::VerificationResult record{StoreTransaction(), std::nullopt, "h.p.s"};
  const auto texts = [](const std::shared_ptr<const TransactionVerificationResult>& result) {
    const auto& verified = result->transactionVerificationVerifiedResult();
    return std::pair(verified->jwsRepresentation()->view().data(),
                     verified->transaction()->jsonRepresentation().data());
  };
  auto first = mapTransactionVerificationResult(record);
  const auto shared = texts(first);
  // The JWS is the store's own copy; the base64 JSON is made once for both conversions.
  EXPECT_EQ(shared.first, record.jwsRepresentation.data());
  EXPECT_EQ(texts(mapTransactionVerificationResult(record)), shared);

  // The same texts signed anew are another record's: nothing is shared with the first.
  sk::VerificationResult resigned{StoreTransaction(), std::nullopt, "h.p.s"};
  const auto other = mapTransactionVerificationResult(resigned);
  EXPECT_NE(texts(other).first, shared.first);
  EXPECT_NE(texts(other).second, shared.second);
  EXPECT_EQ(other->transactionVerificationVerifiedResult()->transaction()->jsonRepresentation(),
            first->transactionVerificationVerifiedResult()->transaction()->jsonRepresentation());

  // Once no conversion holds the base64 form, the next one makes it again, equal.
  first.reset();
  const auto again = mapTransactionVerificationResult(record);
  EXPECT_EQ(again->transactionVerificationVerifiedResult()->transaction()->jsonRepresentation(),
            "eyJ0cmFuc2FjdGlvbklkIjoiMjAwMDAwMDEyMyJ9");
}

}  // namespace
}  // namespace corvane
