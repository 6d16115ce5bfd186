// Window operations of the title bar on the window this page runs in.

import { currentWindow, invokeCommand, isShellAvailable } from '../lib/shell';

export const windowControls = {
  isMaximizable: () => invokeCommand<boolean>('plugin:window|is_maximizable'),
  isMaximized: () => invokeCommand<boolean>('plugin:window|is_maximized'),
  maximize: () => invokeCommand<null>('plugin:window|maximize'),
  unmaximize: () => invokeCommand<null>('plugin:window|unmaximize'),
  minimize: () => currentWindow.minimize(),
  close: () => currentWindow.close(),
};

/** Runs a window operation when the shell is there; a failure goes to `onError`. Outside the shell nothing happens. */
export async function runWindowOperation<T>(operation: () => Promise<T>, onError: (error: unknown) => void): Promise<T | undefined> {
  if (!isShellAvailable()) return undefined;
  try {
    return await operation();
  } catch (error) {
    onError(error);
    return undefined;
  }
}
