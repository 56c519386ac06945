import { service } from './store.cjs';

/** @param {import('corvane').CorvaneHostServiceError} error */
function describe(error) {
  // An internal error has a code alone; the store's errors say what happened.
  return error.type === 'INTERNAL_ERROR'
    ? `internal error ${error.code}`
    : error.localizedDescription;
}

const fetched = await service.fetchProducts({ identifiers: ['com.example.app.pro.monthly'] });
if (fetched.type === 'ERROR') throw new Error(describe(fetched.error));
for (const product of fetched.products) console.log(product.id, product.displayPrice);

const answer = await service.purchase({
  productId: 'com.example.app.pro.monthly',
  appAccountToken: '6F2B1C3E-0D4A-4B5C-9E8F-112233445566', // optional: a UUID of the app's user
});
switch (answer.type) {
  case 'SUCCESS': {
    // VERIFIED when the store's signature checks out, else UNVERIFIED with the reason.
    const { type, transaction } = answer.result;
    console.log('bought', transaction.productId, type);
    const finished = await service.finishTransaction({ identifier: transaction.id });
    if (finished.type === 'ERROR') console.error(describe(finished.error));
    break;
  }
  case 'PENDING': // Ask to Buy: the transaction arrives later, as an event
    console.log('waiting for approval');
    break;
  case 'USER_CANCELLED':
    console.log('cancelled');
    break;
  case 'ERROR':
    console.error(describe(answer.error));
    break;
}
