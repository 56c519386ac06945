'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { TestSession, catalogue, ids } = require('./support');

function tempFile(name, text) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'session-test-'));
  const file = path.join(dir, name);
  fs.writeFileSync(file, text);
  return file;
}

test('loads a configuration from a path, from parsed JSON, or starts empty', () => {
  const fromPath = new TestSession(catalogue);
  assert.equal(fromPath.buyProduct(ids.coins).productId, ids.coins);

  const parsed = JSON.parse(fs.readFileSync(catalogue, 'utf8'));
  parsed.products[0].productID = 'com.example.app.coins500';
  const fromObject = new TestSession(parsed);
  assert.equal(fromObject.allTransactions().length, 0, 'loading starts a fresh history');
  assert.equal(fromObject.buyProduct('com.example.app.coins500').productType, 'Consumable');
  assert.throws(() => fromObject.buyProduct(ids.coins), { message: /com\.example\.app\.coins100/ });

  const empty = new TestSession();
  assert.throws(
    () => empty.buyProduct(ids.coins),
    /Unknown product identifier "com\.example\.app\.coins100"/,
  );
  assert.throws(() => TestSession(), TypeError);
});

test('a bad configuration names the file and the place, and the store keeps its state', () => {
  const session = new TestSession(catalogue);
  const bought = session.buyProduct(ids.filters);

  const broken = JSON.parse(fs.readFileSync(catalogue, 'utf8'));
  broken.subscriptionGroups[0].subscriptions[1].recurringSubscriptionPeriod = 42;
  const shapeFile = tempFile('Shape.storekit', JSON.stringify(broken));
  const cases = [
    [path.join(os.tmpdir(), 'no-such-dir', 'Missing.storekit'), /Missing\.storekit: No such file/],
    [
      tempFile('Broken.storekit', '{\n  "products": [\n    oops\n'),
      /Broken\.storekit: not JSON: .*line 3/,
    ],
    [
      shapeFile,
      /Shape\.storekit: \/subscriptionGroups\/0\/subscriptions\/1\/recurringSubscriptionPeriod: expected a text/,
    ],
    [
      { version: { major: 4 }, products: [{ productID: 'x', type: 'Consumable' }] },
      /StoreKit configuration: \/products\/0\/displayPrice: missing price/,
    ],
    [{ version: { major: 9 } }, /\/version\/major: unsupported configuration version 9/],
    [[], /StoreKit configuration: \/: expected an object/],
  ];
  for (const [configuration, message] of cases) {
    assert.throws(() => new TestSession(configuration), { constructor: Error, message });
  }
  assert.throws(() => new TestSession(42), TypeError);

  const kept = session.allTransactions();
  assert.deepEqual(
    kept.map((t) => t.id),
    [bought.id],
  );
  assert.equal(session.buyProduct(ids.monthly).productId, ids.monthly);
});

test('numbers beyond range and lone surrogates are configuration errors at their place', () => {
  const session = new TestSession(catalogue);
  const bought = session.buyProduct(ids.filters);
  const text = fs.readFileSync(catalogue, 'utf8');
  const withPrice = (price) => text.replace('"displayPrice" : "9.99"', `"displayPrice" : ${price}`);
  const yearly = JSON.parse(text);
  yearly.subscriptionGroups[0].subscriptions[1].introductoryOffer.numberOfPeriods = 2 ** 62;
  const surrogate = JSON.parse(text);
  surrogate.products[1].localizations[0].displayName = 'Filters \ud83d';
  const cases = [
    [
      tempFile('Huge.storekit', withPrice('1e400')),
      /Huge\.storekit: \/nonRenewingSubscriptions\/0\/displayPrice: the number 1e400 is out of range$/,
    ],
    [
      tempFile('Wide.storekit', withPrice('"12345678901234567890"')),
      /Wide\.storekit: \/nonRenewingSubscriptions\/0\/displayPrice: price 12345678901234567890 is out of range$/,
    ],
    [
      tempFile('Lone.storekit', withPrice('"\\ud800"')),
      /Lone\.storekit: \/nonRenewingSubscriptions\/0\/displayPrice: holds a lone surrogate/,
    ],
    [
      yearly,
      /^StoreKit configuration: \/subscriptionGroups\/0\/subscriptions\/1\/introductoryOffer\/numberOfPeriods: 4611686018427388000 periods of P1M are longer than 10000 years$/,
    ],
    [
      surrogate,
      /^StoreKit configuration: \/products\/1\/localizations\/0\/displayName: holds a lone surrogate/,
    ],
  ];
  for (const [configuration, message] of cases) {
    assert.throws(() => new TestSession(configuration), { constructor: Error, message });
  }
  assert.deepEqual(
    session.allTransactions().map((t) => t.id),
    [bought.id],
  );
  assert.equal(session.buyProduct(ids.coins).productId, ids.coins);
});

test('settings read back, refuse bad values and return with resetToDefaultState', () => {
  const session = new TestSession(catalogue);
  assert.equal(session.storefront, 'USA');
  assert.equal(session.locale, 'en_US');
  assert.equal(session.askToBuyEnabled, false);
  assert.equal(session.interruptedPurchasesEnabled, false);
  assert.equal(session.timeRate, 'realTime');
  assert.equal(session.purchaseDialogAnswer, 'confirm');

  session.storefront = 'FRA';
  session.locale = 'fr_FR';
  session.askToBuyEnabled = true;
  session.interruptedPurchasesEnabled = true;
  session.timeRate = 'monthlyRenewalEveryThirtySeconds';
  session.purchaseDialogAnswer = 'cancel';
  assert.deepEqual(
    [
      session.storefront,
      session.locale,
      session.askToBuyEnabled,
      session.interruptedPurchasesEnabled,
      session.timeRate,
      session.purchaseDialogAnswer,
    ],
    ['FRA', 'fr_FR', true, true, 'monthlyRenewalEveryThirtySeconds', 'cancel'],
  );
  for (const factor of [1, 2.5, 86400]) {
    session.timeRate = factor;
    assert.equal(session.timeRate, factor);
  }

  const refused = [
    ['storefront', 'Atlantis', RangeError],
    ['storefront', 7, TypeError],
    ['askToBuyEnabled', 'yes', TypeError],
    ['timeRate', 'whenever', RangeError],
    ['timeRate', 0.5, RangeError],
    ['timeRate', 86400.5, RangeError],
    ['timeRate', Number.MAX_VALUE, RangeError],
    ['timeRate', null, TypeError],
    ['purchaseDialogAnswer', 'maybe', RangeError],
    ['locale', '', RangeError],
  ];
  for (const [name, value, kind] of refused) {
    assert.throws(
      () => {
        session[name] = value;
      },
      kind,
      `${name} = ${String(value)}`,
    );
  }
  assert.equal(session.storefront, 'FRA', 'a refused value changes nothing');
  assert.throws(
    () => {
      session.timeRate = 86400 * 1000;
    },
    { name: 'RangeError', message: /from 1 to 86400$/ },
    'a factor past the fastest, a day a second, names the bound',
  );
  assert.equal(session.timeRate, 86400);

  session.setReceipt(Buffer.from('receipt'));
  session.buyProduct(ids.coins);
  session.resetToDefaultState();
  assert.deepEqual(
    [session.storefront, session.askToBuyEnabled, session.timeRate, session.purchaseDialogAnswer],
    ['USA', false, 'realTime', 'confirm'],
  );
  assert.equal(session.allTransactions().length, 0);
});

test("a configuration's Xcode settings are the session's, again after a reset", () => {
  const parsed = JSON.parse(fs.readFileSync(catalogue, 'utf8'));
  Object.assign(parsed.settings, { _disableDialogs: true, _billingIssuesEnabled: true });
  parsed.settings._timeRate = 13; // Xcode's Monthly Renewal Every 5 Minutes
  const session = new TestSession(parsed);
  const read = () => [
    session.disableDialogs,
    session.shouldEnterBillingRetryOnRenewal,
    session.timeRate,
  ];
  assert.deepEqual(read(), [true, true, 'monthlyRenewalEveryFiveMinutes']);
  session.disableDialogs = false;
  session.shouldEnterBillingRetryOnRenewal = false;
  session.timeRate = 'realTime';
  session.resetToDefaultState();
  assert.deepEqual(read(), [true, true, 'monthlyRenewalEveryFiveMinutes']);
  assert.equal(new TestSession(catalogue).disableDialogs, false);
});

test('transactions are plain objects; ids are decimal strings and accepted as strings, numbers or BigInts', () => {
  const session = new TestSession(catalogue);
  const token = '7A1B3C5D-0000-4000-8000-00000000ABCD';
  const t = session.buyProduct(ids.coins, { quantity: 3, appAccountToken: token.toLowerCase() });
  assert.equal(typeof t.id, 'string');
  assert.match(t.id, /^\d+$/);
  assert.equal(t.purchasedQuantity, 3);
  assert.equal(t.appAccountToken, token);
  assert.equal(t.ownershipType, 'PURCHASED');
  assert.equal(t.finished, false);
  assert.equal(Object.getPrototypeOf(t), Object.prototype);
  assert.ok(Object.keys(t).includes('jwsRepresentation'), 'enumerable');
  assert.deepEqual(JSON.parse(JSON.stringify(session.allTransactions()))[0], t);
  assert.equal(JSON.parse(t.jsonRepresentation).transactionId, t.id);

  const second = session.buyProduct(ids.coins);
  const third = session.buyProduct(ids.coins);
  session.deleteTransaction(Number(t.id));
  session.deleteTransaction(second.id);
  session.deleteTransaction(BigInt(third.id));
  assert.equal(session.allTransactions().length, 0);

  const badIds = [
    ['18446744073709551616', RangeError],
    ['-1', RangeError],
    ['12a', RangeError],
    ['', RangeError],
    [2 ** 60, RangeError],
    [1.5, RangeError],
    [-3, RangeError],
    [null, TypeError],
    [undefined, TypeError],
  ];
  for (const [id, kind] of badIds)
    assert.throws(() => session.deleteTransaction(id), kind, String(id));
  assert.throws(
    () => session.deleteTransaction('18446744073709551615'),
    /unknown transaction "?18446744073709551615/i,
  );
});

test('unknown identifiers are named in the error', () => {
  const session = new TestSession(catalogue);
  const calls = [
    [() => session.refundTransaction('777'), /777/],
    [() => session.approveAskToBuyTransaction(777), /777/],
    [() => session.declineAskToBuyTransaction(777), /777/],
    [() => session.resolveIssueForTransaction(777), /777/],
    [() => session.expireSubscription('com.example.app.gone'), /com\.example\.app\.gone/],
    [() => session.forceRenewalOfSubscription('com.example.app.gone'), /com\.example\.app\.gone/],
    [() => session.buyProduct('com.example.app.gone'), /com\.example\.app\.gone/],
  ];
  for (const [call, message] of calls) assert.throws(call, { constructor: Error, message });
  assert.throws(
    () => session.expireSubscription(ids.monthly),
    /No active subscription to "com\.example\.app\.pro\.monthly"/,
  );
  assert.throws(
    () => session.buyProduct(ids.coins, { quantity: 0 }),
    /Cannot buy "com\.example\.app\.coins100"/,
  );
  assert.throws(
    () => session.buyProduct(ids.coins, { familyShared: true }),
    /not family shareable/,
  );
  assert.throws(() => session.buyProduct(ids.coins, { appAccountToken: 'nope' }), RangeError);
});

test('simulated errors read back in the form they were set', () => {
  const session = new TestSession(catalogue);
  session.setSimulatedError(
    { domain: 'storeKit', code: 'networkError', localizedDescription: 'offline' },
    'loadProducts',
  );
  session.setSimulatedError({ domain: 'purchase', code: 5 }, 'purchase');
  session.setSimulatedError({ domain: 'verification', code: 'invalidSignature' }, 'verification');
  assert.deepEqual(session.simulatedError('loadProducts'), {
    domain: 'storeKit',
    code: 2,
    localizedDescription: 'offline',
  });
  assert.equal(session.simulatedError('purchase').code, 5);
  assert.match(session.simulatedError('purchase').localizedDescription, /PurchaseError error 5/);
  assert.equal(session.simulatedError('verification').code, 'invalidSignature');
  session.setSimulatedError(null, 'loadProducts');
  assert.equal(session.simulatedError('loadProducts'), null);

  const refused = [
    [[{ domain: 'storeKit', code: 'noSuchCase' }, 'purchase'], RangeError],
    [[{ domain: 'elsewhere', code: 1 }, 'purchase'], RangeError],
    [[{ code: 1 }, 'purchase'], TypeError],
    [[{ domain: 'storeKit', code: 1 }, 'refund'], RangeError],
    [['invalidSignature', 'loadProducts'], TypeError],
  ];
  for (const [args, kind] of refused) assert.throws(() => session.setSimulatedError(...args), kind);
  session.resetToDefaultState();
  assert.equal(session.simulatedError('purchase'), null);
  assert.equal(session.simulatedError('verification'), null);
});

test('setReceipt writes a private file; null removes it', async () => {
  const session = new TestSession(catalogue);
  const service = require('./support').corvane().createServiceServer();
  assert.equal((await service.getReceipt({})).data, undefined);
  const bytes = Buffer.from([0x30, 0x82, 0x01, 0x00, 0xff]);
  session.setReceipt(bytes);
  assert.equal((await service.getReceipt({})).data, bytes.toString('base64'));
  session.setReceipt(new Uint8Array([1, 2, 3]).buffer);
  assert.equal((await service.getReceipt({})).data, 'AQID');
  session.setReceipt(null);
  assert.equal((await service.getReceipt({})).data, undefined);
  assert.throws(() => session.setReceipt(42), TypeError);
});

test('a member or option the session does not have is refused by name', () => {
  const session = new TestSession(catalogue);
  for (const name of ['failTransactionEnabled', 'disableDialog', 'askToBuy']) {
    assert.throws(
      () => {
        session[name] = true;
      },
      { name: 'TypeError', message: new RegExp(name) },
    );
    assert.equal(name in session, false);
  }
  const options = [{ purchaseDat: 0 }, { quantity: 1, offer: 'x' }];
  for (const option of options) {
    const [unknown] = Object.keys(option).filter((key) => key !== 'quantity');
    assert.throws(() => session.buyProduct(ids.coins, option), {
      name: 'TypeError',
      message: new RegExp(`"${unknown}"`),
    });
  }
  assert.equal(session.allTransactions().length, 0, 'a refused option buys nothing');
});

test('each call standing in for a StoreKit API fails with its simulated error', () => {
  const session = new TestSession(catalogue);
  const { id } = session.buyProduct(ids.monthly);
  const calls = [
    ['appTransaction', () => session.appTransaction()],
    ['subscriptionStatus', () => session.renewalInfo(ids.monthly)],
    ['appStoreSync', () => session.appStoreSync()],
    // A cancelled sheet, so that the request can be made again.
    ['refundRequest', () => session.beginRefundRequest(id, { answer: 'cancel' })],
    ['manageSubscriptions', () => session.showManageSubscriptions()],
  ];
  for (const [api, call] of calls) {
    call();
    session.setSimulatedError(
      { domain: 'storeKit', code: 'networkError', localizedDescription: `no ${api}` },
      api,
    );
    assert.throws(call, { message: new RegExp(`: no ${api}$`) }, api);
    session.setSimulatedError(null, api);
    call();
  }
});

test('a strict session refuses a product type or period that no mapping knows', () => {
  const typo = JSON.parse(fs.readFileSync(catalogue, 'utf8'));
  typo.products[0].type = 'Consumabel';
  assert.equal(new TestSession(typo).buyProduct(ids.coins).productType, 'Consumabel');
  assert.throws(() => new TestSession(typo, { strict: true }), {
    message: /\/products\/0\/type: unknown product type "Consumabel"/,
  });
  assert.throws(() => new TestSession(catalogue, { strict: 'yes' }), TypeError);
  assert.equal(
    new TestSession(catalogue, { strict: true }).buyProduct(ids.coins).productId,
    ids.coins,
  );
});

test('allTransactions pages the history in order', () => {
  const session = new TestSession(catalogue);
  for (let i = 0; i < 5; i++) session.buyProduct(ids.coins);
  const all = session.allTransactions().map((t) => t.id);
  assert.equal(all.length, 5);
  const pages = [
    [{ offset: 1, limit: 2 }, all.slice(1, 3)],
    [{ offset: 4, limit: 10 }, all.slice(4)],
    [{ offset: 9 }, []],
    [{ limit: 0 }, []],
    [{}, all],
  ];
  for (const [options, ids] of pages)
    assert.deepEqual(
      session.allTransactions(options).map((t) => t.id),
      ids,
      JSON.stringify(options),
    );
  assert.throws(() => session.allTransactions({ offset: -1 }), RangeError);
  assert.throws(() => session.allTransactions({ page: 1 }), {
    name: 'TypeError',
    message: /"page"/,
  });
});
