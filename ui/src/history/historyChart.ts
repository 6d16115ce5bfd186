// A window's chart in the history view, drawn by uPlot on its canvas: the
// percentage used as a line, each reset as a dashed mark across the plot,
// and a tooltip with the time and percentage under the cursor.

import type uPlot from 'uplot';
import type { UsageHistory } from '../lib/types';
import { chartData, dayLabel, dayTicks, percentAxisTop, tickStepDays } from './historyData';

export const CHART_HEIGHT = 150;

/** The chart's colours in one palette (canvas colours cannot follow the page's CSS variables by themselves). */
export interface ChartPalette {
  line: string;
  fill: string;
  axis: string;
  grid: string;
  reset: string;
}

export const chartPalettes: Record<'light' | 'dark', ChartPalette> = {
  light: { line: '#2563eb', fill: 'rgba(37, 99, 235, 0.12)', axis: '#6b7280', grid: 'rgba(0, 0, 0, 0.08)', reset: '#d97706' },
  dark: { line: '#60a5fa', fill: 'rgba(96, 165, 250, 0.16)', axis: '#a1a1aa', grid: 'rgba(255, 255, 255, 0.09)', reset: '#fbbf24' },
};

const AXIS_FONT = '10px Roboto, system-ui, sans-serif';

/**
 * Draws a dashed vertical line through the plot at each reset time (ms),
 * under the usage line; resets outside the plotted range are left out.
 */
export function resetMarksPlugin(resets: readonly number[], color: string): uPlot.Plugin {
  return {
    hooks: {
      drawAxes: (chart: uPlot) => {
        const { ctx, bbox } = chart;
        const ratio = typeof devicePixelRatio === 'number' && devicePixelRatio > 0 ? devicePixelRatio : 1;
        ctx.save();
        ctx.strokeStyle = color;
        ctx.lineWidth = ratio;
        ctx.setLineDash([4 * ratio, 3 * ratio]);
        ctx.beginPath();
        for (const at of resets) {
          const x = Math.round(chart.valToPos(at / 1000, 'x', true));
          if (!(x >= bbox.left && x <= bbox.left + bbox.width)) continue;
          ctx.moveTo(x, bbox.top);
          ctx.lineTo(x, bbox.top + bbox.height);
        }
        ctx.stroke();
        ctx.restore();
      },
    },
  };
}

/** The texts of the tooltip at one point. */
export type TooltipTexts = (timeMs: number, percent: number) => { time: string; percent: string };

/**
 * A small tooltip over the plot that follows uPlot's cursor: the time and
 * the percentage of the nearest point, kept inside the plot.
 */
export function tooltipPlugin(texts: TooltipTexts): uPlot.Plugin {
  let tip: HTMLDivElement | null = null;
  let timeLine: HTMLSpanElement | null = null;
  let percentLine: HTMLSpanElement | null = null;
  return {
    hooks: {
      init: (chart: uPlot) => {
        tip = document.createElement('div');
        tip.className = 'history-tooltip';
        tip.setAttribute('role', 'tooltip');
        tip.hidden = true;
        timeLine = document.createElement('span');
        timeLine.className = 'history-tooltip-time';
        percentLine = document.createElement('span');
        percentLine.className = 'history-tooltip-percent';
        tip.append(timeLine, percentLine);
        chart.over.appendChild(tip);
      },
      setCursor: (chart: uPlot) => {
        if (!tip || !timeLine || !percentLine) return;
        const index = chart.cursor.idx;
        const time = index === null || index === undefined ? undefined : chart.data[0][index];
        const percent = index === null || index === undefined ? undefined : chart.data[1][index];
        if (time === undefined || percent === null || percent === undefined || (chart.cursor.left ?? -1) < 0) {
          tip.hidden = true;
          return;
        }
        const text = texts(time * 1000, percent);
        timeLine.textContent = text.time;
        percentLine.textContent = text.percent;
        tip.hidden = false;
        const x = chart.valToPos(time, 'x');
        const y = chart.valToPos(percent, 'y');
        const width = chart.over.clientWidth;
        const left = Math.min(Math.max(0, x + 10), Math.max(0, width - tip.offsetWidth));
        const top = y - tip.offsetHeight - 8 < 0 ? y + 10 : y - tip.offsetHeight - 8;
        tip.style.left = `${left}px`;
        tip.style.top = `${top}px`;
      },
    },
  };
}

export interface HistoryChartInput {
  title: string;
  history: UsageHistory;
  /** The range shown, ms since the epoch. */
  from: number;
  to: number;
  days: number;
  width: number;
  palette: ChartPalette;
  tooltip: TooltipTexts;
}

/** uPlot's options and data for a window's chart. */
export function historyChartSetup(input: HistoryChartInput): { options: uPlot.Options; data: uPlot.AlignedData } {
  const { palette } = input;
  const top = percentAxisTop(input.history);
  const data = chartData(input.history);
  const ticks = dayTicks(input.from, input.to, tickStepDays(input.days));
  const axis = {
    stroke: palette.axis,
    font: AXIS_FONT,
    grid: { stroke: palette.grid, width: 1 },
    ticks: { stroke: palette.grid, width: 1, size: 4 },
  };
  const options: uPlot.Options = {
    width: input.width,
    height: CHART_HEIGHT,
    legend: { show: false },
    // The chart reads; it does not zoom.
    cursor: { drag: { x: false, y: false, setScale: false }, points: { size: 7, fill: palette.line, stroke: palette.line } },
    scales: {
      x: { time: true, range: [input.from / 1000, input.to / 1000] },
      y: { range: [0, top] },
    },
    series: [
      {},
      {
        label: input.title,
        stroke: palette.line,
        fill: palette.fill,
        width: 1.5,
        // Few points are easier to read with their dots.
        points: { show: data[0].length <= 60, size: 4, fill: palette.line },
      },
    ],
    axes: [
      { ...axis, splits: () => ticks, values: (_chart: uPlot, splits: number[]) => splits.map(dayLabel), size: 28 },
      {
        ...axis,
        splits: () => Array.from({ length: top / 25 + 1 }, (_, step) => step * 25),
        values: (_chart: uPlot, splits: number[]) => splits.map((value) => `${value}%`),
        size: 42,
      },
    ],
    plugins: [resetMarksPlugin(input.history.resets, palette.reset), tooltipPlugin(input.tooltip)],
  };
  return { options, data };
}
