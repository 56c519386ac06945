'use strict';
// fetchProducts of 10,000 products, from the call to the settled answer, against JSON.parse of
// the same answer as JSON text; and, while such a call runs, how long getReceipt takes from its
// call until its promise settles.
//
//   node bench/store/large_catalogue.js [build directory, default build/bench]

const {
  buildDir,
  runMeasured,
  addons,
  largeConfiguration,
  plain,
  median,
  scriptThreadTimes,
} = require('./support');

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
  const threadBefore = scriptThreadTimes();
  // A bare loop hop timed alike, beside each call: a stall that it shows too is the machine's
  // (the script thread descheduled for a scheduler tick on a busy machine), not the call's.
  const hops = [];
  const locales = ['fr_FR', 'de_DE', 'ja_JP', 'en_GB', 'es_ES', 'it_IT'];
  // Untimed, as the fetches above start with two untimed rounds: this code runs in the settle of
  // the last fetch above, so a call timed here would take in the end of that settle too.
  await service.getReceipt({});
  await new Promise((resolve) => setImmediate(resolve));
  for (let round = 0; round < locales.length; round++) {
    session.locale = locales[round];
    session.storefront = round % 2 ? 'FRA' : 'JPN';
    let settled = false;
    const fetch = service.fetchProducts({ identifiers: ids }).then(() => {
      settled = true;
    });
    while (!settled) {
      const start = performance.now();
      await service.getReceipt({});
      returns.push(performance.now() - start);
      const hop = performance.now();
      await new Promise((resolve) => setImmediate(resolve));
      hops.push(performance.now() - hop);
    }
    await fetch;
  }
  const threadAfter = scriptThreadTimes();
  const worst = returns.reduce((a, b) => Math.max(a, b), 0);
  const worstHop = hops.reduce((a, b) => Math.max(a, b), 0);
  const over = (values) => values.filter((ms) => ms >= 1).length;
  if (process.env.SLOW)
    console.log(
      returns
        .filter((ms) => ms >= 1)
        .map((ms) => ms.toFixed(2))
        .join(' '),
    );
  console.log(
    `getReceipt until settled, during a catalogue-building fetchProducts: ${returns.length} calls, ` +
      `median ${(median(returns) * 1000).toFixed(1)} us, slowest ${(worst * 1000).toFixed(1)} us, ` +
      `${over(returns)} of 1 ms or more; a setImmediate hop beside each: slowest ` +
      `${(worstHop * 1000).toFixed(1)} us, ${over(hops)} of 1 ms or more`,
  );
  console.log(
    `  meanwhile the script thread was on a CPU ${(threadAfter.running - threadBefore.running).toFixed(2)} s ` +
      `and waited for one ${(threadAfter.waiting - threadBefore.waiting).toFixed(2)} s`,
  );
  console.log(`target under 1 ms: ${worst < 1 ? 'met' : 'missed'}`);
})();
