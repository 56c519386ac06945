// Runs the Electron-shaped app under Node alone: main.cjs in this thread, and a Worker for the
// window, where preload.cjs and renderer.mjs run. A stand-in gives each side the few parts of
// Electron it uses, over a MessageChannel: messages are structured-cloned as Electron's IPC
// clones them, so the page receives what it would in a real window.
import Module, { createRequire } from 'node:module';
import { isMainThread, MessageChannel, Worker, workerData } from 'node:worker_threads';

const require = createRequire(import.meta.url);

/** @param {object} electron what `require('electron')` gives from now on */
function standIn(electron) {
  const loader = /** @type {{ _load: (request: string, ...rest: unknown[]) => unknown }} */ (
    /** @type {unknown} */ (Module)
  );
  const load = loader._load;
  loader._load = (request, ...rest) => (request === 'electron' ? electron : load(request, ...rest));
}

/** @param {import('node:worker_threads').MessagePort} port */
function mainProcess(port) {
  /** @type {Map<string, (event: object, ...args: any[]) => unknown>} */
  const handlers = new Map();
  port.on('message', async ({ id, channel, args }) => {
    try {
      port.postMessage({ id, value: await handlers.get(channel)?.({}, ...args) });
    } catch (error) {
      port.postMessage({ id, error: String(error) });
    }
  });
  class BrowserWindow {
    webContents = {
      /** @param {string} channel @param {unknown} value */
      send: (channel, value) => port.postMessage({ channel, value }),
    };
  }
  return {
    app: { whenReady: async () => {} },
    BrowserWindow,
    ipcMain: {
      /** @param {string} channel @param {(event: object, ...args: any[]) => unknown} handler */
      handle: (channel, handler) => handlers.set(channel, handler),
    },
  };
}

/** @param {import('node:worker_threads').MessagePort} port */
function window(port) {
  /** @type {Map<number, { resolve: (value: unknown) => void, reject: (error: Error) => void }>} */
  const calls = new Map();
  /** @type {Map<string, ((event: object, value: unknown) => void)[]>} */
  const listeners = new Map();
  port.on('message', ({ id, value, error, channel }) => {
    if (id === undefined) {
      for (const listener of listeners.get(channel) ?? []) listener({}, value);
      return;
    }
    const call = calls.get(id);
    calls.delete(id);
    if (calls.size === 0) port.unref(); // the page is done when its script is
    if (error === undefined) call?.resolve(value);
    else call?.reject(new Error(error));
  });
  let lastId = 0;
  const page = /** @type {Record<string, unknown>} */ (globalThis);
  page.window = globalThis;
  return {
    contextBridge: {
      /** @param {string} key @param {unknown} api */
      exposeInMainWorld: (key, api) => {
        page[key] = api;
      },
    },
    ipcRenderer: {
      /** @param {string} channel @param {unknown[]} args */
      invoke: (channel, ...args) =>
        new Promise((resolve, reject) => {
          const id = ++lastId;
          calls.set(id, { resolve, reject });
          port.ref();
          port.postMessage({ id, channel, args });
        }),
      /** @param {string} channel @param {(event: object, value: unknown) => void} listener */
      on: (channel, listener) => {
        listeners.set(channel, [...(listeners.get(channel) ?? []), listener]);
      },
    },
  };
}

if (isMainThread) {
  const { port1, port2 } = new MessageChannel();
  standIn(mainProcess(port1));
  require('./main.cjs');
  const page = new Worker(new URL(import.meta.url), { workerData: port2, transferList: [port2] });
  page.on('exit', () => port1.close());
} else {
  standIn(window(workerData));
  require('./preload.cjs');
  await import('./renderer.mjs');
}
