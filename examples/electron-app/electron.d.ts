// The parts of Electron's API that this app uses, as the electron package's own types declare
// them: what under-node.mjs stands in for, and what an app's real build gets from that package.
// biome-ignore-all lint/suspicious/noExplicitAny: the electron package's own types use any here
declare module 'electron' {
  export interface IpcMainInvokeEvent {}
  export interface IpcRendererEvent {}
  export const app: { whenReady(): Promise<void> };
  export class BrowserWindow {
    constructor(options?: { webPreferences?: { preload?: string } });
    webContents: { send(channel: string, ...args: any[]): void };
  }
  export const ipcMain: {
    handle(
      channel: string,
      listener: (event: IpcMainInvokeEvent, ...args: any[]) => Promise<any> | any,
    ): void;
  };
  export const ipcRenderer: {
    invoke(channel: string, ...args: any[]): Promise<any>;
    on(channel: string, listener: (event: IpcRendererEvent, ...args: any[]) => void): unknown;
  };
  export const contextBridge: { exposeInMainWorld(apiKey: string, api: any): void };
}
