'use strict';
// The Transaction Manager's requests, without a browser: a bad request is refused naming its
// field and changes nothing, the event stream follows changes made from script, and closing the
// server ends the streams of open pages.
const test = require('node:test');
const assert = require('node:assert/strict');
const { TestSession, catalogue, ids } = require('./support');

const session = new TestSession(catalogue);

async function served(t) {
  const server = await session.serve();
  t.after(() => server.close());
  const { origin, hash } = new URL(server.managerURL);
  const query = `?secret=${hash.slice(1)}`;
  return {
    server,
    async act(request) {
      const response = await fetch(`${origin}/manager/action${query}`, {
        method: 'POST',
        body: typeof request === 'string' ? request : JSON.stringify(request),
      });
      return { status: response.status, body: await response.json() };
    },
    events: () => fetch(`${origin}/manager/events${query}`),
    state: async () => (await fetch(`${origin}/manager/state${query}`)).json(),
  };
}

// Reads the stream's events until `check` accepts one's view.
async function nextState(reader, check) {
  const decoder = new TextDecoder();
  let text = '';
  for (;;) {
    const { value, done } = await reader.read();
    if (done) throw new Error('the event stream ended');
    text += decoder.decode(value, { stream: true });
    let end = text.indexOf('\n\n');
    while (end >= 0) {
      const event = text.slice(0, end);
      text = text.slice(end + 2);
      const data = /^data: (.*)$/m.exec(event);
      if (/^event: state$/m.test(event) && data && check(JSON.parse(data[1])))
        return JSON.parse(data[1]);
      end = text.indexOf('\n\n');
    }
  }
}

test('a bad request is refused naming what it accepts, and changes nothing', async (t) => {
  session.resetToDefaultState();
  const bought = session.buyProduct(ids.monthly);
  const { act, state } = await served(t);
  const cases = [
    ['not json', /the body must be JSON/],
    [[], /a request is a JSON object/],
    [{ action: 'refundAll' }, /action must be one of refund, declineRefund, /],
    [{ action: 'refund', id: 5 }, /id must be a transaction id as text/],
    [{ action: 'refund', id: '5x' }, /id must be a transaction id as text, not "5x"/],
    [
      { action: 'refund', id: bought.id, reason: 'boredom' },
      /reason must be "developerIssue" or "other"/,
    ],
    [{ action: 'refund', id: '999' }, /999/],
    [{ action: 'setAutoRenew', id: bought.id, enabled: 'no' }, /enabled must be true or false/],
    [
      { action: 'requestPriceIncrease', id: bought.id, price: 'lots' },
      /price must be a decimal number/,
    ],
    [{ action: 'expire', productId: 'com.example.nothing' }, /is no product of the configuration/],
    [
      { action: 'buyProduct', productId: ids.coins, quantity: 0 },
      /quantity must be a whole number of at least 1/,
    ],
    [
      { action: 'setSetting', setting: 'colour', value: 'red' },
      /setting "colour" is no session setting/,
    ],
    [
      { action: 'setSetting', setting: 'timeRate', value: 0.5 },
      /acceleration factor from 1 to 86400$/,
    ],
    [
      { action: 'setSetting', setting: 'timeRate', value: 86401 },
      /acceleration factor from 1 to 86400$/,
    ],
    [{ action: 'setSetting', setting: 'timeRate', value: 'warp' }, /time rate name/],
    [{ action: 'setSetting', setting: 'storefront', value: 'XXX' }, /XXX/],
    [{ action: 'setSetting', setting: 'askToBuyEnabled', value: 1 }, /value must be true or false/],
    [{ action: 'setSetting', setting: 'environment', value: 'Production' }, /"Xcode" or "Sandbox"/],
    [{ action: 'setSetting', setting: 'bundleId', value: '' }, /bundleId must not be empty/],
    [
      { action: 'setSimulatedError', api: 'checkout', error: null },
      /api "checkout" is no store API/,
    ],
    [
      { action: 'setSimulatedError', api: 'purchase', error: { domain: 'storeKit', code: 7 } },
      /code 0-6/,
    ],
  ];
  const before = JSON.stringify(session.allTransactions());
  for (const [request, error] of cases) {
    const { status, body } = await act(request);
    assert.equal(status, 400, JSON.stringify(request));
    assert.match(body.error, error, JSON.stringify(request));
  }
  assert.equal(JSON.stringify(session.allTransactions()), before);
  assert.equal(session.timeRate, 'realTime');
  assert.equal(session.storefront, 'USA');
  assert.equal(session.bundleId, 'com.example.app');

  // And good ones are the session's, as its own calls would be.
  assert.equal((await act({ action: 'setSetting', setting: 'timeRate', value: 30 })).status, 200);
  assert.equal(session.timeRate, 30);
  const error = { domain: 'purchase', code: 2 };
  assert.equal((await act({ action: 'setSimulatedError', api: 'purchase', error })).status, 200);
  const verification = {
    action: 'setSimulatedError',
    api: 'verification',
    error: 'invalidSignature',
  };
  assert.equal((await act(verification)).status, 200);
  const body = await state();
  assert.deepEqual(body.settings.simulatedErrors.purchase, error);
  assert.equal(body.settings.verificationError, 'invalidSignature');
});

test('the event stream sends the view when a script changes the store, and ends on close', async (t) => {
  session.resetToDefaultState();
  const { server, events } = await served(t);
  const response = await events();
  assert.equal(response.headers.get('content-type'), 'text/event-stream');
  const reader = response.body.getReader();
  const first = await nextState(reader, () => true);
  assert.deepEqual(first.transactions, []);

  const bought = session.buyProduct(ids.filters);
  const withPurchase = await nextState(reader, (view) => view.transactions.length === 1);
  assert.equal(withPurchase.transactions[0].id, bought.id);
  session.locale = 'fr_FR';
  await nextState(reader, (view) => view.settings.locale === 'fr_FR');

  await server.close();
  for (;;) if ((await reader.read()).done) break;
});
