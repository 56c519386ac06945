'use strict';
// The lines of calls completed on the script thread during their method call are held and
// written together when those calls settle: each is in the file before its call's continuations
// run, in the order the calls completed, and none is lost when the environment or the process
// ends first.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { corvanePath, fixturePath } = require('./addons.js');

// Runs `script` in a fresh node process whose stderr is a regular file, named in the script by
// `logPath`; `corvane` and `fixture` are defined in it (and `paths`, for Workers).
function runWithStderrFile(script) {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'held-log-'));
  const logPath = path.join(folder, 'stderr.log');
  const log = fs.openSync(logPath, 'w');
  try {
    const prelude =
      `const paths = ${JSON.stringify({ corvane: corvanePath, fixture: fixturePath })};\n` +
      `const logPath = ${JSON.stringify(logPath)};\n` +
      'const corvane = require(paths.corvane);\n' +
      'const fixture = require(paths.fixture);\n';
    const result = spawnSync(process.execPath, ['-e', prelude + script], {
      stdio: ['ignore', 'pipe', log],
      encoding: 'utf8',
      timeout: 30000,
    });
    return { ...result, stderr: fs.readFileSync(logPath, 'utf8') };
  } finally {
    fs.closeSync(log);
    fs.rmSync(folder, { recursive: true, force: true });
  }
}

const linePrefix = /^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3} \S+\[\d+:\d+\] /;

// The text of each line after the platform log's prefix; fails on a line without one.
function messages(stderr) {
  assert.ok(stderr === '' || stderr.endsWith('\n'), 'the last line has its end');
  return stderr
    .split('\n')
    .slice(0, -1)
    .map((line) => {
      assert.match(line, linePrefix);
      return line.replace(linePrefix, '').replace(/0x[0-9a-f]+/, 'ADDR');
    });
}

test('each held line is out before its call settles, and the lines keep their order', () => {
  // Two batches of 1,000 calls (more than the held lines' bound), the second started by the
  // first one's continuations: every continuation finds its own line in the file.
  const result = runWithStderrFile(`
    const fs = require('node:fs');
    const service = corvane.createServiceServer();
    let missing = 0;
    const batch = (name) =>
      Array.from({ length: 1000 }, (_, i) =>
        fixture.complete('getReceipt', { response: { className: name + i } }).then(() => {
          if (!fs.readFileSync(logPath, 'utf8').includes('<' + name + i + ': 0x')) missing++;
        }),
      );
    (async () => {
      await Promise.all([...batch('A'), service.getReceipt({})]);
      await Promise.all(batch('B'));
      console.log(missing);
    })();
  `);
  assert.equal(result.status, 0, result.stderr.slice(-2000));
  assert.equal(result.stdout, '0\n');
  const expected = [
    ...Array.from({ length: 1000 }, (_, i) => `<A${i}: ADDR>`),
    '<GetReceiptResponse: ADDR>',
    ...Array.from({ length: 1000 }, (_, i) => `<B${i}: ADDR>`),
  ].map((description) => `[native] -GetReceiptResponse response is: ${description}`);
  assert.deepEqual(messages(result.stderr), expected);
});

test('lines held when the process or the environment ends are written once', () => {
  // A Worker's lines are out when it has ended, not only when the process exits.
  const linesWhenTheWorkerHasEnded = `
    worker.once('exit', () =>
      console.log(require('node:fs').readFileSync(logPath, 'utf8').split('response is:').length - 1));
  `;
  const cases = {
    'process.exit() right after the calls': `
      const service = corvane.createServiceServer();
      for (let i = 0; i < 3; i++) service.getReceipt({});
      process.exit(0);
    `,
    'an uncaught exception right after the calls': `
      const service = corvane.createServiceServer();
      for (let i = 0; i < 3; i++) service.getReceipt({});
      throw new Error('the end');
    `,
    'a Worker calls process.exit() right after the calls': `
      const { Worker } = require('node:worker_threads');
      const worker = new Worker(\`
        const service = require(\${JSON.stringify(paths.corvane)}).createServiceServer();
        for (let i = 0; i < 3; i++) service.getReceipt({});
        process.exit(0);
      \`, { eval: true });
      ${linesWhenTheWorkerHasEnded}
    `,
    'a Worker is terminated with its calls pending': `
      const { Worker } = require('node:worker_threads');
      const worker = new Worker(\`
        const { parentPort } = require('node:worker_threads');
        const service = require(\${JSON.stringify(paths.corvane)}).createServiceServer();
        for (let i = 0; i < 3; i++) service.getReceipt({});
        parentPort.postMessage('called');
        for (;;);  // the calls never get a loop turn to settle in
      \`, { eval: true });
      worker.once('message', () => worker.terminate());
      ${linesWhenTheWorkerHasEnded}
    `,
  };
  for (const [name, script] of Object.entries(cases)) {
    const result = runWithStderrFile(script);
    const thrown = name.includes('uncaught');
    assert.equal(result.status, thrown ? 1 : 0, `${name}: ${result.stderr.slice(-2000)}`);
    // Node writes the exception's report to stderr too.
    const ours = thrown ? result.stderr.replace(/^(?!\d{4}-).*\n/gm, '') : result.stderr;
    assert.equal(result.stdout, name.includes('Worker') ? '3\n' : '', name);
    assert.deepEqual(
      messages(ours),
      Array(3).fill('[native] -GetReceiptResponse response is: <GetReceiptResponse: ADDR>'),
      name,
    );
  }
});
