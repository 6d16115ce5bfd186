import { describe, expect, it } from 'vitest';
import { translate } from '../i18n';
import type { UsageData } from '../lib/types';
import { makeProfile } from '../test/fixtures';
import { msUntilTimelineChange, shiftInside, timelineEntries, timelinePosition, timelineTicks, timelineTooltip } from './timeline';

const NOW = Date.parse('2025-03-04T09:00:00Z');
const HOUR = 3_600_000;
const at = (hours: number) => new Date(NOW + hours * HOUR).toISOString();
const keysOnly = (key: string, values?: Record<string, unknown>) => `${key} ${JSON.stringify(values ?? {})}`;

function usage(fiveHours: number | null, sevenDays: number | null): UsageData {
  return {
    five_hour: fiveHours === null ? null : { utilization: 1, resets_at: at(fiveHours) },
    seven_day: sevenDays === null ? null : { utilization: 1, resets_at: at(sevenDays) },
    plan_type: null,
    rate_limit_reset_credits: null,
    extra_windows: [],
  };
}

describe('timelinePosition', () => {
  it.each([
    [-1, 0],
    [0, 0],
    [2.5, 25],
    [5, 50],
    [72, 70.55],
    [168, 100],
    [240, 100],
  ])('%d hours sit at %d %%', (hours, percent) => {
    expect(timelinePosition(hours)).toBeCloseTo(percent, 2);
  });

  it('places the day ticks where their hours are', () => {
    const minor = timelineTicks.filter((tick) => tick.kind === 'minor').map((tick) => Number(tick.position.toFixed(2)));
    expect(minor).toEqual([10, 20, 40, 55.83, 63.19, 77.91, 85.28, 92.64]);
  });
});

describe('timelineEntries', () => {
  const work = makeProfile('openai', 'w', 'Work');
  const plain = makeProfile('anthropic', 'p');

  it("lists the coming resets of profiles with data, earliest first, with the profile's name", () => {
    const entries = timelineEntries([work, plain], { w: { usageData: usage(3, 100) }, p: { usageData: usage(1, null) } }, NOW);
    expect(entries.map((entry) => [entry.id, entry.nickname, entry.periodType])).toEqual([
      ['p-5h', 'Anthropic', '5h'],
      ['w-5h', 'Work', '5h'],
      ['w-7d', 'Work', '7d'],
    ]);
  });

  it('leaves out past resets, absent windows and profiles without data', () => {
    expect(timelineEntries([work, plain], { w: { usageData: usage(-0.1, null) }, p: { usageData: null } }, NOW)).toEqual([]);
    expect(timelineEntries([work], { w: { usageData: usage(null, 20) } }, NOW).map((entry) => entry.periodType)).toEqual(['7d']);
  });

  it('keeps list order for equal times', () => {
    const entries = timelineEntries([work, plain], { w: { usageData: usage(2, null) }, p: { usageData: usage(2, null) } }, NOW);
    expect(entries.map((entry) => entry.id)).toEqual(['w-5h', 'p-5h']);
  });
});

describe('timelineTooltip', () => {
  it.each([
    [1.5, 'usageCard.resetsHourAndMinutes {"hours":1,"minutes":30}'],
    [48, 'usageCard.resetsInDays {"days":2}'],
    [49.5, 'usageCard.resetsDayAndHours {"days":2,"hours":1}'],
    [3, 'usageCard.resetsInHours {"hours":3}'],
    [0.5, 'usageCard.resetsInMinutes {"minutes":30}'],
    [-0.01, 'usageCard.resetsInMinutes {"minutes":0}'],
  ])('%d hours ahead reads %s', (hours, text) => {
    expect(timelineTooltip(new Date(NOW + hours * HOUR), NOW, keysOnly)).toBe(text);
  });

  it('reads as the reset texts in English', () => {
    expect(timelineTooltip(new Date(NOW + 1.5 * HOUR), NOW, (key, values) => translate(key, { ...values, lng: 'en' }))).toBe('Resets in 1h 30m');
  });
});

describe('msUntilTimelineChange', () => {
  const now = 1_000_000_000_000;
  it.each([
    ['no resets: a minute', [], 60_000],
    ['a countdown 2 h 0 m 30 s: when it passes 2 h 0 m', [now + 7_230_000], 30_001],
    ['a countdown on a whole minute: just after it', [now + 120_000], 1],
    ['the sooner of two', [now + 90_000, now + 7_210_000], 10_001],
    ['a reset 5 s away: when it has come', [now + 5_000], 5_001],
    ['a reset already past: left out', [now - 1, now + 7_230_000], 30_001],
  ])('%s', (_name, resets, expected) => {
    expect(msUntilTimelineChange(resets, now)).toBe(expected);
  });

  it('waits exactly until the tooltip reads differently', () => {
    const resetsAt = new Date(now + 2 * 3_600_000 + 17 * 60_000 + 12_345);
    const wait = msUntilTimelineChange([resetsAt.getTime()], now);
    const text = (at: number) => timelineTooltip(resetsAt, at, translate);
    expect(text(now + wait - 1)).toBe(text(now));
    expect(text(now + wait)).not.toBe(text(now));
  });
});


describe('shiftInside', () => {
  // The room is 10..110 px.
  it.each([
    ['a box inside stays', 20, 80, 0],
    ['a box touching both edges stays', 10, 110, 0],
    ['a box past the left edge moves right', -20, 40, 30],
    ['a box past the right edge moves left', 90, 130, -20],
    ['a box wider than the room starts at the left edge', -5, 125, 15],
    ['a box wider than the room past the right edge starts at the left edge', 50, 200, -40],
  ])('%s', (_name, left, right, shift) => {
    expect(shiftInside(left, right, 10, 110)).toBe(shift);
  });
});
