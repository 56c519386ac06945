// Types of the testing addon: TestSession controls the process-wide local store that corvane
// talks to on Linux, in the manner of StoreKit Testing's SKTestSession.

/** A transaction id: a decimal string (ids may exceed 2^53), a safe integer or a BigInt. */
export type TransactionId = string | number | bigint;

export type TimeRateName =
  | 'realTime'
  | 'oneSecondIsOneDay'
  | 'oneMinuteIsOneDay'
  | 'fiveMinutesIsOneDay'
  | 'thirtyMinutesIsOneDay'
  | 'oneHourIsOneDay'
  /** The SDK's older name, deprecated there. */
  | 'thirtySecondsIsOneDay'
  | 'monthlyRenewalEveryThirtySeconds'
  | 'monthlyRenewalEveryFiveMinutes'
  | 'monthlyRenewalEveryFifteenMinutes'
  | 'monthlyRenewalEveryThirtyMinutes'
  | 'monthlyRenewalEveryHour'
  | 'oneRenewalEveryTwoSeconds'
  | 'oneRenewalEveryTenSeconds'
  | 'oneRenewalEveryThirtySeconds'
  | 'oneRenewalEveryMinute'
  | 'oneRenewalEveryFiveMinutes'
  | 'oneRenewalEveryFifteenMinutes';

/** "Xcode" as StoreKit Testing signs; "Sandbox" for server code that verifies the chain. */
export type StoreEnvironment = 'Xcode' | 'Sandbox';

/**
 * The cases of SKTestSession.StoreKitAPI, each failing its call: loadProducts, purchase,
 * offerCodeRedeem (buyProduct with codeOffer), verification, appTransaction (appTransaction()),
 * subscriptionStatus (renewalInfo()), appStoreSync (appStoreSync()), refundRequest
 * (beginRefundRequest()) and manageSubscriptions (showManageSubscriptions()).
 */
export type StoreApi =
  | 'appStoreSync'
  | 'appTransaction'
  | 'loadProducts'
  | 'manageSubscriptions'
  | 'offerCodeRedeem'
  | 'purchase'
  | 'refundRequest'
  | 'subscriptionStatus'
  | 'verification';

export type StoreKitErrorCase =
  | 'unknown'
  | 'userCancelled'
  | 'networkError'
  | 'systemError'
  | 'notAvailableInStorefront'
  | 'notEntitled'
  | 'unsupported';
export type PurchaseErrorCase =
  | 'invalidQuantity'
  | 'productUnavailable'
  | 'purchaseNotAllowed'
  | 'ineligibleForOffer'
  | 'invalidOfferIdentifier'
  | 'invalidOfferPrice'
  | 'invalidOfferSignature'
  | 'missingOfferParameters';

/** A store failure for any API but `verification`; the code is a case name or its number. */
export interface StoreErrorSpec {
  domain: 'storeKit' | 'purchase';
  code: StoreKitErrorCase | PurchaseErrorCase | number;
  localizedDescription?: string;
}

/** A failure for `verification`: a VerificationError case name, known to StoreKit or not. */
export interface VerificationErrorSpec {
  domain?: 'verification';
  code: string;
  localizedDescription?: string;
}

/** What simulatedError() reads back. */
export type SimulatedError =
  | { domain: 'storeKit' | 'purchase'; code: number; localizedDescription: string }
  | { domain: 'verification'; code: string; localizedDescription: string };

/** A transaction of the store's history. Dates are milliseconds since 1970; absent values are null. */
export interface TestTransaction {
  id: string;
  originalId: string;
  webOrderLineItemId: string | null;
  productId: string;
  /** Raw product type: "Consumable", "Non-Consumable", "Non-Renewable", "Auto-Renewable Subscription". */
  productType: string;
  subscriptionGroupId: string | null;
  appBundleId: string;
  purchaseDate: number;
  originalPurchaseDate: number;
  expirationDate: number | null;
  purchasedQuantity: number;
  isUpgraded: boolean;
  /** Raw ownership type: "PURCHASED" or "FAMILY_SHARED". */
  ownershipType: string;
  signedDate: number;
  revocationDate: number | null;
  /** Raw revocation reason: 0 other, 1 developer issue. */
  revocationReason: number | null;
  /** Upper-case UUID text. */
  appAccountToken: string | null;
  /** Raw offer type: 1 introductory, 2 promotional, 3 code, 4 win-back. */
  offerType: number | null;
  offerId: string | null;
  /** The device verification bytes, base64. */
  deviceVerification: string;
  deviceVerificationNonce: string;
  /** The signed payload's JSON text. */
  jsonRepresentation: string;
  /** Compact JWS (ES256, x5c chain to rootCertificate). */
  jwsRepresentation: string;
}

export interface TestSessionTransaction extends TestTransaction {
  transactionReason: 'PURCHASE' | 'RENEWAL';
  finished: boolean;
  pendingAskToBuyConfirmation: boolean;
  hasPurchaseIssue: boolean;
  autoRenewEnabled: boolean;
  /** What was charged per item, decimal text (the offer's price under an offer). */
  price: string;
  // Renewal state, kept on the latest transaction of a subscription.
  /** The product the next renewal is of, when a downgrade or crossgrade waits for it. */
  renewalProductId: string | null;
  isInBillingRetry: boolean;
  /** When billing retry runs out and the subscription expires. */
  billingRetryEndDate: number | null;
  gracePeriodExpirationDate: number | null;
  /** Raw expiration reason, once the cause is known: see RenewalInfo. */
  expirationReason: number | null;
  /** The price a pending price increase asks for, decimal text. */
  priceIncrease: string | null;
  priceIncreaseConsented: boolean;
  /** The order id of the customer's invoice, which the Server API's Look Up Order ID takes. */
  orderId: string;
}

/**
 * A subscription's renewal state, after StoreKit's Product.SubscriptionInfo.Status and
 * RenewalInfo; enumerations as their raw values.
 */
export interface RenewalInfo {
  originalTransactionId: string;
  /** The subscription's latest transaction. */
  transactionId: string;
  currentProductId: string;
  /** 1 subscribed, 2 expired, 3 inBillingRetryPeriod, 4 inGracePeriod, 5 revoked. */
  state: 1 | 2 | 3 | 4 | 5;
  willAutoRenew: boolean;
  /** The product the next renewal is of. */
  autoRenewPreference: string;
  /**
   * Once expired: 1 autoRenewDisabled, 2 billingError, 3 didNotConsentToPriceIncrease,
   * 4 productUnavailable; null when expired otherwise (expireSubscription) or not expired.
   */
  expirationReason: number | null;
  isInBillingRetry: boolean;
  gracePeriodExpirationDate: number | null;
  /** 0 awaiting the customer's consent, 1 agreed; null with no increase pending. */
  priceIncreaseStatus: 0 | 1 | null;
  /** The next renewal's date while the subscription renews. */
  renewalDate: number | null;
  /**
   * The App Store's JWSRenewalInfoDecodedPayload of this state as a compact JWS (x5c chain to
   * rootCertificate), for SignedDataVerifier.verifyAndDecodeRenewalInfo.
   */
  signedRenewalInfo: string;
}

/**
 * What the app's server last sent for a transaction with Send Consumption Information: the
 * fields the App Store takes, as sent. The first version (`/inApps/v1/...`) gives numeric codes,
 * the second (`/inApps/v2/...`) delivery status and refund preference by name and a
 * consumption percentage in thousandths of a percent.
 */
export interface ConsumptionInfo {
  customerConsented: true;
  sampleContentProvided?: boolean;
  deliveryStatus?:
    | number
    | 'DELIVERED'
    | 'UNDELIVERED_QUALITY_ISSUE'
    | 'UNDELIVERED_WRONG_ITEM'
    | 'UNDELIVERED_SERVER_OUTAGE'
    | 'UNDELIVERED_OTHER';
  refundPreference?: number | 'DECLINE' | 'GRANT_FULL' | 'GRANT_PRORATED';
  consumptionPercentage?: number;
  consumptionStatus?: number;
  platform?: number;
  /** A UUID, or empty when the app set none. */
  appAccountToken?: string;
  accountTenure?: number;
  playTime?: number;
  lifetimeDollarsRefunded?: number;
  lifetimeDollarsPurchased?: number;
  userStatus?: number;
}

/** The app's AppTransaction: the fields of its signed payload and the JWS itself. */
export interface AppTransaction {
  /** The environment: "Xcode" or "Sandbox". */
  receiptType: StoreEnvironment;
  appAppleId?: number;
  bundleId: string;
  applicationVersion: string;
  versionExternalIdentifier: number;
  receiptCreationDate: number;
  requestDate: number;
  originalApplicationVersion: string;
  originalPurchaseDate: number;
  deviceVerification: string;
  deviceVerificationNonce: string;
  /** The id every transaction and renewal info of this app carries as appTransactionId. */
  appTransactionId: string;
  originalPlatform: string;
  signedDate: number;
  /** Compact JWS for SignedDataVerifier.verifyAndDecodeAppTransaction. */
  jwsRepresentation: string;
}

/** Fields of a delivered transaction; every one may be a raw value that no mapping knows. */
export interface DeliveredTransactionFields {
  productId: string;
  id?: string | number;
  originalId?: string | number;
  webOrderLineItemId?: string;
  subscriptionGroupId?: string;
  appBundleId?: string;
  purchaseDate?: number;
  originalPurchaseDate?: number;
  expirationDate?: number;
  purchasedQuantity?: number;
  isUpgraded?: boolean;
  ownershipType?: string;
  signedDate?: number;
  revocationDate?: number;
  revocationReason?: number;
  productType?: string;
  appAccountToken?: string;
  offerType?: number;
  offerId?: string;
  /** Bytes as an array of 0-255, or a string taken as its UTF-8 bytes. */
  deviceVerification?: number[] | string;
  deviceVerificationNonce?: string;
  /** Replaces the payload the store would sign. */
  jsonRepresentation?: string;
}

export interface DeliverOptions {
  stream?: 'updates' | 'unfinished' | 'currentEntitlements';
  verificationError?: string | VerificationErrorSpec | null;
  /** Replaces the store's signature. */
  jwsRepresentation?: string;
}

export interface BuyProductOptions {
  quantity?: number;
  appAccountToken?: string;
  /** Bought by a family member: needs a family-shareable product. */
  familyShared?: boolean;
  /**
   * Redeems the product's offer code of this reference name, as
   * Product.PurchaseOption.codeOffer(referenceName:) does with SKTestSession.buyProduct.
   */
  codeOffer?: string;
  /** Buys with the promotional offer of this id; no signature is asked. */
  promotionalOffer?: string;
  /** Buys with the win-back offer of this id; only a lapsed subscriber is eligible. */
  winBackOffer?: string;
  /**
   * Back-dates the purchase, as Product.PurchaseOption.purchaseDate(_:renewalBehavior:): a Date
   * or milliseconds since 1970, not later than store time (else a RangeError). The transaction is
   * dated then and signed now; an auto-renewable subscription renews at each period's end up to
   * now, each renewal on updates. Its group may hold no subscription after that date.
   */
  purchaseDate?: Date | number;
  /** With purchaseDate: the subscription renews up to now (the default). */
  renewUntilNow?: boolean;
  /**
   * With purchaseDate: the subscription has its first period alone, auto-renew off. Both
   * behaviours at once, or either without purchaseDate, is a TypeError.
   */
  cancelImmediately?: boolean;
}

/** A refund request the App Store received through beginRefundRequest. */
export interface RefundRequest {
  transactionId: string;
  /** Milliseconds since 1970, in store time. */
  requestDate: number;
}

export interface TestSessionOptions {
  /** Refuse a product type or period unit that no mapping knows, instead of passing it through. */
  strict?: boolean;
  /**
   * The path of the store file (SQLite) that keeps the store's transactions, settings and ids
   * across processes; made when absent. One process owns it at a time: another that opens it
   * throws an Error naming the owner's process id. None: the store lives in memory.
   */
  storeFile?: string | null;
  /** The app's bundle id in every payload signed from now on; default "com.example.app". */
  bundleId?: string;
  /** The app's Apple ID, where the App Store's payloads carry one; default none. */
  appAppleId?: number | null;
}

/** How far TestSession.open has read the store file: `read` of its `total` transactions. */
export interface OpenProgress {
  read: number;
  total: number;
}

export interface TestSessionOpenOptions extends TestSessionOptions {
  /** Called on the script thread as the store file's transactions are read, the last time with all of them. */
  onProgress?: ((progress: OpenProgress) => void) | null;
}

/** An App Store Connect API key, by its public half, that the Server API accepts tokens of. */
export interface ServerAPIKey {
  keyId: string;
  issuerId: string;
  /** The P-256 public key, PEM ("-----BEGIN PUBLIC KEY-----"). */
  publicKey: string;
}

export interface ServeOptions {
  /** The loopback port to listen on; 0 (the default) takes a free one. */
  port?: number;
}

/** The App Store Server API, listening on loopback until closed. */
export interface ServedAPI {
  /** "http://127.0.0.1:<port>": the urlBase of an AppStoreServerAPIClient. */
  url: string;
  /**
   * The Transaction Manager page over the live store: "http://127.0.0.1:<port>/#<secret>". The
   * page's requests carry the secret; without it the store refuses them.
   */
  managerURL: string;
  /** Stops listening once the requests in progress are answered. */
  close(): Promise<void>;
}

export class TestSession {
  /**
   * A .storekit path (a regular file of at most 16 MiB) or its parsed JSON; none: an empty
   * store. Replaces the store's state; with a store file, the transactions and settings are the
   * file's.
   */
  constructor(configuration?: string | object | null, options?: TestSessionOptions);
  /**
   * What the constructor does, on a worker thread: a large store file is read, checked and
   * signed anew in parallel while the script runs on. Resolves with the session once the last
   * `onProgress` call has run; rejects with the error the constructor would throw.
   */
  static open(
    configuration?: string | object | null,
    options?: TestSessionOpenOptions,
  ): Promise<TestSession>;

  storefront: string;
  locale: string;
  askToBuyEnabled: boolean;
  interruptedPurchasesEnabled: boolean;
  /**
   * A StoreKit Testing rate name, or an acceleration factor from 1 to 86,400 (the fastest,
   * oneSecondIsOneDay: a day a second); a RangeError otherwise.
   */
  timeRate: TimeRateName | number;
  purchaseDialogAnswer: 'confirm' | 'cancel';
  /**
   * No purchase sheet: each purchase goes ahead as confirmed. This session's own: the
   * configuration's `_disableDialogs` until set, and again after resetToDefaultState().
   */
  disableDialogs: boolean;
  /** Purchases fail with failureError (the older form of setSimulatedError(e, 'purchase')). */
  failTransactionsEnabled: boolean;
  /** This session's failure for failTransactionsEnabled; StoreKitError unknown until set. */
  get failureError(): Extract<SimulatedError, { domain: 'storeKit' | 'purchase' }>;
  set failureError(error: StoreErrorSpec | null);
  /** The App Store environment of the payloads signed from now on; a reset returns to "Xcode". */
  environment: StoreEnvironment;
  /** PEM of the root certificate that every jwsRepresentation chains to. */
  readonly rootCertificate: string;
  /**
   * Where store time comes from: "system" (the default; real time, with periods as long as the
   * time rate makes them) or "manual" (store time stands still until advanceTime moves it).
   * Switching keeps store time where it stands; a new session and a reset return to "system".
   * @throws RangeError for any other value
   */
  clock: 'system' | 'manual';
  /**
   * Under the manual clock, moves store time on by an ISO 8601 duration ("P1Y", "P1M", "P2W",
   * "P2DT3H", "PT30S") or a whole number of milliseconds. Years and months are calendar months
   * from store time in UTC, as subscription periods are. Every renewal, billing retry step,
   * grace period end and expiry that falls due on the way has happened, in date order and dated
   * when it fell due, and is on updates before this returns.
   * @throws TypeError or RangeError for another duration; Error under the system clock
   */
  advanceTime(duration: string | number): void;
  /** The app's bundle id in the payloads signed from now on (a RangeError when empty). */
  bundleId: string;
  /** The app's Apple ID (a positive safe integer), or null to leave it out of payloads. */
  appAppleId: number | null;
  /**
   * Where App Store Server Notifications V2 go: an http:// address on loopback (127.0.0.1,
   * [::1] or localhost), or null (the default of a new session) for none. Each store event that
   * the App Store notifies is one POST of {"signedPayload"}; a non-2xx answer or none is retried
   * 1, 12, 24, 48 and 72 hours later, each as long as the time rate makes it (in real time).
   * @throws RangeError for another URL, TypeError for a value that is not a string or null
   */
  serverNotificationURL: string | null;

  resetToDefaultState(): void;
  clearTransactions(): void;
  /** The history in order, or the page `{ offset, limit }` of it. */
  allTransactions(options?: { offset?: number; limit?: number }): TestSessionTransaction[];
  deleteTransaction(id: TransactionId): void;
  approveAskToBuyTransaction(id: TransactionId): void;
  declineAskToBuyTransaction(id: TransactionId): void;
  resolveIssueForTransaction(id: TransactionId): void;
  setSimulatedError(
    error: StoreErrorSpec | VerificationErrorSpec | string | null,
    api: StoreApi,
  ): void;
  simulatedError(api: StoreApi): SimulatedError | null;
  buyProduct(productId: string, options?: BuyProductOptions): TestSessionTransaction;
  refundTransaction(
    id: TransactionId,
    options?: { reason?: 'developerIssue' | 'other' | number },
  ): void;
  expireSubscription(productId: string): void;
  forceRenewalOfSubscription(productId: string): void;
  setReceipt(data: Uint8Array | ArrayBuffer | string | null): void;
  deliverTransaction(fields: DeliveredTransactionFields, options?: DeliverOptions): TestTransaction;

  // Subscription lifecycle. A transaction id names the subscription it is part of.
  /** Every renewal fails with a billing issue into billing retry; resolveIssueForTransaction fixes it. */
  shouldEnterBillingRetryOnRenewal: boolean;
  /** Billing retry starts with a grace period that keeps access. */
  billingGracePeriodIsEnabled: boolean;
  disableAutoRenewForTransaction(id: TransactionId): void;
  enableAutoRenewForTransaction(id: TransactionId): void;
  /** A price increase awaiting consent; without a price the subscription's own price. */
  requestPriceIncreaseConsentForTransaction(
    id: TransactionId,
    options?: { price?: string | number },
  ): void;
  consentToPriceIncreaseForTransaction(id: TransactionId): void;
  declinePriceIncreaseForTransaction(id: TransactionId): void;
  /** By a product id (its group's subscription) or a transaction id. */
  renewalInfo(productIdOrTransactionId: string | TransactionId): RenewalInfo;
  /** The app's signed AppTransaction, as AppTransaction.shared gives it. */
  appTransaction(): AppTransaction;

  // What the app asks besides purchases; each fails with its simulated error.
  /** AppStore.sync(): every unfinished transaction is delivered again on updates. */
  appStoreSync(): void;
  /**
   * Transaction.beginRefundRequest: the customer submits the sheet ("submit", the default; the
   * request is recorded) or cancels it. A transaction refunded or asked about before throws an
   * Error naming duplicateRequest, an unknown one failed.
   */
  beginRefundRequest(
    id: TransactionId,
    options?: { answer?: 'submit' | 'cancel' },
  ): 'success' | 'userCancelled';
  /** The submitted refund requests, oldest first, until the transactions are cleared. */
  refundRequests(): RefundRequest[];
  /** AppStore.showManageSubscriptions(in:): the sheet is shown, and recorded. */
  showManageSubscriptions(): void;
  /** Each time the sheet was shown, until a reset. */
  manageSubscriptionsRequests(): { requestDate: number }[];

  // The store's server side
  /** Registers (or replaces, by keyId) a key whose ES256 tokens the Server API accepts. */
  addServerAPIKey(key: ServerAPIKey): void;
  /**
   * Serves the App Store Server API on 127.0.0.1 from the store's own threads. Requests need a
   * bearer token of a registered key for this session's bundleId (audience appstoreconnect-v1,
   * not expired); anything else is 401.
   */
  serve(options?: ServeOptions): Promise<ServedAPI>;
  /** The customer's refund request is declined (REFUND_DECLINED); the transaction is unchanged. */
  declineRefundForTransaction(id: TransactionId): void;
  /** A refund is taken back: the transaction is no longer revoked (REFUND_REVERSED). */
  reverseRefundForTransaction(id: TransactionId): void;
  /** The App Store asks the app's server about a refund request (CONSUMPTION_REQUEST). */
  requestConsumptionInfoForTransaction(id: TransactionId): void;
  /**
   * What the app's server last sent for the transaction with Send Consumption Information;
   * null before it sent any.
   * @throws Error naming an unknown transaction
   */
  consumptionInfo(id: TransactionId): ConsumptionInfo | null;
}
