import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import * as i18n from '../i18n';
import type { LimitSummary, UsageHistory } from '../lib/types';
import { makeProfile, makeSettings } from '../test/fixtures';
import { installShellStub, rejectWith, type ShellScenario, type ShellStub } from '../test/shellStub';
import { makeWrapper } from '../provider-card/testProviders';
import { DAY_MS } from './historyData';
import { HistoryView } from './HistoryView';

// The test page has no canvas: uPlot is replaced by a stand-in that keeps
// what each chart was given.
const charts = vi.hoisted(() => [] as Array<{ options: any; data: number[][]; destroyed: boolean }>);
vi.mock('uplot', () => ({
  default: class {
    width: number;
    height: number;
    private readonly root: HTMLDivElement;
    private readonly record: { options: any; data: number[][]; destroyed: boolean };
    constructor(options: any, data: number[][], target: HTMLElement) {
      this.width = options.width;
      this.height = options.height;
      this.root = document.createElement('div');
      this.root.className = 'uplot';
      target.appendChild(this.root);
      this.record = { options, data, destroyed: false };
      charts.push(this.record);
    }
    setSize(size: { width: number; height: number }) {
      this.width = size.width;
      this.height = size.height;
    }
    destroy() {
      this.record.destroyed = true;
      this.root.remove();
    }
  },
}));

let stub: ShellStub;
const profile = makeProfile('anthropic', 'a', 'Claude');

const week: UsageHistory = {
  points: [
    { time: 1_740_000_000_000, percent: 12 },
    { time: 1_740_003_600_000, percent: 100 },
    { time: 1_740_020_000_000, percent: 4 },
  ],
  resets: [1_740_018_000_000],
};

const summary: LimitSummary = {
  windows: [
    { window: 'five_hour', periods: 4, ranOut: 1, medianPeak: 87.5 },
    { window: 'seven_day', periods: 1, ranOut: 0, medianPeak: 40 },
  ],
};

/** The export's answer: `rows` rows in a file of the chosen folder. */
function written(rows: number) {
  return { rows, path: '/home/user/out/meterlo-usage-history-20250304-090000.csv' };
}

function renderView(scenario: ShellScenario = {}) {
  stub = installShellStub({
    scenario: { get_limit_summary: summary, get_usage_history: week, 'plugin:dialog|open': '/home/user/out', export_usage_history: written(12), ...scenario },
  });
  const onClose = vi.fn();
  const view = render(<HistoryView providerProfile={profile} onClose={onClose} />, { wrapper: makeWrapper(makeSettings({ providerProfiles: [profile] })) });
  return { ...view, onClose };
}

const summaryOf = (window: string) =>
  [...document.querySelectorAll(`.history-window[data-window="${window}"] .history-summary li`)].map((item) => item.textContent);
const liveCharts = () => charts.filter((chart) => !chart.destroyed);

beforeEach(async () => {
  charts.length = 0;
  vi.spyOn(i18n, 'currentLanguage').mockReturnValue('en');
  await i18n.changeLanguage('en');
});

afterEach(() => {
  stub?.uninstall();
});

describe('history view', () => {
  it("charts each window over the last seven days with its resets, and writes its summary under it", async () => {
    const before = Date.now();
    renderView();
    await waitFor(() => expect(liveCharts()).toHaveLength(2));
    expect([...document.querySelectorAll('.history-window-title')].map((title) => title.textContent)).toEqual(['5 Hour Usage', '7 Day Usage']);
    expect(summaryOf('five_hour')).toEqual(['Ran out 1 time in the last 7 days', 'Median peak 88% (4 periods)']);
    expect(summaryOf('seven_day')).toEqual(['Never ran out in the last 7 days', 'Median peak 40% (1 period)']);

    expect(stub.callsOf('get_limit_summary')).toEqual([{ providerProfileId: 'a', days: 7 }]);
    const asked = stub.callsOf('get_usage_history') as Array<{ window: string; from: number; to: number }>;
    expect(asked.map((call) => call.window)).toEqual(['five_hour', 'seven_day']);
    for (const call of asked) {
      expect(call.to - call.from).toBe(7 * DAY_MS);
      expect(call.to).toBeGreaterThanOrEqual(before);
    }
    // uPlot gets seconds; the x scale is the range asked for.
    const [chart] = liveCharts();
    expect(chart.data).toEqual([[1_740_000_000, 1_740_003_600, 1_740_020_000], [12, 100, 4]]);
    expect(chart.options.scales.x.range).toEqual([asked[0].from / 1000, asked[0].to / 1000]);
    expect(chart.options.scales.y.range).toEqual([0, 100]);
    expect(chart.options.plugins).toHaveLength(2);
  });

  it('asks for the new range when another is chosen, and charts it', async () => {
    renderView();
    await waitFor(() => expect(liveCharts()).toHaveLength(2));
    fireEvent.click(screen.getByRole('radio', { name: '30 days' }));
    await waitFor(() => expect(summaryOf('five_hour')[0]).toBe('Ran out 1 time in the last 30 days'));
    expect(screen.getByRole('radio', { name: '30 days' }).getAttribute('aria-checked')).toBe('true');
    expect(stub.callsOf('get_limit_summary').map((call) => call.days)).toEqual([7, 30]);
    const asked = stub.callsOf('get_usage_history') as Array<{ window: string; from: number; to: number }>;
    expect(asked).toHaveLength(4);
    expect(asked.slice(2).map((call) => [call.window, call.to - call.from])).toEqual([
      ['five_hour', 30 * DAY_MS],
      ['seven_day', 30 * DAY_MS],
    ]);
    await waitFor(() => expect(liveCharts()).toHaveLength(2));
    expect(liveCharts()[0].options.scales.x.range).toEqual([asked[2].from / 1000, asked[2].to / 1000]);
  });

  it('shows the empty state when nothing is recorded yet', async () => {
    renderView({ get_limit_summary: { windows: [] }, get_usage_history: { points: [], resets: [] } });
    await screen.findByText('Nothing recorded yet');
    expect(document.querySelector('.history-window')).toBeNull();
    expect(charts).toHaveLength(0);
  });

  it('says so when the history cannot be read, and asks again on request', async () => {
    let broken = true;
    renderView({ get_limit_summary: () => (broken ? rejectWith('database is locked') : summary) });
    await screen.findByText("Couldn't load the usage history.");
    broken = false;
    fireEvent.click(screen.getByRole('button', { name: 'Try again' }));
    await waitFor(() => expect(liveCharts()).toHaveLength(2));
    expect(stub.callsOf('get_limit_summary')).toHaveLength(2);
  });

  it.each([
    [
      'a folder chosen',
      '/home/user/out',
      written(12),
      [{ directory: '/home/user/out', providerProfileId: 'a' }],
      '.toast-success',
      'Exported 12 rows to /home/user/out/meterlo-usage-history-20250304-090000.csv.',
    ],
    [
      'one row',
      '/home/user/out',
      written(1),
      [{ directory: '/home/user/out', providerProfileId: 'a' }],
      '.toast-success',
      'Exported 1 row to /home/user/out/meterlo-usage-history-20250304-090000.csv.',
    ],
    ['the chooser cancelled', null, written(12), [], null, null],
    [
      'the export failing',
      '/home/user/out',
      rejectWith('The folder cannot be written.'),
      [{ directory: '/home/user/out', providerProfileId: 'a' }],
      '.toast-error',
      "Couldn't export the usage history. The folder cannot be written.",
    ],
  ])('exports the CSV after the folder chooser: %s', async (_name, folder, answer, exported, toastClass, toastText) => {
    renderView({ 'plugin:dialog|open': folder, export_usage_history: answer });
    await waitFor(() => expect(liveCharts()).toHaveLength(2));
    fireEvent.click(screen.getByRole('button', { name: 'Export CSV' }));
    await waitFor(() => expect(stub.callsOf('plugin:dialog|open')).toHaveLength(1));
    expect(stub.callsOf('plugin:dialog|open')[0]).toEqual({ directory: true, multiple: false, title: 'Choose a folder for the CSV file' });
    await waitFor(() => expect(screen.getByRole('button', { name: 'Export CSV' }).getAttribute('aria-disabled')).toBeNull());
    expect(stub.callsOf('export_usage_history')).toEqual(exported);
    if (toastClass) {
      await waitFor(() => expect(document.querySelector(toastClass)?.textContent).toBe(toastText));
    } else {
      expect(document.querySelector('.toast')).toBeNull();
    }
  });

  // The focus moves by script: WebKit shows no :focus-visible ring for that
  // after a click, so the view says itself that Tab moved it.
  it('marks the view as moved through with Tab, until a pointer press', async () => {
    renderView();
    await waitFor(() => expect(liveCharts()).toHaveLength(2));
    const panel = document.querySelector('.history-panel') as HTMLElement;
    expect(panel.hasAttribute('data-keyboard-focus')).toBe(false);
    fireEvent.keyDown(document.activeElement!, { key: 'Tab' });
    expect(document.activeElement?.textContent).toBe('30 days');
    expect(panel.hasAttribute('data-keyboard-focus')).toBe(true);
    fireEvent.pointerDown(panel);
    expect(panel.hasAttribute('data-keyboard-focus')).toBe(false);
    fireEvent.keyDown(document.activeElement!, { key: 'Tab', shiftKey: true });
    expect(panel.hasAttribute('data-keyboard-focus')).toBe(true);
  });

  it('closes on Escape and on a click on the dimmed layer, not on one inside the panel or a drag out of it', async () => {
    const { onClose } = renderView();
    await waitFor(() => expect(liveCharts()).toHaveLength(2));
    const panel = document.querySelector('.history-panel') as HTMLElement;
    const layer = screen.getByTestId('history-overlay');
    fireEvent.pointerDown(panel);
    fireEvent.pointerUp(panel);
    fireEvent.click(panel);
    // Pressed in the panel, released on the layer: a drag, not a click outside.
    fireEvent.pointerDown(panel);
    fireEvent.pointerUp(layer);
    fireEvent.click(layer);
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.pointerDown(layer);
    fireEvent.pointerUp(layer);
    fireEvent.click(layer);
    expect(onClose).toHaveBeenCalledTimes(1);
    act(() => {
      fireEvent.keyDown(document.activeElement ?? panel, { key: 'Escape' });
    });
    expect(onClose).toHaveBeenCalledTimes(2);
  });
});
