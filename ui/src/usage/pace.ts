// The pace line of a usage tile: where the window's usage ends up at the
// average rate since the window began.

import type { Translate } from '../i18n';
import { formatRemainingTime, instantToMs, type Instant, type RemainingTimeKeys } from './resetTime';

export const FIVE_HOUR_WINDOW_MS = 5 * 3_600_000;
export const SEVEN_DAY_WINDOW_MS = 7 * 24 * 3_600_000;

/** Below this share used, or of the window's time passed (both in %), the rate says too little. */
export const PACE_MIN_PERCENT = 5;

/**
 * The length of a window from its tile id ("five-hour", "seven-day", or
 * "extra-" and the extra window's id), or null when it is not known. The
 * providers name their extra five-hour and seven-day windows so
 * ("codex-…-five-hour-window", "claude-gpt-seven-day-window"), and
 * Anthropic's model windows are weekly ("seven_day_opus"); Z.ai's monthly
 * web searches reset on a day of its own choosing, and Anthropic's extra
 * usage is a monthly pool without a start, so theirs have no length to go by.
 */
export function windowLengthMs(tileId: string): number | null {
  if (tileId.includes('five-hour')) return FIVE_HOUR_WINDOW_MS;
  if (tileId.includes('seven-day') || tileId.startsWith('extra-seven_day_')) return SEVEN_DAY_WINDOW_MS;
  return null;
}

export type UsagePace =
  /** At this rate the window is used up at `outAtMs`, before its reset. */
  | { kind: 'runsOut'; outAtMs: number }
  /** At this rate the window lasts until its reset. */
  | { kind: 'lasts' };

/**
 * The pace of a window from the share used (`utilization`, percent used
 * whatever the display shows) and the share of its time passed (from its
 * length and reset time). Null when there is nothing to say: no usage, no
 * reset time or length, a reset time already passed, a window used up, or
 * less than 5 % used or less than 5 % of its time passed.
 */
export function usagePace(
  utilization: number | null | undefined,
  resetsAt: Instant,
  lengthMs: number | null | undefined,
  now: number,
): UsagePace | null {
  if (typeof utilization !== 'number' || !Number.isFinite(utilization)) return null;
  const resetMs = instantToMs(resetsAt);
  if (resetMs === null || !lengthMs || !(lengthMs > 0) || resetMs <= now) return null;
  // Used up already: there is no pace left to tell, the tile shows 100 %.
  if (utilization >= 100) return null;
  const elapsedMs = now - (resetMs - lengthMs);
  const timeShare = (elapsedMs * 100) / lengthMs;
  if (utilization < PACE_MIN_PERCENT || timeShare < PACE_MIN_PERCENT) return null;
  if (utilization / timeShare > 1) {
    // 100 % at the average rate so far, counted from the window's start.
    const outAtMs = now + ((100 - utilization) * elapsedMs) / utilization;
    if (outAtMs < resetMs) return { kind: 'runsOut', outAtMs };
  }
  return { kind: 'lasts' };
}

/** The time until the run-out in the tile's units ("1d 15h", "2h 5m", "40m"), without "Resets in". */
const paceTimeKeys: RemainingTimeKeys = {
  passed: 'widget.resetTime.shortSoon',
  days: 'widget.resetTime.shortDays',
  dayAndHours: 'widget.resetTime.shortDaysHours',
  minutes: 'widget.resetTime.shortMinutes',
  hours: 'widget.resetTime.shortHours',
  hourAndMinutes: 'widget.resetTime.shortHoursMinutes',
};

/** The pace line's text, or null for no line. */
export function paceText(pace: UsagePace | null, translate: Translate, now: number): string | null {
  if (pace === null) return null;
  if (pace.kind === 'lasts') return translate('usageCard.paceLasts');
  return translate('usageCard.paceRunsOut', { time: formatRemainingTime(pace.outAtMs, translate, paceTimeKeys, now) });
}
