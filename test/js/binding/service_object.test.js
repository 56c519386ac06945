'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { corvane, validRequests: validRequest } = require('./addons.js');

const { createServiceServer } = corvane();
const methods = [
  'fetchProducts',
  'purchase',
  'queryTransactions',
  'finishTransaction',
  'getReceipt',
  'getIntroOfferEligibility',
  'getEntitlementTransactions',
];
const frozen = { writable: false, enumerable: false, configurable: false };

test('the module exports only createServiceServer, read-only', () => {
  const exports = corvane();
  assert.deepEqual(Reflect.ownKeys(exports), ['createServiceServer']);
  const { writable, enumerable, configurable } = Object.getOwnPropertyDescriptor(
    exports,
    'createServiceServer',
  );
  assert.deepEqual({ writable, enumerable, configurable }, frozen);
});

test('createServiceServer ignores its arguments and makes independent services', async () => {
  const a = createServiceServer(1, 2);
  const b = createServiceServer();
  assert.notEqual(a, b);
  assert.equal(Object.getPrototypeOf(a), Object.getPrototypeOf(b));
  assert.deepEqual(Object.keys(a), []);
  assert.deepEqual(await a.getReceipt({}), await b.getReceipt({}));
});

test('the seven methods sit on the prototype, in order, read-only', () => {
  const service = createServiceServer();
  const prototype = Object.getPrototypeOf(service);
  assert.deepEqual(
    Object.getOwnPropertyNames(prototype).filter((name) => name !== 'constructor'),
    methods,
  );
  for (const name of methods) {
    const { value, writable, enumerable, configurable } = Object.getOwnPropertyDescriptor(
      prototype,
      name,
    );
    assert.equal(typeof value, 'function', name);
    assert.deepEqual({ writable, enumerable, configurable }, frozen, name);
    assert.throws(() => {
      'use strict';
      prototype[name] = () => 'replaced';
    }, TypeError);
    assert.equal(prototype[name], value);
  }
});

test('the class needs new; with new it makes a working service', async () => {
  const CorvaneService = Object.getPrototypeOf(createServiceServer()).constructor;
  assert.equal(CorvaneService.name, 'CorvaneService');
  assert.throws(() => CorvaneService(), {
    name: 'Error',
    message: "Class constructor CorvaneService cannot be invoked without 'new'",
  });
  const service = new CorvaneService();
  assert.deepEqual(await service.getReceipt({}), await createServiceServer().getReceipt({}));
});

test('every method refuses a first argument that is not an object, before any promise', () => {
  const service = createServiceServer();
  const refused = [[], [undefined], [null], ['{}'], [7], [true], [() => ({})], [Symbol('x')], [1n]];
  for (const name of methods) {
    for (const args of refused) {
      assert.throws(
        () => service[name](...args),
        {
          name: 'Error',
          message: 'Expected an object as the first argument',
        },
        `${name}(${String(args[0])})`,
      );
    }
  }
});

test('a method called on anything but a service throws before any promise', () => {
  const service = createServiceServer();
  for (const name of methods) {
    const method = service[name];
    for (const receiver of [
      {},
      Object.create(service),
      Object.getPrototypeOf(service),
      undefined,
    ]) {
      assert.throws(
        () => method.call(receiver, validRequest[name]),
        {
          name: 'Error',
          message: 'Method called on an object that is not a CorvaneService',
        },
        name,
      );
    }
  }
});

test('an exception thrown while the request is read reaches the caller unchanged', () => {
  const service = createServiceServer();
  const failure = new RangeError('from a getter');
  const throwing = new Proxy(
    {},
    {
      get() {
        throw failure;
      },
    },
  );
  const getter = {
    get productId() {
      throw failure;
    },
    get identifiers() {
      throw failure;
    },
    get identifier() {
      throw failure;
    },
    get type() {
      throw failure;
    },
  };
  for (const name of [
    'fetchProducts',
    'purchase',
    'finishTransaction',
    'getIntroOfferEligibility',
  ]) {
    assert.throws(
      () => service[name](throwing),
      (e) => e === failure,
      name,
    );
    assert.throws(
      () => service[name](getter),
      (e) => e === failure,
      name,
    );
  }
});

test('a request that does not parse throws "failed to parse request"', () => {
  const service = createServiceServer();
  const unparsable = {
    fetchProducts: { identifiers: ['a', 2] },
    purchase: {},
    finishTransaction: { identifier: '1' },
    getIntroOfferEligibility: { type: 'group', identifier: 'g' },
  };
  for (const [name, request] of Object.entries(unparsable)) {
    assert.throws(
      () => service[name](request),
      {
        name: 'Error',
        message: 'failed to parse request',
      },
      name,
    );
  }
});

test('every method returns a promise; an array passes the object check', async () => {
  const service = createServiceServer();
  // The requests whose fields are all optional read an array like an empty object.
  const takesArray = [
    'fetchProducts',
    'queryTransactions',
    'getReceipt',
    'getEntitlementTransactions',
  ];
  for (const name of methods) {
    for (const request of takesArray.includes(name)
      ? [validRequest[name], []]
      : [validRequest[name]]) {
      const promise = service[name](request);
      assert.ok(promise instanceof Promise, name);
      const response = await promise;
      assert.equal(typeof response, 'object', name);
      assert.deepEqual(Object.keys(response), [], name);
    }
  }
});

test('getReceipt without a receipt resolves with data present and undefined', async () => {
  const service = createServiceServer();
  for (const request of [{}, { data: 'ignored', x: 1 }, []]) {
    const response = await service.getReceipt(request);
    assert.deepEqual(Reflect.ownKeys(response), ['data']);
    const { value, writable, enumerable, configurable } = Object.getOwnPropertyDescriptor(
      response,
      'data',
    );
    assert.equal(value, undefined);
    assert.deepEqual({ writable, enumerable, configurable }, frozen);
    assert.equal(JSON.stringify(response), '{}');
  }
});
