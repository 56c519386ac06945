'use strict';
// A process of an app over a store file, driven line by line on stdin: each line is one JSON
// step, answered by one JSON line on stdout. The store file tests kill it at any step.
const crypto = require('node:crypto');
const readline = require('node:readline');
const { TestSession, catalogue, corvane } = require('./support');

let session;
let service;

const steps = {
  // The service reads the unfinished transactions into its cache in the background: the step
  // answers once they are all there (or after 5 s), so that a listing right after it is whole.
  async open(storeFile) {
    session = new TestSession(catalogue, { storeFile });
    service = corvane().createServiceServer();
    const unfinished = session.allTransactions().filter((t) => !t.finished).length;
    for (const deadline = Date.now() + 5000; Date.now() < deadline; ) {
      if ((await service.queryTransactions({})).results.length >= unfinished) break;
      await new Promise((resolve) => setTimeout(resolve, 5));
    }
    return null;
  },
  async buy(productId) {
    const answer = await service.purchase({ productId });
    return answer.type === 'SUCCESS' ? String(answer.result.transaction.id) : answer.type;
  },
  async unfinished() {
    const { results } = await service.queryTransactions({});
    return results.map((result) => String(result.transaction.id));
  },
  // For each unfinished transaction: does its JWS chain to this process's root and verify?
  async verified() {
    const root = new crypto.X509Certificate(session.rootCertificate);
    const { results } = await service.queryTransactions({});
    return results.map(({ jwsRepresentation }) => {
      const [header, payload, signature] = jwsRepresentation.split('.');
      const [leaf, intermediate, last] = JSON.parse(Buffer.from(header, 'base64url')).x5c.map(
        (der) => new crypto.X509Certificate(Buffer.from(der, 'base64')),
      );
      return (
        last.raw.equals(root.raw) &&
        intermediate.verify(root.publicKey) &&
        leaf.verify(intermediate.publicKey) &&
        crypto.verify(
          'sha256',
          Buffer.from(`${header}.${payload}`),
          { key: leaf.publicKey, dsaEncoding: 'ieee-p1363' },
          Buffer.from(signature, 'base64url'),
        )
      );
    });
  },
  async finish(id) {
    return (await service.finishTransaction({ identifier: Number(id) })).type ?? null;
  },
  refund(id) {
    session.refundTransaction(id);
    return null;
  },
  records() {
    return session.allTransactions().map((t) => ({
      id: t.id,
      productId: t.productId,
      reason: t.transactionReason,
      purchaseDate: t.purchaseDate,
      expirationDate: t.expirationDate,
      finished: t.finished,
      revoked: t.revocationDate !== null,
    }));
  },
  pid() {
    return process.pid;
  },
  set([name, value]) {
    session[name] = value;
    return null;
  },
  get(name) {
    return session[name];
  },
};

(async () => {
  for await (const line of readline.createInterface({ input: process.stdin })) {
    const [name, argument] = JSON.parse(line);
    try {
      process.stdout.write(`${JSON.stringify({ value: await steps[name](argument) })}\n`);
    } catch (error) {
      process.stdout.write(`${JSON.stringify({ error: String(error) })}\n`);
    }
  }
  process.exit(0);
})();
