// The reset timeline: which resets are coming, where each sits on the axis
// and what its tooltip says.

import type { ProviderDataMap } from '../frame/ProviderDataProvider';
import type { Translate } from '../i18n';
import { profileDisplayName } from '../lib/profileName';
import type { ProviderKind, ProviderProfile } from '../lib/types';

export type TimelinePeriod = '5h' | '7d';

export interface TimelineEntry {
  id: string;
  /** The profile's name, as the pages name it everywhere. */
  nickname: string;
  resetsAt: Date;
  providerKind: ProviderKind;
  periodType: TimelinePeriod;
  providerProfileId: string;
}

const HOUR_MS = 3_600_000;
const FIVE_HOURS = 5;
const SEVEN_DAYS_HOURS = 168;

/** Percent of the axis: the left half is the next five hours, the right half 5 hours to 7 days. */
export function timelinePosition(hours: number): number {
  if (hours <= 0) return 0;
  if (hours <= FIVE_HOURS) return (hours / FIVE_HOURS) * 50;
  if (hours > SEVEN_DAYS_HOURS) return 100;
  return 50 + ((hours - FIVE_HOURS) / (SEVEN_DAYS_HOURS - FIVE_HOURS)) * 50;
}

/**
 * Milliseconds from `now` until the timeline of resets at `resetTimes` (ms
 * since the epoch) next reads differently: the soonest moment a reset's
 * countdown passes a whole minute (its tooltip counts in minutes, and at the
 * last one the reset has come and its pin goes), at most a minute. The pins
 * move less than a pixel a minute (five hours fill half the axis), so they
 * need no ticks of their own.
 */
export function msUntilTimelineChange(resetTimes: readonly number[], now: number): number {
  let soonest = 60_000;
  for (const at of resetTimes) {
    if (at <= now) continue;
    soonest = Math.min(soonest, ((at - now) % 60_000) + 1);
  }
  return soonest;
}

/** Position of an instant on the axis at `now`. */
export function timelinePositionAt(resetsAt: Date, now: number): number {
  return timelinePosition((resetsAt.getTime() - now) / HOUR_MS);
}

/** Major, minor and faint ticks with their labels, at fixed places. */
export interface TimelineTick {
  position: number;
  kind: 'major' | 'minor' | 'faint';
  label?: (translate: Translate) => string;
}

export const timelineTicks: readonly TimelineTick[] = [
  { position: 0, kind: 'major', label: (t) => t('common.now') },
  { position: timelinePosition(1), kind: 'minor' },
  { position: timelinePosition(2), kind: 'minor' },
  { position: timelinePosition(3), kind: 'faint', label: (t) => `+3${t('common.hourAbbrev')}` },
  { position: timelinePosition(4), kind: 'minor' },
  { position: 50, kind: 'major', label: (t) => `+5${t('common.hourAbbrev')}` },
  ...[24, 48, 96, 120, 144].map((hours) => ({ position: timelinePosition(hours), kind: 'minor' as const })),
  { position: 70, kind: 'faint', label: (t) => `+3${t('common.dayAbbrev')}` },
  { position: 100, kind: 'major', label: (t) => `+7${t('common.dayAbbrev')}` },
];

function futureInstant(text: string | null | undefined, now: number): Date | null {
  if (!text) return null;
  const ms = Date.parse(text);
  return Number.isFinite(ms) && ms > now ? new Date(ms) : null;
}

/** Coming five-hour and seven-day resets of every profile with data, earliest first (stable). */
export function timelineEntries(
  profiles: readonly ProviderProfile[],
  dataMap: ProviderDataMap,
  now: number,
): TimelineEntry[] {
  const entries: TimelineEntry[] = [];
  for (const profile of profiles) {
    const usage = dataMap[profile.id]?.usageData;
    if (!usage) continue;
    const nickname = profileDisplayName(profile, profiles, dataMap[profile.id]?.accountEmail);
    const windows: Array<[TimelinePeriod, string | null | undefined]> = [
      ['5h', usage.five_hour?.resets_at],
      ['7d', usage.seven_day?.resets_at],
    ];
    for (const [periodType, text] of windows) {
      const resetsAt = futureInstant(text, now);
      if (!resetsAt) continue;
      entries.push({
        id: `${profile.id}-${periodType}`,
        nickname,
        resetsAt,
        providerKind: profile.kind,
        periodType,
        providerProfileId: profile.id,
      });
    }
  }
  // Array sort is stable, so equal times keep the order above.
  return entries.sort((a, b) => a.resetsAt.getTime() - b.resetsAt.getTime());
}

/** "Resets in 1h 30m" and the like, from whole minutes left. */
export function timelineTooltip(resetsAt: Date, now: number, translate: Translate): string {
  const minutes = Math.floor((resetsAt.getTime() - now) / 60_000);
  const hours = Math.floor(minutes / 60);
  const days = Math.floor(hours / 24);
  if (days > 0) {
    const restHours = hours % 24;
    return restHours === 0
      ? translate('usageCard.resetsInDays', { days })
      : translate('usageCard.resetsDayAndHours', { days, hours: restHours });
  }
  if (hours > 0) {
    const restMinutes = minutes % 60;
    return restMinutes === 0
      ? translate('usageCard.resetsInHours', { hours })
      : translate('usageCard.resetsHourAndMinutes', { hours, minutes: restMinutes });
  }
  return translate('usageCard.resetsInMinutes', { minutes: Math.max(0, minutes) });
}

/**
 * How far to move a box spanning `left`..`right` (px) so that it lies within
 * `min`..`max`: 0 when it does; a box wider than the room starts at `min`.
 */
export function shiftInside(left: number, right: number, min: number, max: number): number {
  if (left < min || right - left > max - min) return min - left;
  if (right > max) return max - right;
  return 0;
}
