// What preload.cjs gives the window, as window.store.
import type {
  FetchProductsResponse,
  PurchaseResponse,
  TransactionVerificationResult,
} from 'corvane';
import type { Plain } from 'corvane/plain';

export interface StoreApi {
  fetchProducts(identifiers: string[]): Promise<Plain<FetchProductsResponse>>;
  purchase(productId: string): Promise<Plain<PurchaseResponse>>;
  onTransaction(listener: (result: Plain<TransactionVerificationResult>) => void): void;
}

declare global {
  interface Window {
    store: StoreApi;
  }
}
