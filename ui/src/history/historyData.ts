// Pure helpers of the history view: which windows it charts, the range it
// asks for, the texts under each chart and the chart's day ticks.

import type { Translate } from '../i18n';
import type { LimitSummaryWindow, ProviderKind, UsageData, UsageHistory } from '../lib/types';
import { extraWindowName, isAnthropicModelWindow } from '../usage/extraWindowNames';
import { formatUsagePercent } from '../usage/usageDisplay';

/** The ranges the view offers, in days. */
export const HISTORY_RANGES = [7, 30, 90] as const;
export type HistoryRange = (typeof HISTORY_RANGES)[number];

export const DAY_MS = 86_400_000;

export const FIVE_HOUR_WINDOW = 'five_hour';
export const SEVEN_DAY_WINDOW = 'seven_day';

/** One chart of the view: the window as the history names it, and its title. */
export interface HistoryWindow {
  window: string;
  title: string;
}

export interface HistoryWindowOptions {
  openaiHideSparkUsage: boolean;
  googleHideClaudeGptUsage: boolean;
  anthropicHideModelWindows: boolean;
}

/** Whether the user hides this extra window on the cards (and so here). */
function hidesExtraWindow(kind: ProviderKind, window: string, options: HistoryWindowOptions): boolean {
  return (
    (kind === 'openai' && options.openaiHideSparkUsage) ||
    (kind === 'google' && options.googleHideClaudeGptUsage) ||
    (kind === 'anthropic' && options.anthropicHideModelWindows && isAnthropicModelWindow(window))
  );
}

/**
 * The windows to chart, in the cards' order: five-hour, seven-day, then the
 * extra windows, each by the name its tile has. A window is there when the
 * profile's usage has it or the summary saw a period of it (one the provider
 * no longer sends still has its history); extra windows the user hides on
 * the cards stay hidden.
 */
export function historyWindows(
  kind: ProviderKind,
  usage: UsageData | null | undefined,
  summary: readonly LimitSummaryWindow[],
  options: HistoryWindowOptions,
  translate: Translate,
): HistoryWindow[] {
  const summarised = new Set(summary.map((row) => row.window));
  const windows: HistoryWindow[] = [];
  if (usage?.five_hour || summarised.has(FIVE_HOUR_WINDOW)) {
    windows.push({ window: FIVE_HOUR_WINDOW, title: translate('dashboard.fiveHourUsage') });
  }
  if (usage?.seven_day || summarised.has(SEVEN_DAY_WINDOW)) {
    windows.push({ window: SEVEN_DAY_WINDOW, title: translate('dashboard.sevenDayUsage') });
  }
  const seen = new Set(windows.map((entry) => entry.window));
  for (const extra of usage?.extra_windows ?? []) {
    if (seen.has(extra.id) || hidesExtraWindow(kind, extra.id, options)) continue;
    seen.add(extra.id);
    windows.push({ window: extra.id, title: extraWindowName(kind, extra, translate) });
  }
  for (const row of summary) {
    if (seen.has(row.window) || hidesExtraWindow(kind, row.window, options)) continue;
    seen.add(row.window);
    const stored = { id: row.window, label: row.window, short_label: null, utilization: 0, resets_at: null };
    windows.push({ window: row.window, title: extraWindowName(kind, stored, translate) });
  }
  return windows;
}

/** The range asked for: the `days` days up to `now`, in milliseconds since the epoch. */
export function historyRange(days: number, now: number): { from: number; to: number } {
  return { from: now - days * DAY_MS, to: now };
}

/**
 * The texts under a window's chart: how often it ran out in the range (or
 * that it never did) and the median of its periods' peaks; none without a
 * period in the range.
 */
export function summaryTexts(row: LimitSummaryWindow | undefined, days: number, translate: Translate): string[] {
  if (!row || row.periods <= 0) return [];
  const ranOut =
    row.ranOut > 0 ? translate('history.ranOut', { count: row.ranOut, days }) : translate('history.neverRanOut', { days });
  return [ranOut, translate('history.medianPeak', { count: row.periods, percent: formatUsagePercent(row.medianPeak) })];
}

/** Whether nothing at all was recorded for the profile in the range. */
export function isHistoryEmpty(histories: readonly (UsageHistory | undefined)[], summary: readonly LimitSummaryWindow[]): boolean {
  return summary.length === 0 && histories.every((history) => !history || history.points.length === 0);
}

/** Days between two labelled ticks of a range: about six labels, whatever the range. */
export function tickStepDays(days: number): number {
  if (days <= 7) return 1;
  if (days <= 30) return 5;
  return 15;
}

/**
 * The chart's ticks: local midnights from `from` to `to` (ms), every
 * `stepDays` days counted from the last one, in seconds (uPlot's unit).
 */
export function dayTicks(from: number, to: number, stepDays: number): number[] {
  const last = new Date(to);
  last.setHours(0, 0, 0, 0);
  const ticks: number[] = [];
  for (let date = last; date.getTime() >= from; ) {
    ticks.push(date.getTime() / 1000);
    date = new Date(date.getFullYear(), date.getMonth(), date.getDate() - stepDays);
  }
  return ticks.reverse();
}

/** A tick's label: the local month and day, as the reset dates write them ("3/5"). */
export function dayLabel(seconds: number): string {
  const date = new Date(seconds * 1000);
  return `${date.getMonth() + 1}/${date.getDate()}`;
}

/** uPlot's data of a window: times in seconds and the percentages used. */
export function chartData(history: UsageHistory): [number[], number[]] {
  return [history.points.map((point) => point.time / 1000), history.points.map((point) => point.percent)];
}

/** The top of the percentage axis: 100, or more when the provider reported more. */
export function percentAxisTop(history: UsageHistory): number {
  const highest = history.points.reduce((top, point) => Math.max(top, point.percent), 0);
  return highest > 100 ? Math.ceil(highest / 25) * 25 : 100;
}
