import { describe, expect, it } from 'vitest';
import { translationTables } from '../i18n/languages';
import type { Translate } from '../i18n';
import type { ExtraUsageWindow, UsageData } from '../lib/types';
import { makeProfile, nativeExtraWindows } from '../test/fixtures';
import { BORDER_LOOP_S, borderRect, borderSegments, lightRunFrame } from './updateBorderModel';
import {
  msUntilNextMinute,
  profileRows,
  remainingTimeText,
  shortenedLabels,
  shownProfiles,
  taskbarColumns,
  taskbarGroups,
} from './widgetModel';

// English texts with their placeholders filled, as the page shows them.
const t: Translate = (key, values = {}) =>
  (translationTables.en[key] ?? key).replace(/\{\{\s*(\w+)\s*\}\}/g, (_, name: string) => String(values[name]));

const NOW = Date.parse('2025-03-04T12:00:00Z');
const MINUTE = 60_000;
const at = (ms: number) => new Date(NOW + ms).toISOString();

function usage(overrides: Partial<UsageData> = {}): UsageData {
  return {
    five_hour: { utilization: 40, resets_at: at(60 * MINUTE) },
    seven_day: { utilization: 70, resets_at: at(3 * 1440 * MINUTE) },
    plan_type: null,
    rate_limit_reset_credits: null,
    extra_windows: [],
    ...overrides,
  };
}

function extra(id: string, short_label: string | null = null, label = id): ExtraUsageWindow {
  return { id, label, short_label, utilization: 10, resets_at: null };
}

describe('widths', () => {
  it.each([
    [100, false, [40, 96, 36]],
    [100, true, [40, 70, 62]],
    [60, false, [40, 58, 36]],
    [60, true, [40, 32, 62]],
  ] as const)('taskbar columns at %i %%, time view %s', (percent, timeView, columns) => {
    expect(taskbarColumns(percent, timeView)).toEqual(columns);
  });
});

describe('remaining time', () => {
  it.each([
    ['60 s', at(60_000), 'soon'],
    ['61 s', at(61_000), '1m'],
    ['45 min', at(45 * MINUTE + 5_000), '45m'],
    ['5 h', at(300 * MINUTE), '5h'],
    ['119 min', at(119 * MINUTE), '1h 59m'],
    ['24 h 30 min', at((24 * 60 + 30) * MINUTE), '1d'],
    ['49 h', at(49 * 60 * MINUTE), '2d 1h'],
    ['in the past', at(-5 * MINUTE), 'soon'],
    ['not a date', 'next tuesday', '--'],
    ['no reset time', null, '--'],
  ])('%s reads %s', (_name, resetAt, text) => {
    expect(remainingTimeText(resetAt, NOW, t)).toBe(text);
  });

  it.each([
    [Date.parse('2025-03-04T12:00:30Z'), 30_000],
    [Date.parse('2025-03-04T12:01:00Z'), 60_000],
    [Date.parse('2025-03-04T12:01:59.900Z'), 100],
  ])('the next whole minute from %i is %i ms away', (now, delay) => {
    expect(msUntilNextMinute(now)).toBe(delay);
  });
});

describe('shown profiles', () => {
  it('keeps the order of providerProfiles and ignores unknown pinned ids', () => {
    const a = makeProfile('openai', 'a');
    const b = makeProfile('google', 'b');
    const c = makeProfile('z_ai', 'c');
    expect(shownProfiles({ providerProfiles: [a, b, c], widgetProviderIds: ['c', 'gone', 'a'] })).toEqual([a, c]);
    expect(shownProfiles({ providerProfiles: [a], widgetProviderIds: undefined as unknown as string[] })).toEqual([]);
  });
});

describe('rows', () => {
  const ids = (rows: { id: string }[]) => rows.map((row) => row.id);

  it('a profile without usage shows a five-hour and a seven-day row without values', () => {
    const { base, extra: extras } = profileRows('anthropic', null, 'floating', false, t);
    expect(base).toEqual([
      { id: 'five-hour', label: '5h', usage: null, resetAt: null },
      { id: 'seven-day', label: '7d', usage: null, resetAt: null },
    ]);
    expect(extras).toEqual([]);
  });

  it('data with a seven-day window and no five-hour window gives one row', () => {
    expect(ids(profileRows('z_ai', usage({ five_hour: null }), 'floating', false, t).base)).toEqual(['seven-day']);
  });

  it('the seven-day row is always there, without values when the window is missing', () => {
    const { base } = profileRows('z_ai', usage({ seven_day: null }), 'floating', false, t);
    expect(base[1]).toEqual({ id: 'seven-day', label: '7d', usage: null, resetAt: null });
  });

  it.each([
    ['openai', 'floating', false, ['extra-spark-five-hour']],
    ['openai', 'floating', true, []],
    ['openai', 'taskbar', false, ['extra-spark-five-hour']],
    ['openai', 'taskbar', true, []],
    ['google', 'taskbar', false, ['extra-spark-five-hour']],
    ['anthropic', 'floating', false, ['extra-spark-five-hour']],
    ['anthropic', 'taskbar', false, ['extra-spark-five-hour']],
    ['z_ai', 'taskbar', false, []],
  ] as const)('%s in the %s view with Spark hidden %s shows extras %j', (kind, view, hideSpark, expected) => {
    const data = usage({ extra_windows: [extra('spark-five-hour', 'S5')] });
    expect(ids(profileRows(kind, data, view, hideSpark, t).extra)).toEqual(expected);
  });

  it('labels an extra row with its short label, else its label, and gives it a period in the taskbar', () => {
    const data = usage({ extra_windows: [extra('x-five-hour', 'X5', 'Long X'), extra('monthly', null, 'Monthly'), extra('y', '', 'Why')] });
    expect(profileRows('google', data, 'taskbar', false, t).extra.map((row) => [row.label, row.period])).toEqual([
      ['X5', 'five-hour'],
      ['Monthly', 'seven-day'],
      ['Why', 'seven-day'],
    ]);
    expect(profileRows('google', data, 'floating', false, t).extra.every((row) => row.period === undefined)).toBe(true);
  });
});

describe('taskbar groups', () => {
  const shape = (kind: 'openai' | 'google' | 'anthropic', data: UsageData) =>
    taskbarGroups(profileRows(kind, data, 'taskbar', false, t)).map((group) => [group.key, group.slots.map((slot) => slot?.id ?? null)]);

  it('OpenAI with both windows and both Spark windows: two groups side by side', () => {
    const data = usage({ extra_windows: [extra('spark-five-hour', 'S5h'), extra('spark-seven-day', 'S7d')] });
    expect(shape('openai', data)).toEqual([
      ['base', ['five-hour', 'seven-day']],
      ['extra', ['extra-spark-five-hour', 'extra-spark-seven-day']],
    ]);
  });

  it('only a seven-day window and one seven-day extra window: one group, stacked', () => {
    const data = usage({ five_hour: null, extra_windows: [extra('claude-gpt', 'CG')] });
    expect(shape('google', data)).toEqual([['weekly', ['seven-day', 'extra-claude-gpt']]]);
  });

  it('a five-hour extra window beside a seven-day-only base keeps the lines with gaps', () => {
    const data = usage({ five_hour: null, extra_windows: [extra('spark-five-hour', 'S5h')] });
    expect(shape('openai', data)).toEqual([
      ['base', [null, 'seven-day']],
      ['extra', ['extra-spark-five-hour', null]],
    ]);
  });

  it('puts the rows a five-hour layout has no place for into further groups, two to a group', () => {
    const data = usage({ extra_windows: [extra('a-five-hour'), extra('b-five-hour')] });
    expect(shape('google', data)).toEqual([
      ['base', ['five-hour', 'seven-day']],
      ['extra', ['extra-a-five-hour', null]],
      ['extra-2', ['extra-b-five-hour', null]],
    ]);
  });

  it('several seven-day extras go into their own group', () => {
    const data = usage({ five_hour: null, extra_windows: [extra('p'), extra('q')] });
    expect(shape('google', data)).toEqual([
      ['base', ['seven-day']],
      ['extra', ['extra-p', 'extra-q']],
    ]);
  });

  it("Anthropic's model windows and extra pool all show in the taskbar", () => {
    const data = usage({ extra_windows: nativeExtraWindows.anthropic });
    expect(shape('anthropic', data)).toEqual([
      ['base', ['five-hour', 'seven-day']],
      ['extra', [null, 'extra-seven_day_opus']],
      ['extra-2', ['extra-seven_day_sonnet', 'extra-extra_usage']],
    ]);
    expect(profileRows('anthropic', data, 'taskbar', false, t).extra.map((row) => [row.label, row.usage])).toEqual([
      ['Opus 7d', 40],
      ['Sonnet 7d', 96],
      ['Extra', 24.68],
    ]);
  });
});

describe('update border', () => {
  it('has 34 segments tapering from the leading one', () => {
    const segments = borderSegments();
    expect(segments).toHaveLength(34);
    expect(segments[0]).toMatchObject({ opacity: 1, strokeWidth: 3.25 });
    expect(segments[0].delay).toBeCloseTo(-0.408, 10);
    expect(segments[33].delay).toBeCloseTo(-0.012, 10);
    expect(segments[33].opacity).toBeCloseTo(0.06, 10);
    expect(segments[33].strokeWidth).toBeCloseTo(0.5, 10);
    for (let i = 1; i < segments.length; i += 1) {
      expect(segments[i].opacity).toBeLessThan(segments[i - 1].opacity);
      expect(segments[i].strokeWidth).toBeLessThan(segments[i - 1].strokeWidth);
    }
  });

  it('lays each floating stroke on the outer edge of the box border', () => {
    // The overlay is the box inside its 1 px border: 228 x 60 for a 230 x 62 box.
    expect(borderRect('floating', 3.25, 228, 60)).toEqual({ x: 0.625, y: 0.625, width: 226.75, height: 58.75, radius: 6.375 });
    expect(borderRect('floating', 0.75, 228, 60)).toEqual({ x: -0.625, y: -0.625, width: 229.25, height: 61.25, radius: 7.625 });
    expect(borderRect('taskbar', 3.25, 300, 48)).toEqual({ x: 1.5, y: 1.5, width: 297, height: 45, radius: 1 });
  });

  it.each([
    // seconds into a run, drawn segments, head offset, tail offset, done
    [0, 1, -0, null, false],
    [0.2, 17, -100 * (0.2 / BORDER_LOOP_S), null, false],
    [0.396, 34, -100 * (0.396 / BORDER_LOOP_S), -0, false],
    [1.5, 34, -100 * (1.5 / BORDER_LOOP_S), -100 * ((1.5 - 0.396) / BORDER_LOOP_S), false],
    [BORDER_LOOP_S, 33, null, -100 * ((BORDER_LOOP_S - 0.396) / BORDER_LOOP_S), false],
    [BORDER_LOOP_S + 0.396, 0, null, null, true],
  ] as const)('a run of the light %f s in draws %i segments', (seconds, drawn, head, tail, done) => {
    const frame = lightRunFrame(seconds, borderSegments());
    expect(frame.offsets.filter((offset) => offset !== null)).toHaveLength(drawn);
    if (head === null) expect(frame.offsets[0]).toBeNull();
    else expect(frame.offsets[0]).toBeCloseTo(head, 9);
    if (tail === null) expect(frame.offsets[33]).toBeNull();
    else expect(frame.offsets[33]).toBeCloseTo(tail, 9);
    expect(frame.done).toBe(done);
    // The segments keep the order and the spacing of the endless animation:
    // each runs 0.012 s of the loop behind the one before it.
    const drawnOffsets = frame.offsets.map((offset, t) => [offset, t] as const).filter(([offset]) => offset !== null);
    for (let i = 1; i < drawnOffsets.length; i += 1) {
      const [before, tBefore] = drawnOffsets[i - 1];
      const [after, tAfter] = drawnOffsets[i];
      expect((after as number) - (before as number)).toBeCloseTo(((tAfter - tBefore) * 0.012 * 100) / BORDER_LOOP_S, 9);
    }
  });
});

describe('shortened labels', () => {
  it.each([
    ['Spark5', ['Spar\u20265', 'Spa\u20265', 'Sp\u20265', 'S\u20265']],
    ['C&G 7', ['C&\u20267', 'C\u20267']],
    ['Tier 12', ['Tie\u202612', 'Ti\u202612', 'T\u202612']],
    ['5\u5c0f\u6642', []],
    ['Search', []],
    ['42', []],
    ['A1', []],
  ])('%s: %j', (label, forms) => {
    expect(shortenedLabels(label)).toEqual(forms);
  });
});
