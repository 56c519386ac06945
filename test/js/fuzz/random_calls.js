'use strict';
// The seeded fuzzer's child: calls the seven methods and TestSession with values of random
// shape and checks each outcome. Run by random_calls.test.js as
//   node --expose-gc random_calls.js <seed> <calls> <seconds>
// It prints one summary line and exits 0, or prints the first bad outcome and exits 1; dying by
// a signal is the failure the parent looks for first.
const path = require('node:path');

// The test runner loads every file under test/: only a run with its arguments fuzzes.
if (require.main === module && process.argv.length >= 5) fuzz();

function fuzz() {
  // The same addons, found the same way, as every other script test.
  const addons = require('../binding/addons.js');
  const corvane = addons.corvane();
  const { TestSession } = addons.testing();

  const [seed, calls, seconds] = process.argv.slice(2).map(Number);

  // mulberry32: small, seeded, reproducible.
  let state = seed >>> 0;
  function random() {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  }
  const below = (n) => Math.floor(random() * n);
  const pick = (list) => list[below(list.length)];

  class Planted extends Error {} // thrown by the fuzzer's own getters and traps

  const catalogue = path.resolve(__dirname, '../../../examples/Products.storekit');
  const productIds = [
    'com.example.app.coins100',
    'com.example.app.filters',
    'com.example.app.backuppass.year',
    'com.example.app.pro.monthly',
    'com.example.app.pro.yearly',
    'com.example.app.pro.monthly.comeback',
  ];
  const fieldNames = [
    'identifiers',
    'productId',
    'quantity',
    'appAccountToken',
    'promotionalOffer',
    'simulateAskToBuy',
    'identifier',
    'type',
    'id',
    'keyId',
    'nonce',
    'signature',
    'timestamp',
    'offerId',
    'stream',
    'verificationError',
    'jwsRepresentation',
    'domain',
    'code',
    'localizedDescription',
    'reason',
    'familyShared',
    'purchaseDate',
    'expirationDate',
    'purchasedQuantity',
    'revocationReason',
    'offerType',
    'deviceVerification',
    'deviceVerificationNonce',
    'productType',
    'originalId',
    'version',
    'major',
    'products',
    'subscriptionGroups',
    'settings',
    'displayPrice',
    'numberOfPeriods',
    'productID',
  ];

  const strings = () =>
    pick([
      '',
      'a',
      'a\0b',
      '\ud800',
      'x\udfff',
      '\ud83d\ude00',
      'é',
      'GROUP',
      'PRODUCT',
      'updates',
      'unfinished',
      'currentEntitlements',
      'storeKit',
      'purchase',
      'verification',
      'loadProducts',
      'invalidSignature',
      'developerIssue',
      'realTime',
      'oneSecondIsOneDay',
      'confirm',
      'cancel',
      'USA',
      'FRA',
      'fr_FR',
      'en US',
      '6F2B1C3E-0D4A-4B5C-9E8F-112233445566',
      '6f2b1c3e-0d4a-4b5c-9e8f-11223344556',
      'AQID',
      'A===',
      '21496710',
      '18446744073709551615',
      '18446744073709551616',
      '-1',
      '1e400',
      ...productIds,
      'x'.repeat(1 + below(1 << 16)),
      '\ud800'.repeat(1 + below(1 << 10)),
    ]);
  const numbers = () =>
    pick([
      0,
      -0,
      1,
      -1,
      1.5,
      -4.9,
      10,
      11,
      NaN,
      Infinity,
      -Infinity,
      2 ** 31,
      2 ** 32,
      2 ** 53 + 2,
      2 ** 62,
      2 ** 63,
      2 ** 64,
      -(2 ** 63),
      1e21,
      1e308,
      5e-324,
      below(1 << 30),
    ]);
  const bigints = () => pick([0n, 1n, -1n, 2n ** 63n - 1n, 2n ** 64n, -(2n ** 64n), 42n]);

  function value(depth = 0) {
    const kind = below(depth > 2 ? 6 : 16);
    switch (kind) {
      case 0:
        return undefined;
      case 1:
        return null;
      case 2:
        return random() < 0.5;
      case 3:
        return numbers();
      case 4:
        return strings();
      case 5:
        return pick([bigints(), Symbol('s'), () => 1]);
      case 6:
      case 7:
      case 8:
        return object(depth + 1);
      case 9:
        return Object.freeze(object(depth + 1));
      case 10: {
        // dense, sparse or absurdly long
        const list = Array.from({ length: below(4) }, () => value(depth + 1));
        if (random() < 0.3) list.length = pick([2 ** 32 - 1, 2 ** 20, 7]);
        return list;
      }
      case 11:
        return Object.defineProperty(object(depth + 1), pick(fieldNames), {
          enumerable: true,
          get() {
            throw new Planted('getter');
          },
        });
      case 12:
        return new Proxy(object(depth + 1), {
          get(target, key) {
            if (random() < 0.3) throw new Planted('trap');
            return Reflect.get(target, key);
          },
          ownKeys(target) {
            if (random() < 0.3) throw new Planted('keys');
            return Reflect.ownKeys(target);
          },
        });
      case 13: {
        const { proxy, revoke } = Proxy.revocable({}, {});
        revoke();
        return proxy;
      }
      case 14: {
        const cyclic = object(depth + 1);
        cyclic.self = cyclic;
        return cyclic;
      }
      default:
        return pick([
          {
            toJSON() {
              throw new Planted('toJSON');
            },
          },
          new Date(0),
          new Map(),
          new Uint8Array(below(64)),
          Object.create(null),
          [],
        ]);
    }
  }
  function object(depth) {
    const result = {};
    for (let i = below(5); i > 0; --i) result[pick(fieldNames)] = value(depth);
    return result;
  }

  // The texts the service documents for a call that cannot start.
  const thrownTexts = new Set([
    'Expected an object as the first argument',
    'failed to parse request',
    'Method called on an object that is not a CorvaneService',
  ]);
  const internal =
    /json\.exception|unexpected native failure|unknown native exception|std::|basic_string/;

  function fail(what, detail) {
    console.log(`seed ${seed}: ${what}: ${detail}`);
    process.exit(1);
  }

  function checkThrown(error, where) {
    if (error instanceof Planted) return;
    if (!(error instanceof Error)) fail(where, `threw a non-error ${String(error)}`);
    if (internal.test(error.message)) fail(where, `threw an internal text: ${error.message}`);
  }

  const session = new TestSession(catalogue);
  const snapshot = () =>
    JSON.stringify({
      transactions: session
        .allTransactions()
        .map((t) => [
          t.id,
          t.finished,
          t.revocationDate,
          t.expirationDate,
          t.autoRenewEnabled,
          t.renewalProductId,
          t.isInBillingRetry,
          t.priceIncrease,
          t.priceIncreaseConsented,
        ]),
      settings: [
        session.storefront,
        session.locale,
        session.askToBuyEnabled,
        session.interruptedPurchasesEnabled,
        session.timeRate,
        session.purchaseDialogAnswer,
        session.shouldEnterBillingRetryOnRenewal,
        session.billingGracePeriodIsEnabled,
      ],
      errors: ['loadProducts', 'purchase', 'verification'].map((api) =>
        session.simulatedError(api),
      ),
    });
  const someId = () => {
    const all = session.allTransactions();
    return all.length && random() < 0.7 ? pick(all).id : value();
  };
  const sessionCalls = [
    () => new TestSession(random() < 0.2 ? catalogue : pick([object(1), value(), null])),
    () =>
      session.deliverTransaction(
        random() < 0.5 ? { productId: pick(productIds), ...object(1) } : value(),
        value(),
      ),
    () => session.buyProduct(random() < 0.7 ? pick(productIds) : value(), value()),
    () => session.refundTransaction(someId(), value()),
    () =>
      session.setSimulatedError(
        value(),
        random() < 0.8 ? pick(['loadProducts', 'purchase', 'verification']) : value(),
      ),
    () => session.setSimulatedError(null, pick(['loadProducts', 'purchase', 'verification'])),
    () => session.approveAskToBuyTransaction(someId()),
    () => session.declineAskToBuyTransaction(someId()),
    () => session.resolveIssueForTransaction(someId()),
    () => session.deleteTransaction(someId()),
    () => session.expireSubscription(random() < 0.7 ? pick(productIds) : value()),
    () => session.forceRenewalOfSubscription(random() < 0.7 ? pick(productIds) : value()),
    () => session.setReceipt(pick([new Uint8Array(below(100)), 'receipt', null, value()])),
    () => session.disableAutoRenewForTransaction(someId()),
    () => session.enableAutoRenewForTransaction(someId()),
    () => session.requestPriceIncreaseConsentForTransaction(someId(), value()),
    () => session.consentToPriceIncreaseForTransaction(someId()),
    () => session.declinePriceIncreaseForTransaction(someId()),
    () => session.renewalInfo(random() < 0.5 ? pick(productIds) : someId()),
    () => {
      session[
        pick([
          'storefront',
          'locale',
          'askToBuyEnabled',
          'interruptedPurchasesEnabled',
          'purchaseDialogAnswer',
          'shouldEnterBillingRetryOnRenewal',
          'billingGracePeriodIsEnabled',
        ])
      ] = value();
    },
    () => session.resetToDefaultState(),
  ];

  const methods = Object.keys(addons.validRequests);
  const services = [corvane.createServiceServer(), corvane.createServiceServer()];
  function serviceCall() {
    const name = pick(methods);
    const receiver =
      random() < 0.95 ? pick(services) : pick([{}, Object.create(services[0]), null]);
    const args = random() < 0.9 ? [random() < 0.6 ? object(0) : value()] : [];
    // Often a request with the fields that matter, so that calls reach the store.
    if (random() < 0.3 && args.length && args[0] && typeof args[0] === 'object') {
      try {
        Object.assign(
          args[0],
          pick([
            { identifiers: [pick(productIds), pick(productIds)] },
            { productId: pick(productIds) },
            { identifier: 1 + below(20) },
            { type: 'GROUP', identifier: '21496710' },
          ]),
        );
      } catch {} // frozen, or a proxy that refuses
    }
    return [name, () => services[0][name].apply(receiver, args)];
  }

  async function main() {
    const deadline = Date.now() + seconds * 1000;
    const pending = [];
    let thrown = 0,
      settled = 0,
      index = 0;
    for (; index < calls && Date.now() < deadline; ++index) {
      if (random() < 0.35) {
        // The service's calls in flight settle first: they change the store from other threads.
        await Promise.all(pending.splice(0));
        const call = pick(sessionCalls);
        const before = snapshot();
        try {
          call();
        } catch (error) {
          ++thrown;
          checkThrown(error, `TestSession call ${index} (${call.toString().slice(6, 60)})`);
          const after = snapshot();
          if (after !== before) {
            fail(
              `TestSession call ${index} (${call.toString().slice(6, 70)})`,
              `threw ${error.message} and changed the store:\n  ${before}\n  ${after}`,
            );
          }
        }
        continue;
      }
      const [name, call] = serviceCall();
      let promise;
      try {
        promise = call();
      } catch (error) {
        ++thrown;
        checkThrown(error, `${name} call ${index}`);
        const engine =
          error instanceof TypeError && /proxy that has been revoked/.test(error.message);
        if (!(error instanceof Planted) && !thrownTexts.has(error.message) && !engine)
          fail(`${name} call ${index}`, `threw an undocumented text: ${error.message}`);
        continue;
      }
      if (!(promise instanceof Promise)) fail(`${name} call ${index}`, 'returned no promise');
      const timeout = new Promise((resolve) => setTimeout(resolve, 20000, 'timeout')).then((t) => {
        throw t;
      });
      pending.push(
        Promise.race([
          promise.then(
            (answer) => {
              if (answer === null || typeof answer !== 'object')
                fail(`${name} call ${index}`, `resolved with ${String(answer)}`);
              ++settled;
            },
            (reason) => {
              if (reason === 'timeout') fail(`${name} call ${index}`, 'never settled');
              if (typeof reason !== 'string')
                fail(`${name} call ${index}`, `rejected with a ${typeof reason}`);
              ++settled;
            },
          ),
          timeout,
        ]).catch((reason) => fail(`${name} call ${index}`, String(reason))),
      );
      if (pending.length >= 64) {
        await Promise.all(pending.splice(0));
        globalThis.gc?.();
      }
    }
    await Promise.all(pending);
    session.timeRate = 'realTime';
    console.log(`seed ${seed}: ${index} calls, ${thrown} thrown, ${settled} settled`);
    process.exit(0);
  }
  main();
}
