import { useEffect, useRef } from 'react';
import { frontendLog } from '../lib/frontendLog';
import { nativeApi } from '../lib/nativeApi';
import { isPanelModeAvailable, isShellAvailable, isWidgetWindow, listenEvent, MONITORS_EVENT } from '../lib/shell';
import { useTrayHostPresent } from '../lib/trayHost';
import type { Settings, WidgetDisplayMode, WidgetPosition } from '../lib/types';
import { controllerFor, effectiveDisplayMode, type EffectiveDisplayMode } from '../widget/controllers';
import { withField } from './settingsOperations';
import type { SettingsUpdater } from './SettingsProvider';

interface AppliedWidgetDisplay {
  visible: boolean;
  mode: EffectiveDisplayMode;
  position: WidgetPosition;
  monitorId: string | null;
}

/**
 * Widget display synchronisation and the monitor check, run by the
 * settings state of both windows once the settings are ready (`settings`
 * null until then).
 *
 * Display: when the visibility or the mode changes, or the widget is shown
 * and its position or monitor changes, the old mode is deactivated and the
 * current mode's controller shows, hides or places the widget (the panel,
 * where the tray icon shows the usage, keeps the widget window hidden; while
 * no panel or tray shows that icon, the floating widget stands in). A
 * window's turns run one after another, and a placement shows the window
 * only while its turn is the newest, so a slow placement cannot show a
 * widget that a later turn hid or moved to the other mode.
 *
 * Monitors: at once, when the mode or the monitor changes, when the shell
 * says the monitors changed and when the page becomes visible again (never
 * on a timer: each ask crosses to the resident program and back) a
 * `widgetMonitorId` that names no present monitor becomes the primary one;
 * so does any other monitor while the stored mode is "taskbar", as the
 * native settings normalisation does.
 */
export function useWidgetDisplaySync(settings: Settings | null, updateSettings: SettingsUpdater): void {
  const applied = useRef<AppliedWidgetDisplay | null>(null);
  const queue = useRef<Promise<void>>(Promise.resolve());
  const turn = useRef(0);
  const reportedFallback = useRef(false);
  const trayHost = useTrayHostPresent();

  useEffect(() => {
    if (settings === null || !isShellAvailable()) return;
    const stored = settings.widgetDisplayMode;
    const mode = effectiveDisplayMode(stored, trayHost);
    logTaskbarFallback(stored, mode, reportedFallback);
    const next: AppliedWidgetDisplay = {
      // The panel never shows the window: its visibility and place change nothing here.
      visible: mode !== 'panel' && Boolean(settings.widgetVisible),
      mode,
      position: settings.widgetPosition,
      monitorId: settings.widgetMonitorId ?? null,
    };
    const last = applied.current;
    const modeChanged = last !== null && last.mode !== next.mode;
    const changed =
      last === null ||
      last.visible !== next.visible ||
      last.mode !== next.mode ||
      (next.visible && (last.position !== next.position || last.monitorId !== next.monitorId));
    if (!changed) return;
    applied.current = next;
    const previousMode = modeChanged && last ? last.mode : null;
    const myTurn = ++turn.current;
    const stillCurrent = () => turn.current === myTurn;
    const snapshot = { ...settings, widgetDisplayMode: mode === 'panel' ? stored : mode };
    queue.current = queue.current.then(async () => {
      try {
        if (previousMode !== null) await controllerFor(previousMode).deactivate();
        await controllerFor(mode).syncVisibility(snapshot, stillCurrent);
      } catch (error) {
        frontendLog('error', 'Failed to sync widget display', { error });
      }
    });
  }, [settings, trayHost]);

  const ready = settings !== null;
  const storedMode = settings?.widgetDisplayMode;
  const monitorId = settings?.widgetMonitorId ?? null;
  useEffect(() => {
    if (!ready || !isShellAvailable()) return;
    let stopped = false;
    const check = async () => {
      try {
        const monitors = await nativeApi.getAvailableMonitors();
        if (stopped || !Array.isArray(monitors) || monitors.length === 0) return;
        const listed = monitorId !== null && monitors.some((monitor) => monitor.id === monitorId);
        const primary = await nativeApi.getPrimaryMonitor();
        if (stopped) return;
        if (!listed || (storedMode === 'taskbar' && monitorId !== primary.id)) {
          await updateSettings((current) => withField(current, 'widgetMonitorId', primary.id));
        }
      } catch (error) {
        frontendLog('error', 'Failed to sync widget monitor list', { error });
      }
    };
    const stopListening = listenEvent(MONITORS_EVENT, () => void check());
    void check();
    const onVisibilityChange = () => {
      if (document.visibilityState === 'visible') void check();
    };
    document.addEventListener('visibilitychange', onVisibilityChange);
    return () => {
      stopped = true;
      stopListening();
      document.removeEventListener('visibilitychange', onVisibilityChange);
    };
  }, [ready, storedMode, monitorId, updateSettings]);
}

/**
 * One info line when a stored "taskbar" is shown as the floating widget,
 * written by the widget window only (both windows run this), and again only
 * after the mode has been something else in between.
 */
function logTaskbarFallback(stored: WidgetDisplayMode, shown: EffectiveDisplayMode, reported: { current: boolean }): void {
  const fallingBack = stored === 'taskbar' && shown === 'floating';
  if (!fallingBack) {
    reported.current = false;
    return;
  }
  if (reported.current || !isWidgetWindow()) return;
  reported.current = true;
  // Where the panel is this desktop's taskbar mode, only a missing tray host brings the floating widget.
  const message = isPanelModeAvailable()
    ? 'No panel or tray shows the tray icon; showing the floating widget'
    : 'Taskbar widget is not available on this desktop; showing the floating widget';
  frontendLog('info', message, { widgetDisplayMode: stored });
}
