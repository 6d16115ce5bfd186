// A copy that takes no updates, in the built page: the first check's answer
// says why, the about box says it in the page's language, and nothing else
// shows or checks again.
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { makeSettings } from '../src/test/fixtures';
import { PageHarness, ensureScreenshotDir, waitFor } from './support/harness';

const harness = new PageHarness();

beforeAll(async () => {
  await harness.start();
});

afterAll(async () => {
  await harness.stop();
});

describe('a copy that takes no updates', () => {
  it.each([
    ['no-key', 'en', 'Updates are off in this build.'],
    ['no-key', 'de', 'Updates sind in diesem Build deaktiviert.'],
    ['package-manager', 'en', "Updates come through your system's package manager."],
    ['package-manager', 'ja', 'アップデートはシステムのパッケージマネージャーから提供されます。'],
    ['read-only', 'en', "This copy is in a folder you can't change, so it can't update itself. Update it the way you installed it."],
    ['read-only', 'fr', "Cette copie se trouve dans un dossier que vous ne pouvez pas modifier : elle ne peut donc pas se mettre à jour elle-même. Mettez-la à jour de la façon dont vous l'avez installée."],
  ] as const)('%s in %s: the about box says so, with no pill, toast or install button', async (reason, language, text) => {
    const session = await harness.open(
      makeSettings({ widgetVisible: false, language }),
      { 'plugin:updater|check': { updatesOff: reason } },
      { clockTime: Date.UTC(2026, 0, 5, 9, 0, 0) },
    );
    try {
      const { page } = session;
      await waitFor(() => session.calls('plugin:updater|check'), (calls) => calls.length === 1);
      // Minutes pass: no automatic check follows.
      await page.clock.runFor(5 * 60_000);
      expect(await session.calls('plugin:updater|check')).toHaveLength(1);
      expect(await page.locator('.app-update-pill').count()).toBe(0);

      await page.locator('.title-bar-menu').hover();
      await page.locator('.title-bar-menu-actions [data-action="settings"]').click();
      await page.locator('.settings-content[data-section="general"]').waitFor();
      await page.locator('.app-update-status', { hasText: text }).waitFor();
      expect(await page.locator('.app-update-status').count()).toBe(1);
      expect(await page.locator('[data-update-action="install"]').count()).toBe(0);
      const check = page.locator('[data-update-action="check"]');
      expect(await check.isDisabled()).toBe(true);
      await check.click({ force: true });
      await page.clock.runFor(10_000);
      expect(await session.calls('plugin:updater|check')).toHaveLength(1);
      expect(await page.locator('.toast').count()).toBe(0);
      await page
        .locator('.settings-about')
        .screenshot({ path: join(ensureScreenshotDir(), `settings-about-updates-${reason}-${language}.png`) });
      expect(await session.policyViolations()).toEqual([]);
    } finally {
      await session.close();
    }
  });
});
