import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { fallbackLanguage, supportedLanguages, translationTables } from '../src/i18n/languages';
import { makeProfile, makeSettings } from '../src/test/fixtures';
import { distDir, PageHarness, usageAt, type PageSession } from './support/harness';

const harness = new PageHarness();
const NOW = Date.now();

beforeAll(async () => {
  await harness.start();
});

afterAll(async () => {
  await harness.stop();
});

const areas = ['app', 'titleBar', 'common', 'error', 'dashboard', 'usageCard', 'providerRegistry', 'orgSelector', 'refreshButton', 'widget', 'appUpdate', 'settings', 'notifications', 'tray'];
// A translation key showing instead of its text, e.g. "dashboard.loading".
const keyPattern = new RegExp(`\\b(${areas.join('|')})\\.[a-zA-Z]`);

async function shownTexts(page: PageSession['page']): Promise<string[]> {
  return page.evaluate(() => {
    const texts = [document.body.innerText];
    for (const element of Array.from(document.querySelectorAll('[title], [aria-label], [placeholder], img[alt]'))) {
      for (const name of ['title', 'aria-label', 'placeholder', 'alt']) {
        const value = element.getAttribute(name);
        if (value) texts.push(value);
      }
    }
    return texts;
  });
}

const settingsSections = ['general', 'refresh', 'appearance', 'widget', 'notifications', 'openai', 'anthropic', 'google', 'backup', 'report'];

const profiles = [
  makeProfile('openai', 'openai-1', 'Work'),
  makeProfile('anthropic', 'anthropic-1'),
  makeProfile('google', 'google-1'),
  makeProfile('z_ai', 'z-1'),
];

describe('every language', () => {
  it.each(supportedLanguages.map((language) => language.code))('%s draws the dashboard, its menus, the settings and the empty state from its own table', async (code) => {
    const credits = { available_count: 1, credits: [{ id: 'c', title: 'Reset', expires_at: new Date(NOW + 86_400_000).toISOString() }] };
    const settings = makeSettings({ language: code, providerProfiles: profiles, mainWindowTimelineVisible: true });
    const session = await harness.open(settings, {
      get_provider_auth_status: { $byArg: 'providerProfileId', cases: { 'z-1': false }, default: true },
      get_usage: {
        $byArg: 'providerProfileId',
        cases: { 'google-1': { $reject: 'Request failed.' } },
        default: usageAt(NOW, { rate_limit_reset_credits: credits }),
      },
      get_organizations: [{ id: 'o', uuid: 'u', name: 'Org', organization_type: 'team' }],
    });
    try {
      const { page } = session;
      await page.locator('[data-profile-id="openai-1"][data-view="normal"]').waitFor();
      await page.locator('[data-profile-id="google-1"][data-view="error"]').waitFor({ timeout: 10_000 });
      await page.locator('[data-profile-id="z-1"][data-view="sign-in"]').waitFor();
      expect(await page.evaluate(() => document.documentElement.lang)).toBe(code);
      const texts = [...(await shownTexts(page))];
      await page.locator('[data-profile-id="openai-1"] .card-menu-button').click();
      texts.push(...(await shownTexts(page)));
      await page.locator('.card-menu [data-item="reset"]').click();
      texts.push(...(await shownTexts(page)));
      await page.keyboard.press('Escape');
      await page.locator('[data-profile-id="openai-1"] .card-menu-button').click();
      await page.locator('.card-menu [data-item="export"]').click();
      texts.push(...(await shownTexts(page)));
      await page.keyboard.press('Escape');
      // Every section of the settings page.
      await page.locator('.title-bar-menu').hover();
      await page.locator('.title-bar-menu-actions [data-action="settings"]').click();
      for (const section of settingsSections) {
        await page.locator(`.settings-side-button[data-section="${section}"]`).click();
        await page.locator(`.settings-content[data-section="${section}"]`).waitFor();
        if (section === 'backup') await page.locator('[data-panel="drive"][data-login="signed-out"]').waitFor();
        texts.push(...(await shownTexts(page)));
      }
      for (const text of texts) expect(text, code).not.toMatch(keyPattern);
      expect(session.consoleErrors.filter((message) => /missingKey/i.test(message))).toEqual([]);
      expect(await session.policyViolations()).toEqual([]);
    } finally {
      await session.close();
    }

    const empty = await harness.open(makeSettings({ language: code }));
    try {
      await empty.page.getByTestId('empty-state').waitFor();
      for (const text of await shownTexts(empty.page)) expect(text, code).not.toMatch(keyPattern);
    } finally {
      await empty.close();
    }
  });
});

describe('the translation tables for the native side', () => {
  it('lie beside the built page as i18n-tables.json, every language with every text', () => {
    const document = JSON.parse(readFileSync(join(distDir, 'i18n-tables.json'), 'utf8')) as unknown;
    expect(document).toEqual({
      languages: supportedLanguages.map((language) => language.code),
      fallbackLanguage,
      tables: translationTables,
    });
  });
});
