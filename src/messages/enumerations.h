#pragma once

// The enumerations of the answer messages. Every value reaches the script as its number, counted
// from 1; 0 is never produced. Each converter writes the raw value with napi_create_int32, so a
// raw value outside 32 bits is narrowed.

#include <node_api.h>

#include <cstdint>

namespace corvane {

enum class ProductType : std::int64_t {
  consumable = 1,
  nonConsumable = 2,
  nonRenewable = 3,
  autoRenewable = 4,
};

// Win-back offers share the promotional value.
enum class SubscriptionOfferType : std::int64_t {
  introductory = 1,
  promotional = 2,
};

enum class SubscriptionPeriodUnit : std::int64_t {
  day = 1,
  week = 2,
  month = 3,
  year = 4,
};

enum class SubscriptionOfferPaymentType : std::int64_t {
  freeTrial = 1,
  payAsYouGo = 2,
  payUpFront = 3,
};

enum class TransactionOfferType : std::int64_t {
  introductory = 1,
  promotional = 2,
  code = 3,
};

enum class RevocationReason : std::int64_t {
  developerIssue = 1,
  other = 2,
};

enum class TransactionOwnershipType : std::int64_t {
  purchased = 1,
  familyShared = 2,
};

enum class VerificationErrorCode : std::int64_t {
  invalidCertificateChain = 1,
  invalidDeviceVerification = 2,
  invalidEncoding = 3,
  invalidSignature = 4,
  missingRequiredProperties = 5,
  revokedCertificate = 6,
};

// Failures of the host service itself. Reserved for script code that reads errors: the service
// reports every failure as a StoreKitError today.
enum class CorvaneHostServiceInternalErrorCode : std::int64_t {
  unknown = 1,
  invalidRequest = 2,
  invalidStoreData = 3,
  messageObjectIsNil = 4,
};

// StoreKit's StoreKitError cases, in StoreKit's order. The service puts `notEntitled` (6) into
// every StoreKitError it builds, whatever failed; the cause is in the description.
enum class StoreKitErrorCode : std::int64_t {
  unknown = 1,
  userCancelled = 2,
  networkError = 3,
  systemError = 4,
  notAvailableInStorefront = 5,
  notEntitled = 6,
  unsupported = 7,
};

// StoreKit's Product.PurchaseError cases, in StoreKit's order.
enum class PurchaseErrorCode : std::int64_t {
  invalidQuantity = 1,
  productUnavailable = 2,
  purchaseNotAllowed = 3,
  ineligibleForOffer = 4,
  invalidOfferIdentifier = 5,
  invalidOfferPrice = 6,
  invalidOfferSignature = 7,
  missingOfferParameters = 8,
};

// The enumeration converters: the script number of the raw value, made with napi_create_int32 and
// so narrowed to 32 bits (2^32 + 1 arrives as 1). Every message writes its enumerations through
// them.
void ProductTypeToNapiValueWithEnv(ProductType value, napi_env env, napi_value* result);
void SubscriptionOfferTypeToNapiValueWithEnv(SubscriptionOfferType value, napi_env env,
                                             napi_value* result);
void SubscriptionPeriodUnitToNapiValueWithEnv(SubscriptionPeriodUnit value, napi_env env,
                                              napi_value* result);
void SubscriptionOfferPaymentTypeToNapiValueWithEnv(SubscriptionOfferPaymentType value,
                                                    napi_env env, napi_value* result);
void CorvaneHostServiceInternalErrorCodeToNapiValueWithEnv(
    CorvaneHostServiceInternalErrorCode value, napi_env env, napi_value* result);
void StoreKitErrorCodeToNapiValueWithEnv(StoreKitErrorCode value, napi_env env, napi_value* result);
void PurchaseErrorCodeToNapiValueWithEnv(PurchaseErrorCode value, napi_env env, napi_value* result);
void TransactionOfferTypeToNapiValueWithEnv(TransactionOfferType value, napi_env env,
                                            napi_value* result);
void RevocationReasonToNapiValueWithEnv(RevocationReason value, napi_env env, napi_value* result);
void TransactionOwnershipTypeToNapiValueWithEnv(TransactionOwnershipType value, napi_env env,
                                                napi_value* result);
void VerificationErrorCodeToNapiValueWithEnv(VerificationErrorCode value, napi_env env,
                                             napi_value* result);

}  // namespace corvane
