// Geometry of the update attention border: a tapering light of 34 dash
// segments that runs round the widget's edge.

import type { WidgetView } from './widgetModel';

export const BORDER_SEGMENT_COUNT = 34;
export const BORDER_DELAY_STEP_S = 0.012;
export const BORDER_LOOP_S = 2.2;
export const BORDER_BASE_STROKE = '#2563eb38';
export const BORDER_BASE_STROKE_STILL = '#2563eba6';
export const BORDER_BASE_WIDTH = 0.75;

export interface BorderSegment {
  index: number;
  /** Seconds, negative: the segment starts part-way through its loop. */
  delay: number;
  opacity: number;
  strokeWidth: number;
}

/** Segment 0 runs ahead, widest and opaque; the others follow thinner and fainter. */
export function borderSegments(): BorderSegment[] {
  const last = BORDER_SEGMENT_COUNT - 1;
  return Array.from({ length: BORDER_SEGMENT_COUNT }, (_, t) => {
    const n = 1 - t / last;
    return {
      index: t,
      delay: -(BORDER_SEGMENT_COUNT - t) * BORDER_DELAY_STEP_S,
      opacity: 0.06 + n ** 1.55 * 0.94,
      strokeWidth: 0.5 + n ** 0.85 * 2.75,
    };
  });
}

export interface BorderRect {
  x: number;
  y: number;
  width: number;
  height: number;
  radius: number;
}

/**
 * The rectangle of a stroke in an overlay of the given size (the box inside
 * its 1 px border). Floating: the stroke's outer edge lies on the outer edge
 * of the box's border and follows its 8 px corners. Taskbar: 1.5 px in.
 */
export function borderRect(view: WidgetView, strokeWidth: number, width: number, height: number): BorderRect {
  if (view === 'taskbar') {
    return { x: 1.5, y: 1.5, width: Math.max(0, width - 3), height: Math.max(0, height - 3), radius: 1 };
  }
  const offset = strokeWidth / 2 - 1;
  return {
    x: offset,
    y: offset,
    width: Math.max(0, width + 2 - strokeWidth),
    height: Math.max(0, height + 2 - strokeWidth),
    radius: 8 - strokeWidth / 2,
  };
}
