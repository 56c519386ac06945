'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { ids, fresh, eventually, assertStoreError } = require('./support');

const idsOf = (results) => results.map((r) => r.transaction.id);

test('a purchase is listed until it is finished, and finishing it twice fails', async () => {
  const { service } = fresh();
  assert.deepEqual((await service.queryTransactions({})).results, []);
  const bought = await service.purchase({ productId: ids.coins, quantity: 3 });
  assert.equal(bought.type, 'SUCCESS');
  const { transaction } = bought.result;
  assert.equal(transaction.purchasedQuantity, 3);

  const listed = await service.queryTransactions({});
  assert.equal('type' in listed, false);
  assert.deepEqual(idsOf(listed.results), [transaction.id]);
  assert.equal(listed.results[0].type, 'VERIFIED');

  assert.deepEqual(
    Object.getOwnPropertyNames(await service.finishTransaction({ identifier: transaction.id })),
    ['type'],
  );
  assert.deepEqual((await service.queryTransactions({})).results, []);
  assertStoreError(
    assert,
    await service.finishTransaction({ identifier: transaction.id }),
    `failedToFindTransaction: ${transaction.id}`,
  );
});

test('finishing an id never seen names it in decimal: -1 is the largest id, larger numbers saturate', async () => {
  const { service } = fresh();
  for (const [identifier, text] of [
    [123, '123'],
    [-1, '18446744073709551615'],
    [2 ** 53 + 2, '9007199254740994'],
    [2 ** 64, '9223372036854775807'],
  ]) {
    assertStoreError(
      assert,
      await service.finishTransaction({ identifier }),
      `failedToFindTransaction: ${text}`,
    );
  }
});

test("queryTransactions lists the store's unfinished transactions and its updates, one per id", async () => {
  const { session } = fresh();
  const earlier = session.buyProduct(ids.filters); // before the service exists: unfinished
  const { createServiceServer } = require('./support');
  const service = createServiceServer();
  await eventually(async () => idsOf((await service.queryTransactions({})).results).length === 1);
  const later = session.buyProduct(ids.coins); // made outside the app: an update
  const listed = await eventually(async () => {
    const { results } = await service.queryTransactions({});
    return results.length === 2 && results;
  });
  assert.deepEqual(idsOf(listed).map(String), [earlier.id, later.id].map(String));
});

test('a service made while a purchase is unfinished lists it from its first query, every time', async () => {
  const { session } = fresh();
  const unfinished = session.buyProduct(ids.filters);
  const { createServiceServer } = require('./support');
  for (let run = 0; run < 200; run++) {
    const { results } = await createServiceServer().queryTransactions({});
    assert.deepEqual(idsOf(results).map(String), [String(unfinished.id)], `run ${run}`);
  }
});

test('a transaction that cannot be represented rejects the list with a text', async () => {
  const { session, service } = fresh();
  session.deliverTransaction(
    { productId: ids.coins, ownershipType: 'GIFTED' },
    { stream: 'updates' },
  );
  const reason = await eventually(() =>
    service.queryTransactions({}).then(
      () => false,
      (text) => text,
    ),
  );
  assert.equal(reason, 'Can not convert transactions');

  session.deliverTransaction(
    { productId: ids.filters, productType: 'Non-Consumable', offerType: 9 },
    { stream: 'currentEntitlements' },
  );
  await assert.rejects(
    service.getEntitlementTransactions({}),
    (text) => text === 'transactionVerificationResults is nil',
  );
});

test('entitlements list what the user owns now, verified or not', async () => {
  const { session, service } = fresh();
  assert.deepEqual((await service.getEntitlementTransactions({})).result, []);
  const filters = await service.purchase({ productId: ids.filters });
  await service.purchase({ productId: ids.coins }); // consumables entitle nothing
  const { result } = await service.getEntitlementTransactions({});
  assert.equal('type' in (await service.getEntitlementTransactions({})), false);
  assert.deepEqual(idsOf(result), [filters.result.transaction.id]);
  assert.equal(result[0].transaction.productType, 2);
  session.refundTransaction(String(filters.result.transaction.id));
  await eventually(async () => (await service.getEntitlementTransactions({})).result.length === 0);
});

test('identifiers above 2^53 arrive as the nearest number, never negative', async () => {
  const { session, service } = fresh();
  const cases = [
    ['9007199254740993', 2 ** 53],
    ['9223372036854775809', 2 ** 63],
    ['18446744073709551615', 2 ** 64],
  ];
  for (const [id] of cases)
    session.deliverTransaction({ id, originalId: id, productId: ids.coins }, { stream: 'updates' });
  const { results } = await eventually(async () => {
    const listed = await service.queryTransactions({});
    return listed.results.length === cases.length && listed;
  });
  assert.deepEqual(
    results.map((r) => [r.transaction.id, r.transaction.originalId]),
    cases.map(([, number]) => [number, number]),
  );
});
