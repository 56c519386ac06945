'use strict';
// At launch the updates stream replays the unfinished transactions the app has not had yet, as
// Transaction.updates does; the service, which also reads the unfinished stream, lists and
// reports each of them once.
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { TestSession, catalogue, ids, corvane, eventually, root } = require('./support');
const { listenForTransactions } = require(path.join(root, 'lib/events.js'));

const session = new TestSession(catalogue);
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const listedIds = async (service) =>
  (await service.queryTransactions({})).results.map((r) => String(r.transaction.id));

test('unfinished transactions from before the launch reach a new service once each', async () => {
  session.resetToDefaultState();
  // Made while no app listened: outside the app, and a delivery to the unfinished stream.
  const coins = session.buyProduct(ids.coins).id;
  const filters = session.buyProduct(ids.filters).id;
  const delivered = session.deliverTransaction(
    { productId: ids.backupPass },
    { stream: 'unfinished' },
  ).id;

  const service = corvane().createServiceServer();
  const heard = [];
  const subscription = listenForTransactions(service, (r) => heard.push(String(r.transaction.id)));
  await eventually(async () => (await listedIds(service)).length === 3);
  await sleep(100);
  assert.deepEqual(await listedIds(service), [coins, filters, delivered]);
  assert.equal(new Set(heard).size, heard.length, `heard twice: ${heard}`);

  // Finished, it stays finished: the second sighting does not bring it back.
  const { results } = await service.queryTransactions({});
  const listed = results.find((r) => String(r.transaction.id) === coins).transaction;
  await service.finishTransaction({ identifier: listed.id });
  await sleep(100);
  assert.deepEqual(await listedIds(service), [filters, delivered]);
  subscription.unsubscribe();

  // A later service learns of what is still unfinished from the store.
  const later = corvane().createServiceServer();
  await eventually(async () => (await listedIds(later)).length === 2);
  assert.deepEqual(await listedIds(later), [filters, delivered]);
});
