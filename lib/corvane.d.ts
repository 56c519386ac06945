// Types of the corvane addon: in-app purchases through the App Store (StoreKit 2).

import type {
  FetchProductsResponse,
  FinishTransactionResponse,
  GetEntitlementTransactionsResponse,
  GetIntroOfferEligibilityResponse,
  PurchaseResponse,
  QueryTransactionsResponse,
} from './types/messages';

export * from './types/messages';

/**
 * Requests are plain objects. A field of the wrong type (null included), or a missing required
 * field, makes the method throw Error "failed to parse request" before any promise exists. An
 * optional field is absent only when it is undefined.
 */

/** The products to list, by identifier; duplicates are kept. */
export interface FetchProductsRequest {
  identifiers: readonly string[];
}

/** A signed promotional offer; `id` is the offer identifier. */
export interface PurchaseRequestPromotionalOffer {
  id: string;
  keyId: string;
  /** A UUID. */
  nonce: string;
  /** Base64. */
  signature: string;
  timestamp: number;
}

export interface PurchaseRequest {
  productId: string;
  /** An integer; a fraction is truncated toward zero. */
  quantity?: number | undefined;
  promotionalOffer?: PurchaseRequestPromotionalOffer | undefined;
  /** A UUID. */
  appAccountToken?: string | undefined;
  simulateAskToBuy?: boolean | undefined;
}

/** Any object: its content is ignored. */
export type QueryTransactionsRequest = object;

export interface FinishTransactionRequest {
  /** The transaction identifier. */
  identifier: number;
}

/** The type and the identifier sit side by side; "type" is case-sensitive. */
export type GetIntroOfferEligibilityRequest =
  | { type: 'GROUP' /** A subscription group identifier. */; identifier: string }
  | { type: 'PRODUCT' /** A product identifier. */; identifier: string };

/** Any object: its content is ignored. */
export type GetEntitlementTransactionsRequest = object;

/** Any object: its content is ignored. */
export type GetReceiptRequest = object;

export interface GetReceiptResponse {
  /** The App Store receipt as one line of padded standard base64; undefined when there is none. */
  readonly data: string | undefined;
}

/**
 * A service object. Each method takes one request object and returns a promise. It throws Error
 * "Expected an object as the first argument" when the argument is not an object (null and
 * functions are refused, arrays pass), and Error "Method called on an object that is not a
 * CorvaneService" when called on anything but a service object. A failure of the service itself rejects with a bare string; a store failure resolves
 * with an error response.
 */
export interface CorvaneService {
  fetchProducts(request: FetchProductsRequest): Promise<FetchProductsResponse>;
  purchase(request: PurchaseRequest): Promise<PurchaseResponse>;
  queryTransactions(request: QueryTransactionsRequest): Promise<QueryTransactionsResponse>;
  finishTransaction(request: FinishTransactionRequest): Promise<FinishTransactionResponse>;
  getReceipt(request: GetReceiptRequest): Promise<GetReceiptResponse>;
  getIntroOfferEligibility(
    request: GetIntroOfferEligibilityRequest,
  ): Promise<GetIntroOfferEligibilityResponse>;
  getEntitlementTransactions(
    request: GetEntitlementTransactionsRequest,
  ): Promise<GetEntitlementTransactionsResponse>;
}

/** A new service object with its own billing manager. Arguments are ignored. */
export function createServiceServer(): CorvaneService;
