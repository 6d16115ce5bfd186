import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import {
  BORDER_BASE_STROKE,
  BORDER_BASE_STROKE_STILL,
  BORDER_BASE_WIDTH,
  borderRect,
  borderSegments,
  LIGHT_FRAME_MS,
  LIGHT_RUN_EVERY_MS,
  lightRunFrame,
} from './updateBorderModel';
import { usePrefersReducedMotion } from './widgetHooks';
import type { WidgetView } from './widgetModel';

const segments = borderSegments();

function useOwnSize(): [React.RefObject<SVGSVGElement>, { width: number; height: number }] {
  const ref = useRef<SVGSVGElement>(null);
  const [size, setSize] = useState({ width: 0, height: 0 });
  useLayoutEffect(() => {
    const element = ref.current;
    if (!element) return;
    const read = () => {
      const rect = element.getBoundingClientRect();
      setSize((old) => (old.width === rect.width && old.height === rect.height ? old : { width: rect.width, height: rect.height }));
    };
    read();
    if (typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(read);
    observer.observe(element);
    return () => observer.disconnect();
  }, []);
  return [ref, size];
}

/**
 * Runs of the light while `enabled`: one at once, then one every
 * LIGHT_RUN_EVERY_MS while the page is visible, each drawn by a timer at
 * LIGHT_FRAME_MS steps straight into the segments' dash offsets (no render
 * per frame). Gives whether a run is under way.
 */
function useLightRuns(enabled: boolean, segmentRefs: React.MutableRefObject<Array<SVGRectElement | null>>): boolean {
  const [running, setRunning] = useState(false);
  useEffect(() => {
    if (!enabled) return;
    let frameTimer: ReturnType<typeof setInterval> | null = null;
    const drawFrame = (startedAt: number) => {
      const frame = lightRunFrame((Date.now() - startedAt) / 1000, segments);
      frame.offsets.forEach((offset, t) => {
        const rect = segmentRefs.current[t];
        if (!rect) return;
        rect.setAttribute('visibility', offset === null ? 'hidden' : 'visible');
        if (offset !== null) rect.setAttribute('stroke-dashoffset', String(offset));
      });
      if (frame.done && frameTimer !== null) {
        clearInterval(frameTimer);
        frameTimer = null;
        setRunning(false);
      }
    };
    const startRun = () => {
      if (frameTimer !== null || document.visibilityState === 'hidden') return;
      const startedAt = Date.now();
      setRunning(true);
      drawFrame(startedAt);
      frameTimer = setInterval(() => drawFrame(startedAt), LIGHT_FRAME_MS);
    };
    startRun();
    const runTimer = setInterval(startRun, LIGHT_RUN_EVERY_MS);
    return () => {
      clearInterval(runTimer);
      if (frameTimer !== null) clearInterval(frameTimer);
      setRunning(false);
    };
  }, [enabled, segmentRefs]);
  return running;
}

/**
 * The update attention border over the whole widget: a faint base
 * rectangle with a tapering light that runs round the edge now and then,
 * and between the runs (and always when the system asks for reduced
 * motion) a still, stronger rectangle. Pointer input passes through, and
 * assistive technology does not see it.
 */
export function UpdateBorder({ view }: { view: WidgetView }) {
  const reducedMotion = usePrefersReducedMotion();
  const [ref, { width, height }] = useOwnSize();
  const segmentRefs = useRef<Array<SVGRectElement | null>>([]);
  const drawn = width > 0 && height > 0;
  const running = useLightRuns(drawn && !reducedMotion, segmentRefs);
  const base = borderRect(view, BORDER_BASE_WIDTH, width, height);
  return (
    <svg ref={ref} className={`widget-update-border widget-update-border-${view}`} aria-hidden="true" focusable="false">
      {drawn && (
        <>
          <rect
            className="widget-update-border-base"
            x={base.x}
            y={base.y}
            width={base.width}
            height={base.height}
            rx={base.radius}
            fill="none"
            stroke={running ? BORDER_BASE_STROKE : BORDER_BASE_STROKE_STILL}
            strokeWidth={BORDER_BASE_WIDTH}
            vectorEffect="non-scaling-stroke"
          />
          {!reducedMotion &&
            segments.map((segment) => {
              const rect = borderRect(view, segment.strokeWidth, width, height);
              return (
                <rect
                  key={segment.index}
                  ref={(node) => {
                    segmentRefs.current[segment.index] = node;
                  }}
                  className="widget-update-border-segment"
                  x={rect.x}
                  y={rect.y}
                  width={rect.width}
                  height={rect.height}
                  rx={rect.radius}
                  fill="none"
                  stroke="#2563eb"
                  strokeWidth={segment.strokeWidth}
                  opacity={segment.opacity}
                  strokeLinecap="round"
                  pathLength={100}
                  strokeDasharray="0.6 99.4"
                  vectorEffect="non-scaling-stroke"
                  visibility="hidden"
                />
              );
            })}
        </>
      )}
    </svg>
  );
}
