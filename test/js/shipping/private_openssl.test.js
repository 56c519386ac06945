'use strict';
// Our OpenSSL is the copy linked into the platform library: the host's own (Node exports one)
// never receives our calls, and the host's exit never tears ours down under a pool thread.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { outDir, buildDir, runNode, purchaseScript } = require('./support');

// Symbols of OpenSSL's libcrypto, by the prefixes of its interface.
const openSslSymbol =
  /^(EVP_|X509|PEM_|BIO_|SHA\d|HMAC|ECDSA_|ECDH_|EC_|BN_|RAND_|ASN1_|OBJ_|ERR_|PKCS|OPENSSL_|CRYPTO_|OSSL_|ossl_|d2i_|i2d_)/;
// ICU's names carry its major version: u_strToUTF8_72, icu_72::ByteSink.
const icuSymbol = /^u[a-z0-9]*_\w+_\d+$|\dicu_\d+/;

// "binding file <from> [n] to <to> [n]: normal symbol `<name>' [version]"
function bindingsOf(logText) {
  return [
    ...logText.matchAll(/binding file (.+?) \[\d+\] to (.+?) \[\d+\]: \S+ symbol `([^']+)'/g),
  ].map(([, from, to, name]) => ({ from, to, name }));
}

test('a signed purchase binds every OpenSSL call inside the platform library, ICU calls to ICU', async (t) => {
  const logDir = fs.mkdtempSync(path.join(os.tmpdir(), 'corvane-bindings-'));
  t.after(() => fs.rmSync(logDir, { recursive: true, force: true }));
  const child = await runNode(purchaseScript(outDir), {
    env: { LD_DEBUG: 'bindings', LD_DEBUG_OUTPUT: path.join(logDir, 'log') },
  });
  assert.equal(child.status, 0, child.stderr);
  const answer = JSON.parse(child.stdout);
  assert.equal(answer.type, 'SUCCESS');
  assert.equal(answer.jws.split('.').length, 3);

  const log = fs
    .readdirSync(logDir)
    .map((file) => fs.readFileSync(path.join(logDir, file), 'utf8'));
  const ours = bindingsOf(log.join('\n')).filter(({ from }) => from.startsWith(buildDir));
  // The loader names the main program as it was invoked. A Node built as a shared library
  // (Debian's) has Node-API in its libnode.
  const isHost = (file) =>
    !path.isAbsolute(file) || file === process.execPath || /\/libnode\.so\.\d+$/.test(file);
  assert.ok(
    ours.some(({ to, name }) => isHost(to) && name.startsWith('napi_')),
    'the log shows the addons binding Node-API symbols to the host',
  );
  assert.ok(
    ours.some(({ name }) => icuSymbol.test(name)),
    'the log shows ICU calls',
  );
  const misbound = ours.filter(
    ({ to, name }) =>
      /lib(crypto|ssl)\.so/.test(to) ||
      (openSslSymbol.test(name) && !to.startsWith(buildDir)) ||
      // ICU's header templates are instantiated in our own code.
      (icuSymbol.test(name) && !/libicu\w+\.so/.test(to) && !to.startsWith(buildDir)),
  );
  assert.deepEqual(misbound, []);
});

// Exit while pool threads sign, hash and format the purchases still in flight.
test("exiting with purchases in flight ends with the app's exit code, never a signal", async () => {
  const script = `${purchaseScript(outDir)}
const service = createServiceServer();
for (let i = 0; i < 8; ++i) service.purchase({ productId: 'com.example.app.coins100' });
setImmediate(() => process.exit(7));
`;
  const runs = await Promise.all(Array.from({ length: 30 }, () => runNode(script)));
  const ends = runs.map(({ status, signal }) => signal ?? status);
  assert.deepEqual(
    ends.filter((end) => end !== 7),
    [],
    "exits other than the app's own code",
  );
});
