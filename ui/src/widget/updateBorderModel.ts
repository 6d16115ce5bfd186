// Geometry of the update attention border: a tapering light of 34 dash
// segments that runs round the widget's edge.

import type { WidgetView } from './widgetModel';

export const BORDER_SEGMENT_COUNT = 34;
export const BORDER_DELAY_STEP_S = 0.012;
export const BORDER_LOOP_S = 2.2;
export const BORDER_BASE_STROKE = '#2563eb38';
export const BORDER_BASE_STROKE_STILL = '#2563eba6';
export const BORDER_BASE_WIDTH = 0.75;

// The light does not run without end: each frame of an animation costs the
// widget a full repaint without GPU compositing (most of a core at 60 frames
// a second). It runs round once at once, then once every LIGHT_RUN_EVERY_MS,
// drawn at LIGHT_FRAME_MS steps; between runs the border stands still in
// its stronger colour, as under reduced motion. The native widget window
// shows a changing page at most every 80 ms (its snapshot painter), so
// frames drawn more often would never be seen.
export const LIGHT_FRAME_MS = 80;
export const LIGHT_RUN_EVERY_MS = 60_000;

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

/**
 * One frame of a run of the light, `elapsedS` seconds after the run began:
 * the dash offset of every segment (pathLength 100), or null for a segment
 * not drawn. The head leaves the start of the outline first and the tail
 * follows with the segments' delays; each segment goes round once and stops
 * at the start, so the light grows out of the corner and vanishes into it.
 * `done` once the last segment is home.
 */
export function lightRunFrame(elapsedS: number, segments: BorderSegment[]): { offsets: Array<number | null>; done: boolean } {
  const lead = Math.max(...segments.map((segment) => -segment.delay));
  let done = true;
  const offsets = segments.map((segment) => {
    const progress = (elapsedS - (lead + segment.delay)) / BORDER_LOOP_S;
    if (progress < 1) done = false;
    return progress >= 0 && progress < 1 ? -100 * progress : null;
  });
  return { offsets, done };
}
