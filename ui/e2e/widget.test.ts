import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { supportedLanguages, translationTables } from '../src/i18n/languages';
import type { ProviderKind, Settings, UsageData } from '../src/lib/types';
import { makeProfile, makeSettings, nativeExtraWindows } from '../src/test/fixtures';
import { extraWindowShortName } from '../src/usage/extraWindowNames';
import { ensureScreenshotDir, PageHarness, usageAt, waitFor, type PageSession, type Scenario } from './support/harness';

const harness = new PageHarness();
const NOW = Date.parse('2025-03-04T12:00:30Z');

beforeAll(async () => {
  await harness.start();
});

afterAll(async () => {
  await harness.stop();
});

type OpenOptions = Parameters<PageHarness['open']>[2];

async function withWidget(
  settings: Settings,
  scenario: Scenario,
  options: OpenOptions,
  body: (session: PageSession) => Promise<void>,
): Promise<void> {
  const session = await harness.open(settings, scenario, { viewport: { width: 640, height: 200 }, windowLabel: 'widget', ...options });
  try {
    await body(session);
    expect(await session.policyViolations()).toEqual([]);
  } finally {
    await session.close();
  }
}

/** Lets the size synchronisation settle on the paused page clock (animation frame + 80 ms). */
async function settleSizeSync(session: PageSession, rounds = 5): Promise<void> {
  for (let i = 0; i < rounds; i += 1) {
    await session.page.clock.runFor(100);
    // Lets the stand-in's answers (promises, not timers) settle between the steps.
    await session.page.evaluate(() => Promise.resolve());
  }
}

async function pausedAt(session: PageSession, time: number): Promise<void> {
  await session.page.clock.pauseAt(time);
}

/** Pauses the page clock a second after its current time (the page may have taken a while to load). */
async function pausedNow(session: PageSession): Promise<void> {
  const now = await session.page.evaluate(() => Date.now());
  await session.page.clock.pauseAt(now + 1_000);
}

async function box(session: PageSession, selector: string) {
  return session.page.locator(selector).first().evaluate((node) => {
    const rect = node.getBoundingClientRect();
    return { width: rect.width, height: rect.height };
  });
}

const openai = makeProfile('openai', 'openai-1');
const zai = makeProfile('z_ai', 'zai-1');
const google = makeProfile('google', 'google-1');

function signedInScenario(usage: Record<string, UsageData>): Scenario {
  return {
    get_provider_auth_status: true,
    get_usage: { $byArg: 'providerProfileId', cases: usage, default: usageAt(NOW) },
  };
}

describe('floating widget', () => {
  it.each([
    ['no pinned profile', makeSettings(), {}, 230, 64, 0],
    ['no pinned profile at 60 %', makeSettings({ widgetUsageBarWidthPercent: 60 }), {}, 192, 64, 0],
    [
      'a pinned profile that is not signed in',
      makeSettings({ providerProfiles: [openai], widgetProviderIds: ['openai-1'] }),
      { get_provider_auth_status: false },
      230,
      64,
      62,
    ],
    [
      'a profile with a seven-day window only',
      makeSettings({ providerProfiles: [zai], widgetProviderIds: ['zai-1'] }),
      signedInScenario({ 'zai-1': usageAt(NOW, { five_hour: null }) }),
      230,
      44,
      42,
    ],
  ] as const)('%s: the window is sized to the box', async (_name, settings, scenario, width, height, rowHeight) => {
    await withWidget(settings, scenario, { clockTime: NOW }, async (session) => {
      await session.page.locator('.floating-widget').waitFor();
      if (rowHeight > 0) await session.page.locator('.floating-row').waitFor();
      const sized = await waitFor(() => session.calls('set_widget_size'), (calls) => calls.length > 0);
      expect(await box(session, '.floating-widget')).toEqual({ width, height });
      if (rowHeight > 0) expect((await box(session, '.floating-row')).height).toBe(rowHeight);
      else expect((await box(session, '.floating-empty')).height).toBe(62);
      expect(sized[sized.length - 1].args).toEqual({ width, height });
    });
  });

  it('a burst of content changes within 80 ms gives one set_widget_size and one show_widget', async () => {
    const profiles = [openai, zai, google];
    const settings = makeSettings({ providerProfiles: profiles, widgetProviderIds: [] });
    await withWidget(settings, signedInScenario({}), { clockTime: NOW }, async (session) => {
      await pausedNow(session);
      await session.page.locator('.floating-empty').waitFor();
      await settleSizeSync(session);
      const before = { sized: (await session.calls('set_widget_size')).length, shown: (await session.calls('show_widget')).length };
      expect(before.sized).toBeGreaterThan(0);
      for (const pinned of [['openai-1'], ['openai-1', 'zai-1'], ['openai-1', 'zai-1', 'google-1']]) {
        await session.emit('settings-changed', { ...settings, widgetProviderIds: pinned });
        await session.page.locator('.floating-row').nth(pinned.length - 1).waitFor();
        await session.page.clock.runFor(20);
      }
      await settleSizeSync(session);
      const sized = await session.calls('set_widget_size');
      const shown = await session.calls('show_widget');
      expect(sized.length - before.sized).toBe(1);
      expect(shown.length - before.shown).toBe(1);
      const size = await box(session, '.floating-widget');
      expect(sized[sized.length - 1].args).toEqual(size);
      // Placed at the bottom-right anchor of the 1920 x 1080 monitor with the window's new size.
      expect(size.height).toBeGreaterThan(100);
    });
  });

  it('the time view switched on at 12:00:30 recomputes at once and at every whole minute', async () => {
    const resetAt = new Date(Date.parse('2025-03-04T12:10:45Z')).toISOString();
    const settings = makeSettings({ providerProfiles: [zai], widgetProviderIds: ['zai-1'] });
    const usage = usageAt(NOW, { five_hour: { utilization: 30, resets_at: resetAt } });
    await withWidget(settings, signedInScenario({ 'zai-1': usage }), { clockTime: NOW - 60_000 }, async (session) => {
      const { page } = session;
      await pausedAt(session, NOW);
      const remaining = page.locator('.floating-bar-line[data-row-id="five-hour"] .floating-bar-remaining');
      await page.locator('.floating-bar-line[data-row-id="five-hour"] .floating-bar-fill').waitFor();
      await page.locator('.floating-widget').click({ button: 'right' });
      // Computed at once from 12:00:30: 10 min 15 s left.
      await waitFor(() => remaining.textContent(), (text) => text === '10m');
      await page.clock.runFor(20_000);
      // 12:00:50: not recomputed before the whole minute.
      expect(await remaining.textContent()).toBe('10m');
      await page.clock.runFor(10_000);
      await waitFor(() => remaining.textContent(), (text) => text === '9m');
      await page.clock.runFor(60_000);
      await waitFor(() => remaining.textContent(), (text) => text === '8m');
      await page.locator('.floating-widget').click({ button: 'right' });
      await waitFor(() => page.locator('.floating-widget').getAttribute('data-time-view'), (value) => value === null);
    });
  });

  it('the update border: the light runs round once at once and again a minute later, standing still between', async () => {
    const settings = makeSettings({ providerProfiles: [openai], widgetProviderIds: ['openai-1'] });
    await withWidget(settings, { ...signedInScenario({}), get_app_update_available_version: null }, { clockTime: NOW }, async (session) => {
      const { page } = session;
      await page.locator('.floating-row').waitFor();
      await pausedNow(session);
      const base = page.locator('.widget-update-border-base');
      const look = async () => ({
        drawn: await page.locator('.widget-update-border-segment[visibility="visible"]').count(),
        stroke: (await base.count()) > 0 ? await base.getAttribute('stroke') : null,
      });
      // The version arrives with the next 5 s poll; 100 ms steps from here.
      await session.setAnswer('get_app_update_available_version', '0.6.0');
      const samples: Array<{ drawn: number; stroke: string | null }> = [];
      for (let step = 0; step < 90; step += 1) {
        await page.clock.runFor(100);
        samples.push(await look());
      }
      expect(await page.locator('.widget-update-border-segment').count()).toBe(34);
      const drawnAt = samples.flatMap((sample, index) => (sample.drawn > 0 ? [index] : []));
      const first = drawnAt.length > 0 ? drawnAt[0] : -1;
      const last = drawnAt.length > 0 ? drawnAt[drawnAt.length - 1] : -1;
      expect(first).toBeGreaterThanOrEqual(0);
      // One loop and the tail's lag: 2.6 s, the faint base under the light, every segment drawn in the middle.
      expect((last - first + 1) * 100).toBeGreaterThanOrEqual(2_500);
      expect((last - first + 1) * 100).toBeLessThanOrEqual(2_800);
      expect(samples.slice(first, last + 1).every((sample) => sample.stroke === '#2563eb38')).toBe(true);
      expect(samples.slice(first, last + 1).some((sample) => sample.drawn === 34)).toBe(true);
      // Before the version and after the run: no light; the border stands still and stronger.
      expect(samples.slice(last + 1).every((sample) => sample.drawn === 0 && sample.stroke === '#2563eba6')).toBe(true);
      // The overlay lets the pointer through and lies over the whole box, strokes reaching its outer edge.
      expect(await page.locator('.widget-update-border').evaluate((node) => getComputedStyle(node).pointerEvents)).toBe('none');
      const outer = await box(session, '.floating-widget');
      expect(await box(session, '.widget-update-border')).toEqual({ width: outer.width - 2, height: outer.height - 2 });
      // The next run a minute after the first.
      const sinceFirst = (samples.length - first) * 100;
      await page.clock.runFor(59_000 - sinceFirst);
      expect(await look()).toEqual({ drawn: 0, stroke: '#2563eba6' });
      await page.clock.runFor(2_000);
      expect(await look()).toEqual({ drawn: 34, stroke: '#2563eb38' });
      await page.locator('.floating-widget').screenshot({ path: join(ensureScreenshotDir(), 'widget-floating-update-border.png'), omitBackground: true });
    });
  });

  it('the update border under reduced motion is a still rectangle', async () => {
    const settings = makeSettings({ providerProfiles: [openai], widgetProviderIds: ['openai-1'] });
    await withWidget(settings, { ...signedInScenario({}), get_app_update_available_version: '0.6.0' }, { reducedMotion: 'reduce' }, async (session) => {
      const { page } = session;
      await page.locator('.widget-update-border-base').waitFor();
      expect(await page.locator('.widget-update-border-segment').count()).toBe(0);
      expect(await page.locator('.widget-update-border-base').getAttribute('stroke')).toBe('#2563eba6');
    });
  });

  it('a stored "taskbar" where the shell has no taskbar widget places the floating widget and saves nothing', async () => {
    const settings = makeSettings({ widgetDisplayMode: 'taskbar', widgetMonitorId: 'primary', providerProfiles: [openai], widgetProviderIds: ['openai-1'] });
    await withWidget(
      settings,
      { ...signedInScenario({}), get_widget_size: { width: 230, height: 64 }, get_available_monitors: [{ id: 'primary', number: 1, name: 'Primary', x: 0, y: 0, width: 1920, height: 1080, scaleFactor: 1 }] },
      { taskbarWidget: false },
      async (session) => {
        await session.page.locator('.floating-widget').waitFor();
        const shown = await waitFor(() => session.calls('show_widget'), (calls) => calls.length >= 2);
        expect(shown[0].args).toEqual({ x: 1680, y: 966 });
        expect(await session.page.locator('.taskbar-strip').count()).toBe(0);
        expect(await session.calls('save_settings')).toEqual([]);
        expect(await session.calls('attach_taskbar_widget')).toEqual([]);
        expect(await session.calls('detach_taskbar_widget')).toEqual([]);
        const info = (await session.calls('log_frontend')).filter((call) => call.args.level === 'info').map((call) => call.args.message);
        expect(info).toEqual(['Taskbar widget is not available on this desktop; showing the floating widget(widgetDisplayMode: taskbar)']);
      },
    );
  });

  it('draws pinned profiles for the screenshot', async () => {
    const settings = makeSettings({ providerProfiles: [openai, zai, google], widgetProviderIds: ['openai-1', 'zai-1', 'google-1'] });
    const usage = {
      'openai-1': usageAt(NOW, { extra_windows: [{ id: 'spark-five-hour', label: 'Spark 5h', short_label: 'S5h', utilization: 12, resets_at: null }] }),
      'zai-1': usageAt(NOW, { five_hour: { utilization: 88, resets_at: new Date(NOW + 3_600_000).toISOString() } }),
      'google-1': usageAt(NOW, { five_hour: null, seven_day: { utilization: 100, resets_at: new Date(NOW + 86_400_000).toISOString() } }),
    };
    await withWidget(settings, signedInScenario(usage), { clockTime: NOW }, async (session) => {
      const { page } = session;
      await page.locator('.floating-row').nth(2).waitFor();
      await page.locator('.floating-bar-fill').nth(5).waitFor();
      // All trailing texts of the box end at the same place.
      const rights = await page.locator('.floating-bar-track').evaluateAll((nodes) => nodes.map((node) => Math.round(node.getBoundingClientRect().right)));
      expect(new Set(rights).size).toBe(1);
      await page.waitForTimeout(400);
      await page.locator('.floating-widget').screenshot({ path: join(ensureScreenshotDir(), 'widget-floating.png'), omitBackground: true });
    });
  });
});

describe('taskbar widget', () => {
  it.each([
    [100, [40, 96, 36], [40, 70, 62]],
    [60, [40, 58, 36], [40, 32, 62]],
  ] as const)('columns at %i %%: %j, time view %j', async (percent, columns, timeColumns) => {
    const settings = makeSettings({ widgetDisplayMode: 'taskbar', widgetUsageBarWidthPercent: percent, providerProfiles: [openai], widgetProviderIds: ['openai-1'] });
    await withWidget(settings, signedInScenario({}), { taskbarWidget: true }, async (session) => {
      const { page } = session;
      const group = page.locator('.taskbar-group').first();
      await group.waitFor();
      const widths = () => group.evaluate((node) => getComputedStyle(node).gridTemplateColumns);
      await waitFor(widths, (value) => value === columns.map((w) => `${w}px`).join(' '));
      await session.emit('widget-context-toggle', null);
      await waitFor(widths, (value) => value === timeColumns.map((w) => `${w}px`).join(' '), 15_000);
    });
  });

  it('fades in and out on "taskbar-widget-visibility" and attaches with the strip width', async () => {
    const settings = makeSettings({ widgetDisplayMode: 'taskbar', providerProfiles: [openai, google], widgetProviderIds: ['openai-1', 'google-1'] });
    const usage = {
      'openai-1': usageAt(NOW, {
        extra_windows: [
          { id: 'spark-five-hour', label: 'Spark 5h', short_label: 'S5h', utilization: 12, resets_at: null },
          { id: 'spark-seven-day', label: 'Spark 7d', short_label: 'S7d', utilization: 30, resets_at: null },
        ],
      }),
      'google-1': usageAt(NOW, { five_hour: null, extra_windows: [{ id: 'claude-gpt', label: 'Claude and GPT', short_label: 'CG', utilization: 55, resets_at: null }] }),
    };
    await withWidget(settings, { ...signedInScenario(usage), attach_taskbar_widget: { x: 0, y: 0, width: 0, height: 0, scaleFactor: 1, isValid: true } }, { taskbarWidget: true, viewport: { width: 640, height: 48 } }, async (session) => {
      const { page } = session;
      const strip = page.locator('.taskbar-strip');
      await page.locator('.taskbar-fill').nth(5).waitFor();
      const opacity = () => strip.evaluate((node) => getComputedStyle(node).opacity);
      expect(await opacity()).toBe('0');
      expect(await strip.evaluate((node) => getComputedStyle(node).pointerEvents)).toBe('none');
      // OpenAI: two groups side by side; Google: one group, stacked.
      expect(await page.locator('[data-profile-id="openai-1"] .taskbar-group').evaluateAll((nodes) => nodes.map((node) => node.getAttribute('data-group')))).toEqual(['base', 'extra']);
      expect(await page.locator('[data-profile-id="google-1"] .taskbar-group').evaluateAll((nodes) => nodes.map((node) => node.getAttribute('data-group')))).toEqual(['weekly']);
      // The last attach carries the strip's settled width (the widths of the texts arrive over a few renders).
      const stripWidth = () => strip.evaluate((node) => Math.ceil(node.getBoundingClientRect().width));
      const lastAttach = async () => {
        const calls = await session.calls('attach_taskbar_widget');
        return { last: calls.length > 0 ? calls[calls.length - 1].args : null, width: await stripWidth() };
      };
      const attached = await waitFor(lastAttach, ({ last, width }) => last !== null && last.width === width, 15_000);
      expect(attached.last).toEqual({ width: attached.width, monitorId: null });
      await session.emit('taskbar-widget-visibility', { visible: true });
      await waitFor(opacity, (value) => value === '1', 15_000);
      await page.locator('body').screenshot({ path: join(ensureScreenshotDir(), 'widget-taskbar.png'), omitBackground: true });
      await session.emit('taskbar-widget-visibility', { visible: false });
      await waitFor(opacity, (value) => value === '0', 15_000);
    });
  });
});

describe('row labels', () => {
  const kinds: ProviderKind[] = ['openai', 'anthropic', 'google', 'z_ai'];
  const profiles = kinds.map((kind) => makeProfile(kind, `${kind}-1`));
  const usage = Object.fromEntries(kinds.map((kind) => [`${kind}-1`, usageAt(NOW, { extra_windows: nativeExtraWindows[kind] })]));
  // The taskbar view shows the extra windows of OpenAI, Anthropic and Google only.
  const views = [
    { view: 'floating', selector: '.floating-bar-label', column: 32, extrasOf: kinds },
    { view: 'taskbar', selector: '.taskbar-label', column: 40, extrasOf: ['openai', 'anthropic', 'google'] },
  ] as const;

  interface DrawnLabel {
    text: string;
    title: string | null;
    width: number;
    textWidth: number;
    ellipsis: boolean;
    fontFamily: string;
  }

  it.each(supportedLanguages.flatMap((language) => views.map((view) => [language.code, view.view, view] as const)))(
    '%s, %s view: every label fits its column or ends in an ellipsis with its whole text as tooltip',
    async (code, view, { selector, column, extrasOf }) => {
      const table = translationTables[code];
      const expected = kinds.flatMap((kind) => [
        table['dashboard.fiveHourAbbrev'],
        table['dashboard.sevenDayAbbrev'],
        // The names the program gives its extra windows, in the language.
        ...(extrasOf as readonly ProviderKind[]).includes(kind)
          ? nativeExtraWindows[kind].map((window) => extraWindowShortName(kind, window, (key) => table[key] ?? key))
          : [],
      ]);
      const settings = makeSettings({
        language: code,
        widgetDisplayMode: view,
        providerProfiles: profiles,
        widgetProviderIds: profiles.map((profile) => profile.id),
      });
      const options: OpenOptions = view === 'taskbar' ? { taskbarWidget: true, viewport: { width: 1400, height: 48 } } : {};
      await withWidget(settings, signedInScenario(usage), options, async (session) => {
        const { page } = session;
        const labels = page.locator(selector);
        await labels.nth(expected.length - 1).waitFor();
        const drawn: DrawnLabel[] = await labels.evaluateAll((nodes) =>
          nodes.map((node) => {
            const range = document.createRange();
            range.selectNodeContents(node);
            const style = getComputedStyle(node);
            return {
              text: node.textContent ?? '',
              title: node.getAttribute('title'),
              width: node.getBoundingClientRect().width,
              // The whole text, also what an ellipsis hides.
              textWidth: range.getBoundingClientRect().width,
              ellipsis: style.textOverflow === 'ellipsis' && style.overflowX === 'hidden' && style.whiteSpace === 'nowrap',
              fontFamily: style.fontFamily,
            };
          }),
        );
        // A label shown shorter carries its whole text as its tooltip.
        const whole = (label: DrawnLabel) => label.title ?? label.text;
        expect(drawn.map(whole).sort()).toEqual([...expected].sort());
        const faults = drawn.flatMap((label) => {
          const found: string[] = [];
          const name = `${whole(label)} as "${label.text}"`;
          if (label.width !== column) found.push(`${name}: column ${label.width} px`);
          if (!label.fontFamily.startsWith('Roboto,')) found.push(`${name}: font ${label.fontFamily}`);
          const cut = label.textWidth > label.width + 0.01;
          const shortened = label.text !== whole(label);
          if (cut && !label.ellipsis) found.push(`${name}: cut at ${label.width} of ${label.textWidth} px without an ellipsis`);
          if (shortened && !label.text.includes('\u2026')) found.push(`${name}: shortened without an ellipsis`);
          if (!cut && !shortened && label.title !== null) found.push(`${name}: whole, yet a tooltip`);
          if (cut && label.title === null) found.push(`${name}: cut without a tooltip`);
          return found;
        });
        expect(faults).toEqual([]);
        // The widths are the bundled font's, loaded before the first draw.
        expect(await page.evaluate(() => [...document.fonts].filter((face) => face.family.replace(/"/g, '') === 'Roboto').map((face) => face.status))).toEqual(['loaded']);
        if (view === 'taskbar') {
          // The shown percentages lie within their column (the hidden time left beside them is wider).
          const values = await page.locator('.taskbar-value-text').evaluateAll((nodes) =>
            nodes
              .filter((node) => getComputedStyle(node).opacity === '1')
              .map((node) => {
                const range = document.createRange();
                range.selectNodeContents(node);
                const text = range.getBoundingClientRect();
                const column = node.parentElement!.getBoundingClientRect();
                return { text: node.textContent, inside: text.left >= column.left - 0.5 && text.right <= column.right + 0.5 };
              }),
          );
          expect(values.filter((value) => !value.inside)).toEqual([]);
          await session.emit('taskbar-widget-visibility', { visible: true });
          await waitFor(() => page.locator('.taskbar-strip').evaluate((node) => getComputedStyle(node).opacity), (value) => value === '1', 15_000);
        }
        await page
          .locator(view === 'floating' ? '.floating-widget' : '.taskbar-strip')
          .screenshot({ path: join(ensureScreenshotDir(), `widget-labels-${view}-${code}.png`), omitBackground: true });
      });
    },
  );
});
