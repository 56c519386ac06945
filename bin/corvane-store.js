#!/usr/bin/env node
'use strict';
// corvane-store: opens a store file of the local store and serves its Transaction Manager page.
const fs = require('node:fs');
const path = require('node:path');
const { parseArgs } = require('node:util');

const usage = `Usage: corvane-store [--port N] [--config FILE.storekit] STORE_FILE

Opens STORE_FILE, a store file of corvane's local store (what a TestSession made with
{ storeFile }), and serves the Transaction Manager page for it on 127.0.0.1 until stopped
(Ctrl-C). It prints the page's address, which carries the page's secret.

  --port N        the port to listen on (default: a free one)
  --config FILE   the StoreKit configuration (.storekit) of the products; without one the page
                  shows the file's transactions and settings with no products to buy
  -h, --help      this text

A store file that another process owns is not opened: the command names that process and, when
it is a corvane-store, the address of its page.`;

class UsageError extends Error {}

function fail(message, code = 1) {
  process.stderr.write(`corvane-store: ${message}\n`);
  process.exit(code);
}

function readArguments(argv) {
  let parsed;
  try {
    parsed = parseArgs({
      args: argv,
      allowPositionals: true,
      options: {
        port: { type: 'string' },
        config: { type: 'string' },
        help: { type: 'boolean', short: 'h' },
      },
    });
  } catch (error) {
    throw new UsageError(error.message);
  }
  const { values, positionals } = parsed;
  if (values.help) return { help: true };
  if (positionals.length !== 1)
    throw new UsageError(positionals.length ? 'give one store file' : 'give the store file to open');
  let port = 0;
  if (values.port !== undefined) {
    port = Number(values.port);
    if (!/^\d+$/.test(values.port) || port > 65535)
      throw new UsageError(`--port must be an integer from 0 to 65535, not "${values.port}"`);
  }
  return { port, config: values.config, storeFile: path.resolve(positionals[0]) };
}

// Where a serving corvane-store leaves its page's address, beside the store file (0600: the
// address carries the secret, and only the file's owner may read it).
function pageFileOf(storeFile) {
  return `${fs.realpathSync(storeFile)}-manager`;
}

// The page of the process that owns the file, if that process is a corvane-store serving one.
function ownersPage(storeFile, pid) {
  try {
    const page = JSON.parse(fs.readFileSync(pageFileOf(storeFile), 'utf8'));
    return page.pid === pid ? page.managerURL : undefined;
  } catch {
    return undefined;
  }
}

function checkStoreFile(storeFile) {
  let stat;
  try {
    stat = fs.statSync(storeFile);
  } catch {
    fail(`no store file at ${storeFile}`);
  }
  if (!stat.isFile()) fail(`${storeFile} is not a file`);
}

async function main() {
  let options;
  try {
    options = readArguments(process.argv.slice(2));
  } catch (error) {
    if (!(error instanceof UsageError)) throw error;
    fail(`${error.message}\n\n${usage}`, 2);
  }
  if (options.help) {
    process.stdout.write(`${usage}\n`);
    return;
  }
  const { storeFile, config, port } = options;
  checkStoreFile(storeFile);
  if (config !== undefined && !fs.existsSync(config)) fail(`no configuration at ${config}`);

  const { TestSession } = require('../lib/testing.js');
  let session;
  try {
    session = new TestSession(config ?? null, { storeFile });
  } catch (error) {
    const owner = /in use by process (\d+)/.exec(error.message);
    if (!owner) fail(error.message);
    const pid = Number(owner[1]);
    const page = ownersPage(storeFile, pid);
    fail(
      `${storeFile} is owned by process ${pid}` +
        (page
          ? `, which serves its page at ${page}`
          : '; it is no corvane-store serving a page of it'),
    );
  }
  let server;
  try {
    server = await session.serve({ port });
  } catch (error) {
    fail(error.message);
  }
  const pageFile = pageFileOf(storeFile);
  const written = `${pageFile}.${process.pid}`;
  fs.writeFileSync(
    written,
    `${JSON.stringify({ pid: process.pid, managerURL: server.managerURL, url: server.url })}\n`,
    { mode: 0o600 },
  );
  fs.renameSync(written, pageFile);

  process.stdout.write(
    `Transaction Manager of ${storeFile}:\n  ${server.managerURL}\n` +
      `App Store Server API: ${server.url}\n(Ctrl-C stops it)\n`,
  );
  const keepAlive = setInterval(() => {}, 1 << 30);
  const stop = async () => {
    clearInterval(keepAlive);
    fs.rmSync(pageFile, { force: true });
    await server.close();
    process.exit(0);
  };
  process.once('SIGINT', stop);
  process.once('SIGTERM', stop);
}

main().catch((error) => fail(error.stack ?? String(error)));
