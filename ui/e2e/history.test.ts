import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import type { UsageHistory } from '../src/lib/types';
import { makeProfile, makeSettings } from '../src/test/fixtures';
import { ensureScreenshotDir, PageHarness, usageAt, waitFor, type PageSession } from './support/harness';

const harness = new PageHarness();
const NOW = Date.parse('2025-03-04T09:00:00Z');
const HOUR = 3_600_000;
const DAY = 24 * HOUR;

beforeAll(async () => {
  await harness.start();
});

afterAll(async () => {
  await harness.stop();
});

async function withPage(session: Promise<PageSession>, body: (session: PageSession) => Promise<void>): Promise<void> {
  const opened = await session;
  try {
    await body(opened);
    expect(await opened.policyViolations()).toEqual([]);
    expect(opened.consoleErrors).toEqual([]);
  } finally {
    await opened.close();
  }
}

/**
 * A week of five-hour periods: usage climbs by a step every half hour from
 * the reset, to a peak that differs from period to period (three of them
 * reach 100 %).
 */
function fiveHourWeek(now: number): UsageHistory {
  const points: UsageHistory['points'] = [];
  const resets: number[] = [];
  const start = now - 7 * DAY;
  for (let period = 0, at = start; at < now; period += 1, at += 5 * HOUR) {
    resets.push(at);
    const peak = [40, 72, 100, 55, 86, 30, 100, 64][period % 8] - (period % 3) * 4;
    for (let step = 0; step < 10 && at + step * 1_800_000 < now; step += 1) {
      points.push({ time: at + step * 1_800_000, percent: Math.round((peak * step) / 9) });
    }
  }
  return { points, resets: resets.slice(1) };
}

function sevenDayWeek(now: number): UsageHistory {
  const reset = now - 3 * DAY;
  const points: UsageHistory['points'] = [];
  for (let at = now - 7 * DAY; at < now; at += 6 * HOUR) {
    const sinceReset = at >= reset ? at - reset : at - (reset - 7 * DAY);
    points.push({ time: at, percent: Math.min(100, Math.round((sinceReset / DAY) * 11)) });
  }
  return { points, resets: [reset] };
}

const profile = makeProfile('anthropic', 'anthropic-1', 'Claude');

function historyScenario(now: number) {
  return {
    get_usage: usageAt(now, {
      plan_type: 'max',
      five_hour: { utilization: 48, resets_at: new Date(now + 2 * HOUR).toISOString() },
      seven_day: { utilization: 33, resets_at: new Date(now + 4 * DAY).toISOString() },
    }),
    get_organizations: [],
    get_usage_history: { $byArg: 'window', cases: { five_hour: fiveHourWeek(now), seven_day: sevenDayWeek(now) }, default: { points: [], resets: [] } },
    get_limit_summary: {
      windows: [
        { window: 'five_hour', periods: 34, ranOut: 3, medianPeak: 72.5 },
        { window: 'seven_day', periods: 2, ranOut: 0, medianPeak: 64 },
      ],
    },
    export_usage_history: { rows: 1234, path: '/home/user/exports/meterlo-usage-history-20250304-090000.csv' },
    delete_usage_history: null,
  };
}

async function openHistory(page: Page): Promise<void> {
  await page.locator('[data-profile-id="anthropic-1"][data-view="normal"]').waitFor();
  await page.locator('[data-profile-id="anthropic-1"] .card-menu-button').click();
  await page.getByRole('menuitem', { name: 'History' }).click();
  await page.getByRole('dialog', { name: /Usage history/ }).waitFor();
}

describe('history view', () => {
  it.each(['light', 'dark'] as const)('draws the charts of a week in the %s palette for the screenshot', async (mode) => {
    const settings = makeSettings({ providerProfiles: [profile], mainWindowColorMode: mode, use24HourTime: true });
    await withPage(harness.open(settings, historyScenario(NOW), { clockTime: NOW, viewport: { width: 610, height: 760 } }), async ({ page, calls }) => {
      await openHistory(page);
      await page.locator('.history-window[data-window="seven_day"] canvas').waitFor();
      expect(await page.locator('.history-window .history-window-title').allTextContents()).toEqual(['5 Hour Usage', '7 Day Usage']);
      expect(await page.locator('.history-window[data-window="five_hour"] .history-summary li').allTextContents()).toEqual([
        'Ran out 3 times in the last 7 days',
        'Median peak 73% (34 periods)',
      ]);
      expect(await page.locator('.history-window[data-window="seven_day"] .history-summary li').allTextContents()).toEqual([
        'Never ran out in the last 7 days',
        'Median peak 64% (2 periods)',
      ]);
      const asked = (await calls('get_usage_history')).map((call) => call.args);
      expect(asked).toEqual([
        { providerProfileId: 'anthropic-1', window: 'five_hour', from: expect.any(Number), to: expect.any(Number) },
        { providerProfileId: 'anthropic-1', window: 'seven_day', from: expect.any(Number), to: expect.any(Number) },
      ]);
      expect(asked[0].to - asked[0].from).toBe(7 * DAY);

      // The tooltip under the cursor names the time and the percentage.
      const plot = page.locator('.history-window[data-window="five_hour"] .u-over');
      const box = (await plot.boundingBox())!;
      await page.mouse.move(box.x + box.width * 0.6, box.y + box.height / 2);
      const tooltip = page.locator('.history-window[data-window="five_hour"] .history-tooltip');
      await tooltip.waitFor();
      expect(await tooltip.locator('.history-tooltip-time').textContent()).toMatch(/^\d+\/\d+ \S+ \d\d:\d\d$/);
      expect(await tooltip.locator('.history-tooltip-percent').textContent()).toMatch(/^\d+%$/);
      await page.screenshot({ path: join(ensureScreenshotDir(), `history-${mode}.png`) });

      await page.keyboard.press('Escape');
      await page.getByRole('dialog', { name: /Usage history/ }).waitFor({ state: 'detached' });
    });
  });

  it('shows the empty state when nothing is recorded yet', async () => {
    const settings = makeSettings({ providerProfiles: [profile] });
    const scenario = { ...historyScenario(NOW), get_usage_history: { points: [], resets: [] }, get_limit_summary: { windows: [] } };
    await withPage(harness.open(settings, scenario, { clockTime: NOW }), async ({ page }) => {
      await openHistory(page);
      await page.getByText('Nothing recorded yet').waitFor();
      expect(await page.locator('.history-overlay canvas').count()).toBe(0);
      await page.screenshot({ path: join(ensureScreenshotDir(), 'history-empty-light.png') });
    });
  });

  it('keeps Tab inside the view, switches the range from the keyboard and exports the CSV', async () => {
    const settings = makeSettings({ providerProfiles: [profile] });
    await withPage(
      harness.open(settings, { ...historyScenario(NOW), 'plugin:dialog|open': '/home/user/exports' }, { clockTime: NOW }),
      async ({ page, calls }) => {
        await openHistory(page);
        await page.locator('.history-window[data-window="five_hour"] canvas').waitFor();
        const focusedLabel = () => page.evaluate(() => (document.activeElement as HTMLElement | null)?.textContent ?? '');
        expect(await focusedLabel()).toBe('7 days');
        const seen: string[] = [];
        for (let press = 0; press < 6; press += 1) {
          await page.keyboard.press('Tab');
          seen.push(await focusedLabel());
          expect(await page.evaluate(() => Boolean(document.activeElement?.closest('.history-panel')))).toBe(true);
          // Each control Tab reaches shows its focus.
          expect(await page.evaluate(() => getComputedStyle(document.activeElement!).outlineStyle)).toBe('solid');
        }
        // The ranges, the export, the close button, and round again.
        expect(seen).toEqual(['30 days', '90 days', 'Export CSV', '', '7 days', '30 days']);
        await page.keyboard.press('Enter');
        await waitFor(() => calls('get_limit_summary'), (list) => list.some((call) => call.args.days === 30));
        await page.locator('.history-summary li', { hasText: 'in the last 30 days' }).first().waitFor();

        await page.getByRole('button', { name: 'Export CSV' }).click();
        await page
          .locator('.toast-success', { hasText: 'Exported 1234 rows to /home/user/exports/meterlo-usage-history-20250304-090000.csv.' })
          .waitFor();
        expect((await calls('export_usage_history')).map((call) => call.args)).toEqual([
          { directory: '/home/user/exports', providerProfileId: 'anthropic-1' },
        ]);
      },
    );
  });

  it.each(['light', 'dark'] as const)('dims the card that could not refresh in the %s palette for the screenshot', async (mode) => {
    const settings = makeSettings({ providerProfiles: [profile], mainWindowColorMode: mode, use24HourTime: true });
    const usage = historyScenario(NOW).get_usage;
    await withPage(
      harness.open(
        settings,
        {
          ...historyScenario(NOW),
          get_usage: { $reject: 'Anthropic usage request failed.' },
          get_last_usage: { usage, receivedAt: NOW - 20 * 60_000, recorded: false, current: true, lastFailure: 'passing' },
        },
        { clockTime: NOW },
      ),
      async ({ page }) => {
        await page.locator('[data-profile-id="anthropic-1"][data-view="stale"]').waitFor();
        expect(await page.locator('.card-last-known-as-of').textContent()).toBe("As of 08:40 · couldn't refresh");
        expect(await page.locator('.card-last-known-error').textContent()).toBe('Anthropic usage request failed.');
        await page.screenshot({ path: join(ensureScreenshotDir(), `card-last-known-${mode}.png`) });
      },
    );
  });

  it('deletes the history from the backup settings after a confirmation', async () => {
    const settings = makeSettings({ providerProfiles: [profile] });
    await withPage(harness.open(settings, historyScenario(NOW), { clockTime: NOW }), async ({ page, calls }) => {
      await page.getByRole('button', { name: 'Settings' }).click();
      await page.locator('.settings-side-button[data-section="backup"]').click();
      await page.getByText('Backups carry settings and credentials only, not the usage history.').waitFor();
      await page.locator('[data-action="delete-usage-history"]').click();
      await page.getByRole('dialog', { name: '' }).locator('.confirm-popup-confirm').click();
      await page.locator('.toast-success', { hasText: 'Usage history deleted.' }).waitFor();
      expect((await calls('delete_usage_history')).map((call) => call.args)).toEqual([{}]);
    });
  });
});
