// Electron's main process: the addon lives here; the window gets plain copies of the answers.
const { app, BrowserWindow, ipcMain } = require('electron');
const { listenForTransactions } = require('corvane/events');
const { toPlain } = require('corvane/plain');
const { service } = require('../store.cjs');

ipcMain.handle('store:fetchProducts', async (_event, identifiers) =>
  toPlain(await service.fetchProducts({ identifiers })),
);
ipcMain.handle('store:purchase', async (_event, productId) =>
  toPlain(await service.purchase({ productId })),
);
app.whenReady().then(() => {
  const window = new BrowserWindow({ webPreferences: { preload: `${__dirname}/preload.cjs` } });
  listenForTransactions(service, (result) =>
    window.webContents.send('store:transaction', toPlain(result)),
  );
});
