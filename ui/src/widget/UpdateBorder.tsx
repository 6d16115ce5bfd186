import { useLayoutEffect, useRef, useState } from 'react';
import {
  BORDER_BASE_STROKE,
  BORDER_BASE_STROKE_STILL,
  BORDER_BASE_WIDTH,
  BORDER_LOOP_S,
  borderRect,
  borderSegments,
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
 * The update attention border over the whole widget: a faint base
 * rectangle and a tapering light that runs round the edge; a still, stronger
 * rectangle when the system asks for reduced motion. Pointer input passes
 * through, and assistive technology does not see it.
 */
export function UpdateBorder({ view }: { view: WidgetView }) {
  const reducedMotion = usePrefersReducedMotion();
  const [ref, { width, height }] = useOwnSize();
  const base = borderRect(view, BORDER_BASE_WIDTH, width, height);
  return (
    <svg ref={ref} className={`widget-update-border widget-update-border-${view}`} aria-hidden="true" focusable="false">
      {width > 0 && height > 0 && (
        <>
          <rect
            className="widget-update-border-base"
            x={base.x}
            y={base.y}
            width={base.width}
            height={base.height}
            rx={base.radius}
            fill="none"
            stroke={reducedMotion ? BORDER_BASE_STROKE_STILL : BORDER_BASE_STROKE}
            strokeWidth={BORDER_BASE_WIDTH}
            vectorEffect="non-scaling-stroke"
          />
          {!reducedMotion &&
            segments.map((segment) => {
              const rect = borderRect(view, segment.strokeWidth, width, height);
              return (
                <rect
                  key={segment.index}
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
                  style={{ animationDuration: `${BORDER_LOOP_S}s`, animationDelay: `${segment.delay}s` }}
                />
              );
            })}
        </>
      )}
    </svg>
  );
}
