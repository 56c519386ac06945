'use strict';
// Runs a script in a child Node process with tidewell_test.node loaded over a fake /proc and
// cgroup tree that the script controls. The listener is once per process, so every case gets
// its own process.
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const root = path.resolve(__dirname, '../../..');
// The addons of build/Release, or of the build named by CORVANE_BUILD_DIR.
const outDir = path.join(
  path.resolve(root, process.env.CORVANE_BUILD_DIR || 'build/Release'),
  'out',
);
const testAddon = path.join(outDir, 'tidewell_test.node');
const addon = path.join(outDir, 'tidewell.node');

// In the child: `tidewell` (the test addon, roots set), `setLevel(name)` (rewrites the fake
// meminfo and wakes the monitor), `settle(name)` (blocks until the monitor evaluated `name`),
// `report(value)` (one JSON line on stdout), `fake` (the tree's directory).
const preamble = (addonPath, { setRoots = true } = {}) => `
'use strict';
const fs = require('node:fs');
const path = require('node:path');
const tidewell = require(${JSON.stringify(addonPath)});
const fake = fs.mkdtempSync(path.join(require('node:os').tmpdir(), 'tidewell-js-'));
process.on('exit', () => fs.rmSync(fake, { recursive: true, force: true }));
fs.mkdirSync(fake + '/proc/self', { recursive: true });
fs.mkdirSync(fake + '/cgroup/app', { recursive: true });
fs.writeFileSync(fake + '/proc/self/cgroup', '0::/app\\n');
fs.writeFileSync(fake + '/cgroup/cgroup.controllers', 'memory\\n');
fs.writeFileSync(fake + '/cgroup/app/memory.events', 'oom 0\\noom_kill 0\\n');
const available = { normal: 900000, moderate: 200000, critical: 100000 };
function writeMeminfo(text) {
  fs.writeFileSync(fake + '/proc/meminfo.staged', text);
  fs.renameSync(fake + '/proc/meminfo.staged', fake + '/proc/meminfo');
}
function setLevel(name) {
  writeMeminfo('MemTotal: 1000000 kB\\nMemAvailable: ' + available[name] + ' kB\\n');
  fs.writeFileSync(fake + '/cgroup/app/memory.events', 'oom 0\\noom_kill 0\\n');
}
function settle(name) {
  if (!tidewell.waitForLevel(name, 5000)) throw new Error('the monitor never saw ' + name);
}
function report(value) { process.stdout.write(JSON.stringify(value) + '\\n'); }
setLevel('normal');
${setRoots ? "tidewell.setRoots(fake + '/proc', fake + '/cgroup');" : ''}
`;

// Runs `body` in a child; returns { status, stdout, stderr, reports }.
function runChild(body, { addonPath = testAddon, setRoots = true, timeout = 20000 } = {}) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tidewell-case-'));
  const script = path.join(dir, 'case.js');
  fs.writeFileSync(script, preamble(addonPath, { setRoots }) + body);
  try {
    const child = spawnSync(process.execPath, [script], { encoding: 'utf8', timeout });
    const reports = child.stdout
      .split('\n')
      .filter((line) => line.startsWith('{') || line.startsWith('[') || line.startsWith('"'))
      .map((line) => JSON.parse(line));
    return {
      status: child.status,
      signal: child.signal,
      stdout: child.stdout,
      stderr: child.stderr,
      reports,
    };
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

// In the child: `startWorker(body, onMessage)` starts a Worker running `body` with `tidewell`
// loaded; its messages go to `onMessage`.
const workerHelpers = `
const { Worker } = require('node:worker_threads');
function startWorker(body, onMessage) {
  const worker = new Worker(
    ${JSON.stringify(
      `const tidewell = require(${JSON.stringify(testAddon)});` +
        "const { parentPort, isMainThread } = require('node:worker_threads');",
    )} + body,
    { eval: true });
  worker.on('message', onMessage);
  worker.on('error', (e) => { report('worker error: ' + e.message); process.exit(2); });
  return worker;
}
`;

module.exports = { runChild, workerHelpers, testAddon, addon, root };
