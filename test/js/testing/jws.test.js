'use strict';
// A server verifies the store's signed transactions with nothing but the root certificate.
const test = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const { TestSession, catalogue, ids, corvane } = require('./support');

function verify(jws, rootPem) {
  const [header64, payload64, signature64] = jws.split('.');
  const header = JSON.parse(Buffer.from(header64, 'base64url'));
  assert.equal(header.alg, 'ES256');
  const [leaf, intermediate, root] = header.x5c.map(
    (der) => new crypto.X509Certificate(Buffer.from(der, 'base64')),
  );
  const trusted = new crypto.X509Certificate(rootPem);
  assert.ok(root.raw.equals(trusted.raw), 'the chain ends in the store root');
  assert.ok(intermediate.verify(trusted.publicKey), 'intermediate signed by the root');
  assert.ok(leaf.verify(intermediate.publicKey), 'leaf signed by the intermediate');
  assert.ok(intermediate.ca && !leaf.ca);
  const signed = crypto.verify(
    'sha256',
    Buffer.from(`${header64}.${payload64}`),
    { key: leaf.publicKey, dsaEncoding: 'ieee-p1363' },
    Buffer.from(signature64, 'base64url'),
  );
  return signed ? JSON.parse(Buffer.from(payload64, 'base64url')) : null;
}

test('every signed transaction verifies against rootCertificate', async () => {
  const session = new TestSession(catalogue);
  assert.match(session.rootCertificate, /^-----BEGIN CERTIFICATE-----\n/);
  const service = corvane().createServiceServer();
  const answer = await service.purchase({
    productId: ids.monthly,
    appAccountToken: '6F9619FF-8B86-D011-B42D-00C04FC964FF',
  });
  const payload = verify(answer.result.jwsRepresentation, session.rootCertificate);
  assert.deepEqual(
    payload,
    JSON.parse(Buffer.from(answer.result.transaction.jsonRepresentation, 'base64')),
  );
  assert.equal(payload.transactionId, String(answer.result.transaction.id));
  assert.equal(payload.appAccountToken, '6f9619ff-8b86-d011-b42d-00c04fc964ff');
  assert.equal(payload.type, 'Auto-Renewable Subscription');
  for (const name of [
    'originalTransactionId',
    'bundleId',
    'productId',
    'purchaseDate',
    'expiresDate',
    'inAppOwnershipType',
    'signedDate',
    'environment',
    'storefront',
    'transactionReason',
  ]) {
    assert.ok(name in payload, name);
  }

  const external = session.buyProduct(ids.coins);
  assert.equal(verify(external.jwsRepresentation, session.rootCertificate).productId, ids.coins);

  const [h, p, s] = external.jwsRepresentation.split('.');
  const forged = Buffer.from(
    JSON.stringify({ ...JSON.parse(Buffer.from(p, 'base64url')), quantity: 99 }),
  ).toString('base64url');
  assert.equal(verify(`${h}.${forged}.${s}`, session.rootCertificate), null);
});

// The extensions of a DER certificate by OID: { critical, value } with the DER of extnValue's
// content. Node's X509Certificate exposes no extension but basic constraints, so this walks the
// TBSCertificate to its [3] extensions as a chain verifier reads them.
function extensions(der) {
  const tlv = (buf, at) => {
    let length = buf[at + 1];
    let start = at + 2;
    if (length & 0x80) {
      const bytes = length & 0x7f;
      length = 0;
      for (let i = 0; i < bytes; i += 1) length = length * 256 + buf[at + 2 + i];
      start += bytes;
    }
    return { tag: buf[at], start, end: start + length };
  };
  const children = (buf, parent) => {
    const list = [];
    for (let at = parent.start; at < parent.end; at = list[list.length - 1].end)
      list.push(tlv(buf, at));
    return list;
  };
  const oid = (bytes) => {
    const parts = [Math.floor(bytes[0] / 40), bytes[0] % 40];
    for (let i = 1, value = 0; i < bytes.length; i += 1) {
      value = value * 128 + (bytes[i] & 0x7f);
      if (!(bytes[i] & 0x80)) {
        parts.push(value);
        value = 0;
      }
    }
    return parts.join('.');
  };
  const [tbs] = children(der, tlv(der, 0));
  const wrapper = children(der, tbs).find((field) => field.tag === 0xa3);
  const found = new Map();
  if (!wrapper) return found;
  for (const extension of children(der, children(der, wrapper)[0])) {
    const fields = children(der, extension);
    const critical = fields.length === 3 && der[fields[1].start] === 0xff;
    const value = fields[fields.length - 1];
    found.set(oid(der.subarray(fields[0].start, fields[0].end)), {
      critical,
      value: der.subarray(value.start, value.end),
    });
  }
  return found;
}

const LEAF_MARK = '1.2.840.113635.100.6.11.1';
const INTERMEDIATE_MARK = '1.2.840.113635.100.6.2.1';
const BASIC_CONSTRAINTS = '2.5.29.19';
const KEY_USAGE = '2.5.29.15';
const keyUsage = { digitalSignature: 0x80, keyCertSign: 0x04, cRLSign: 0x02 };

// The checks an App Store server library makes of a signed transaction outside the Xcode
// environment, with the store's root as its one trusted root and `at` as the date of the check.
function verifyAsServer(jws, rootPem, at) {
  const [header64, payload64, signature64] = jws.split('.');
  const header = JSON.parse(Buffer.from(header64, 'base64url'));
  assert.equal(header.alg, 'ES256');
  assert.equal(header.x5c.length, 3, 'leaf, intermediate and root');
  const ders = header.x5c.map((text) => Buffer.from(text, 'base64'));
  const [leaf, intermediate] = ders.map((der) => new crypto.X509Certificate(der));
  const trusted = new crypto.X509Certificate(rootPem);
  assert.ok(
    intermediate.checkIssued(trusted) && intermediate.verify(trusted.publicKey),
    'intermediate issued by the trusted root',
  );
  assert.ok(
    leaf.checkIssued(intermediate) && leaf.verify(intermediate.publicKey),
    'leaf issued by the intermediate',
  );
  for (const certificate of [leaf, intermediate, trusted]) {
    assert.ok(
      new Date(certificate.validFrom) <= at && at <= new Date(certificate.validTo),
      `${certificate.subject} valid at ${at.toISOString()}`,
    );
  }

  const [leafExtensions, intermediateExtensions] = ders.map(extensions);
  const rootExtensions = extensions(trusted.raw);
  assert.deepEqual(
    leafExtensions.get(LEAF_MARK)?.value,
    Buffer.from([0x05, 0x00]),
    'leaf marker, an ASN.1 NULL',
  );
  assert.deepEqual(
    intermediateExtensions.get(INTERMEDIATE_MARK)?.value,
    Buffer.from([0x05, 0x00]),
    'intermediate marker',
  );
  assert.ok(
    !leafExtensions.has(INTERMEDIATE_MARK) && !intermediateExtensions.has(LEAF_MARK),
    'each marker in its own place',
  );
  assert.ok(!rootExtensions.has(LEAF_MARK) && !rootExtensions.has(INTERMEDIATE_MARK));

  assert.ok(trusted.ca && intermediate.ca && !leaf.ca, 'authorities are CAs, the leaf is not');
  for (const found of [leafExtensions, intermediateExtensions, rootExtensions]) {
    assert.ok(found.get(BASIC_CONSTRAINTS).critical && found.get(KEY_USAGE).critical);
  }
  // extnValue of key usage is a BIT STRING: tag, length, unused bits, then the first byte of flags.
  const usage = (found) => found.get(KEY_USAGE).value[3];
  assert.equal(usage(leafExtensions), keyUsage.digitalSignature);
  for (const found of [intermediateExtensions, rootExtensions]) {
    assert.equal(usage(found), keyUsage.keyCertSign | keyUsage.cRLSign);
  }

  assert.ok(
    crypto.verify(
      'sha256',
      Buffer.from(`${header64}.${payload64}`),
      { key: leaf.publicKey, dsaEncoding: 'ieee-p1363' },
      Buffer.from(signature64, 'base64url'),
    ),
    'ES256 signature',
  );
  return JSON.parse(Buffer.from(payload64, 'base64url'));
}

test('the chain carries the marks server libraries check, and environment names the signer', async () => {
  const session = new TestSession(catalogue);
  assert.equal(session.environment, 'Xcode', 'StoreKit Testing in Xcode by default');
  const service = corvane().createServiceServer();
  for (const environment of ['Xcode', 'Sandbox']) {
    session.environment = environment;
    const answer = await service.purchase({ productId: ids.coins });
    const external = session.buyProduct(ids.filters);
    for (const jws of [answer.result.jwsRepresentation, external.jwsRepresentation]) {
      const payload = verifyAsServer(jws, session.rootCertificate, new Date());
      assert.equal(payload.environment, environment);
      assert.equal(payload.bundleId, 'com.example.app');
      assert.ok(
        verifyAsServer(jws, session.rootCertificate, new Date(payload.signedDate)),
        'valid at its signed date',
      );
    }
  }

  // A refund re-signs in the environment of that moment; a reset returns to Xcode.
  session.environment = 'Xcode';
  const [bought] = session.allTransactions();
  session.environment = 'Sandbox';
  session.refundTransaction(bought.id);
  const refunded = session.allTransactions().find((t) => t.id === bought.id);
  assert.equal(
    verifyAsServer(refunded.jwsRepresentation, session.rootCertificate, new Date()).environment,
    'Sandbox',
  );
  session.resetToDefaultState();
  assert.equal(session.environment, 'Xcode');
  assert.equal(JSON.parse(session.buyProduct(ids.coins).jsonRepresentation).environment, 'Xcode');

  assert.throws(() => {
    session.environment = 'Production';
  }, RangeError);
  assert.throws(() => {
    session.environment = 1;
  }, TypeError);
  assert.equal(session.environment, 'Xcode');
});
