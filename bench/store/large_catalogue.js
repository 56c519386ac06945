'use strict';
// fetchProducts of 10,000 products, from the call to the settled answer, against JSON.parse of
// the same answer as JSON text; and, while such a call runs, how long getReceipt takes to return.
//
//   node bench/store/large_catalogue.js [build directory, default build/bench]

const { buildDir, runMeasured, addons, largeConfiguration, plain, median } = require('./support');

const build = buildDir(process.argv[2]);
runMeasured(__filename, build);

const { corvane, testing } = addons(build);
const COUNT = 10000;
const ROUNDS = 15;
const { configuration, ids } = largeConfiguration(COUNT);
const session = new testing.TestSession(configuration);
const service = corvane.createServiceServer();

const elapsed = async (run) => {
  const start = performance.now();
  const kept = await run();
  const ms = performance.now() - start;
  if (!kept) throw new Error('nothing answered');
  return ms;
};

(async () => {
  const answer = await service.fetchProducts({ identifiers: ids });
  if (answer.type !== 'RESULT' || answer.products.length !== COUNT)
    throw new Error('unexpected answer');
  const text = JSON.stringify(plain(answer));

  // Alternating, so that load from elsewhere falls on both.
  const fetches = [];
  const parses = [];
  for (let round = 0; round < ROUNDS + 2; round++) {
    const fetch = await elapsed(() => service.fetchProducts({ identifiers: ids }));
    const parse = await elapsed(() => JSON.parse(text));
    if (round >= 2) {
      fetches.push(fetch);
      parses.push(parse);
    }
  }
  const ratio = median(fetches) / median(parses);
  console.log(
    `fetchProducts of ${COUNT.toLocaleString('en-US')} products: ${median(fetches).toFixed(1)} ms, ` +
      `JSON.parse of its ${(text.length / 1e6).toFixed(1)} MB: ${median(parses).toFixed(1)} ms ` +
      `(median of ${ROUNDS})`,
  );
  console.log(
    `target at most 4x JSON.parse: ${ratio <= 4 ? 'met' : 'missed'} (${ratio.toFixed(2)}x)`,
  );

  // A new storefront and locale make the store build its catalogue again inside the call, the
  // largest piece of store work there is; getReceipt is called meanwhile, every loop turn.
  const returns = [];
  const locales = ['fr_FR', 'de_DE', 'ja_JP', 'en_GB', 'es_ES', 'it_IT'];
  for (let round = 0; round < locales.length; round++) {
    session.locale = locales[round];
    session.storefront = round % 2 ? 'FRA' : 'JPN';
    let settled = false;
    const fetch = service.fetchProducts({ identifiers: ids }).then(() => {
      settled = true;
    });
    while (!settled) {
      const start = performance.now();
      const receipt = service.getReceipt({});
      returns.push(performance.now() - start);
      await receipt;
      await new Promise((resolve) => setImmediate(resolve));
    }
    await fetch;
  }
  const worst = returns.reduce((a, b) => Math.max(a, b), 0);
  console.log(
    `getReceipt during a catalogue-building fetchProducts: ${returns.length} calls, ` +
      `median ${(median(returns) * 1000).toFixed(1)} us, slowest ${(worst * 1000).toFixed(1)} us`,
  );
  console.log(`target under 1 ms: ${worst < 1 ? 'met' : 'missed'}`);
})();
