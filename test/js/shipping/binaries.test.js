'use strict';
// What the built binaries show the dynamic loader: their exports and their run paths.
const test = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const path = require('node:path');
const { outDir, platformLibrary, builtAddons } = require('./support');

const addons = builtAddons();
const library = path.join(outDir, platformLibrary);

function dynamicExports(file, { demangle = false } = {}) {
  const text = execFileSync('nm', ['-D', '--defined-only', ...(demangle ? ['-C'] : []), file], {
    encoding: 'utf8',
    maxBuffer: 64 << 20,
  });
  // "<address> <type> <name>"; the name may hold spaces once demangled.
  return text
    .split('\n')
    .filter(Boolean)
    .map((line) => line.replace(/^\S*\s+\S\s+/, ''));
}

function runPaths(file) {
  const dynamic = execFileSync('readelf', ['-d', '-W', file], { encoding: 'utf8' });
  return [...dynamic.matchAll(/\((?:RUNPATH|RPATH)\)\s+Library r(?:un)?path: \[(.*)\]/g)].flatMap(
    (match) => match[1].split(':'),
  );
}

test('the build made the shipped addons and the test addons', () => {
  const names = addons.map((file) => path.basename(file));
  for (const name of ['corvane.node', 'testing.node', 'tidewell.node', 'binding_fixture.node']) {
    assert.ok(names.includes(name), `${name} among ${names}`);
  }
});

test('every addon exports exactly the two Node-API entry symbols', () => {
  for (const file of addons) {
    assert.deepEqual(
      dynamicExports(file).sort(),
      ['napi_register_module_v1', 'node_api_module_get_api_version_v1'],
      file,
    );
  }
});

test('the platform library exports only our own namespaces, none of the libraries inside it', () => {
  const exported = dynamicExports(library, { demangle: true });
  assert.ok(exported.some((name) => name.startsWith('local_store::LocalStore::shared()')));
  const ours =
    /^(?:(?:typeinfo|typeinfo name|vtable) for )?(?:foundation|tasks|local_store|storekit)::/;
  assert.deepEqual(
    exported.filter((name) => !ours.test(name)),
    [],
  );
});

test('the platform library leaves nothing of OpenSSL or libuuid to the loader', () => {
  const dynamic = execFileSync('readelf', ['-d', '-W', library], { encoding: 'utf8' });
  const needed = [...dynamic.matchAll(/\(NEEDED\)\s+Shared library: \[(.*)\]/g)].map((m) => m[1]);
  assert.ok(needed.includes('libc.so.6'), needed.join(' '));
  assert.deepEqual(
    needed.filter((name) => /^lib(crypto|ssl|uuid)\./.test(name)),
    [],
  );
  const undefinedNames = execFileSync('nm', ['-D', '--undefined-only', library], {
    encoding: 'utf8',
  })
    .split('\n')
    .map((line) => line.trim().split(/\s+/).pop());
  assert.deepEqual(
    undefinedNames.filter((name) => /^(EVP_|X509|SHA\d|OPENSSL_|CRYPTO_|uuid_)/.test(name)),
    [],
  );
});

test('run paths are relative to the binary, never a folder of the build machine', () => {
  for (const file of [...addons, library]) {
    for (const entry of runPaths(file)) {
      assert.match(entry, /^\$ORIGIN(\/|$)/, `${file}: ${entry}`);
    }
  }
  for (const file of addons.filter((addon) => path.dirname(addon) === outDir)) {
    assert.deepEqual(runPaths(file), ['$ORIGIN'], file);
  }
});
