import { useEffect, useRef } from 'react';
import uPlot from 'uplot';
import 'uplot/dist/uPlot.min.css';
import type { UsageHistory } from '../lib/types';
import { historyChartSetup, type ChartPalette, type TooltipTexts } from './historyChart';

export interface HistoryChartProps {
  title: string;
  history: UsageHistory;
  from: number;
  to: number;
  days: number;
  palette: ChartPalette;
  tooltip: TooltipTexts;
  /** What the chart shows, for assistive technology. */
  description: string;
}

const FALLBACK_WIDTH = 480;

/** One window's chart: uPlot on its canvas, as wide as its box, drawn anew when what it shows changes. */
export function HistoryChart({ title, history, from, to, days, palette, tooltip, description }: HistoryChartProps) {
  const boxRef = useRef<HTMLDivElement>(null);
  const tooltipRef = useRef(tooltip);
  tooltipRef.current = tooltip;

  useEffect(() => {
    const box = boxRef.current;
    if (!box) return;
    const width = () => box.clientWidth || FALLBACK_WIDTH;
    const { options, data } = historyChartSetup({
      title,
      history,
      from,
      to,
      days,
      width: width(),
      palette,
      tooltip: (time, percent) => tooltipRef.current(time, percent),
    });
    const chart = new uPlot(options, data, box);
    const observer =
      typeof ResizeObserver === 'function'
        ? new ResizeObserver(() => {
            if (box.clientWidth > 0 && box.clientWidth !== chart.width) chart.setSize({ width: box.clientWidth, height: chart.height });
          })
        : null;
    observer?.observe(box);
    return () => {
      observer?.disconnect();
      chart.destroy();
    };
  }, [title, history, from, to, days, palette]);

  return <div ref={boxRef} className="history-chart" role="img" aria-label={description} />;
}
