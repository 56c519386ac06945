'use strict';
// A process of an app over a store file, driven line by line on stdin: each line is one JSON
// step, answered by one JSON line on stdout. The store file tests kill it at any step.
const readline = require('node:readline');
const { TestSession, catalogue, corvane } = require('./support');

let session;
let service;

const steps = {
  open(storeFile) {
    session = new TestSession(catalogue, { storeFile });
    service = corvane().createServiceServer();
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
  async finish(id) {
    return (await service.finishTransaction({ identifier: Number(id) })).type ?? null;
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
