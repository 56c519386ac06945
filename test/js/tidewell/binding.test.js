'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { runChild, testAddon, addon, root } = require('./harness');

test('the addons are built', () => {
  assert.ok(fs.existsSync(testAddon), `${testAddon} missing: run scripts/build.sh --tests`);
  assert.ok(fs.existsSync(addon), `${addon} missing: run scripts/build.sh`);
});

test('tidewell exports the two functions, read-only, and reads a level', () => {
  // lib/tidewell.js loads the Release build; compare with it only when that is what is tested.
  const lib = path.join(root, 'lib/tidewell.js');
  const compareLib = addon === path.join(root, 'build/Release/out/tidewell.node');
  const r = runChild(
    `
    const describe = (module) => ({
      keys: Reflect.ownKeys(module),
      descriptors: Reflect.ownKeys(module).map((k) => {
        const d = Object.getOwnPropertyDescriptor(module, k);
        return [typeof d.value, d.writable, d.enumerable, d.configurable];
      }),
    });
    const lib = ${compareLib} ? require(${JSON.stringify(lib)}) : tidewell;
    report({
      addon: describe(tidewell),
      lib: describe(lib),
      same: ['getMemoryPressure', 'setListener'].every((k) => lib[k] === tidewell[k]),
      level: lib.getMemoryPressure(),
    });
    `,
    { addonPath: addon, setRoots: false },
  );
  assert.equal(r.status, 0, r.stderr);
  const [out] = r.reports;
  const readOnlyFunction = ['function', false, false, false];
  // The addon holds the testing entry beside them, for tidewell/testing alone.
  assert.deepEqual(out.addon, {
    keys: ['getMemoryPressure', 'setListener', 'testing'],
    descriptors: [readOnlyFunction, readOnlyFunction, ['object', false, false, false]],
  });
  if (compareLib) {
    assert.deepEqual(out.lib, {
      keys: ['getMemoryPressure', 'setListener'],
      descriptors: [readOnlyFunction, readOnlyFunction],
    });
  }
  assert.equal(out.same, true);
  assert.ok(['normal', 'moderate', 'critical'].includes(out.level), out.level);
});

test('getMemoryPressure names each level and leaves nothing running', () => {
  const r = runChild(`
    const levels = [];
    for (const name of ['moderate', 'critical']) {
      setLevel(name);
      levels.push(tidewell.getMemoryPressure());
    }
    report(levels);
    setTimeout(() => report('kept alive'), 200).unref();
  `);
  assert.equal(r.status, 0, r.stderr);
  assert.deepEqual(r.reports, [['moderate', 'critical']]);
});

test('error texts', () => {
  const r = runChild(`
    const caught = (fn) => {
      try { fn(); return 'no throw'; } catch (e) { return [e.constructor.name, e.message, 'code' in e]; }
    };
    fs.rmSync(fake + '/proc/meminfo');
    report({
      query: caught(() => tidewell.getMemoryPressure()),
      firstSet: caught(() => tidewell.setListener(() => {})),
    });
    setLevel('normal');
    const listener = () => {};
    report({
      none: caught(() => tidewell.setListener()),
      text: caught(() => tidewell.setListener('listener')),
      set: tidewell.setListener(listener) === undefined,
      again: caught(() => tidewell.setListener(listener)),
      other: caught(() => tidewell.setListener(() => {})),
      notAFunctionAfter: caught(() => tidewell.setListener(1)),
    });
    process.exit(0);
  `);
  assert.equal(r.status, 0, r.stderr);
  const unreadable = `Memory pressure unavailable: cannot read MemTotal and MemAvailable from `;
  const [broken, ok] = r.reports;
  assert.equal(broken.query[0], 'Error');
  assert.match(
    broken.query[1],
    new RegExp(`^Error when retrieving memory pressure: ${unreadable}/.*/proc/meminfo$`),
  );
  assert.equal(broken.query[2], false);
  assert.equal(broken.firstSet[0], 'Error');
  assert.match(
    broken.firstSet[1],
    new RegExp(`^Failed to set memory pressure handler: ${unreadable}`),
  );
  // A failed first call installs nothing: later calls behave as first calls.
  assert.deepEqual(ok.none, ['TypeError', 'Expected a function as argument', false]);
  assert.deepEqual(ok.text, ['TypeError', 'Expected a function as argument', false]);
  assert.equal(ok.set, true);
  for (const again of [ok.again, ok.other, ok.notAFunctionAfter]) {
    assert.deepEqual(again, ['Error', 'Memory pressure handler is already set', false]);
  }
});

test('the listener gets a fresh { current, previous } with this as the global object', () => {
  const r = runChild(`
    const seen = [];
    tidewell.setListener(function (change) {
      seen.push(change);
      report({
        keys: Object.keys(change),
        own: Reflect.ownKeys(change),
        change,
        types: [typeof change.current, typeof change.previous],
        writable: Object.getOwnPropertyDescriptor(change, 'current').writable,
        proto: Object.getPrototypeOf(change) === Object.prototype,
        thisIsGlobal: this === globalThis,
        fresh: seen.length < 2 || seen[0] !== seen[1],
      });
      // Microtasks queued by the listener run without any other event to flush them.
      Promise.resolve().then(() => {
        report('microtask');
        if (seen.length === 2) process.exit(0);
        setLevel('critical');
      });
    });
    setLevel('moderate');
  `);
  assert.equal(r.status, 0, r.stderr);
  const [first, micro1, second, micro2] = r.reports;
  assert.deepEqual(first.keys, ['current', 'previous']);
  assert.deepEqual(first.own, ['current', 'previous']);
  assert.deepEqual(first.change, { current: 'moderate', previous: 'normal' });
  assert.deepEqual(first.types, ['string', 'string']);
  assert.equal(first.writable, true);
  assert.equal(first.proto, true);
  assert.equal(first.thisIsGlobal, true);
  assert.deepEqual([micro1, micro2], ['microtask', 'microtask']);
  assert.deepEqual(second.change, { current: 'critical', previous: 'moderate' });
  assert.equal(second.fresh, true);
});

test('a change the query finds reaches the listener before any later callback', () => {
  // meminfo alone, which wakes nothing: only the query's reading can find the change.
  const r = runChild(`
    const heard = [];
    tidewell.setListener((change) => heard.push(change));
    writeMeminfo('MemTotal: 1000000 kB\\nMemAvailable: 100000 kB\\n');
    const level = tidewell.getMemoryPressure();
    setImmediate(() => {
      report({ level, heard, again: tidewell.getMemoryPressure() });
      process.exit(0);
    });
  `);
  assert.equal(r.status, 0, r.stderr);
  assert.deepEqual(r.reports, [
    { level: 'critical', heard: [{ current: 'critical', previous: 'normal' }], again: 'critical' },
  ]);
});

test('changes handed over while the script thread is busy arrive as one call with the last pair', () => {
  const r = runChild(`
    tidewell.setListener((change) => report(change));
    setLevel('moderate');
    settle('moderate');
    setLevel('critical');
    settle('critical');
    setTimeout(() => process.exit(0), 300);
  `);
  assert.equal(r.status, 0, r.stderr);
  assert.deepEqual(r.reports, [{ current: 'critical', previous: 'moderate' }]);
});

test('an installed listener keeps the loop alive; a refused one does not', () => {
  // An unref'd timer fires only while something else keeps the loop alive.
  const installed = runChild(`
    tidewell.setListener(() => {});
    setTimeout(() => { report('kept alive'); process.exit(0); }, 200).unref();
  `);
  assert.equal(installed.status, 0, installed.stderr);
  assert.deepEqual(installed.reports, ['kept alive']);
  const refused = runChild(`
    try { tidewell.setListener('not a function'); } catch {}
    setTimeout(() => report('kept alive'), 200).unref();
  `);
  assert.equal(refused.status, 0, refused.stderr);
  assert.deepEqual(refused.reports, []);
});

test('a listener that throws is an uncaught exception of the process', () => {
  const handled = runChild(`
    process.on('uncaughtException', (e) => {
      report('uncaught: ' + e.message);
      if (e.message === 'second') process.exit(0);
      setLevel('critical');
    });
    tidewell.setListener((change) => {
      throw new Error(change.current === 'moderate' ? 'first' : 'second');
    });
    setLevel('moderate');
  `);
  assert.equal(handled.status, 0, handled.stderr);
  assert.deepEqual(handled.reports, ['uncaught: first', 'uncaught: second']);

  const unhandled = runChild(`
    tidewell.setListener(() => { throw new Error('listener failed'); });
    setLevel('moderate');
  `);
  assert.equal(unhandled.status, 1);
  assert.match(unhandled.stderr, /Error: listener failed/);
});
