import { useEffect, useRef, useState } from 'react';
import { nativeApi } from '../lib/nativeApi';
import { frontendLog } from '../lib/frontendLog';
import { intervalWhileVisible } from '../lib/visibleInterval';
import type { SystemColorMode } from '../lib/types';

export const SYSTEM_COLOR_MODE_POLL_MS = 1000;

/** The system's colour mode, asked at once and then every second while in use and the page is visible. */
export function useSystemColorMode(): SystemColorMode {
  const [mode, setMode] = useState<SystemColorMode>('light');
  // React 18 keeps a state update that bails out on an equal value queued on
  // the hook until its component renders again, and the components that ask
  // here rarely do: an unchanged answer every second would pile up there.
  const shown = useRef(mode);

  useEffect(() => {
    let active = true;
    const ask = async () => {
      try {
        const answer = await nativeApi.getSystemColorMode();
        if (!active || (answer !== 'light' && answer !== 'dark') || answer === shown.current) return;
        shown.current = answer;
        setMode(answer);
      } catch (error) {
        if (active) frontendLog('warn', 'Failed to load system color mode', { error });
      }
    };
    void ask();
    const stop = intervalWhileVisible(() => void ask(), SYSTEM_COLOR_MODE_POLL_MS);
    return () => {
      active = false;
      stop();
    };
  }, []);

  return mode;
}
