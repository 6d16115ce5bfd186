import { useEffect, useRef, useState } from 'react';
import { nativeApi } from '../lib/nativeApi';
import { frontendLog } from '../lib/frontendLog';
import { isShellAvailable, listenEvent, SYSTEM_COLOR_MODE_EVENT } from '../lib/shell';
import type { SystemColorMode } from '../lib/types';

function isMode(value: unknown): value is SystemColorMode {
  return value === 'light' || value === 'dark';
}

/**
 * The system's colour mode: asked once, then followed through the shell's
 * change event (each ask crosses to the resident program and back, and the
 * mode rarely changes). Asked again when the page becomes visible, in case
 * a change came while no page was there to hear it.
 */
export function useSystemColorMode(): SystemColorMode {
  return useSystemColorModeState().mode;
}

/**
 * As `useSystemColorMode`, with whether the mode is known yet: false until
 * the first ask has been answered (or failed) or an event came, while the
 * mode is the 'light' it starts from.
 */
export function useSystemColorModeState(): { mode: SystemColorMode; known: boolean } {
  const [mode, setMode] = useState<SystemColorMode>('light');
  const [known, setKnown] = useState(false);
  // Set once, for the same reason.
  const knownSet = useRef(false);
  // React 18 keeps a state update that bails out on an equal value queued on
  // the hook until its component renders again, and the components that ask
  // here rarely do: only a different mode is set.
  const shown = useRef(mode);

  useEffect(() => {
    if (!isShellAvailable()) return;
    let active = true;
    // Bumped by each event and each ask: an answer to an ask that an event
    // or a newer ask overtook is stale.
    let newest = 0;
    const learnt = () => {
      if (knownSet.current) return;
      knownSet.current = true;
      setKnown(true);
    };
    const show = (next: SystemColorMode) => {
      if (next === shown.current) return;
      shown.current = next;
      setMode(next);
    };
    const ask = async () => {
      const asked = ++newest;
      try {
        const answer = await nativeApi.getSystemColorMode();
        if (active && asked === newest && isMode(answer)) show(answer);
      } catch (error) {
        if (active) frontendLog('warn', 'Failed to load system color mode', { error });
      }
      if (active) learnt();
    };
    // Listening before the first ask, so a change between the two is not lost.
    const stopListening = listenEvent<unknown>(SYSTEM_COLOR_MODE_EVENT, (payload) => {
      newest += 1;
      if (active && isMode(payload)) {
        show(payload);
        learnt();
      }
    });
    void ask();
    const onVisibilityChange = () => {
      if (document.visibilityState === 'visible') void ask();
    };
    document.addEventListener('visibilitychange', onVisibilityChange);
    return () => {
      active = false;
      stopListening();
      document.removeEventListener('visibilitychange', onVisibilityChange);
    };
  }, []);

  return { mode, known: known || !isShellAvailable() };
}
