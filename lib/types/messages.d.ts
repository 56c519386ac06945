// Types of the answers of the corvane service methods.
//
// Every answer is a fresh plain object whose properties are read-only and not enumerable:
// read fields by name; Object.keys gives [] and JSON.stringify gives "{}". An absent optional
// field is present with the value undefined. Enumerations are numbers counted from 1. Numbers
// are plain numbers: an identifier above 2^53 arrives as the nearest double. Dates are seconds
// since 1970-01-01 00:00:00 UTC, with the milliseconds as the fraction.

// ---- Enumerations ------------------------------------------------------------------------

/** 1 consumable, 2 non-consumable, 3 non-renewing subscription, 4 auto-renewable subscription. */
export type ProductType = 1 | 2 | 3 | 4;

/** 1 introductory, 2 promotional (win-back offers too). */
export type SubscriptionOfferType = 1 | 2;

/** 1 day, 2 week, 3 month, 4 year. */
export type SubscriptionPeriodUnit = 1 | 2 | 3 | 4;

/** How an offer is paid: 1 free trial, 2 pay as you go, 3 pay up front. */
export type SubscriptionOfferPaymentType = 1 | 2 | 3;

/** 1 introductory, 2 promotional (win-back offers too), 3 offer code. */
export type TransactionOfferType = 1 | 2 | 3;

/** 1 an issue in the app, 2 another reason. */
export type RevocationReason = 1 | 2;

/** 1 purchased, 2 family-shared. */
export type TransactionOwnershipType = 1 | 2;

/**
 * Why the store could not verify a transaction: 1 invalid certificate chain, 2 invalid device
 * verification, 3 invalid encoding, 4 invalid signature, 5 missing required properties,
 * 6 revoked certificate.
 */
export type VerificationErrorCode = 1 | 2 | 3 | 4 | 5 | 6;

/**
 * Failures of the host service itself: 1 unknown, 2 invalid request, 3 store data that could not
 * be converted, 4 a message that could not be created. Reserved: the service reports its
 * failures as store errors today.
 */
export type CorvaneHostServiceInternalErrorCode = 1 | 2 | 3 | 4;

/**
 * StoreKit's error cases: 1 unknown, 2 user cancelled, 3 network error, 4 system error, 5 not
 * available in the storefront, 6 not entitled, 7 unsupported. The service reports every failure
 * with 6, whatever failed; `localizedDescription` says what happened.
 */
export type StoreKitErrorCode = 1 | 2 | 3 | 4 | 5 | 6 | 7;

/**
 * StoreKit's purchase error cases: 1 invalid quantity, 2 product unavailable, 3 purchase not
 * allowed, 4 ineligible for offer, 5 invalid offer identifier, 6 invalid offer price, 7 invalid
 * offer signature, 8 missing offer parameters. Reserved: the service does not produce them yet.
 */
export type PurchaseErrorCode = 1 | 2 | 3 | 4 | 5 | 6 | 7 | 8;

// ---- Products ----------------------------------------------------------------------------

export interface PriceFormatStyle {
  /** ISO 4217 code; empty when the price locale has none. */
  readonly currencyCode: string;
  readonly localeIdentifier: string;
}

export interface SubscriptionPeriod {
  readonly unit: SubscriptionPeriodUnit;
  /** How many units. */
  readonly value: number;
}

export interface SubscriptionOffer {
  /** Undefined when the store gives the offer none (introductory offers). */
  readonly id: string | undefined;
  readonly type: SubscriptionOfferType;
  readonly price: number;
  readonly displayPrice: string;
  /** The length of one offer period. */
  readonly period: SubscriptionPeriod;
  /** How many periods the offer lasts. */
  readonly periodCount: number;
  readonly paymentMode: SubscriptionOfferPaymentType;
}

export interface SubscriptionInfo {
  readonly introductoryOffer: SubscriptionOffer | undefined;
  /** In the store's order; empty when there are none. */
  readonly promotionalOffers: readonly SubscriptionOffer[];
  readonly subscriptionGroupId: string;
  /** The renewal period. */
  readonly subscriptionPeriod: SubscriptionPeriod;
}

export interface Product {
  /** The store's JSON record of the product, as base64 text. */
  readonly jsonRepresentation: string;
  readonly id: string;
  readonly type: ProductType;
  readonly displayName: string;
  readonly description: string;
  /** In the currency of `priceFormatStyle`; 5 arrives as 5, 4.99 as the nearest double. */
  readonly price: number;
  /** Localized and formatted. */
  readonly displayPrice: string;
  readonly priceFormatStyle: PriceFormatStyle | undefined;
  readonly isFamilyShareable: boolean;
  /** Set for subscription products only. */
  readonly subscription: SubscriptionInfo | undefined;
}

// ---- Transactions ------------------------------------------------------------------------

export interface Transaction {
  /** The store's JSON record of the transaction (the signed payload), as base64 text. */
  readonly jsonRepresentation: string;
  readonly id: number;
  readonly originalId: number;
  readonly webOrderLineItemId: string | undefined;
  readonly productId: string;
  readonly subscriptionGroupId: string | undefined;
  readonly appBundleId: string;
  /** Seconds since 1970. */
  readonly purchaseDate: number;
  /** Seconds since 1970. */
  readonly originalPurchaseDate: number;
  /** Seconds since 1970. */
  readonly expirationDate: number | undefined;
  readonly purchasedQuantity: number;
  readonly isUpgraded: boolean;
  readonly offerType: TransactionOfferType | undefined;
  readonly offerId: string | undefined;
  /** Seconds since 1970. */
  readonly revocationDate: number | undefined;
  readonly revocationReason: RevocationReason | undefined;
  readonly productType: ProductType;
  /** Upper-case UUID text. */
  readonly appAccountToken: string | undefined;
  /** The device verification bytes as UTF-8 text; ill-formed bytes become U+FFFD. */
  readonly deviceVerification: string;
  /** Upper-case UUID text. */
  readonly deviceVerificationNonce: string;
  readonly ownershipType: TransactionOwnershipType;
  /** Seconds since 1970. */
  readonly signedDate: number;
}

export interface VerificationError {
  readonly code: VerificationErrorCode;
  /** The store's description. */
  readonly localizedDescription: string;
  readonly debugDescription: string | undefined;
}

export interface TransactionVerificationResultVerified {
  readonly type: 'VERIFIED';
  /** The signed transaction in compact JWS form. */
  readonly jwsRepresentation: string | undefined;
  readonly transaction: Transaction;
}

export interface TransactionVerificationResultUnverified {
  readonly type: 'UNVERIFIED';
  /** The signed transaction in compact JWS form. */
  readonly jwsRepresentation: string | undefined;
  readonly transaction: Transaction;
  readonly verificationError: VerificationError;
}

/** The store's signature check on a transaction, told apart by "type". */
export type TransactionVerificationResult =
  TransactionVerificationResultVerified | TransactionVerificationResultUnverified;

// ---- Errors ------------------------------------------------------------------------------

export interface CorvaneHostServiceInternalError {
  readonly type: 'INTERNAL_ERROR';
  readonly code: CorvaneHostServiceInternalErrorCode;
}

export interface StoreKitError {
  readonly type: 'STORE_KIT_ERROR';
  readonly code: StoreKitErrorCode;
  readonly localizedDescription: string;
  readonly debugDescription: string | undefined;
}

export interface PurchaseError {
  readonly type: 'PURCHASE_ERROR';
  readonly code: PurchaseErrorCode;
  readonly localizedDescription: string;
  readonly debugDescription: string | undefined;
}

/**
 * The "error" of every error response, told apart by "type". The service produces
 * STORE_KIT_ERROR with code 6 for every failure.
 */
export type CorvaneHostServiceError =
  CorvaneHostServiceInternalError | StoreKitError | PurchaseError;

/** The error arm shared by every union response. */
export interface ErrorResponse {
  readonly type: 'ERROR';
  readonly error: CorvaneHostServiceError;
}

// ---- Responses ---------------------------------------------------------------------------

export interface FetchProductsResponseResult {
  readonly type: 'RESULT';
  /** The products the store knows among those asked for, in the store's order. */
  readonly products: readonly Product[];
}
export type FetchProductsResponseError = ErrorResponse;
export type FetchProductsResponse = FetchProductsResponseResult | FetchProductsResponseError;

export interface PurchaseResponseSuccess {
  readonly type: 'SUCCESS';
  readonly result: TransactionVerificationResult;
}
/** Waiting for approval (ask to buy); the transaction arrives later. */
export interface PurchaseResponsePending {
  readonly type: 'PENDING';
}
export interface PurchaseResponseUserCancelled {
  readonly type: 'USER_CANCELLED';
}
export type PurchaseResponseError = ErrorResponse;
export type PurchaseResponse =
  | PurchaseResponseSuccess
  | PurchaseResponsePending
  | PurchaseResponseUserCancelled
  | PurchaseResponseError;

/** The transactions the service has seen and not yet finished. No "type". */
export interface QueryTransactionsResponse {
  readonly results: readonly TransactionVerificationResult[];
}

export interface FinishTransactionResponseSuccess {
  readonly type: 'SUCCESS';
}
export type FinishTransactionResponseError = ErrorResponse;
export type FinishTransactionResponse =
  FinishTransactionResponseSuccess | FinishTransactionResponseError;

export interface GetIntroOfferEligibilityResponseResult {
  readonly type: 'RESULT';
  readonly eligible: boolean;
}
export type GetIntroOfferEligibilityResponseError = ErrorResponse;
export type GetIntroOfferEligibilityResponse =
  GetIntroOfferEligibilityResponseResult | GetIntroOfferEligibilityResponseError;

/** The transactions that currently entitle the user. No "type"; the list is "result". */
export interface GetEntitlementTransactionsResponse {
  readonly result: readonly TransactionVerificationResult[];
}
