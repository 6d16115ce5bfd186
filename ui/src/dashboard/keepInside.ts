// Keeps the timeline's labels inside its panel: a pin near either end of the
// axis would otherwise have its centred chip, tooltip or tick label run past
// the panel's border. Each box moves sideways by a CSS variable,
// --inside-shift, which its transform adds; the pin itself stays in place.

import { useEffect, useLayoutEffect, type RefObject } from 'react';
import { shiftInside } from './timeline';

/** The boxes moved, inside the panel. */
export const KEPT_INSIDE_SELECTOR = '.timeline-pin-chip, .timeline-pin-tooltip, .reset-timeline-tick-label';
/** Room left between a moved box and the panel's border, px. */
export const PANEL_INSET = 4;

function appliedShift(node: HTMLElement): number {
  const value = Number.parseFloat(node.style.getPropertyValue('--inside-shift'));
  return Number.isFinite(value) ? value : 0;
}

/** Moves every kept box of `panel` so it lies within the panel's inner edges (less the inset). */
export function keepLabelsInside(panel: HTMLElement): void {
  const outer = panel.getBoundingClientRect();
  const min = outer.left + panel.clientLeft + PANEL_INSET;
  const max = outer.left + panel.clientLeft + panel.clientWidth - PANEL_INSET;
  if (max <= min) return;
  for (const node of Array.from(panel.querySelectorAll<HTMLElement>(KEPT_INSIDE_SELECTOR))) {
    const box = node.getBoundingClientRect();
    if (box.width === 0) continue;
    // Where the box sits without a shift of its own.
    const left = box.left - appliedShift(node);
    const shift = Math.round(shiftInside(left, left + box.width, min, max) * 100) / 100;
    if (shift !== appliedShift(node)) node.style.setProperty('--inside-shift', `${shift}px`);
  }
}

/**
 * Keeps the labels of the panel inside it after every draw, when the panel
 * changes size (the window was resized) and when a font arrives. `drawn`
 * says whether the panel is there.
 */
export function useLabelsKeptInside(panelRef: RefObject<HTMLElement>, drawn: boolean): void {
  useLayoutEffect(() => {
    if (panelRef.current) keepLabelsInside(panelRef.current);
  });

  useEffect(() => {
    const panel = panelRef.current;
    if (!panel) return;
    const update = () => keepLabelsInside(panel);
    const observer = typeof ResizeObserver === 'function' ? new ResizeObserver(update) : null;
    observer?.observe(panel);
    const fonts = document.fonts as FontFaceSet | undefined;
    fonts?.addEventListener?.('loadingdone', update);
    return () => {
      observer?.disconnect();
      fonts?.removeEventListener?.('loadingdone', update);
    };
  }, [panelRef, drawn]);
}
