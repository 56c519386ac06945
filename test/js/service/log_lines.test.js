'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');

// Every operation, through the real store, in a child process whose stderr the test reads.
const child = `
  const { fresh, ids } = require(${JSON.stringify(require.resolve('./support'))});
  (async () => {
    const { service } = fresh();
    await service.fetchProducts({ identifiers: [ids.coins] });
    const bought = await service.purchase({ productId: ids.coins });
    await service.queryTransactions({});
    await service.finishTransaction({ identifier: bought.result.transaction.id });
    await service.getReceipt({});
    await service.getIntroOfferEligibility({ type: 'GROUP', identifier: ids.group });
    await service.getEntitlementTransactions({});
    await service.queryTransactions({}).then(() => {});
  })();
`;

test('each completion writes its one line to stderr', () => {
  const run = spawnSync(process.execPath, ['-e', child], { encoding: 'utf8' });
  assert.equal(run.status, 0, run.stderr);
  const lines = run.stderr
    .trimEnd()
    .split('\n')
    .map((line) => line.replace(/^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \S+\[\d+:\d+\] /, ''))
    .map((line) => line.replace(/0x[0-9a-f]+/, 'ADDR'));
  assert.deepEqual(lines, [
    '[native] -\u{FE0F}FetchProductsResponse response is: <FetchProductsResponse: ADDR>',
    '[native] -PurchaseResponse response is: <PurchaseResponse: ADDR>',
    '[native] -QueryTransactionsResponse response is: <QueryTransactionsResponse: ADDR>',
    '[native] -FinishTransactionResponse response is: <FinishTransactionResponse: ADDR>',
    '[native] -GetReceiptResponse response is: <GetReceiptResponse: ADDR>',
    '[native] -GetIntroOfferEligibilityResponse response is: <GetIntroOfferEligibilityResponse: ADDR>',
    '[native] -GetEntitlementTransactionsResponse response is: <GetEntitlementTransactionsResponse: ADDR>',
    '[native] -QueryTransactionsResponse response is: <QueryTransactionsResponse: ADDR>',
  ]);
});

test('a rejected call logs the nil line and not its text', () => {
  const run = spawnSync(
    process.execPath,
    [
      '-e',
      `
    const { fresh, ids } = require(${JSON.stringify(require.resolve('./support'))});
    const { session, service } = fresh();
    session.deliverTransaction({ productId: ids.coins, ownershipType: 'GIFTED' }, { stream: 'currentEntitlements' });
    service.getEntitlementTransactions({}).catch((text) => process.stdout.write(text));
  `,
    ],
    { encoding: 'utf8' },
  );
  assert.equal(run.stdout, 'transactionVerificationResults is nil');
  assert.match(run.stderr, /\] \[native\] -GetEntitlementTransactionsResponse response is: nil\n$/);
  assert.doesNotMatch(run.stderr, /transactionVerificationResults is nil/);
});
