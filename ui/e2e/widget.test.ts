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

const openai = makeProfile('openai', 'openai-1');
const google = makeProfile('google', 'google-1');

function signedInScenario(usage: Record<string, UsageData>): Scenario {
  return {
    get_provider_auth_status: true,
    get_usage: { $byArg: 'providerProfileId', cases: usage, default: usageAt(NOW) },
  };
}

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
  // The taskbar view shows the extra windows of OpenAI, Anthropic and Google
  // only. (The floating widget is drawn by the resident program, not a page.)
  const views = [{ view: 'taskbar', selector: '.taskbar-label', column: 40, extrasOf: ['openai', 'anthropic', 'google'] }] as const;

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
      const options: OpenOptions = { taskbarWidget: true, viewport: { width: 1400, height: 48 } };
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
          .locator('.taskbar-strip')
          .screenshot({ path: join(ensureScreenshotDir(), `widget-labels-${view}-${code}.png`), omitBackground: true });
      });
    },
  );
});
