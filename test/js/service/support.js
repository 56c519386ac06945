'use strict';
// A fresh store and service per test, and the error answer of a store failure; the addons and
// the example catalogue come from the TestSession tests' support.
const { root, TestSession, catalogue, ids, corvane, eventually } = require('../testing/support');

const { createServiceServer } = corvane();

// A store loaded with `configuration` and a service object created after it, so that the
// service's observers start from that store.
function fresh(configuration = catalogue) {
  const session = new TestSession(configuration);
  return { session, service: createServiceServer() };
}

const genericDescription = (code) =>
  `The operation couldn\u2019t be completed. (corvane.ServiceServer.Error error ${code}.)`;

// The error answer every store failure gives: a store-kit error with code 6 and the text.
function assertStoreError(assert, answer, localizedDescription) {
  assert.equal(answer.type, 'ERROR');
  assert.deepEqual(
    {
      type: answer.error.type,
      code: answer.error.code,
      text: answer.error.localizedDescription,
      debug: answer.error.debugDescription,
      hasDebug: 'debugDescription' in answer.error,
    },
    {
      type: 'STORE_KIT_ERROR',
      code: 6,
      text: localizedDescription,
      debug: undefined,
      hasDebug: true,
    },
  );
}

module.exports = {
  root,
  catalogue,
  ids,
  fresh,
  eventually,
  genericDescription,
  assertStoreError,
  TestSession,
  createServiceServer,
};
