'use strict';
// A purchase flow against the local store, step by step: the products, intro-offer eligibility,
// two purchases, the unfinished transactions, finishing them, the entitlements and the receipt.
const fs = require('node:fs');
const path = require('node:path');
const { createServiceServer } = require('../lib/corvane.js');
const { TestSession } = require('../lib/testing.js');

const catalogue = path.join(__dirname, 'Products.storekit');
const productTypes = {
  1: 'consumable',
  2: 'non-consumable',
  3: 'non-renewing',
  4: 'auto-renewable',
};
const periodUnits = { 1: 'day', 2: 'week', 3: 'month', 4: 'year' };

function step(title) {
  console.log(`\n== ${title}`);
}

function table(rows, columns) {
  const widths = columns.map((c) => Math.max(c.length, ...rows.map((r) => String(r[c]).length)));
  const line = (cells) => cells.map((cell, i) => String(cell).padEnd(widths[i])).join('  ');
  console.log(line(columns));
  console.log(line(widths.map((w) => '-'.repeat(w))));
  for (const row of rows) console.log(line(columns.map((c) => row[c])));
}

function describeTransaction({ type, transaction: t }) {
  return {
    id: t.id,
    product: t.productId,
    type: productTypes[t.productType],
    quantity: t.purchasedQuantity,
    purchased: new Date(t.purchaseDate * 1000).toISOString(),
    expires: t.expirationDate ? new Date(t.expirationDate * 1000).toISOString() : '-',
    verification: type,
  };
}

function failIfError(answer, what) {
  if (answer.type === 'ERROR') throw new Error(`${what}: ${answer.error.localizedDescription}`);
  return answer;
}

async function main() {
  const catalogueJson = JSON.parse(fs.readFileSync(catalogue, 'utf8'));
  const session = new TestSession(catalogue);
  session.setReceipt(Buffer.from('a local App Store receipt for the demo'));
  const service = createServiceServer();

  step(`Products in ${path.basename(catalogue)}`);
  const identifiers = [
    ...catalogueJson.products,
    ...catalogueJson.nonRenewingSubscriptions,
    ...catalogueJson.subscriptionGroups.flatMap((group) => group.subscriptions),
  ].map((product) => product.productID);
  const { products } = failIfError(await service.fetchProducts({ identifiers }), 'fetchProducts');
  table(
    products.map((p) => ({
      id: p.id,
      type: productTypes[p.type],
      name: p.displayName,
      price: p.displayPrice,
      period: p.subscription
        ? `${p.subscription.subscriptionPeriod.value} ${periodUnits[p.subscription.subscriptionPeriod.unit]}`
        : '-',
      'intro offer': p.subscription?.introductoryOffer?.displayPrice ?? '-',
    })),
    ['id', 'type', 'name', 'price', 'period', 'intro offer'],
  );

  const subscription = products.find((p) => p.type === 4);
  const consumable = products.find((p) => p.type === 1);
  const groupId = subscription.subscription.subscriptionGroupId;

  step('Intro-offer eligibility');
  const byGroup = failIfError(
    await service.getIntroOfferEligibility({ type: 'GROUP', identifier: groupId }),
    'eligibility',
  );
  const byProduct = failIfError(
    await service.getIntroOfferEligibility({ type: 'PRODUCT', identifier: subscription.id }),
    'eligibility',
  );
  console.log(`group ${groupId}: ${byGroup.eligible ? 'eligible' : 'not eligible'}`);
  console.log(`${subscription.id}: ${byProduct.eligible ? 'eligible' : 'not eligible'}`);

  step(`Buy ${subscription.id} and 2 × ${consumable.id}`);
  for (const request of [
    { productId: subscription.id },
    { productId: consumable.id, quantity: 2 },
  ]) {
    const answer = failIfError(await service.purchase(request), 'purchase');
    console.log(
      `${request.productId}: ${answer.type}` +
        (answer.type === 'SUCCESS'
          ? ` (transaction ${answer.result.transaction.id}, ${answer.result.type})`
          : ''),
    );
  }

  step('Unfinished transactions');
  const { results } = await service.queryTransactions({});
  table(results.map(describeTransaction), [
    'id',
    'product',
    'type',
    'quantity',
    'purchased',
    'expires',
    'verification',
  ]);

  step('Finish them');
  for (const { transaction } of results) {
    const answer = failIfError(
      await service.finishTransaction({ identifier: transaction.id }),
      'finishTransaction',
    );
    console.log(`${transaction.id}: ${answer.type}`);
  }
  console.log(`unfinished now: ${(await service.queryTransactions({})).results.length}`);

  step('Entitlements');
  const { result } = await service.getEntitlementTransactions({});
  table(result.map(describeTransaction), [
    'id',
    'product',
    'type',
    'purchased',
    'expires',
    'verification',
  ]);
  const after = await service.getIntroOfferEligibility({ type: 'GROUP', identifier: groupId });
  console.log(
    `group ${groupId} now: ${after.eligible ? 'eligible' : 'not eligible'} for an intro offer`,
  );

  step('Receipt');
  const { data } = await service.getReceipt({});
  console.log(
    data === undefined
      ? 'no receipt'
      : `${data.length} base64 characters: ${Buffer.from(data, 'base64').toString()}`,
  );

  step('Memory pressure');
  try {
    console.log(`level: ${require('../lib/tidewell.js').getMemoryPressure()}`);
  } catch (error) {
    console.log(`tidewell not available: ${error.message}`);
  }
}

main().catch((error) => {
  console.error(error);
  process.exitCode = 1;
});
