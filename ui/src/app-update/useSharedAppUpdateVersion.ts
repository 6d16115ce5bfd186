import { useEffect, useState } from 'react';
import { nativeApi } from '../lib/nativeApi';
import { isShellAvailable } from '../lib/shell';

export const SHARED_VERSION_POLL_MS = 5_000;

/**
 * The update version the main window found, as the widget window sees it:
 * asked at once and every 5 s while the shell is there. A failed read keeps
 * the last answer. The widget draws its update border while this is a version.
 */
export function useSharedAppUpdateVersion(): string | null {
  const [version, setVersion] = useState<string | null>(null);
  useEffect(() => {
    if (!isShellAvailable()) return undefined;
    let active = true;
    const poll = async () => {
      try {
        const answer = await nativeApi.getAppUpdateAvailableVersion();
        if (active) setVersion(typeof answer === 'string' && answer !== '' ? answer : null);
      } catch {
        // The next poll tries again.
      }
    };
    void poll();
    const timer = setInterval(() => void poll(), SHARED_VERSION_POLL_MS);
    return () => {
      active = false;
      clearInterval(timer);
    };
  }, []);
  return version;
}
