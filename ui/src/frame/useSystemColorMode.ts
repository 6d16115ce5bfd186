import { useEffect, useState } from 'react';
import { nativeApi } from '../lib/nativeApi';
import { frontendLog } from '../lib/frontendLog';
import { intervalWhileVisible } from '../lib/visibleInterval';
import type { SystemColorMode } from '../lib/types';

export const SYSTEM_COLOR_MODE_POLL_MS = 1000;

/** The system's colour mode, asked at once and then every second while in use and the page is visible. */
export function useSystemColorMode(): SystemColorMode {
  const [mode, setMode] = useState<SystemColorMode>('light');

  useEffect(() => {
    let active = true;
    const ask = async () => {
      try {
        const answer = await nativeApi.getSystemColorMode();
        if (active && (answer === 'light' || answer === 'dark')) setMode(answer);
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
