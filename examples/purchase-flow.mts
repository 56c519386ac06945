// A typed purchase flow of an app: every answer is narrowed by its "type" before its fields are
// read. app-tests/ is the app's own test suite of it.
import type {
  CorvaneHostServiceError,
  CorvaneService,
  Product,
  TransactionVerificationResult,
} from 'corvane';

function describeError(error: CorvaneHostServiceError): string {
  switch (error.type) {
    case 'STORE_KIT_ERROR':
    case 'PURCHASE_ERROR':
      return `${error.type} ${error.code}: ${error.localizedDescription}`;
    case 'INTERNAL_ERROR':
      return `internal error ${error.code}`;
  }
}

function describeResult(result: TransactionVerificationResult): string {
  const { transaction } = result;
  const verdict =
    result.type === 'VERIFIED'
      ? 'verified'
      : `unverified (${result.verificationError.localizedDescription})`;
  const expires =
    transaction.expirationDate === undefined
      ? ''
      : `, expires ${new Date(transaction.expirationDate * 1000).toISOString()}`;
  return `${transaction.id} ${transaction.productId} ×${transaction.purchasedQuantity}: ${verdict}${expires}`;
}

export async function buyFirstSubscription(
  service: CorvaneService,
  identifiers: string[],
): Promise<string> {
  const fetched = await service.fetchProducts({ identifiers });
  if (fetched.type === 'ERROR') return describeError(fetched.error);
  const subscription: Product | undefined = fetched.products.find(
    (product) => product.subscription !== undefined,
  );
  if (subscription?.subscription === undefined) return 'no subscription on sale';

  const { subscriptionGroupId, introductoryOffer } = subscription.subscription;
  const eligibility = await service.getIntroOfferEligibility({
    type: 'GROUP',
    identifier: subscriptionGroupId,
  });
  const offer =
    eligibility.type === 'RESULT' && eligibility.eligible && introductoryOffer
      ? ` with ${introductoryOffer.displayPrice} first`
      : '';

  const answer = await service.purchase({
    productId: subscription.id,
    appAccountToken: '6F2B1C3E-0D4A-4B5C-9E8F-112233445566',
  });
  switch (answer.type) {
    case 'SUCCESS': {
      const finished = await service.finishTransaction({
        identifier: answer.result.transaction.id,
      });
      return `${describeResult(answer.result)}${offer}; finish: ${finished.type === 'SUCCESS' ? 'done' : describeError(finished.error)}`;
    }
    case 'PENDING':
      return 'waiting for approval';
    case 'USER_CANCELLED':
      return 'cancelled';
    case 'ERROR':
      return describeError(answer.error);
  }
}

export async function listOwned(service: CorvaneService): Promise<string[]> {
  const [{ results }, { result }, { data }] = await Promise.all([
    service.queryTransactions({}),
    service.getEntitlementTransactions({}),
    service.getReceipt({}),
  ]);
  return [...results.map(describeResult), ...result.map(describeResult), data ?? 'no receipt'];
}
