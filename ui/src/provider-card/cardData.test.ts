import { describe, expect, it } from 'vitest';
import type { UsageData } from '../lib/types';
import { nativeExtraWindows } from '../test/fixtures';
import { cardMenuPosition, cardTiles, openAiPlanLabel, planBadgeText, visibleUsageData } from './cardData';

const window = (utilization: number) => ({ utilization, resets_at: null });
const extra = (id: string) => ({ id, label: id.toUpperCase(), short_label: null, utilization: 1, resets_at: null });

function usage(overrides: Partial<UsageData> = {}): UsageData {
  return { five_hour: window(1), seven_day: window(2), plan_type: null, rate_limit_reset_credits: null, extra_windows: [], ...overrides };
}

describe('cardTiles', () => {
  it.each([
    ['no data yet: five-hour and seven-day', 'openai', null, false, ['five-hour', 'seven-day']],
    ['both windows', 'anthropic', usage(), false, ['five-hour', 'seven-day']],
    ['no five-hour window: seven-day alone', 'google', usage({ five_hour: null }), false, ['seven-day']],
    ['extra windows after the fixed ones', 'google', usage({ five_hour: null, extra_windows: [extra('a'), extra('b')] }), false, ['seven-day', 'extra-a', 'extra-b']],
    ['OpenAI hiding Spark', 'openai', usage({ extra_windows: [extra('spark')] }), true, ['five-hour', 'seven-day']],
    ['other kinds ignore the Spark setting', 'google', usage({ extra_windows: [extra('x')] }), true, ['five-hour', 'seven-day', 'extra-x']],
  ] as const)('%s', (_name, kind, data, hideSpark, expected) => {
    expect(cardTiles(kind, data, hideSpark).map((tile) => tile.id)).toEqual(expected);
  });

  it('titles extra tiles with their label', () => {
    expect(cardTiles('google', usage({ extra_windows: [extra('gpt')] }), false)[2]).toMatchObject({ title: 'GPT' });
  });

  it("gives Anthropic's model windows a week's length and its extra pool its amounts", () => {
    const tiles = cardTiles('anthropic', usage({ extra_windows: nativeExtraWindows.anthropic }), false);
    expect(tiles.slice(2).map((tile) => [tile.id, tile.lengthMs, tile.spend ?? null])).toEqual([
      ['extra-seven_day_opus', 7 * 86_400_000, null],
      ['extra-seven_day_sonnet', 7 * 86_400_000, null],
      ['extra-extra_usage', null, { used: 1234, limit: 5000, currency: 'USD' }],
    ]);
  });
});

describe('plan badge', () => {
  it.each([
    ['openai', 'PROLITE', 'Pro 5x'],
    ['openai', 'pro', 'Pro 20x'],
    ['openai', 'Plus', 'Plus'],
    ['openai', 'go', 'Go'],
    ['openai', 'enterprise', 'enterprise'],
    ['anthropic', 'pro', 'pro'],
    ['google', 'Free', 'Free'],
    ['z_ai', 'pro', null],
    ['openai', null, null],
  ] as const)('%s plan %s shows %s', (kind, plan, shown) => {
    expect(planBadgeText(kind, plan)).toBe(shown);
  });

  it('looks OpenAI plans up in lower case only', () => {
    expect(openAiPlanLabel('ProLite')).toBe('Pro 5x');
  });
});

describe('visibleUsageData', () => {
  const data = usage({ extra_windows: [extra('claude')] });
  it.each([
    ['google', true, 0],
    ['google', false, 1],
    ['openai', true, 1],
  ] as const)('%s with hiding %s keeps %d extra windows', (kind, hide, count) => {
    expect(visibleUsageData(kind, data, { googleHideClaudeGptUsage: hide })?.extra_windows).toHaveLength(count);
  });
  it.each([
    ['anthropic', false, false, ['seven_day_opus', 'seven_day_sonnet', 'extra_usage']],
    ['anthropic', true, false, ['extra_usage']],
    ['anthropic', false, true, ['seven_day_opus', 'seven_day_sonnet', 'extra_usage']],
    ['google', true, false, ['seven_day_opus', 'seven_day_sonnet', 'extra_usage']],
  ] as const)("%s hiding Anthropic's model windows %s (Google's %s) keeps %j", (kind, hideModels, hideGoogle, ids) => {
    const all = usage({ extra_windows: nativeExtraWindows.anthropic });
    const shown = visibleUsageData(kind, all, { anthropicHideModelWindows: hideModels, googleHideClaudeGptUsage: hideGoogle });
    expect(shown?.extra_windows.map((window) => window.id)).toEqual(ids);
  });
  it('gives null without data', () => {
    expect(visibleUsageData('google', undefined, null)).toBeNull();
  });
});

describe('cardMenuPosition', () => {
  const size = { width: 610, height: 700 };
  it.each([
    ['below its button with room', { top: 100, bottom: 124, right: 590 }, false, { top: 130, left: 414 }],
    ['above when it does not fit below (with the reset item)', { top: 600, bottom: 624, right: 590 }, true, { top: 394, left: 414 }],
    ['exactly fitting below', { top: 498, bottom: 518, right: 590 }, false, { top: 524, left: 414 }],
    ['never above the window top', { top: 100, bottom: 124, right: 590 }, true, { top: 130, left: 414 }],
    ['kept 8 px from the left edge', { top: 10, bottom: 30, right: 50 }, false, { top: 36, left: 8 }],
    ['kept inside the right edge', { top: 10, bottom: 30, right: 700 }, false, { top: 36, left: 426 }],
  ])('%s', (_name, button, withReset, expected) => {
    expect(cardMenuPosition(button, size, withReset)).toEqual(expected);
  });

  it('uses the window top margin when neither side fits', () => {
    expect(cardMenuPosition({ top: 60, bottom: 80, right: 300 }, { width: 610, height: 200 }, true)).toEqual({ top: 8, left: 124 });
  });
});
