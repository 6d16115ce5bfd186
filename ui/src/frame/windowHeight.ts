// The main window is as tall as its content: fixed width, height following
// the dashboard, never taller than 85 % of the primary monitor. A card that
// still loads is shorter than the usage it will show: the window keeps its
// last height until every card shows what it has, so it never shrinks to a
// loading state and grows back. The shell shows a window that waits for its
// page once the page is first sized that way (`reportPageReady`).

import { useEffect, useRef, type RefObject } from 'react';
import { mainWindowWidth } from '../app-config';
import { frontendLog } from '../lib/frontendLog';
import { nativeApi } from '../lib/nativeApi';
import { currentWindow, reportPageReady } from '../lib/shell';

export const TITLE_BAR_HEIGHT = 40;
export const WINDOW_HEIGHT_SETTLE_MS = 100;
/** What marks a part of the content that still loads (a provider card before its first answers). */
export const LOADING_SELECTOR = '[data-view="loading"]';
const EMPTY_MINIMUM_HEIGHT = 380;
const MINIMUM_HEIGHT = 40;
const MONITOR_SHARE = 0.85;
const FRAME_EXTRA = 2;

export interface WindowHeightPlan {
  /** Minimum height set first, before the maximum is lifted. */
  minimumHeight: number;
  height: number;
}

/** Logical heights for a content box height, the window's scale factor and the primary monitor's physical height. */
export function planWindowHeight(target: number, profileCount: number, scaleFactor: number, primaryHeight: number): WindowHeightPlan {
  const maximum = (primaryHeight / scaleFactor) * MONITOR_SHARE;
  const minimum = profileCount === 0 ? EMPTY_MINIMUM_HEIGHT : MINIMUM_HEIGHT;
  return {
    minimumHeight: minimum + FRAME_EXTRA,
    height: Math.max(minimum, Math.min(target, maximum)) + FRAME_EXTRA,
  };
}

/** Remembers the last target handled, so an unchanged height does no window work. */
export interface WindowHeightState {
  lastTarget: number | null;
}

/**
 * Sizes the current window for a content box height. Returns the height set,
 * or null when nothing was done; a failure is logged, leaves the window as it
 * was and forgets the target so the next change tries again.
 */
export async function updateMainWindowHeight(
  contentHeight: number,
  profileCount: number,
  state: WindowHeightState,
): Promise<number | null> {
  const target = contentHeight + TITLE_BAR_HEIGHT;
  if (!(target > 0) || target === state.lastTarget) return null;
  state.lastTarget = target;
  try {
    const scale = await currentWindow.scaleFactor();
    const primary = await nativeApi.getPrimaryMonitor();
    const plan = planWindowHeight(target, profileCount, scale, primary.height);
    const width = mainWindowWidth;
    await currentWindow.setMinSize({ width, height: plan.minimumHeight });
    await currentWindow.setMaxSize(null);
    await currentWindow.setSize(width, plan.height);
    await currentWindow.setMinSize({ width, height: plan.height });
    await currentWindow.setMaxSize({ width, height: plan.height });
    return plan.height;
  } catch (error) {
    if (state.lastTarget === target) state.lastTarget = null;
    frontendLog('error', 'Failed to update window size', { error });
    return null;
  }
}

/**
 * Whether the content shows what the user should see: what the page reads
 * at its start (`started`: the settings, the colour mode) is in and no part
 * of it still loads. Only then is its height the dashboard's.
 */
export function isContentSettled(element: HTMLElement, started: boolean): boolean {
  return started && element.querySelector(LOADING_SELECTOR) === null;
}

/**
 * Keeps the main window's height on its content box while the content is
 * settled (`isContentSettled`): once at mount, 100 ms after the last of each
 * burst of changes, and from the start again whenever the number of
 * profiles changes or what the page reads at its start is in (`started`).
 * After the first sizing (done or failed) it tells the shell that the page
 * is ready, once.
 *
 * The window waits hidden for that first sizing, and a hidden page gets no
 * ResizeObserver notes (they come with painted frames): changes of the
 * content's elements are watched as well.
 */
export function useMainWindowAutoHeight(
  contentRef: RefObject<HTMLElement>,
  profileCount: number,
  enabled = true,
  started = true,
): void {
  const profileCountRef = useRef(profileCount);
  profileCountRef.current = profileCount;
  const reported = useRef(false);

  useEffect(() => {
    const element = contentRef.current;
    if (!element || !enabled) return;
    const state: WindowHeightState = { lastTarget: null };
    let timer: ReturnType<typeof setTimeout> | null = null;
    let active = true;

    const run = async () => {
      if (!active || !isContentSettled(element, started)) return;
      const height = element.getBoundingClientRect().height;
      await updateMainWindowHeight(height, profileCountRef.current, state);
      if (active && !reported.current) {
        reported.current = true;
        reportPageReady();
      }
    };
    const schedule = () => {
      if (timer !== null) clearTimeout(timer);
      timer = setTimeout(() => {
        timer = null;
        void run();
      }, WINDOW_HEIGHT_SETTLE_MS);
    };

    void run();
    const resizes = typeof ResizeObserver === 'function' ? new ResizeObserver(schedule) : null;
    resizes?.observe(element);
    const changes = typeof MutationObserver === 'function' ? new MutationObserver(schedule) : null;
    changes?.observe(element, { childList: true, subtree: true, attributes: true, attributeFilter: ['data-view'] });
    return () => {
      active = false;
      resizes?.disconnect();
      changes?.disconnect();
      if (timer !== null) clearTimeout(timer);
    };
  }, [contentRef, profileCount, enabled, started]);
}
