import { beforeAll, describe, expect, it } from 'vitest';
import { changeLanguage, translate } from '../i18n';
import { nativeExtraWindows } from '../test/fixtures';
import { FIVE_HOUR_WINDOW_MS, paceText, SEVEN_DAY_WINDOW_MS, usagePace, windowLengthMs } from './pace';

const NOW = Date.parse('2025-03-04T09:00:00Z');
const MINUTE = 60_000;
const HOUR = 3_600_000;
const FIVE_HOURS = FIVE_HOUR_WINDOW_MS;
const SEVEN_DAYS = SEVEN_DAY_WINDOW_MS;

/** The reset of a window `passed` of whose `length` has gone by at NOW. */
function resetAfter(length: number, passed: number): string {
  return new Date(NOW - passed + length).toISOString();
}

beforeAll(async () => {
  await changeLanguage('en');
});

describe('the pace line', () => {
  it.each<[string, number | null, string | null, number | null, string | null]>([
    // name, utilization, reset time, window length, line
    ['early in the window: 3 % of its time passed', 40, resetAfter(FIVE_HOURS, 9 * MINUTE), FIVE_HOURS, null],
    ['little used: 4 % after half the window', 4, resetAfter(FIVE_HOURS, 2.5 * HOUR), FIVE_HOURS, null],
    ['at the lower bounds: 5 % used after 5 % of the time', 5, resetAfter(FIVE_HOURS, 15 * MINUTE), FIVE_HOURS, 'At this pace: lasts until the reset'],
    ['on pace: 50 % used after half the window', 50, resetAfter(FIVE_HOURS, 2.5 * HOUR), FIVE_HOURS, 'At this pace: lasts until the reset'],
    ['under pace: 30 % used after half the window', 30, resetAfter(FIVE_HOURS, 2.5 * HOUR), FIVE_HOURS, 'At this pace: lasts until the reset'],
    // 20 % left at 80 % per 2.5 h: 37.5 min.
    ['over pace: 80 % used after half the window', 80, resetAfter(FIVE_HOURS, 2.5 * HOUR), FIVE_HOURS, 'At this pace: out in 37m'],
    // 29 % left at 71 % per 96 h: 39.2 h.
    ['over pace in a seven-day window', 71, resetAfter(SEVEN_DAYS, 96 * HOUR), SEVEN_DAYS, 'At this pace: out in 1d 15h'],
    // Too early to tell, though 10 % after 1 h of 168 would say "out in 9h".
    ['over pace early in a seven-day window', 10, resetAfter(SEVEN_DAYS, 1 * HOUR), SEVEN_DAYS, null],
    ['over pace after 6 % of a seven-day window', 20, resetAfter(SEVEN_DAYS, 10.08 * HOUR), SEVEN_DAYS, 'At this pace: out in 1d 16h'],
    ['after the time it would run out: used up', 100, resetAfter(FIVE_HOURS, 2.5 * HOUR), FIVE_HOURS, null],
    ['after the time it would run out: over the limit', 120, resetAfter(FIVE_HOURS, 4 * HOUR), FIVE_HOURS, null],
    ['no reset time', 80, null, FIVE_HOURS, null],
    ['a reset time that is no date', 80, 'soon', FIVE_HOURS, null],
    ['a reset time already passed', 80, new Date(NOW - MINUTE).toISOString(), FIVE_HOURS, null],
    ['a reset further away than the window is long', 80, new Date(NOW + 6 * HOUR).toISOString(), FIVE_HOURS, null],
    ['unknown length', 80, resetAfter(FIVE_HOURS, 2.5 * HOUR), null, null],
    ['no usage', null, resetAfter(FIVE_HOURS, 2.5 * HOUR), FIVE_HOURS, null],
  ])('%s', (_name, utilization, resetsAt, length, line) => {
    expect(paceText(usagePace(utilization, resetsAt, length, NOW), translate, NOW)).toBe(line);
  });

  it('counts the run-out from the average rate since the window began', () => {
    // 60 % after 2 h of 5: 40 % more takes 80 min.
    expect(usagePace(60, resetAfter(FIVE_HOURS, 2 * HOUR), FIVE_HOURS, NOW)).toEqual({ kind: 'runsOut', outAtMs: NOW + 80 * MINUTE });
  });

  it('writes the run-out time in the tile units of each language', async () => {
    const pace = usagePace(71, resetAfter(SEVEN_DAYS, 96 * HOUR), SEVEN_DAYS, NOW);
    try {
      await changeLanguage('de');
      expect(paceText(pace, translate, NOW)).toBe('Bei diesem Tempo: aufgebraucht in 1 T 15 h');
      await changeLanguage('ko');
      expect(paceText(pace, translate, NOW)).toBe('이 속도면 1일 15시간 후 소진');
    } finally {
      await changeLanguage('en');
    }
  });
});

describe('window lengths', () => {
  it.each([
    ['five-hour', FIVE_HOURS],
    ['seven-day', SEVEN_DAYS],
    ['extra-spark', null],
    ['extra-seven_day_cowork', SEVEN_DAYS],
  ])('%s is %s ms long', (id, length) => {
    expect(windowLengthMs(id)).toBe(length);
  });

  it("knows the length of every extra window the providers send but Z.ai's monthly web searches and Anthropic's extra usage", () => {
    const lengths = Object.values(nativeExtraWindows)
      .flat()
      .map((window) => [window.id, windowLengthMs(`extra-${window.id}`)]);
    expect(lengths).toEqual([
      ['codex-bengalfox-five-hour-window', FIVE_HOURS],
      ['codex-bengalfox-seven-day-window', SEVEN_DAYS],
      ['seven_day_opus', SEVEN_DAYS],
      ['seven_day_sonnet', SEVEN_DAYS],
      ['extra_usage', null],
      ['claude-gpt-five-hour-window', FIVE_HOURS],
      ['claude-gpt-seven-day-window', SEVEN_DAYS],
      ['web-searches-monthly', null],
    ]);
  });
});
