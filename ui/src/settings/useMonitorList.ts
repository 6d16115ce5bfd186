import { useEffect, useRef, useState } from 'react';
import { useSettingsContext } from '../frame/SettingsProvider';
import { frontendLog } from '../lib/frontendLog';
import { nativeApi } from '../lib/nativeApi';
import { isShellAvailable, listenEvent, MONITORS_EVENT } from '../lib/shell';
import type { MonitorInfo } from '../lib/types';

export interface MonitorList {
  /** Empty until the first load. */
  monitors: MonitorInfo[];
  /** The primary monitor's id as last loaded; null until then. */
  primaryId: string | null;
  loaded: boolean;
}

/**
 * The monitors and the primary one, loaded at once, on every focus of the
 * window, when it is shown again and when the shell says the monitors
 * changed (never on a timer: each load crosses to the resident program and
 * back). Loads may overlap and end in any order:
 * only the answer of the newest one counts. A stored widget monitor that is
 * missing from a non-empty list (or none at all) becomes the primary one. A
 * failed load keeps the old list.
 */
export function useMonitorList(): MonitorList {
  const { settings, setWidgetMonitorId } = useSettingsContext();
  const [list, setList] = useState<MonitorList>({ monitors: [], primaryId: null, loaded: false });
  const latest = useRef({ settings, setWidgetMonitorId });
  latest.current = { settings, setWidgetMonitorId };

  useEffect(() => {
    let active = true;
    let newest = 0;
    const load = async () => {
      newest += 1;
      const request = newest;
      // An older answer arriving late must not replace a newer list.
      const current = () => active && request === newest;
      try {
        const monitors = await nativeApi.getAvailableMonitors();
        const primary = await nativeApi.getPrimaryMonitor();
        if (!current()) return;
        const available = Array.isArray(monitors) ? monitors : [];
        setList({ monitors: available, primaryId: primary?.id ?? null, loaded: true });
        const storedId = latest.current.settings?.widgetMonitorId ?? null;
        if (available.length > 0 && (storedId === null || !available.some((monitor) => monitor.id === storedId))) {
          await latest.current.setWidgetMonitorId(primary.id);
        }
      } catch (error) {
        if (current()) frontendLog('error', 'Failed to load monitors', { error });
      }
    };
    const stopListening = isShellAvailable() ? listenEvent(MONITORS_EVENT, () => void load()) : () => {};
    void load();
    const onFocus = () => void load();
    const onVisibilityChange = () => {
      if (document.visibilityState === 'visible') void load();
    };
    window.addEventListener('focus', onFocus);
    document.addEventListener('visibilitychange', onVisibilityChange);
    return () => {
      active = false;
      stopListening();
      window.removeEventListener('focus', onFocus);
      document.removeEventListener('visibilitychange', onVisibilityChange);
    };
  }, []);

  return list;
}
