import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { supportedLanguages } from '../src/i18n/languages';
import type { ProviderProfile, Settings } from '../src/lib/types';
import { makeProfile, makeSettings } from '../src/test/fixtures';
import { ensureScreenshotDir, PageHarness, setPageHidden, usageAt, waitFor, type PageSession } from './support/harness';

const harness = new PageHarness();
const NOW = Date.parse('2025-03-04T09:00:00Z');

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
  } finally {
    await opened.close();
  }
}

const threeProfiles: ProviderProfile[] = [
  makeProfile('openai', 'openai-1', 'Work'),
  makeProfile('anthropic', 'anthropic-1', 'Claude'),
  makeProfile('openai', 'openai-2'),
];

function usageByProfile(now: number) {
  return {
    $byArg: 'providerProfileId',
    cases: {
      'openai-1': usageAt(now, {
        rate_limit_reset_credits: {
          available_count: 2,
          credits: [
            { id: 'credit-late', title: 'Spring reset', expires_at: new Date(now + 10 * 86_400_000).toISOString() },
            { id: 'credit-early', title: 'Welcome reset', expires_at: new Date(now + 3 * 86_400_000 + 3_660_000).toISOString() },
          ],
        },
      }),
      'anthropic-1': usageAt(now, {
        plan_type: 'max',
        five_hour: { utilization: 88, resets_at: new Date(now + 4 * 3_600_000).toISOString() },
        seven_day: { utilization: 35, resets_at: new Date(now + 130 * 3_600_000).toISOString() },
      }),
    },
    default: usageAt(now, {
      plan_type: 'prolite',
      five_hour: { utilization: 12, resets_at: new Date(now + 0.75 * 3_600_000).toISOString() },
      seven_day: { utilization: 64, resets_at: new Date(now + 30 * 3_600_000).toISOString() },
      extra_windows: [{ id: 'spark', label: 'Spark', short_label: 'S', utilization: 5, resets_at: null }],
    }),
  };
}

const anthropicOrgs = [{ id: 'org-1', uuid: 'uuid-1', name: 'Research', organization_type: 'team' }];

describe('dashboard', () => {
  it.each([
    ['light', 'light'],
    ['dark', 'dark'],
  ] as const)('draws three profiles in the %s palette for the screenshot', async (_label, mode) => {
    const settings = makeSettings({ providerProfiles: threeProfiles, mainWindowColorMode: mode, widgetProviderIds: ['openai-1'] });
    await withPage(
      harness.open(settings, { get_usage: usageByProfile(NOW), get_organizations: anthropicOrgs, get_integrations: { 'openai-1': ['opencode'] } }, { clockTime: NOW }),
      async ({ page }) => {
        await page.locator('.provider-card-normal').nth(2).waitFor();
        await page.locator('.timeline-pin').first().waitFor();
        expect(await page.locator('.dashboard-group').evaluateAll((nodes) => nodes.map((node) => node.getAttribute('data-provider-kind')))).toEqual([
          'openai',
          'anthropic',
        ]);
        expect(await page.evaluate(() => document.documentElement.classList.contains('dark'))).toBe(mode === 'dark');
        await expect(page.locator('[data-profile-id="openai-1"] .card-badge-credits').textContent()).resolves.toBe('2 resets available (Expires in 3d 1h)');
        await page.screenshot({ path: join(ensureScreenshotDir(), `dashboard-three-profiles-${mode}.png`), fullPage: true });
      },
    );
  });

  it('adds a profile from the title bar and signs it in through the browser', async () => {
    const created = { id: 'openai-1741078800000', kind: 'openai', nickname: null };
    await withPage(
      harness.open(makeSettings(), {
        create_provider_profile: created,
        get_provider_auth_status: { $sequence: [false, true] },
        start_provider_auth: 'https://auth.example.invalid/authorize',
        complete_provider_auth: null,
        get_usage: usageAt(NOW),
      }),
      async ({ page, calls }) => {
        await page.getByTestId('empty-state').waitFor();
        await page.getByRole('button', { name: 'Add OpenAI' }).click();
        await page.getByText('OpenAI authentication required').waitFor();
        expect((await calls('create_provider_profile')).map((call) => call.args)).toEqual([{ providerKind: 'openai' }]);
        const saved = (await calls('save_settings')).map((call) => call.args.settings as Settings);
        expect(saved).toHaveLength(1);
        expect(saved[0].providerProfiles).toEqual([created]);
        expect(saved[0].providerRefreshIntervals).toEqual({ [created.id]: 30 });

        await page.getByRole('button', { name: 'Connect', exact: true }).click();
        await page.locator(`[data-profile-id="${created.id}"][data-view="normal"]`).waitFor();
        await page.locator('.toast-success', { hasText: 'Authentication completed' }).waitFor();
        const order = (await calls()).map((call) => call.command).filter((command) =>
          ['start_provider_auth', 'open_external_url', 'complete_provider_auth', 'analytics_add_provider'].includes(command),
        );
        expect(order).toEqual(['start_provider_auth', 'open_external_url', 'complete_provider_auth', 'analytics_add_provider']);
        expect((await calls('open_external_url'))[0].args).toEqual({ url: 'https://auth.example.invalid/authorize' });
        expect((await calls('complete_provider_auth'))[0].args).toEqual({ providerProfileId: created.id });
      },
    );
  });

  it('submits the sign-in rows with Enter: the Z.ai API key and the pasted Anthropic code', async () => {
    const settings = makeSettings({ providerProfiles: [makeProfile('z_ai', 'z-1'), makeProfile('anthropic', 'anthropic-1')] });
    await withPage(
      harness.open(settings, {
        get_provider_auth_status: false,
        set_z_ai_api_key: null,
        start_provider_auth: 'https://auth.example.invalid/authorize',
        complete_provider_auth: null,
      }),
      async ({ page, calls }) => {
        const key = page.locator('[data-profile-id="z-1"]').getByPlaceholder('Z.ai API key');
        await key.fill('   ');
        await key.press('Enter');
        await key.fill('kid.secret');
        await key.press('Enter');
        await waitFor(() => calls('set_z_ai_api_key'), (list) => list.length > 0);
        expect((await calls('set_z_ai_api_key')).map((call) => call.args)).toEqual([{ providerProfileId: 'z-1', apiKey: 'kid.secret' }]);

        await page.locator('[data-profile-id="anthropic-1"]').getByRole('button', { name: 'Connect', exact: true }).click();
        const code = page.locator('[data-profile-id="anthropic-1"]').getByPlaceholder('Code');
        await code.fill('code#state');
        await code.press('Enter');
        await waitFor(() => calls('complete_provider_auth'), (list) => list.length > 0);
        expect((await calls('complete_provider_auth')).map((call) => call.args)).toEqual([
          { providerProfileId: 'anthropic-1', code: 'code#state' },
        ]);
      },
    );
  });

  it('polls every 30 s by default, never at 0, and not while the page is hidden', async () => {
    const profiles = [makeProfile('openai', 'openai-default'), makeProfile('openai', 'openai-never')];
    const settings = makeSettings({ providerProfiles: profiles, providerRefreshIntervals: { 'openai-never': 0 }, mainWindowTimelineVisible: false });
    await withPage(harness.open(settings, { get_usage: usageAt(NOW) }, { clockTime: NOW }), async ({ page, calls }) => {
      const count = async (id: string) => (await calls('get_usage')).filter((call) => call.args.providerProfileId === id).length;
      const counts = async () => [await count('openai-default'), await count('openai-never')];
      await page.locator('.provider-card-normal').nth(1).waitFor();
      // From here the page's time moves only when the test moves it.
      await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1_000);
      expect(await counts()).toEqual([1, 1]);

      await page.clock.runFor(30_000);
      await waitFor(counts, ([first]) => first === 2);
      await page.clock.runFor(30_000);
      await waitFor(counts, ([first]) => first === 3);
      expect(await count('openai-never')).toBe(1);

      await setPageHidden(page, true);
      // A poll starts inside the page's timer callback, so any poll of these
      // two minutes has been recorded once runFor returns.
      await page.clock.runFor(120_000);
      expect(await counts()).toEqual([3, 1]);

      await setPageHidden(page, false);
      await page.clock.runFor(30_000);
      await waitFor(counts, ([first]) => first === 4);
      await page.clock.runFor(300_000);
      await waitFor(counts, ([first]) => first === 14);
      expect(await count('openai-never')).toBe(1);
    });
  });

  it('moves a group above another by dragging its header and saves the new order', async () => {
    const settings = makeSettings({
      providerProfiles: [makeProfile('openai', 'A'), makeProfile('anthropic', 'B'), makeProfile('openai', 'C')],
    });
    await withPage(harness.open(settings, { get_provider_auth_status: false }), async ({ page, calls }) => {
      await page.locator('[data-profile-id="C"]').waitFor();
      const kinds = () => page.locator('.dashboard-group').evaluateAll((nodes) => nodes.map((node) => node.getAttribute('data-provider-kind')));
      expect(await kinds()).toEqual(['openai', 'anthropic']);

      await dragVertically(page, '[data-provider-kind="anthropic"] .dashboard-group-header', '[data-provider-kind="openai"] .dashboard-group-header', 'group-openai');
      await waitFor(() => calls('save_settings'), (list) => list.length === 1);
      const saved = (await calls('save_settings'))[0].args.settings as Settings;
      expect(saved.providerProfiles.map((profile) => profile.id)).toEqual(['B', 'A', 'C']);
      expect(await kinds()).toEqual(['anthropic', 'openai']);

      // A card dropped on a card of another kind changes nothing. The page
      // saves while it handles the drop, so once the drop is handled any save
      // has been recorded.
      await dragVertically(page, '[data-profile-id="B"]', '[data-profile-id="C"]', 'item-C');
      expect(await calls('save_settings')).toHaveLength(1);

      // Within its group a card moves and the order is saved.
      await dragVertically(page, '[data-profile-id="C"]', '[data-profile-id="A"]', 'item-A');
      await waitFor(() => calls('save_settings'), (list) => list.length === 2);
      const again = (await calls('save_settings'))[1].args.settings as Settings;
      expect(again.providerProfiles.map((profile) => profile.id)).toEqual(['B', 'C', 'A']);
    });
  });

  it('keeps a reorder that could not be saved on screen and says so', async () => {
    const settings = makeSettings({ providerProfiles: [makeProfile('openai', 'A'), makeProfile('anthropic', 'B')] });
    await withPage(harness.open(settings, { get_provider_auth_status: false, save_settings: { $reject: 'Failed to save settings.' } }), async ({ page, calls }) => {
      await page.locator('[data-profile-id="B"]').waitFor();
      await dragVertically(page, '[data-provider-kind="anthropic"] .dashboard-group-header', '[data-provider-kind="openai"] .dashboard-group-header', 'group-openai');
      await page.locator('.toast-error', { hasText: 'Failed to save settings.' }).waitFor();
      const kinds = await page.locator('.dashboard-group').evaluateAll((nodes) => nodes.map((node) => node.getAttribute('data-provider-kind')));
      expect(kinds).toEqual(['anthropic', 'openai']);
      const logs = (await calls('log_frontend')).map((call) => call.args.message as string);
      expect(logs).toContain('Failed to save settings(error: Failed to save settings.)');
    });
  });

  it('does not start a drag when the press moves before 200 ms', async () => {
    const settings = makeSettings({ providerProfiles: [makeProfile('openai', 'A'), makeProfile('anthropic', 'B')] });
    await withPage(harness.open(settings, { get_provider_auth_status: false }, { clockTime: NOW }), async ({ page, calls }) => {
      await page.locator('[data-profile-id="B"]').waitFor();
      // From here the page's time moves only when the test moves it, so the
      // press moves at once and is then held well past 200 ms.
      await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1_000);
      const anthropicHeader = '[data-provider-kind="anthropic"] .dashboard-group-header';
      const openaiHeader = '[data-provider-kind="openai"] .dashboard-group-header';
      const from = await centre(page, anthropicHeader);
      const to = await centre(page, openaiHeader);
      await page.mouse.move(from.x, from.y);
      await page.mouse.down();
      await page.mouse.move(from.x, from.y - 6);
      await page.clock.runFor(300);
      await page.mouse.move(to.x, to.y - 10, { steps: 8 });
      await page.mouse.up();
      expect(await calls('save_settings')).toHaveLength(0);

      // A held press after it drags and saves once: had the first press
      // dragged, its drop would have saved before this one.
      await dragVertically(page, anthropicHeader, openaiHeader, 'group-openai', () => page.clock.runFor(300));
      const saved = (await calls('save_settings')).map((call) => (call.args.settings as Settings).providerProfiles.map((profile) => profile.id));
      expect(saved).toEqual([['B', 'A']]);
      // Only the order is saved over the stored settings.
      expect((await calls('save_settings'))[0].args.fields).toEqual(['providerProfiles']);
    });
  });
});

describe('title bar', () => {
  it.each([
    ['close', 'rgb(232, 17, 35)'],
    ['minimize', 'rgba(0, 0, 0, 0.06)'],
  ])('the %s button rests again once the window was hidden and shown with the pointer last on it', async (action, hovered) => {
    await withPage(harness.open(makeSettings()), async ({ page, calls }) => {
      const button = page.locator(`[data-window-action="${action}"]`);
      await button.waitFor();
      const background = () => button.evaluate((node) => getComputedStyle(node).backgroundColor);
      const resting = await background();
      expect(resting).toBe('rgba(0, 0, 0, 0)');
      await button.hover();
      expect(await background()).toBe(hovered);
      await button.click();
      await waitFor(() => calls(`plugin:window|${action}`), (list) => list.length === 1);
      // The window hides and comes back (from the tray, or a second launch)
      // while the page never hears the pointer leave: to the engine it is
      // still on the button.
      await setPageHidden(page, true);
      await setPageHidden(page, false);
      expect(await background()).toBe(resting);
      // The pointer really moving over the button lights it again, and leaving it puts it out.
      const box = (await button.boundingBox())!;
      await page.mouse.move(box.x + box.width / 2 + 4, box.y + box.height / 2);
      expect(await background()).toBe(hovered);
      await page.mouse.move(box.x + box.width / 2, box.y + 300);
      expect(await background()).toBe(resting);
    });
  });
});

describe('reset timeline', () => {
  const HOUR = 3_600_000;
  const profiles = [makeProfile('openai', 'far', 'Personal account'), makeProfile('anthropic', 'near', 'Team workspace')];
  const usage = {
    $byArg: 'providerProfileId',
    cases: {
      // Past the seven days: drawn at the +7d end.
      far: usageAt(NOW, { five_hour: null, seven_day: { utilization: 10, resets_at: new Date(NOW + 30 * 24 * HOUR).toISOString() } }),
      // Less than a minute away: drawn at "now".
      near: usageAt(NOW, { five_hour: { utilization: 90, resets_at: new Date(NOW + 55_000).toISOString() }, seven_day: null }),
    },
  };

  interface Box {
    left: number;
    right: number;
  }

  it.each(supportedLanguages.map((language) => language.code))('%s: the labels of pins at both ends stay inside the panel, the pins at the ends', async (code) => {
    const settings = makeSettings({ language: code, providerProfiles: profiles });
    await withPage(harness.open(settings, { get_usage: usage }, { clockTime: NOW }), async ({ page }) => {
      const far = page.locator('[data-entry-id="far-7d"]');
      const near = page.locator('[data-entry-id="near-5h"]');
      await far.waitFor();
      await near.waitFor();
      // The page's time stands still from here (its timers run on), so the near reset does not pass.
      await page.clock.setFixedTime(await page.evaluate(() => Date.now()));
      const rect = (selector: string): Promise<Box> =>
        page.locator(selector).evaluate((node) => {
          const { left, right } = node.getBoundingClientRect();
          return { left, right };
        });
      const panel = await rect('.reset-timeline-panel');
      const axis = await rect('.reset-timeline-axis-area');
      const inside = (box: Box) => box.left >= panel.left + 1 && box.right <= panel.right - 1;
      const centre = (box: Box) => (box.left + box.right) / 2;

      // Each pin's head sits where its time is on the axis: the far one at the end, the near one by "now".
      expect(await far.getAttribute('data-position')).toBe('100.00');
      expect(Number(await near.getAttribute('data-position'))).toBeLessThan(0.5);
      for (const pin of [far, near]) {
        const expected = axis.left + ((axis.right - axis.left) * Number(await pin.getAttribute('data-position'))) / 100;
        expect(centre(await rect(`[data-entry-id="${await pin.getAttribute('data-entry-id')}"] .timeline-pin-head`))).toBeCloseTo(expected, 0);
      }
      const outside: string[] = [];
      const check = async (selector: string) => {
        const boxes = await page.locator(selector).evaluateAll((nodes) =>
          nodes.map((node) => {
            const { left, right } = node.getBoundingClientRect();
            return { text: node.textContent, left, right };
          }),
        );
        for (const box of boxes) if (!inside(box)) outside.push(`${JSON.stringify(box)} outside ${JSON.stringify(panel)}`);
      };
      await check('.timeline-pin-chip, .reset-timeline-tick-label');
      for (const id of ['far-7d', 'near-5h']) {
        // Off every pin first (the pointer on one hides the others from it), then onto this one's head.
        await page.mouse.move(5, 5);
        const head = (await page.locator(`[data-entry-id="${id}"] .timeline-pin-head`).boundingBox())!;
        await page.mouse.move(head.x + head.width / 2, head.y + head.height / 2);
        // The tooltip shows while the pointer is on the pin.
        const tooltip = page.locator(`[data-entry-id="${id}"] .timeline-pin-tooltip`);
        await waitFor(() => tooltip.evaluate((node) => getComputedStyle(node).visibility), (value) => value === 'visible');
        await check(`[data-entry-id="${id}"] .timeline-pin-tooltip`);
        if (code === 'en' || code === 'fr') {
          await page.locator('.reset-timeline').screenshot({ path: join(ensureScreenshotDir(), `timeline-ends-${id}-${code}.png`) });
        }
      }
      // Nothing sticks out sideways far enough to scroll the window.
      expect(await page.evaluate(() => document.documentElement.scrollWidth - document.documentElement.clientWidth)).toBe(0);
      expect(outside).toEqual([]);
    });
  });
});

describe("Anthropic's further limits", () => {
  const profile = makeProfile('anthropic', 'anthropic-1', 'Claude');
  const usage = usageAt(NOW, {
    plan_type: 'Max 5x',
    five_hour: { utilization: 12, resets_at: new Date(NOW + 3 * 3_600_000).toISOString() },
    seven_day: { utilization: 40, resets_at: new Date(NOW + 100 * 3_600_000).toISOString() },
    extra_windows: [
      { id: 'seven_day_opus', label: 'Opus weekly', short_label: 'Opus 7d', utilization: 8, resets_at: new Date(NOW + 100 * 3_600_000).toISOString() },
      { id: 'seven_day_sonnet', label: 'Sonnet weekly', short_label: 'Sonnet 7d', utilization: 96, resets_at: new Date(NOW + 51 * 3_600_000).toISOString() },
      { id: 'extra_usage', label: 'Extra usage', short_label: 'Extra', utilization: 24.68, resets_at: null, spend: { used: 1234, limit: 5000, currency: 'USD' } },
    ],
  });
  const titles = async (page: PageSession['page']) => page.locator('.usage-tile-title').allTextContents();

  it.each([
    ['light', 'en', ['5 Hour Usage', '7 Day Usage', 'Opus weekly', 'Sonnet weekly', 'Extra usage'], '$12.34 of $50.00'],
    ['dark', 'en', ['5 Hour Usage', '7 Day Usage', 'Opus weekly', 'Sonnet weekly', 'Extra usage'], '$12.34 of $50.00'],
    ['light', 'ja', ['5時間の使用量', '7日間の使用量', 'Opus 週間', 'Sonnet 週間', '追加使用量'], '$50.00 中 $12.34 使用'],
    ['dark', 'ja', ['5時間の使用量', '7日間の使用量', 'Opus 週間', 'Sonnet 週間', '追加使用量'], '$50.00 中 $12.34 使用'],
  ] as const)('a card in the %s palette in %s shows the weekly model windows and the extra usage for the screenshot', async (mode, language, shown, amount) => {
    const settings = makeSettings({ language, providerProfiles: [profile], mainWindowColorMode: mode, mainWindowTimelineVisible: false, use24HourTime: true });
    await withPage(harness.open(settings, { get_usage: usage }, { clockTime: NOW }), async ({ page }) => {
      const card = page.locator('[data-profile-id="anthropic-1"][data-view="normal"]');
      await card.locator('.usage-tile').nth(4).waitFor();
      expect(await titles(page)).toEqual(shown);
      const pool = card.locator('.usage-tile').nth(4);
      expect(await pool.locator('.usage-tile-percent').textContent()).toBe('25%');
      expect(await pool.locator('.usage-tile-footer > span').allTextContents()).toEqual([amount, '']);
      // The model windows are weekly: Sonnet at this rate runs out before its reset.
      expect(await card.locator('.usage-tile').nth(3).locator('.usage-tile-pace').count()).toBe(1);
      await card.screenshot({ path: join(ensureScreenshotDir(), `card-anthropic-limits-${mode}-${language}.png`) });
    });
  });

  it('hides the model windows, not the extra usage, when the setting says so', async () => {
    const settings = makeSettings({ providerProfiles: [profile], mainWindowTimelineVisible: false, anthropicHideModelWindows: true });
    await withPage(harness.open(settings, { get_usage: usage }, { clockTime: NOW }), async ({ page }) => {
      const card = page.locator('[data-profile-id="anthropic-1"][data-view="normal"]');
      await card.locator('.usage-tile').nth(2).waitFor();
      expect(await titles(page)).toEqual(['5 Hour Usage', '7 Day Usage', 'Extra usage']);
      await card.screenshot({ path: join(ensureScreenshotDir(), 'card-anthropic-limits-hidden-light-en.png') });
    });
  });
});

async function centre(page: PageSession['page'], selector: string) {
  const box = await page.locator(selector).first().boundingBox();
  if (!box) throw new Error(`no box for ${selector}`);
  return { x: box.x + box.width / 2, y: box.y + Math.min(box.height / 2, 20) };
}

/** The drag library's live announcement for screen readers: where the page has the drag. */
function dragAnnouncement(page: PageSession['page']): Promise<string> {
  return page.evaluate(() => document.querySelector('[id^="DndLiveRegion"]')?.textContent ?? '');
}

/**
 * Press and hold until the drag starts (past the 200 ms activation delay;
 * `hold` moves a paused page clock), move onto the target in steps until the
 * page has the drag over `overId`, release, and wait until the page has
 * handled the drop and its overlay is gone.
 */
async function dragVertically(
  page: PageSession['page'],
  fromSelector: string,
  toSelector: string,
  overId: string,
  hold: () => Promise<void> = async () => {},
) {
  const from = await centre(page, fromSelector);
  const to = await centre(page, toSelector);
  await page.mouse.move(from.x, from.y);
  await page.mouse.down();
  await hold();
  await page.locator('.dashboard-dragging').first().waitFor();
  const steps = 12;
  for (let step = 1; step <= steps; step += 1) {
    await page.mouse.move(from.x, from.y + ((to.y - from.y) * step) / steps);
  }
  await waitFor(() => dragAnnouncement(page), (text) => text.endsWith(`over droppable area ${overId}.`));
  await page.mouse.up();
  await waitFor(() => dragAnnouncement(page), (text) => text.includes('was dropped'));
  // The overlay then flies back to where the drag began, catching presses on its way.
  await waitFor(
    () => page.evaluate(() => document.querySelector('.drag-overlay-card, .drag-overlay-group') === null),
    (gone) => gone,
  );
}
