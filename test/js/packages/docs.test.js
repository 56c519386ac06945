'use strict';
// The Markdown cannot drift from the code: every script sample in a README is a file of
// examples/ (which the packages test type-checks and runs in an installed app), and every link
// in the repository's Markdown resolves, and the demo that the README starts with runs. The
// packed Markdown's links are checked in the packages test, against what the tarballs hold.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { root } = require('../typescript');
const { fencedBlocks, brokenLinks } = require('./markdown');

const readmes = ['README.md', 'packaging/corvane/README.md', 'packaging/tidewell/README.md'];
const scriptLanguages = new Set([
  'js',
  'mjs',
  'cjs',
  'ts',
  'mts',
  'cts',
  'javascript',
  'typescript',
]);

test('every script sample of a README is an example file, word for word', () => {
  for (const readme of readmes) {
    const blocks = fencedBlocks(fs.readFileSync(path.join(root, readme), 'utf8'));
    for (const { info, text } of blocks.filter(({ info }) => scriptLanguages.has(info[0]))) {
      const file = info[1];
      assert.ok(
        file?.startsWith('examples/'),
        `${readme}: a ${info[0]} block names no file of examples/ after its language:\n${text}`,
      );
      assert.ok(fs.existsSync(path.join(root, file)), `${readme}: ${file} does not exist`);
      assert.equal(text, fs.readFileSync(path.join(root, file), 'utf8'), `${readme}: ${file}`);
    }
  }
});

test("every link of the repository's Markdown resolves, anchors included", () => {
  // A package's README links inside its package: the packages test checks it there.
  const files = [
    'README.md',
    'CONTRIBUTING.md',
    'CHANGELOG.md',
    ...fs.readdirSync(path.join(root, 'docs')).map((name) => `docs/${name}`),
  ].filter((file) => file.endsWith('.md'));
  assert.deepEqual(brokenLinks(root, files), []);
});

test("corvane's README names every control of TestSession", () => {
  const { TestSession } = require(path.join(root, 'lib', 'testing.js'));
  const readme = fs.readFileSync(path.join(root, 'packaging', 'corvane', 'README.md'), 'utf8');
  const controls = Object.getOwnPropertyNames(TestSession.prototype).filter(
    (name) => name !== 'constructor',
  );
  assert.ok(controls.includes('deleteTransaction'), controls.join(', '));
  assert.deepEqual(
    controls.filter((name) => !new RegExp(`\`${name}\\b`).test(readme)),
    [],
  );
});

test("a README's tarball names carry the packages' version", () => {
  const { version } = require(path.join(root, 'package.json'));
  for (const readme of readmes) {
    const text = fs.readFileSync(path.join(root, readme), 'utf8');
    for (const [name, , named] of text.matchAll(/\b(corvane|tidewell)-(\d+\.\d+\.\d+)\.tgz/g))
      assert.equal(named, version, `${readme}: ${name}`);
  }
});

test("the README's demo goes through every step of its purchase flow", () => {
  const demo = spawnSync(process.execPath, [path.join(root, 'examples', 'demo.js')], {
    encoding: 'utf8',
    timeout: 60000,
  });
  assert.equal(demo.status, 0, demo.stderr);
  assert.deepEqual(demo.stdout.match(/^== .*$/gm), [
    '== Products in Products.storekit',
    '== Intro-offer eligibility',
    '== Buy com.example.app.pro.monthly and 2 × com.example.app.coins100',
    '== Unfinished transactions',
    '== Finish them',
    '== Entitlements',
    '== Receipt',
    '== Memory pressure',
  ]);
});
