import { useEffect, useState } from 'react';
import { nativeApi } from '../lib/nativeApi';
import { frontendLog } from '../lib/frontendLog';
import type { SystemColorMode } from '../lib/types';

export const SYSTEM_COLOR_MODE_POLL_MS = 1000;

/** The system's colour mode, asked at once and then every second while in use. */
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
    const timer = setInterval(() => void ask(), SYSTEM_COLOR_MODE_POLL_MS);
    return () => {
      active = false;
      clearInterval(timer);
    };
  }, []);

  return mode;
}
