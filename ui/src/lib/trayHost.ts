// The tray host as React state: whether a panel or tray shows the tray icon,
// followed as the shell tells its changes.

import { useSyncExternalStore } from 'react';
import { isShellAvailable, isTrayHostPresent, listenEvent, TRAY_HOST_EVENT } from './shell';

function subscribe(onChange: () => void): () => void {
  if (!isShellAvailable()) return () => {};
  // The shell's `trayHost` has changed by the time the event comes.
  return listenEvent(TRAY_HOST_EVENT, onChange);
}

/** Whether a tray host shows the tray icon now (see `isTrayHostPresent`); renders again when that changes. */
export function useTrayHostPresent(): boolean {
  return useSyncExternalStore(subscribe, isTrayHostPresent, isTrayHostPresent);
}
