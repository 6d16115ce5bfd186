import { beforeAll, describe, expect, it } from 'vitest';
import { changeLanguage, initI18n, translate } from '../i18n';
import type { LimitSummaryWindow, UsageData, UsageHistory } from '../lib/types';
import { nativeExtraWindows } from '../test/fixtures';
import { dayTicks, historyWindows, isHistoryEmpty, percentAxisTop, summaryTexts, tickStepDays } from './historyData';

function usage(overrides: Partial<UsageData> = {}): UsageData {
  return {
    five_hour: { utilization: 10, resets_at: null },
    seven_day: { utilization: 20, resets_at: null },
    plan_type: null,
    rate_limit_reset_credits: null,
    extra_windows: [],
    ...overrides,
  };
}

const row = (window: string, periods = 1, ranOut = 0, medianPeak = 50): LimitSummaryWindow => ({ window, periods, ranOut, medianPeak });
const shown = { openaiHideSparkUsage: false, googleHideClaudeGptUsage: false, anthropicHideModelWindows: false };

beforeAll(async () => {
  await initI18n();
  await changeLanguage('en');
});

describe('historyWindows', () => {
  it.each([
    ['both fixed windows of the usage', 'anthropic', usage(), [], shown, ['five_hour:5 Hour Usage', 'seven_day:7 Day Usage']],
    ['the seven-day window alone', 'anthropic', usage({ five_hour: null }), [], shown, ['seven_day:7 Day Usage']],
    [
      "extra windows by their tiles' names",
      'z_ai',
      usage({ extra_windows: nativeExtraWindows.z_ai }),
      [],
      shown,
      ['five_hour:5 Hour Usage', 'seven_day:7 Day Usage', 'web-searches-monthly:Web Searches'],
    ],
    [
      'a window only the history still knows, after the ones the usage has',
      'openai',
      usage({ five_hour: null, extra_windows: [nativeExtraWindows.openai[0]] }),
      [row('five_hour'), row('codex-bengalfox-seven-day-window'), row('codex-bengalfox-five-hour-window')],
      shown,
      ['five_hour:5 Hour Usage', 'seven_day:7 Day Usage', 'codex-bengalfox-five-hour-window:Spark 5h', 'codex-bengalfox-seven-day-window:Spark 7d'],
    ],
    [
      "OpenAI's Spark windows hidden as on the cards",
      'openai',
      usage({ extra_windows: nativeExtraWindows.openai }),
      [row('codex-bengalfox-five-hour-window')],
      { ...shown, openaiHideSparkUsage: true },
      ['five_hour:5 Hour Usage', 'seven_day:7 Day Usage'],
    ],
    [
      "Google's Claude and GPT windows hidden as on the cards",
      'google',
      usage({ extra_windows: nativeExtraWindows.google }),
      [],
      { ...shown, googleHideClaudeGptUsage: true },
      ['five_hour:5 Hour Usage', 'seven_day:7 Day Usage'],
    ],
    [
      "Anthropic's model windows and extra pool, each by its id, one the history still knows too",
      'anthropic',
      usage({ extra_windows: nativeExtraWindows.anthropic }),
      [row('seven_day_cowork')],
      shown,
      [
        'five_hour:5 Hour Usage',
        'seven_day:7 Day Usage',
        'seven_day_opus:Opus weekly',
        'seven_day_sonnet:Sonnet weekly',
        'extra_usage:Extra usage',
        'seven_day_cowork:seven_day_cowork',
      ],
    ],
    [
      "Anthropic's model windows hidden as on the cards, its extra pool kept",
      'anthropic',
      usage({ extra_windows: nativeExtraWindows.anthropic }),
      [row('seven_day_cowork')],
      { ...shown, anthropicHideModelWindows: true },
      ['five_hour:5 Hour Usage', 'seven_day:7 Day Usage', 'extra_usage:Extra usage'],
    ],
    ['no usage: what the summary saw', 'anthropic', null, [row('seven_day')], shown, ['seven_day:7 Day Usage']],
    ['no usage and no summary', 'anthropic', null, [], shown, []],
    ['an unknown extra window by its id', 'z_ai', null, [row('team-quota')], shown, ['team-quota:team-quota']],
  ] as const)('%s', (_name, kind, data, summary, options, expected) => {
    const windows = historyWindows(kind, data, summary, options, translate);
    expect(windows.map((entry) => `${entry.window}:${entry.title}`)).toEqual(expected);
  });
});

describe('summaryTexts', () => {
  it.each([
    ['en', row('five_hour', 12, 3, 87.5), 7, ['Ran out 3 times in the last 7 days', 'Median peak 88% (12 periods)']],
    ['en', row('five_hour', 1, 1, 100), 30, ['Ran out 1 time in the last 30 days', 'Median peak 100% (1 period)']],
    ['en', row('seven_day', 2, 0, 41.2), 90, ['Never ran out in the last 90 days', 'Median peak 41% (2 periods)']],
    ['de', row('five_hour', 5, 1, 90), 7, ['In den letzten 7 Tagen 1-mal ausgeschöpft', 'Median der Höchststände 90% (5 Zeiträume)']],
    ['de', row('five_hour', 1, 0, 90), 7, ['In den letzten 7 Tagen nie ausgeschöpft', 'Median der Höchststände 90% (1 Zeitraum)']],
    ['fr', row('five_hour', 1, 1, 100), 30, ['Épuisé 1 fois au cours des 30 derniers jours', 'Pic médian 100% (1 période)']],
    ['es', row('five_hour', 3, 2, 95), 7, ['Se agotó 2 veces en los últimos 7 días', 'Mediana de los picos 95% (3 periodos)']],
    ['ko', row('five_hour', 3, 2, 95), 7, ['최근 7일 동안 한도 소진 2회', '최고 사용량 중앙값 95% (3개 기간)']],
    ['ja', row('five_hour', 3, 1, 95), 7, ['過去 7 日間で上限到達 1 回', 'ピークの中央値 95% (3 期間)']],
  ] as const)('%s: %j over %s days', async (code, summaryRow, days, texts) => {
    await changeLanguage(code);
    try {
      expect(summaryTexts(summaryRow, days, translate)).toEqual(texts);
    } finally {
      await changeLanguage('en');
    }
  });

  it('writes nothing for a window without a period in the range', () => {
    expect(summaryTexts(undefined, 7, translate)).toEqual([]);
    expect(summaryTexts(row('five_hour', 0, 0, 0), 7, translate)).toEqual([]);
  });
});

describe('isHistoryEmpty', () => {
  const point = { time: 1, percent: 5 };
  const cases: Array<[string, Array<UsageHistory | undefined>, LimitSummaryWindow[], boolean]> = [
    ['no windows at all', [], [], true],
    ['windows without points', [{ points: [], resets: [] }, undefined], [], true],
    ['a point in one window', [{ points: [], resets: [] }, { points: [point], resets: [] }], [], false],
    ['a period in the summary', [{ points: [], resets: [] }], [row('five_hour')], false],
  ];
  it.each(cases)('%s: %s', (_name, histories, summary, empty) => {
    expect(isHistoryEmpty(histories, summary)).toBe(empty);
  });
});

describe('the chart axes', () => {
  it.each([
    [7, 1],
    [30, 5],
    [90, 15],
  ])('labels a %s-day range every %s days', (days, step) => {
    expect(tickStepDays(days)).toBe(step);
  });

  it('puts the day ticks on local midnights, counted back from the last one', () => {
    const to = new Date(2025, 2, 4, 9, 30).getTime();
    const from = new Date(2025, 1, 25, 9, 30).getTime();
    const ticks = dayTicks(from, to, 1).map((seconds) => new Date(seconds * 1000));
    expect(ticks).toHaveLength(7);
    expect(ticks.every((date) => date.getHours() === 0 && date.getMinutes() === 0)).toBe(true);
    expect(ticks.map((date) => `${date.getMonth() + 1}/${date.getDate()}`)).toEqual(['2/26', '2/27', '2/28', '3/1', '3/2', '3/3', '3/4']);
    const wide = dayTicks(to - 90 * 86_400_000, to, 15).map((seconds) => new Date(seconds * 1000));
    expect(wide).toHaveLength(6);
    expect(wide[wide.length - 1].getDate()).toBe(4);
  });

  it.each([
    [[], 100],
    [[40, 99.5], 100],
    [[100], 100],
    [[112], 125],
    [[151], 175],
  ])('tops the percentage axis of %j at %s', (percents, top) => {
    expect(percentAxisTop({ points: percents.map((percent, index) => ({ time: index, percent })), resets: [] })).toBe(top);
  });
});
