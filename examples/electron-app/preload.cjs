// The window's preload: what the page may call, and nothing of the addon.
const { contextBridge, ipcRenderer } = require('electron');

/** @type {import('./store-api').StoreApi} */
const store = {
  fetchProducts: (identifiers) => ipcRenderer.invoke('store:fetchProducts', identifiers),
  purchase: (productId) => ipcRenderer.invoke('store:purchase', productId),
  onTransaction: (listener) => {
    ipcRenderer.on('store:transaction', (_event, result) => listener(result));
  },
};
contextBridge.exposeInMainWorld('store', store);
