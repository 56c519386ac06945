'use strict';
// An app's own test of what it does under memory pressure. tidewell/testing sets the level, so
// the test needs neither root nor a cgroup brought to its limit. The listener keeps the event
// loop alive, as it does in the app, so the runner ends the process when the tests are done:
//   node --test --test-force-exit app.test.cjs
const test = require('node:test');
const assert = require('node:assert/strict');
const { EventEmitter, once } = require('node:events');
const { getMemoryPressure, setListener } = require('tidewell');
const { simulateMemoryPressure, memoryPressureSource } = require('tidewell/testing');

// The app's part: a cache that keeps fewer entries the higher the pressure.
class Cache extends EventEmitter {
  static capacity = { normal: 1000, moderate: 100, critical: 0 };

  constructor() {
    super();
    this.entries = new Map();
    this.capacity = Cache.capacity[getMemoryPressure()];
    setListener(({ current }) => {
      this.capacity = Cache.capacity[current];
      this.trim();
      this.emit('pressure', current);
    });
  }

  /**
   * @param {unknown} key
   * @param {unknown} value
   */
  set(key, value) {
    this.entries.set(key, value);
    this.trim();
  }

  trim() {
    for (const key of this.entries.keys()) {
      if (this.entries.size <= this.capacity) break;
      this.entries.delete(key);
    }
  }
}

// One listener per process: one cache for the whole file.
const cache = new Cache();

// A change reaches the listener on a later turn of the loop; wait for it.
/** @param {'normal' | 'moderate' | 'critical'} level */
async function pressure(level) {
  const heard = once(cache, 'pressure');
  simulateMemoryPressure(level);
  const [current] = await heard;
  return current;
}

test.before(async () => {
  // Start from "normal" whatever the machine is at.
  if (getMemoryPressure() !== 'normal') await pressure('normal');
  else simulateMemoryPressure('normal');
});

test('the cache sheds entries as pressure rises and fills again once it falls', async () => {
  for (let i = 0; i < 500; i++) cache.set(i, `image ${i}`);
  assert.equal(cache.entries.size, 500);

  assert.equal(await pressure('moderate'), 'moderate');
  assert.equal(cache.entries.size, 100);
  assert.equal(getMemoryPressure(), 'moderate');

  assert.equal(await pressure('critical'), 'critical');
  assert.equal(cache.entries.size, 0);
  cache.set('logo', 'image');
  assert.equal(cache.entries.size, 0);

  assert.equal(await pressure('normal'), 'normal');
  cache.set('logo', 'image');
  assert.equal(cache.entries.size, 1);
});

test('the source says the level is simulated, and where the real one comes from', (t) => {
  const source = memoryPressureSource();
  assert.equal(source.simulated, 'normal');
  // What a CI log can show when a container reports an unexpected level.
  t.diagnostic(JSON.stringify(source));
});
