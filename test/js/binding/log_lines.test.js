'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { runNode } = require('./addons.js');

const responses = {
  fetchProducts: '-\u{FE0F}FetchProductsResponse',
  purchase: '-PurchaseResponse',
  queryTransactions: '-QueryTransactionsResponse',
  finishTransaction: '-FinishTransactionResponse',
  getReceipt: '-GetReceiptResponse',
  getIntroOfferEligibility: '-GetIntroOfferEligibilityResponse',
  getEntitlementTransactions: '-GetEntitlementTransactionsResponse',
};
const escapeRegExp = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
// One stderr line as the platform log writes it: time, process, pid and thread, then the text.
const logLine = (message) =>
  new RegExp(`^\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}\\.\\d{3} \\S+\\[\\d+:\\d+\\] ${message}$`);

// The lines of stderr, byte for byte.
function stderrLines(script) {
  const result = runNode(script);
  assert.equal(result.status, 0, result.stderr);
  return result.stderr.split('\n').slice(0, -1);
}

test('each method call logs one line with its response', () => {
  const lines = stderrLines(`
    const service = corvane.createServiceServer();
    const requests = {
      fetchProducts: { identifiers: [] }, purchase: { productId: 'p' }, queryTransactions: {},
      finishTransaction: { identifier: 1 }, getReceipt: {},
      getIntroOfferEligibility: { type: 'PRODUCT', identifier: 'p' }, getEntitlementTransactions: {},
    };
    (async () => {
      for (const [name, request] of Object.entries(requests)) {
        await service[name](request).catch(() => {});
      }
    })();
  `);
  const expected = Object.values(responses).map(
    (response) =>
      `\\[native\\] ${escapeRegExp(response)} response is: <${escapeRegExp(response.replace(/^-\u{FE0F}?/u, ''))}: 0x[0-9a-f]+>`,
  );
  assert.equal(lines.length, expected.length, lines.join('\n'));
  for (const [i, line] of lines.entries()) assert.match(line, logLine(expected[i]));
});

test('the fourteen lines, with a response and without', () => {
  const lines = stderrLines(`
    (async () => {
      for (const name of ${JSON.stringify(Object.keys(responses))}) {
        await fixture.complete(name, { response: { className: 'Shown' } }, { thread: 'background' });
        await fixture.complete(name, { error: 'not logged' }).catch(() => {});
      }
    })();
  `);
  const expected = Object.values(responses).flatMap((response) => [
    `[native] ${response} response is: <Shown: 0x`,
    `[native] ${response} response is: nil`,
  ]);
  assert.equal(lines.length, expected.length, lines.join('\n'));
  lines.forEach((line, i) => {
    const text = line.replace(/^\S+ \S+ \S+\[\d+:\d+\] /, '');
    assert.match(line, logLine('.*'));
    if (i % 2 === 0) {
      assert.match(text, /^.* response is: <Shown: 0x[0-9a-f]+>$/);
      assert.equal(text.slice(0, expected[i].length), expected[i]);
    } else {
      assert.equal(text, expected[i]);
    }
  });
  // The fetchProducts lines carry U+FE0F, as UTF-8, right after the hyphen; no other line does.
  const withSelector = lines.filter((line) =>
    Buffer.from(line).includes(Buffer.from('-\xef\xb8\x8f', 'latin1')),
  );
  assert.equal(withSelector.length, 2);
  assert.ok(withSelector.every((line) => line.includes('FetchProductsResponse')));
});
