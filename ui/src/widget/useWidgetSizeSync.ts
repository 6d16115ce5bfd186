import { useEffect, useRef, type RefObject } from 'react';
import { frontendLog } from '../lib/frontendLog';
import type { WidgetModeController, WidgetControllerSettings } from './controllers';
import { WIDGET_MIN_HEIGHT } from './widgetModel';

/** Settle time after the next animation frame: a burst of content changes becomes one native call. */
export const SIZE_SYNC_SETTLE_MS = 80;

export interface WidgetSizeSyncOptions {
  /** Runs while the widget is shown and the page is inside the shell. */
  enabled: boolean;
  controller: WidgetModeController;
  settings: WidgetControllerSettings;
}

function boxWidth(element: Element): number {
  return element.getBoundingClientRect().width;
}

function observedWidth(entry: ResizeObserverEntry): number {
  const box = entry.borderBoxSize as ResizeObserverSize[] | ResizeObserverSize | undefined;
  const first = Array.isArray(box) ? box[0] : box;
  return first && typeof first.inlineSize === 'number' ? first.inlineSize : boxWidth(entry.target);
}

/**
 * Sizes the widget window to the content (the floating box or the taskbar
 * strip) through the controller: measured at once and on every resize or
 * change of its subtree, settled one animation frame plus 80 ms, and
 * applied one flush at a time. Starts afresh (a new generation) when the
 * mode, position, monitor or visibility changes; a flush of an older
 * generation applies nothing after its native call.
 */
export function useWidgetSizeSync(contentRef: RefObject<HTMLElement>, { enabled, controller, settings }: WidgetSizeSyncOptions): void {
  const generation = useRef(0);
  const latestSettings = useRef(settings);
  latestSettings.current = settings;
  const { widgetPosition, widgetMonitorId, widgetDisplayMode } = settings;

  useEffect(() => {
    const element = contentRef.current;
    if (!enabled || !element) return;
    const mine = ++generation.current;
    const stillCurrent = () => generation.current === mine;
    const snapshot: WidgetControllerSettings = { ...latestSettings.current };
    let pendingWidth: number | null = null;
    let frame: number | null = null;
    let timer: ReturnType<typeof setTimeout> | null = null;
    let flushing = false;
    let applied: { width: number; height: number } | null = null;

    const cancelWaiting = () => {
      if (frame !== null) cancelAnimationFrame(frame);
      if (timer !== null) clearTimeout(timer);
      frame = null;
      timer = null;
    };

    const flush = async () => {
      if (flushing) return;
      flushing = true;
      try {
        while (pendingWidth !== null) {
          const width = Math.ceil(pendingWidth);
          pendingWidth = null;
          if (width <= 0) continue;
          const rect = element.getBoundingClientRect();
          const height = Math.max(WIDGET_MIN_HEIGHT, Math.ceil(Math.max(rect.height, element.scrollHeight)));
          if (applied && applied.width === width && applied.height === height) continue;
          if (!stillCurrent()) return;
          try {
            await controller.syncBounds(snapshot, width, height, stillCurrent);
            if (!stillCurrent()) return;
            applied = { width, height };
          } catch (error) {
            // Left unapplied: the next measurement of this size tries again.
            frontendLog('error', 'Failed to apply widget window size', { error });
          }
        }
      } finally {
        flushing = false;
      }
    };

    const measure = (width: number) => {
      if (!(width > 0) || !stillCurrent()) return;
      pendingWidth = width;
      cancelWaiting();
      frame = requestAnimationFrame(() => {
        frame = null;
        timer = setTimeout(() => {
          timer = null;
          void flush();
        }, SIZE_SYNC_SETTLE_MS);
      });
    };

    measure(boxWidth(element));
    let resizeObserver: ResizeObserver | null = null;
    let mutationObserver: MutationObserver | null = null;
    if (typeof ResizeObserver !== 'undefined') {
      resizeObserver = new ResizeObserver((entries) => {
        const entry = entries[entries.length - 1];
        if (entry) measure(observedWidth(entry));
      });
      resizeObserver.observe(element);
      mutationObserver = new MutationObserver(() => measure(boxWidth(element)));
      mutationObserver.observe(element, { childList: true, subtree: true, characterData: true });
    }

    return () => {
      generation.current += 1;
      cancelWaiting();
      resizeObserver?.disconnect();
      mutationObserver?.disconnect();
    };
  }, [contentRef, enabled, controller, widgetPosition, widgetMonitorId, widgetDisplayMode]);
}
