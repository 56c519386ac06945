'use strict';
// The Transaction Manager page in a real browser (Debian's chromium, headless): it shows the
// store, its controls reach the app as a test's calls do, it follows the store live, and it
// needs nothing beyond loopback.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { root, TestSession, catalogue, ids, corvane, eventually } = require('./support');

const chromiumPath = '/usr/bin/chromium';
const skip = fs.existsSync(chromiumPath)
  ? false
  : `no browser at ${chromiumPath}: scripts/setup.sh installs Debian's chromium`;

const session = new TestSession(catalogue);
let browser;
let server;
let service;
let heard = []; // what the app's transaction listener has been given
const offLoopback = []; // every request the page made beyond 127.0.0.1

test.before(async () => {
  if (skip) return;
  const { chromium } = require('playwright-core');
  browser = await chromium.launch({
    executablePath: chromiumPath,
    // No network: no proxy, and every host but loopback resolves to nothing.
    args: ['--no-proxy-server', '--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1'],
  });
  server = await session.serve();
  service = corvane().createServiceServer();
  require(path.join(root, 'lib/events.js')).listenForTransactions(service, (result) =>
    heard.push(result.transaction),
  );
});

test.after(async () => {
  await browser?.close();
  await server?.close();
});

async function openPage(url = server.managerURL) {
  const page = await browser.newPage({ viewport: { width: 1440, height: 900 } });
  await page.route('**/*', (route) => {
    const { hostname } = new URL(route.request().url());
    if (hostname === '127.0.0.1') return route.continue();
    offLoopback.push(route.request().url());
    return route.abort();
  });
  await page.goto(url);
  return page;
}

function row(page, id) {
  return page.locator(`#transactions tr[data-id="${id}"]`);
}

async function runAction(page, id, label) {
  await page.selectOption(`#action-${id}`, { label });
  await page.click(`#run-${id}`);
}

test('the page drives the store as a test does, and follows it live', { skip }, async () => {
  session.resetToDefaultState();
  heard = [];
  const coins = session.buyProduct(ids.coins, { quantity: 3 });
  const filters = session.buyProduct(ids.filters);
  const monthly = session.buyProduct(ids.monthly);
  const page = await openPage();

  // The list: every transaction, newest first, with its product, quantity and renewal state.
  await assert.doesNotReject(row(page, monthly.id).waitFor());
  assert.deepEqual(
    await page
      .locator('#transactions tbody tr')
      .evaluateAll((rows) => rows.map((r) => r.dataset.id)),
    [monthly.id, filters.id, coins.id],
  );
  assert.equal(await row(page, coins.id).locator('td').nth(5).textContent(), '3');
  assert.match(await row(page, monthly.id).textContent(), /subscribed · auto-renew on/);
  // Every control has a label and is reached with the keyboard.
  const unreachable = await page.evaluate(() =>
    [...document.querySelectorAll('input, select, button')]
      .filter(
        (c) =>
          !(c.labels?.length || c.getAttribute('aria-label') || c.textContent.trim()) ||
          c.tabIndex < 0,
      )
      .map((c) => c.outerHTML),
  );
  assert.deepEqual(unreachable, []);
  await page.fill('#search', 'filters');
  assert.equal(await page.locator('#transactions tbody tr').count(), 1);
  await page.fill('#search', '');

  // A refund from the page reaches the app's listener, with the reason picked.
  await runAction(page, filters.id, 'Refund (developer issue)');
  const refunded = await eventually(() =>
    heard.find((t) => String(t.id) === filters.id && t.revocationDate),
  );
  assert.equal(refunded.revocationReason, 1);
  await row(page, filters.id)
    .getByText(/refunded/)
    .waitFor();

  // Ask to Buy: the app's purchase waits; approving it on the page delivers it to the app.
  session.askToBuyEnabled = true;
  assert.equal((await service.purchase({ productId: ids.backupPass })).type, 'PENDING');
  const asked = session.allTransactions().find((t) => t.productId === ids.backupPass);
  await row(page, asked.id).getByText('Ask to Buy pending').waitFor();
  await runAction(page, asked.id, 'Approve Ask to Buy');
  await eventually(() => heard.find((t) => String(t.id) === asked.id));
  assert.equal(
    session.allTransactions().find((t) => t.id === asked.id).pendingAskToBuyConfirmation,
    false,
  );

  // A setting changed on the page is the session's.
  await page.selectOption('[data-setting="timeRate"]', 'oneSecondIsOneDay');
  await eventually(() => session.timeRate === 'oneSecondIsOneDay');
  await page.uncheck('[data-setting="askToBuyEnabled"]');
  await eventually(() => session.askToBuyEnabled === false);

  // A purchase made from script appears without a reload.
  const later = session.buyProduct(ids.yearly);
  await row(page, later.id).waitFor();
  // ... and so does a setting changed from script.
  session.storefront = 'FRA';
  await page.waitForFunction(
    () => document.querySelector('[data-setting="storefront"]').value === 'FRA',
  );

  const shots = path.join(root, 'build');
  fs.mkdirSync(shots, { recursive: true });
  await page.screenshot({ path: path.join(shots, 'transaction-manager.png'), fullPage: true });
  assert.deepEqual(offLoopback, [], 'the page asked for nothing beyond loopback');
  await page.close();
});

test('without the secret the store is refused, to the page and to any other client', {
  skip,
}, async () => {
  session.resetToDefaultState();
  const bought = session.buyProduct(ids.filters);
  const secret = new URL(server.managerURL).hash.slice(1);
  assert.match(secret, /^[0-9a-f]{64}$/);
  const action = JSON.stringify({ action: 'refund', id: bought.id });
  const cases = [
    { query: '', status: 401 },
    { query: '?secret=', status: 403 },
    { query: `?secret=${secret.slice(0, -1)}`, status: 403 },
    { query: `?secret=${secret}0`, status: 403 },
  ];
  for (const { query, status } of cases) {
    for (const [route, init] of [
      ['/manager/state', {}],
      ['/manager/events', {}],
      ['/manager/action', { method: 'POST', body: action }],
    ]) {
      const response = await fetch(`${server.url}${route}${query}`, init);
      assert.equal(response.status, status, `${route}${query}`);
      await response.body?.cancel();
    }
  }
  assert.ok(!session.allTransactions()[0].revocationDate, 'nothing was refunded');

  // The page opened at the address without its secret says so and shows nothing of the store.
  const page = await openPage(`${server.url}/`);
  await page.locator('#status.error').waitFor();
  assert.equal(await page.locator('#transactions tbody tr').count(), 0);
  await page.close();
});
