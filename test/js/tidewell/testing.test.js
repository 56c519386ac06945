'use strict';
// The testing entry of the addon: a simulated level, and where the level comes from.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { runChild, workerHelpers, addon, root } = require('./harness');

const accepted = "'normal', 'moderate', 'critical' or null";

// Each side of a case runs this: `listen(send)` installs a listener that sends what it heard and
// the level the query then answers; `simulateNext()` takes the next step of the sequence.
const sides = `
const sequence = ['moderate', 'critical', null];
let step = 0;
const simulateNext = () => tidewell.testing.simulateMemoryPressure(sequence[step++]);
const listen = (send) => tidewell.setListener((change) =>
  send({ change, level: tidewell.getMemoryPressure(), onMain: require('node:worker_threads').isMainThread }));
`;

for (const listener of ['main', 'worker']) {
  const simulator = listener === 'main' ? 'worker' : 'main';
  test(`a simulated sequence reaches a ${listener} thread's listener in order, simulated from the ${simulator} thread`, () => {
    const r = runChild(`${workerHelpers}${sides}
      let heard = 0;
      const onHeard = (m) => {
        report(m);
        if (++heard === sequence.length) process.exit(0);
        ${listener === 'main' ? "worker.postMessage('next')" : 'simulateNext()'};
      };
      const worker = startWorker(${JSON.stringify(sides)} + \`
        ${
          listener === 'main'
            ? "parentPort.on('message', () => simulateNext()); parentPort.postMessage('ready');"
            : "listen((m) => parentPort.postMessage(m)); parentPort.postMessage('ready');"
        }
      \`, (m) => {
        if (m !== 'ready') return onHeard(m);
        ${listener === 'main' ? "listen(onHeard); worker.postMessage('next');" : 'simulateNext();'}
      });
    `);
    assert.equal(r.status, 0, r.stderr);
    const onMain = listener === 'main';
    assert.deepEqual(r.reports, [
      { change: { current: 'moderate', previous: 'normal' }, level: 'moderate', onMain },
      { change: { current: 'critical', previous: 'moderate' }, level: 'critical', onMain },
      { change: { current: 'normal', previous: 'critical' }, level: 'normal', onMain },
    ]);
  });
}

test("a simulated level holds while the machine's level changes", () => {
  const r = runChild(`
    const heard = [];
    tidewell.setListener((change) => {
      heard.push(change);
      if (heard.length === 2) {
        report({ heard, level: tidewell.getMemoryPressure() });
        process.exit(0);
      }
      setLevel('moderate');
      settle('moderate');  // the monitor has read it, and handed over any change it found
      // Two turns of the loop: a change handed over would have been delivered in between.
      setImmediate(() => setImmediate(() => {
        report({ held: tidewell.getMemoryPressure(), heard: heard.length });
        tidewell.testing.simulateMemoryPressure(null);
      }));
    });
    tidewell.testing.simulateMemoryPressure('critical');
  `);
  assert.equal(r.status, 0, r.stderr);
  assert.deepEqual(r.reports, [
    { held: 'critical', heard: 1 },
    {
      heard: [
        { current: 'critical', previous: 'normal' },
        { current: 'moderate', previous: 'critical' },
      ],
      level: 'moderate',
    },
  ]);
});

test('a bad level is refused with the accepted values and changes nothing', () => {
  const r = runChild(`
    const { simulateMemoryPressure, memoryPressureSource } = tidewell.testing;
    simulateMemoryPressure('moderate');
    const refusals = [[], [undefined], [1], [{}], ['high'], ['Moderate'], ['']].map((args) => {
      try { simulateMemoryPressure(...args); return 'no throw'; } catch (e) { return [e.constructor.name, e.message]; }
    });
    report({ refusals, level: tidewell.getMemoryPressure(), simulated: memoryPressureSource().simulated });
  `);
  assert.equal(r.status, 0, r.stderr);
  const type = ['TypeError', `Expected a memory pressure level: ${accepted}`];
  const range = (name) => [
    'RangeError',
    `Unknown memory pressure level '${name}': expected ${accepted}`,
  ];
  assert.deepEqual(r.reports, [
    {
      refusals: [type, type, type, type, range('high'), range('Moderate'), range('')],
      level: 'moderate',
      simulated: 'moderate',
    },
  ]);
});

test('memoryPressureSource names the files of the tree it reads, and what the monitor does', () => {
  const r = runChild(`
    fs.writeFileSync(fake + '/cgroup/app/memory.max', '104857600\\n');
    fs.writeFileSync(fake + '/cgroup/app/memory.current', '1048576\\n');
    const { memoryPressureSource, simulateMemoryPressure } = tidewell.testing;
    report(memoryPressureSource());
    tidewell.setListener(() => {});
    simulateMemoryPressure('critical');
    report(memoryPressureSource());
    report(fake);
    process.exit(0);
  `);
  assert.equal(r.status, 0, r.stderr);
  const [idle, watching, fake] = r.reports;
  const cgroup = { version: 2, path: `${fake}/cgroup/app`, limit: 104857600, events: null };
  // No stall file in the tree: the level comes from available memory alone.
  assert.deepEqual(idle, {
    pressureFile: null,
    pressureScope: null,
    triggersArmed: false,
    cgroup,
    samplingIntervalMs: null,
    simulated: null,
  });
  assert.ok(watching.samplingIntervalMs >= 500, `${watching.samplingIntervalMs}`);
  assert.deepEqual(watching, {
    ...idle,
    cgroup: { ...cgroup, events: 'memory.events' },
    samplingIntervalMs: watching.samplingIntervalMs,
    simulated: 'critical',
  });
});

// Through the package's own entries, which load the Release build.
const release = addon === path.join(root, 'build/Release/out/tidewell.node');

test('on this machine, tidewell/testing reaches the monitor of tidewell and names its files', {
  skip: !release && 'the package entries load the Release build',
}, () => {
  const r = runChild(
    `
      const lib = require(${JSON.stringify(path.join(root, 'lib/tidewell.js'))});
      const testing = require(${JSON.stringify(path.join(root, 'lib/tidewell-testing.js'))});
      report({ keys: Object.keys(testing), before: testing.memoryPressureSource() });
      lib.setListener((change) => {
        report({ change, level: lib.getMemoryPressure(), source: testing.memoryPressureSource() });
        process.exit(0);
      });
      testing.simulateMemoryPressure(lib.getMemoryPressure() === 'critical' ? 'normal' : 'critical');
      `,
    { addonPath: addon, setRoots: false },
  );
  assert.equal(r.status, 0, r.stderr);
  const [{ keys, before }, { change, level, source }] = r.reports;
  assert.deepEqual(keys, ['simulateMemoryPressure', 'memoryPressureSource']);
  assert.equal(level, change.current);
  assert.equal(source.simulated, change.current);
  assert.equal(typeof source.samplingIntervalMs, 'number');
  assert.equal(before.samplingIntervalMs, null);
  if (source.pressureFile !== null) {
    assert.ok(fs.existsSync(source.pressureFile), source.pressureFile);
    assert.equal(
      source.pressureScope,
      source.pressureFile === '/proc/pressure/memory' ? 'system' : 'cgroup',
    );
  }
  // The cgroup is the process's own memory cgroup or one above it, and its limit is in its files.
  const cgroups = fs.readFileSync('/proc/self/cgroup', 'utf8');
  const own =
    cgroups.match(/^\d+:(?:[^:]*,)?memory(?:,[^:]*)?:(.*)$/m) ?? cgroups.match(/^0::(.*)$/m);
  if (source.cgroup !== null) {
    assert.ok(fs.existsSync(source.cgroup.path), source.cgroup.path);
    assert.ok(own, cgroups);
    const relative = source.cgroup.path.replace(/^\/sys\/fs\/cgroup(\/memory|\/unified)?/, '');
    assert.ok(
      `${own[1]}/`.startsWith(`${relative}/`.replace(/^\/\//, '/')),
      `${relative} ${own[1]}`,
    );
    if (source.cgroup.limit !== null) {
      const limits = ['memory.max', 'memory.high', 'memory.limit_in_bytes']
        .map((file) => path.join(source.cgroup.path, file))
        .filter((file) => fs.existsSync(file))
        .map((file) => Number(fs.readFileSync(file, 'utf8')));
      assert.ok(limits.includes(source.cgroup.limit), `${source.cgroup.limit} of ${limits}`);
    }
  }
});
