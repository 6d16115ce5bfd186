import type uPlot from 'uplot';
import { describe, expect, it } from 'vitest';
import { chartPalettes, historyChartSetup, resetMarksPlugin, tooltipPlugin } from './historyChart';

/** A drawing context that writes down the path calls. */
function recordingContext() {
  const calls: string[] = [];
  const context = {
    save: () => calls.push('save'),
    restore: () => calls.push('restore'),
    beginPath: () => calls.push('beginPath'),
    stroke: () => calls.push('stroke'),
    setLineDash: (dash: number[]) => calls.push(`dash ${dash.join(',')}`),
    moveTo: (x: number, y: number) => calls.push(`moveTo ${x},${y}`),
    lineTo: (x: number, y: number) => calls.push(`lineTo ${x},${y}`),
    strokeStyle: '',
    lineWidth: 0,
  };
  return { calls, context };
}

/** Enough of a uPlot chart for the plugins: a plot from x 50 to 450 for seconds 0..400. */
function fakeChart(context: unknown, data: Array<Array<number | null>> = [[], []]) {
  const over = document.createElement('div');
  Object.defineProperty(over, 'clientWidth', { value: 400 });
  return {
    ctx: context,
    bbox: { left: 50, top: 10, width: 400, height: 100 },
    over,
    data,
    cursor: { idx: null as number | null, left: -10 },
    valToPos: (value: number, scale: string, canvasPixels?: boolean) =>
      scale === 'x' ? value + (canvasPixels ? 50 : 0) : 100 - value,
  };
}

describe('reset marks', () => {
  it('draws a dashed line through the plot at each reset inside it, and none outside', () => {
    const { calls, context } = recordingContext();
    const plugin = resetMarksPlugin([-5_000, 100_000, 250_500, 900_000], '#d97706');
    (plugin.hooks.drawAxes as (chart: uPlot) => void)(fakeChart(context) as unknown as uPlot);
    expect(context.strokeStyle).toBe('#d97706');
    expect(calls.filter((call) => call.startsWith('moveTo') || call.startsWith('lineTo'))).toEqual([
      'moveTo 150,10',
      'lineTo 150,110',
      'moveTo 301,10',
      'lineTo 301,110',
    ]);
    expect(calls[0]).toBe('save');
    expect(calls).toContain('stroke');
    expect(calls[calls.length - 1]).toBe('restore');
    expect(calls.some((call) => call.startsWith('dash ') && call !== 'dash ')).toBe(true);
  });
});

describe('the tooltip', () => {
  it('names the time and percentage of the point under the cursor, and hides off the plot', () => {
    const chart = fakeChart(null, [[100, 200, 300], [12, 55, null]]);
    const plugin = tooltipPlugin((time, percent) => ({ time: `t=${time}`, percent: `${percent}%` }));
    const hooks = plugin.hooks as { init: (chart: uPlot) => void; setCursor: (chart: uPlot) => void };
    hooks.init(chart as unknown as uPlot);
    const tip = chart.over.querySelector('.history-tooltip') as HTMLElement;
    expect(tip.hidden).toBe(true);

    Object.assign(chart.cursor, { idx: 1, left: 200 });
    hooks.setCursor(chart as unknown as uPlot);
    expect(tip.hidden).toBe(false);
    expect(tip.textContent).toBe('t=200000' + '55%');
    expect(tip.style.left).toBe('210px');

    // A gap in the data, and the cursor leaving the plot.
    Object.assign(chart.cursor, { idx: 2, left: 300 });
    hooks.setCursor(chart as unknown as uPlot);
    expect(tip.hidden).toBe(true);
    Object.assign(chart.cursor, { idx: 0, left: -10 });
    hooks.setCursor(chart as unknown as uPlot);
    expect(tip.hidden).toBe(true);
  });
});

describe('historyChartSetup', () => {
  it('plots the range asked for, percentages on a fixed axis, and never zooms', () => {
    const from = Date.UTC(2025, 1, 25, 9);
    const to = from + 7 * 86_400_000;
    const { options, data } = historyChartSetup({
      title: '5 Hour Usage',
      history: { points: [{ time: from + 3_600_000, percent: 30 }], resets: [] },
      from,
      to,
      days: 7,
      width: 500,
      palette: chartPalettes.dark,
      tooltip: () => ({ time: '', percent: '' }),
    });
    expect(data).toEqual([[(from + 3_600_000) / 1000], [30]]);
    expect(options.scales?.x?.range).toEqual([from / 1000, to / 1000]);
    expect(options.cursor?.drag).toMatchObject({ x: false, y: false, setScale: false });
    expect(options.series[1]).toMatchObject({ stroke: chartPalettes.dark.line, fill: chartPalettes.dark.fill });
    const percentAxis = options.axes![1];
    const splits = (percentAxis.splits as () => number[])();
    expect(splits).toEqual([0, 25, 50, 75, 100]);
    expect((percentAxis.values as (chart: unknown, splits: number[]) => string[])(null, splits)).toEqual(['0%', '25%', '50%', '75%', '100%']);
  });
});
