import { useQuery } from '@tanstack/react-query';
import { useCallback, useEffect, useRef, useState, type MouseEvent as ReactMouseEvent } from 'react';
import { frontendLog } from '../lib/frontendLog';
import { nativeApi } from '../lib/nativeApi';
import { isShellAvailable } from '../lib/shell';
import type { WidgetModeController } from './controllers';
import { msUntilNextMinute } from './widgetModel';

export const UPDATE_VERSION_POLL_MS = 5000;
export const appUpdateVersionQueryKey = ['app-update-available-version'] as const;

export interface TimeView {
  showRemainingTime: boolean;
  /** The clock of the remaining-time texts. */
  nowMs: number;
  toggle: () => void;
}

/**
 * The time view flag, off at first. While it is on, the clock is read at
 * once and then at every whole minute of the wall clock.
 */
export function useTimeView(): TimeView {
  const [showRemainingTime, setShowRemainingTime] = useState(false);
  const [nowMs, setNowMs] = useState(() => Date.now());
  const toggle = useCallback(() => setShowRemainingTime((shown) => !shown), []);

  useEffect(() => {
    if (!showRemainingTime) return;
    setNowMs(Date.now());
    let timer: ReturnType<typeof setTimeout>;
    const arm = () => {
      timer = setTimeout(() => {
        setNowMs(Date.now());
        arm();
      }, msUntilNextMinute(Date.now()));
    };
    arm();
    return () => clearTimeout(timer);
  }, [showRemainingTime]);

  return { showRemainingTime, nowMs, toggle };
}

/** True while the system asks for reduced motion. */
export function usePrefersReducedMotion(): boolean {
  const query = '(prefers-reduced-motion: reduce)';
  const [reduced, setReduced] = useState(() => typeof window !== 'undefined' && typeof window.matchMedia === 'function' && window.matchMedia(query).matches);
  useEffect(() => {
    if (typeof window.matchMedia !== 'function') return;
    const list = window.matchMedia(query);
    const update = () => setReduced(list.matches);
    update();
    list.addEventListener?.('change', update);
    return () => list.removeEventListener?.('change', update);
  }, []);
  return reduced;
}

/** The available update version the native side holds, asked every 5 s while the page is visible. */
export function useAppUpdateAvailableVersion(): string | null {
  const query = useQuery({
    queryKey: appUpdateVersionQueryKey,
    queryFn: async () => (await nativeApi.getAppUpdateAvailableVersion()) ?? null,
    enabled: isShellAvailable(),
    refetchInterval: UPDATE_VERSION_POLL_MS,
    refetchIntervalInBackground: false,
  });
  // A failed poll keeps the last answer.
  return typeof query.data === 'string' ? query.data : null;
}

export interface WidgetPointerHandlers {
  onMouseDown: (event: ReactMouseEvent) => void;
  onContextMenu: (event: ReactMouseEvent) => void;
  onDoubleClick?: (event: ReactMouseEvent) => void;
  onDragStart: (event: { preventDefault(): void }) => void;
}

/**
 * Dragging and clicks through the current controller: a press that may
 * start a drag follows the pointer over the whole page until it passes the
 * threshold (the drag starts) or the button is released (no drag).
 */
export function useWidgetPointer(
  controller: WidgetModeController,
  toggleTimeView: () => void,
  options: { doubleClick: boolean },
): WidgetPointerHandlers {
  const stopFollowing = useRef<(() => void) | null>(null);
  useEffect(() => () => stopFollowing.current?.(), []);

  const onMouseDown = useCallback(
    (event: ReactMouseEvent) => {
      if (!controller.canStartDrag(event.button)) return;
      stopFollowing.current?.();
      const x0 = event.clientX;
      const y0 = event.clientY;
      const move = (moved: MouseEvent) => {
        if (!controller.hasPassedDragThreshold(x0, y0, moved.clientX, moved.clientY)) return;
        stop();
        controller.startDrag().catch((error: unknown) => frontendLog('error', 'Failed to start dragging', { error }));
      };
      const stop = () => {
        window.removeEventListener('mousemove', move);
        window.removeEventListener('mouseup', stop);
        stopFollowing.current = null;
      };
      window.addEventListener('mousemove', move);
      window.addEventListener('mouseup', stop);
      stopFollowing.current = stop;
    },
    [controller],
  );

  const onContextMenu = useCallback(
    (event: ReactMouseEvent) => controller.handleContextMenu(event, toggleTimeView),
    [controller, toggleTimeView],
  );

  const onDoubleClick = useCallback(() => {
    controller.handleDoubleClick().catch((error: unknown) => frontendLog('error', 'Failed to show main window', { error }));
  }, [controller]);

  return {
    onMouseDown,
    onContextMenu,
    onDoubleClick: options.doubleClick ? onDoubleClick : undefined,
    onDragStart: (event) => event.preventDefault(),
  };
}
