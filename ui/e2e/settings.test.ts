import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Settings } from '../src/lib/types';
import { makeProfile, makeSettings as makeFixtureSettings } from '../src/test/fixtures';
import { PageHarness, ensureScreenshotDir, waitFor, type PageSession, type Scenario } from './support/harness';

const harness = new PageHarness();

beforeAll(async () => {
  await harness.start();
});

afterAll(async () => {
  await harness.stop();
});

type Page = PageSession['page'];

/** Settings with the widget hidden unless asked: a shown widget without signed-in profiles is switched off (one more save). */
const makeSettings = (overrides: Partial<Settings> = {}) => makeFixtureSettings({ widgetVisible: false, ...overrides });

const secondary = { id: 'office', number: 2, name: 'Office', x: 1920, y: 0, width: 2560, height: 1440, scaleFactor: 1 };
const primary = { id: 'primary', number: 1, name: 'Primary', x: 0, y: 0, width: 1920, height: 1080, scaleFactor: 1 };

/** Opens the settings from the title bar's menu and shows `section`. */
async function openSettings(page: Page, section = 'general') {
  await page.locator('.title-bar-menu').hover();
  await page.locator('.title-bar-menu-actions [data-action="settings"]').click();
  await page.getByTestId('settings-overlay').waitFor();
  if (section !== 'general') await page.locator(`.settings-side-button[data-section="${section}"]`).click();
  await page.locator(`.settings-content[data-section="${section}"]`).waitFor();
}

async function closeSettings(page: Page) {
  await page.keyboard.press('Escape');
  await page.getByTestId('settings-overlay').waitFor({ state: 'detached' });
}

/** Stops the page's clock where it is: a cooldown lasts however slow the machine is, until the test moves the clock on. */
async function pauseClock(page: Page) {
  // The page's time runs on while the test asks for it: aim a little ahead, again if it passed meanwhile.
  for (let attempt = 1; ; attempt += 1) {
    const now = await page.evaluate(() => Date.now());
    try {
      await page.clock.pauseAt(now + 250 * attempt);
      return;
    } catch (error) {
      if (attempt === 8) throw error;
    }
  }
}

async function savedSettings(session: PageSession): Promise<Settings[]> {
  return (await session.calls('save_settings')).map((call) => call.args.settings as Settings);
}

async function logMessages(session: PageSession): Promise<string[]> {
  return (await session.calls('log_frontend')).map((call) => String(call.args.message));
}

async function toast(page: Page, type: 'success' | 'error', text: string) {
  await page.locator(`.toast-${type}`, { hasText: text }).first().waitFor();
}

async function withSession(
  settings: Settings,
  scenario: Scenario,
  body: (session: PageSession) => Promise<void>,
  options: Parameters<PageHarness['open']>[2] = {},
) {
  const session = await harness.open(settings, scenario, options);
  try {
    await body(session);
    expect(await session.policyViolations()).toEqual([]);
  } finally {
    await session.close();
  }
}

describe('general section', () => {
  it('relabels the page in the chosen language and saves it', async () => {
    await withSession(makeSettings(), {}, async (session) => {
      const { page } = session;
      await openSettings(page);
      await page.locator('[data-setting="language"] select').selectOption('de');
      await page.locator('.settings-side-button[data-section="general"]', { hasText: 'Allgemein' }).waitFor();
      expect(await page.evaluate(() => document.documentElement.lang)).toBe('de');
      expect((await savedSettings(session)).map((saved) => saved.language)).toEqual(['de']);
    });
  });

  it('saves launch at login and brings the system auto-start into line', async () => {
    await withSession(makeSettings({ autoStartOnBoot: false }), {}, async (session) => {
      const { page } = session;
      await openSettings(page);
      await page.locator('[data-setting="autoStartOnBoot"] [role="switch"]').click();
      await page.locator('[data-setting="autoStartOnBoot"] [role="switch"][aria-checked="true"]').waitFor();
      await waitFor(() => session.calls('set_auto_start_on_boot'), (calls) => calls.length === 1);
      expect((await session.calls('set_auto_start_on_boot'))[0].args).toEqual({ enabled: true });
      expect((await savedSettings(session)).map((saved) => saved.autoStartOnBoot)).toEqual([true]);
    });
  });

  it('shows the version, and starts one update check per 5 s, also across a close and reopen', async () => {
    await withSession(
      makeSettings(),
      { 'plugin:updater|check': { $reject: 'feed unreachable' } },
      async (session) => {
        const { page } = session;
        const checks = async () => (await session.calls('plugin:updater|check')).length;
        // The main window's own check at start comes first.
        const before = await waitFor(checks, (count) => count >= 1);
        await openSettings(page);
        await page.locator('.app-update-version', { hasText: 'v0.5.4' }).waitFor();
        const button = () => page.locator('[data-update-action="check"]');
        await pauseClock(page);
        await button().click();
        await toast(page, 'error', 'Failed to check for app updates');
        await button().click({ force: true });
        expect(await button().isDisabled()).toBe(true);
        await closeSettings(page);
        await openSettings(page);
        expect(await button().isDisabled()).toBe(true);
        await button().click({ force: true });
        expect(await checks()).toBe(before + 1);
        await page.clock.fastForward(5_000);
        await page.locator('[data-update-action="check"]:not([disabled])').waitFor();
        await button().click();
        await waitFor(checks, (count) => count === before + 2);
      },
      { clockTime: Date.UTC(2026, 0, 5, 9, 0, 0) },
    );
  });
});

describe('refresh section', () => {
  it('shows a stored 120 s as a blank choice, and saves a chosen minute as 60', async () => {
    const profile = makeProfile('openai', 'openai-1', 'Work');
    await withSession(makeSettings({ providerProfiles: [profile], providerRefreshIntervals: { 'openai-1': 120 } }), {}, async (session) => {
      const { page } = session;
      await openSettings(page, 'refresh');
      const select = page.locator('[data-profile-id="openai-1"] select');
      expect(await select.inputValue()).toBe('');
      expect(await select.evaluate((element: HTMLSelectElement) => element.selectedOptions[0]?.textContent ?? '')).toBe('');
      await select.selectOption('60');
      await waitFor(() => savedSettings(session), (saved) => saved.length === 1);
      expect((await savedSettings(session))[0].providerRefreshIntervals).toEqual({ 'openai-1': 60 });
      expect(await select.inputValue()).toBe('60');
    });
  });
});

describe('widget section', () => {
  const signedIn = (ids: string[]) => ({ get_provider_auth_status: { $byArg: 'providerProfileId', cases: Object.fromEntries(ids.map((id) => [id, true])), default: false } });

  it('with no profile disables the switch and saves the widget hidden', async () => {
    await withSession(makeSettings({ widgetVisible: true }), {}, async (session) => {
      const { page } = session;
      await openSettings(page, 'widget');
      const toggle = page.locator('[data-setting="widgetVisible"] [role="switch"]');
      expect(await toggle.isDisabled()).toBe(true);
      await waitFor(() => savedSettings(session), (saved) => saved.length === 1);
      expect((await savedSettings(session))[0].widgetVisible).toBe(false);
    });
  });

  it('switched on with no signed-in pin pins the first signed-in profile in the same save', async () => {
    const profiles = [makeProfile('openai', 'a'), makeProfile('google', 'b'), makeProfile('anthropic', 'c')];
    await withSession(
      makeSettings({ widgetVisible: false, providerProfiles: profiles, widgetProviderIds: ['a'] }),
      signedIn(['b', 'c']),
      async (session) => {
        const { page } = session;
        await openSettings(page, 'widget');
        const toggle = page.locator('[data-setting="widgetVisible"] [role="switch"]:not([disabled])');
        await toggle.click();
        await page.locator('[data-setting="widgetVisible"] [role="switch"][aria-checked="true"]').waitFor();
        const saved = await savedSettings(session);
        expect(saved.map((entry) => [entry.widgetVisible, entry.widgetProviderIds])).toEqual([[true, ['b']]]);
        expect((await session.calls('save_settings')).map((call) => call.args.fields)).toEqual([['widgetVisible', 'widgetProviderIds']]);
      },
    );
  });

  it('keeps the widget on when the pinned profile cannot be asked', async () => {
    const profiles = [makeProfile('openai', 'a')];
    await withSession(
      makeSettings({ widgetVisible: true, providerProfiles: profiles, widgetProviderIds: ['a'] }),
      { get_provider_auth_status: { $reject: 'Failed to read authentication status.' } },
      async (session) => {
        const { page } = session;
        await openSettings(page, 'widget');
        await waitFor(() => session.calls('get_provider_auth_status'), (calls) => calls.length >= 1);
        await waitFor(() => logMessages(session), (messages) => messages.some((m) => m.startsWith('Failed to load provider auth status')));
        // Give a switch-off its chance to happen: the next monitor load comes after the answers.
        await waitFor(() => session.calls('get_primary_monitor'), (calls) => calls.length >= 1);
        expect((await savedSettings(session)).filter((saved) => saved.widgetVisible === false)).toEqual([]);
        expect(await page.locator('[data-setting="widgetVisible"] [role="switch"]').getAttribute('aria-checked')).toBe('true');
      },
    );
  });

  it.each([
    ['left out (the stand-in says false, as this desktop)', undefined, 'The taskbar widget is not available on this desktop.'],
    ['false', false, 'The taskbar widget is not available on this desktop.'],
  ])('with the bridge field %s the taskbar button is disabled with its tooltip', async (_name, taskbarWidget, tooltip) => {
    await withSession(
      makeSettings({ widgetMonitorId: 'primary' }),
      { get_available_monitors: [primary] },
      async (session) => {
        const { page } = session;
        await openSettings(page, 'widget');
        const taskbar = page.locator('[data-mode="taskbar"]');
        expect(await taskbar.isDisabled()).toBe(true);
        expect(await taskbar.getAttribute('title')).toBe(tooltip);
      },
      { taskbarWidget },
    );
  });

  it('where the tray icon shows the usage, offers the Panel on any monitor and dims what does not apply to it', async () => {
    await withSession(
      makeSettings({ widgetMonitorId: 'office' }),
      { get_available_monitors: [primary, secondary] },
      async (session) => {
        const { page } = session;
        await openSettings(page, 'widget');
        await page.locator('option', { hasText: 'Monitor 2 - Office' }).waitFor({ state: 'attached' });
        const panel = page.locator('[data-mode="taskbar"]');
        expect(await panel.textContent()).toBe('Panel');
        expect(await panel.isDisabled()).toBe(false);
        await panel.click();
        await page.locator('[data-mode="taskbar"][aria-pressed="true"]').waitFor();
        await page.locator('[data-setting="widgetMonitor"] select[disabled]').waitFor();
        expect(await page.locator('[data-setting="widgetOpacity"]').isDisabled()).toBe(true);
        expect(await page.locator('[data-position="top-left"]').isDisabled()).toBe(true);
        expect((await savedSettings(session)).map((saved) => saved.widgetDisplayMode)).toContain('taskbar');
        await page.screenshot({ path: join(ensureScreenshotDir(), 'settings-widget-panel.png') });
      },
      { trayUsage: true },
    );
  });

  it('with a taskbar, disables the taskbar mode on a secondary monitor and names the monitors', async () => {
    await withSession(
      makeSettings({ widgetMonitorId: 'office' }),
      { get_available_monitors: [primary, secondary] },
      async (session) => {
        const { page } = session;
        await openSettings(page, 'widget');
        const monitorSelect = page.locator('[data-setting="widgetMonitor"] select');
        await monitorSelect.locator('option', { hasText: 'Monitor 2 - Office (2560x1440)' }).waitFor({ state: 'attached' });
        const taskbar = page.locator('[data-mode="taskbar"]');
        expect(await taskbar.isDisabled()).toBe(true);
        expect(await taskbar.getAttribute('title')).toBe('Taskbar widget mode is only available on the primary monitor.');
        await monitorSelect.selectOption('primary');
        await page.locator('[data-mode="taskbar"]:not([disabled])').waitFor();
        expect(await page.locator('[data-mode="taskbar"]').getAttribute('title')).toBeNull();
        expect((await savedSettings(session)).map((saved) => saved.widgetMonitorId)).toEqual(['primary']);
      },
      { taskbarWidget: true },
    );
  });

  it('saves the opacity once when a drag from 90 to 40 ends, and a key change when the key is let go', async () => {
    await withSession(makeSettings({ widgetOpacity: 0.9 }), {}, async (session) => {
      const { page } = session;
      await openSettings(page, 'widget');
      const slider = page.locator('[data-setting="widgetOpacity"]');
      const box = (await slider.boundingBox())!;
      const y = box.y + box.height / 2;
      const xFor = (value: number) => box.x + ((value - 30) / 70) * box.width;
      const shown = async () => Number(await slider.inputValue());
      // Find the pixel that shows 90, press there, then move until 40 shows.
      let x = xFor(90);
      await page.mouse.move(x, y);
      await page.mouse.down();
      for (let step = 0; step < 40 && (await shown()) !== 90; step += 1) {
        x += (await shown()) < 90 ? 1 : -1;
        await page.mouse.move(x, y);
      }
      expect(await shown()).toBe(90);
      x = xFor(40);
      await page.mouse.move(x, y, { steps: 8 });
      for (let step = 0; step < 40 && (await shown()) !== 40; step += 1) {
        x += (await shown()) < 40 ? 1 : -1;
        await page.mouse.move(x, y);
      }
      expect(await shown()).toBe(40);
      await page.locator('.settings-slider-value', { hasText: '40%' }).waitFor();
      expect(await savedSettings(session)).toEqual([]);
      await page.mouse.up();
      await waitFor(() => savedSettings(session), (saved) => saved.length === 1);
      expect((await savedSettings(session)).map((saved) => saved.widgetOpacity)).toEqual([0.4]);

      // By keyboard: the value is saved when the key is let go, not at a later release of the mouse.
      await slider.focus();
      await page.keyboard.press('ArrowRight');
      await waitFor(() => savedSettings(session), (saved) => saved.length === 2);
      expect((await savedSettings(session)).map((saved) => saved.widgetOpacity)).toEqual([0.4, 0.41]);
    });
  });
});

describe('notifications section', () => {
  it('saves two thresholds ascending, refuses twins with a message, and keeps one threshold', async () => {
    await withSession(makeSettings(), {}, async (session) => {
      const { page } = session;
      await openSettings(page, 'notifications');
      const first = page.locator('[data-field="first-threshold"]');
      const second = page.locator('[data-field="second-threshold"]');
      expect([await first.inputValue(), await second.inputValue()]).toEqual(['80', '95']);

      await first.fill('90');
      await second.fill('70');
      await page.locator('.settings-side-button[data-section="notifications"]').focus();
      await waitFor(() => savedSettings(session), (saved) => saved.length === 1);
      await page.locator('[data-field="first-threshold"]').and(page.locator('[value="70"]')).waitFor();
      expect([await first.inputValue(), await second.inputValue()]).toEqual(['70', '90']);

      await second.fill('70');
      await second.press('Enter');
      await page.getByRole('alert').filter({ hasText: 'Not saved: the two thresholds must differ.' }).waitFor();
      expect(await second.getAttribute('aria-invalid')).toBe('true');
      await page.screenshot({ path: join(ensureScreenshotDir(), 'settings-notifications-twins.png') });

      await second.fill('');
      await second.press('Enter');
      await waitFor(() => savedSettings(session), (saved) => saved.length === 2);
      expect((await savedSettings(session)).map((saved) => saved.usageNotificationThresholds)).toEqual([[70, 90], [70]]);
      expect((await session.calls('save_settings')).map((call) => call.args.fields)).toEqual([
        ['usageNotificationThresholds'],
        ['usageNotificationThresholds'],
      ]);

      await page.locator('[data-setting="usageNotificationsEnabled"] [role="switch"]').click();
      await waitFor(() => savedSettings(session), (saved) => saved.length === 3);
      expect((await savedSettings(session))[2].usageNotificationsEnabled).toBe(false);
      expect(await first.isDisabled()).toBe(true);
    });
  });
});

describe('notifications section by keyboard', () => {
  it('moves with Tab and Shift+Tab through its controls and saves the thresholds when Tab leaves them', async () => {
    await withSession(makeSettings(), {}, async (session) => {
      const { page } = session;
      await openSettings(page, 'notifications');
      const focused = () =>
        page.evaluate(() => {
          const active = document.activeElement;
          return active?.getAttribute('data-field') ?? active?.getAttribute('role') ?? active?.tagName ?? null;
        });
      // Outside a region marked for it, Tab does nothing.
      await page.locator('.settings-side-button[data-section="notifications"]').focus();
      await page.keyboard.press('Tab');
      expect(await focused()).toBe('BUTTON');
      expect(await page.evaluate(() => document.activeElement?.getAttribute('data-section'))).toBe('notifications');

      await page.locator('[data-setting="usageNotificationsEnabled"] [role="switch"]').focus();
      await page.keyboard.press('Tab');
      expect(await focused()).toBe('first-threshold');
      await page.keyboard.press('Shift+Tab');
      expect(await focused()).toBe('switch');
      await page.keyboard.press('Tab');
      await page.keyboard.press('Control+A');
      await page.keyboard.type('70');
      await page.keyboard.press('Tab');
      expect(await focused()).toBe('second-threshold');
      // Moving between the two fields is still editing.
      expect(await savedSettings(session)).toEqual([]);
      await page.keyboard.press('Control+A');
      await page.keyboard.type('90');
      // Tab leaves the fields (round to the switch): they are saved as a click elsewhere saves them.
      await page.keyboard.press('Tab');
      expect(await focused()).toBe('switch');
      await waitFor(() => savedSettings(session), (saved) => saved.length === 1);
      expect((await savedSettings(session)).map((saved) => saved.usageNotificationThresholds)).toEqual([[70, 90]]);
      await page.keyboard.press('Shift+Tab');
      expect(await focused()).toBe('second-threshold');
    });
  });
});

describe('report section', () => {
  it('sends the trimmed text once per 5 s and cannot send blanks', async () => {
    await withSession(
      makeSettings(),
      {},
      async (session) => {
        const { page } = session;
        await openSettings(page, 'report');
        await pauseClock(page);
        const text = page.locator('.settings-report-text');
        const send = page.locator('[data-action="send-report"]');
        await text.fill('   \n  ');
        expect(await send.isDisabled()).toBe(true);
        await text.fill('  The chart stops at noon.  ');
        await page.locator('.settings-report-counter', { hasText: '28 / 2,000' }).waitFor();
        await send.click();
        await toast(page, 'success', 'Bug report sent.');
        expect(await text.inputValue()).toBe('');
        expect((await session.calls('report_bug')).map((call) => call.args)).toEqual([{ note: 'The chart stops at noon.' }]);
        await text.fill('A second one');
        expect(await send.isDisabled()).toBe(true);
        await send.click({ force: true });
        expect(await session.calls('report_bug')).toHaveLength(1);
        await page.clock.fastForward(5_000);
        await page.locator('[data-action="send-report"]:not([disabled])').waitFor();
      },
      { clockTime: Date.UTC(2026, 0, 5, 9, 0, 0) },
    );
  });

  it('keeps the text when the report fails', async () => {
    await withSession(makeSettings(), { report_bug: { $reject: 'relay unreachable' } }, async (session) => {
      const { page } = session;
      await openSettings(page, 'report');
      await page.locator('.settings-report-text').fill('Broken');
      await page.locator('[data-action="send-report"]').click();
      await toast(page, 'error', 'Failed to send bug report');
      expect(await page.locator('.settings-report-text').inputValue()).toBe('Broken');
      expect(await logMessages(session)).toContain('Failed to report bug(error: relay unreachable)');
    });
  });
});

describe('file backup panel', () => {
  const panel = (page: Page) => page.locator('[data-panel="file"]');
  const importDialog = (page: Page) => page.locator('.confirm-popup-panel', { hasText: 'Import backup' });

  async function fillExport(page: Page, password: string, confirmation = password) {
    await panel(page).locator('[data-field="password"]').fill(password);
    await panel(page).locator('[data-field="confirmation"]').fill(confirmation);
  }

  it('cycles Tab and Shift+Tab through its four stops', async () => {
    await withSession(makeSettings(), {}, async (session) => {
      const { page } = session;
      await openSettings(page, 'backup');
      const focused = () => page.evaluate(() => {
        const element = document.activeElement as HTMLElement;
        return element.getAttribute('data-field') ?? element.getAttribute('data-action');
      });
      await panel(page).locator('[data-field="password"]').focus();
      const forward = [];
      for (let i = 0; i < 4; i += 1) {
        await page.keyboard.press('Tab');
        forward.push(await focused());
      }
      expect(forward).toEqual(['confirmation', 'file-import', 'file-export', 'password']);
      const backward = [];
      for (let i = 0; i < 4; i += 1) {
        await page.keyboard.press('Shift+Tab');
        backward.push(await focused());
      }
      expect(backward).toEqual(['file-export', 'file-import', 'confirmation', 'password']);
    });
  });

  it('does nothing when the folder chooser is cancelled, and exports into a chosen folder', async () => {
    await withSession(
      makeSettings(),
      { 'plugin:dialog|open': { $sequence: [null, '/home/u/backups'] } },
      async (session) => {
        const { page } = session;
        await openSettings(page, 'backup');
        const exportButton = panel(page).locator('[data-action="file-export"]');
        await fillExport(page, '수박수박수박수');
        expect(await exportButton.getAttribute('aria-disabled')).toBe('true');
        await page.locator('.settings-password-hint', { hasText: 'Use at least 8 characters.' }).first().waitFor();
        await fillExport(page, '수박수박수박수박', '수박수박수박수');
        await page.locator('.settings-password-hint', { hasText: 'Passwords do not match.' }).first().waitFor();
        await fillExport(page, '수박수박수박수박');
        expect(await exportButton.getAttribute('aria-disabled')).toBeNull();

        await exportButton.click();
        await waitFor(() => session.calls('plugin:dialog|open'), (calls) => calls.length === 1);
        await panel(page).locator('[data-action="file-export"]', { hasText: 'Export' }).waitFor();
        expect(await session.calls('export_settings_file')).toEqual([]);
        expect(await page.locator('.toast').count()).toBe(0);
        expect(await panel(page).locator('[data-field="password"]').inputValue()).toBe('수박수박수박수박');

        await exportButton.click();
        await toast(page, 'success', 'Encrypted backup saved.');
        const dialogs = await session.calls('plugin:dialog|open');
        expect(dialogs[1].args).toEqual({ directory: true, multiple: false, title: 'Choose a folder for the backup' });
        expect((await session.calls('export_settings_file')).map((call) => call.args)).toEqual([
          { directory: '/home/u/backups', password: '수박수박수박수박' },
        ]);
        expect(await panel(page).locator('[data-field="password"]').inputValue()).toBe('');
        expect(await panel(page).locator('[data-field="confirmation"]').inputValue()).toBe('');
      },
    );
  });

  it('refuses a second export while one runs, also after the section was left and shown again', async () => {
    await withSession(
      makeSettings(),
      { 'plugin:dialog|open': '/home/u/backups', export_settings_file: { $delayMs: 60_000, answer: null } },
      async (session) => {
        const { page } = session;
        await openSettings(page, 'backup');
        await fillExport(page, 'long enough');
        await panel(page).locator('[data-action="file-export"]').click();
        await waitFor(() => session.calls('export_settings_file'), (calls) => calls.length === 1);
        await page.locator('.settings-side-button[data-section="general"]').click();
        await page.locator('.settings-side-button[data-section="backup"]').click();
        const exportButton = panel(page).locator('[data-action="file-export"]');
        await panel(page).locator('[data-action="file-export"]', { hasText: 'Exporting...' }).waitFor();
        // Marked disabled, not disabled: a press still reaches the panel, which must refuse it.
        await exportButton.dispatchEvent('click');
        await page.clock.fastForward(60_000);
        await toast(page, 'success', 'Encrypted backup saved.');
        await panel(page).locator('[data-action="file-export"]', { hasText: /^Export$/ }).waitFor();
        expect(await session.calls('plugin:dialog|open')).toHaveLength(1);
        expect(await session.calls('export_settings_file')).toHaveLength(1);
      },
      { clockTime: Date.UTC(2026, 0, 5, 9, 0, 0) },
    );
  });

  it('asks for a Meterlo backup, keeps the dialog after a wrong password, and restarts after the import', async () => {
    await withSession(
      makeSettings(),
      {
        'plugin:dialog|open': '/home/u/Meterlo-backup.age',
        import_settings_file: { $sequence: [{ $reject: 'wrong password' }, null] },
      },
      async (session) => {
        const { page } = session;
        await openSettings(page, 'backup');
        await panel(page).locator('[data-action="file-import"]').click();
        await importDialog(page).waitFor();
        expect((await session.calls('plugin:dialog|open'))[0].args).toEqual({
          directory: false,
          multiple: false,
          title: 'Choose a backup file',
          filters: [{ name: 'Meterlo backup', extensions: ['age'] }],
        });
        const password = importDialog(page).locator('input[type="password"]');
        await waitFor(() => password.evaluate((element) => element === document.activeElement), (focused) => focused);
        await password.fill('not it at all');
        await importDialog(page).locator('.confirm-popup-confirm').click();
        await toast(page, 'error', 'Failed to import backup. Check the file and password.');
        expect(await password.inputValue()).toBe('not it at all');
        expect(await logMessages(session)).toContain('Failed to import settings backup(error: wrong password)');

        await password.fill('the right one');
        await importDialog(page).locator('.confirm-popup-confirm').click();
        await toast(page, 'success', 'Backup imported. Restarting the app.');
        await importDialog(page).waitFor({ state: 'detached' });
        await waitFor(() => session.calls('plugin:process|restart'), (calls) => calls.length === 1);
        expect((await session.calls('import_settings_file')).map((call) => call.args)).toEqual([
          { path: '/home/u/Meterlo-backup.age', password: 'not it at all' },
          { path: '/home/u/Meterlo-backup.age', password: 'the right one' },
        ]);
      },
    );
  });

  it('closes only the import dialog on Escape, and says so when the restart fails', async () => {
    await withSession(
      makeSettings(),
      { 'plugin:dialog|open': '/home/u/Meterlo-backup.age', 'plugin:process|restart': { $reject: 'cannot run /proc/self/exe' } },
      async (session) => {
        const { page } = session;
        await openSettings(page, 'backup');
        await panel(page).locator('[data-action="file-import"]').click();
        await importDialog(page).waitFor();
        await page.keyboard.press('Escape');
        await importDialog(page).waitFor({ state: 'detached' });
        expect(await page.getByTestId('settings-overlay').isVisible()).toBe(true);

        await panel(page).locator('[data-action="file-import"]').click();
        await importDialog(page).locator('input[type="password"]').fill('pass');
        await importDialog(page).locator('.confirm-popup-confirm').click();
        await toast(page, 'error', 'Backup imported. Please restart the app manually.');
        expect(await logMessages(session)).toContain('Failed to restart after settings import(error: cannot run /proc/self/exe)');
      },
    );
  });
});

describe('Google Drive panel', () => {
  const panel = (page: Page) => page.locator('[data-panel="drive"]');
  const files = [
    { id: 'f2', name: 'Meterlo-backup-2026-01-05-09-00-00.age', size: '1536', createdTime: '2026-01-05T09:00:00Z' },
    { id: 'f1', name: 'Meterlo-backup-2026-01-04-08-00-00.age' },
  ];

  it('goes from loading to signed out, connects with the translated message and lists the files', async () => {
    await withSession(
      makeSettings({ language: 'fr' }),
      {
        // The first check answers only when the page's clock is moved on.
        is_google_drive_backup_login: { $sequence: [{ $delayMs: 60_000, answer: false }, true] },
        list_google_drive_backups: files,
      },
      async (session) => {
        const { page } = session;
        await openSettings(page, 'backup');
        await page.locator('[data-panel="drive"][data-login="unknown"]').getByText('Vérification de la connexion à Google Drive.').waitFor();
        await page.clock.fastForward(60_000);
        await page.locator('[data-panel="drive"][data-login="signed-out"]').waitFor();
        await panel(page).locator('[data-action="drive-connect"]').click();
        await page.locator('[data-panel="drive"][data-login="signed-in"]').waitFor();
        await toast(page, 'success', 'Google Drive connecté.');
        expect((await session.calls('start_google_drive_backup_auth'))[0].args).toEqual({
          callbackMessage: 'Meterlo est connecté à Google Drive. Vous pouvez fermer cette fenêtre.',
        });
        expect((await session.calls('open_external_url'))[0].args).toEqual({
          url: 'https://accounts.example.invalid/o/oauth2/v2/auth?client_id=meterlo',
        });
        expect(await session.calls('complete_google_drive_backup_auth')).toHaveLength(1);
        expect(await panel(page).locator('.settings-drive-row').count()).toBe(2);
      },
      { clockTime: Date.UTC(2026, 0, 5, 9, 0, 0) },
    );
  });

  it('ends a sign-in natively when the browser cannot be opened, and cancels one the user gives up on', async () => {
    await withSession(
      makeSettings(),
      {
        open_external_url: { $sequence: [{ $reject: 'No application handles the address.' }, null] },
        // The browser never comes back.
        complete_google_drive_backup_auth: { $pending: true },
      },
      async (session) => {
        const { page } = session;
        await openSettings(page, 'backup');
        const connect = panel(page).locator('[data-action="drive-connect"]');
        const cancel = panel(page).locator('[data-action="drive-connect-cancel"]');
        await connect.click();
        await toast(page, 'error', 'Failed to connect Google Drive.');
        await connect.and(page.locator(':not([disabled])')).waitFor();
        expect(await session.calls('cancel_google_drive_backup_auth')).toHaveLength(1);
        expect(await session.calls('complete_google_drive_backup_auth')).toEqual([]);
        expect(await cancel.count()).toBe(0);

        await connect.click();
        await waitFor(() => session.calls('complete_google_drive_backup_auth'), (calls) => calls.length === 1);
        expect(await connect.isDisabled()).toBe(true);
        // Beside the connect button, on its row.
        const [connectBox, cancelBox] = await Promise.all([connect.boundingBox(), cancel.boundingBox()]);
        expect(cancelBox && connectBox && cancelBox.x > connectBox.x && Math.abs(cancelBox.y - connectBox.y) < 1).toBe(true);
        await cancel.click();
        await waitFor(() => session.calls('cancel_google_drive_backup_auth'), (calls) => calls.length === 2);
        // The stand-in's completion never ends: the panel waits for it, the cancel pressed.
        expect(await cancel.isDisabled()).toBe(true);
      },
    );
  });

  it('shows a locked keyring instead of the connection, and checks again after the Unlock', async () => {
    await withSession(
      makeSettings(),
      {
        is_google_drive_backup_login: { $sequence: [{ $reject: 'The keyring is locked.' }, true] },
        list_google_drive_backups: files,
        unlock_keyring: true,
      },
      async (session) => {
        const { page } = session;
        await openSettings(page, 'backup');
        await page.locator('[data-panel="drive"][data-login="keyring"]').waitFor();
        await panel(page).getByText('The keyring is locked. Unlock it to use the Google Drive backup.').waitFor();
        await page.screenshot({ path: join(ensureScreenshotDir(), 'settings-drive-keyring.png') });
        expect(await session.calls('unlock_keyring')).toHaveLength(0);
        await panel(page).locator('[data-action="drive-unlock"]').click();
        await page.locator('[data-panel="drive"][data-login="signed-in"]').waitFor();
        expect(await session.calls('unlock_keyring')).toHaveLength(1);
        expect(await session.calls('is_google_drive_backup_login')).toHaveLength(2);
      },
    );
  });

  it('keeps the signed-in state with an empty list when the list cannot be read on opening', async () => {
    await withSession(
      makeSettings(),
      { is_google_drive_backup_login: true, list_google_drive_backups: { $reject: 'token revoked' } },
      async (session) => {
        const { page } = session;
        await openSettings(page, 'backup');
        await toast(page, 'error', 'Failed to load Google Drive backups.');
        await page.locator('[data-panel="drive"][data-login="signed-in"]').waitFor();
        await panel(page).getByTestId('drive-empty').waitFor();
        expect(await logMessages(session)).toContain('Failed to check Google Drive backup login(error: token revoked)');
        // A revoked sign-in can still be disconnected.
        await panel(page).locator('[data-action="drive-logout"]').click();
        await toast(page, 'success', 'Logged out of Google Drive.');
        await page.locator('[data-panel="drive"][data-login="signed-out"]').waitFor();
        expect(await session.calls('logout_google_drive_backup')).toHaveLength(1);
      },
    );
  });

  it('wraps Tab over the enabled controls, and shows a row without size or time as 0 B', async () => {
    await withSession(makeSettings(), { is_google_drive_backup_login: true, list_google_drive_backups: files }, async (session) => {
      const { page } = session;
      await openSettings(page, 'backup');
      await panel(page).locator('.settings-drive-row').nth(1).waitFor();
      expect(await panel(page).locator('[data-file-id="f1"] .settings-drive-details').textContent()).toBe('0 B');
      expect(await panel(page).locator('[data-file-id="f2"] .settings-drive-details').textContent()).toMatch(/ · 1\.5 KB$/);
      const logout = panel(page).locator('[data-action="drive-logout"]');
      await logout.focus();
      await page.keyboard.press('Shift+Tab');
      // The export button is disabled without a password: the last enabled control is the last row's delete.
      expect(await page.evaluate(() => document.activeElement?.closest('[data-file-id]')?.getAttribute('data-file-id'))).toBe('f1');
      expect(await page.evaluate(() => document.activeElement?.getAttribute('data-action'))).toBe('drive-delete');
      await page.keyboard.press('Tab');
      expect(await page.evaluate(() => document.activeElement?.getAttribute('data-action'))).toBe('drive-logout');
      await page.keyboard.press('Tab');
      expect(await page.evaluate(() => document.activeElement?.getAttribute('data-field'))).toBe('password');
    });
  });

  it('shows the export success when only the reload of the list fails', async () => {
    await withSession(
      makeSettings(),
      { is_google_drive_backup_login: true, list_google_drive_backups: { $sequence: [files, { $reject: 'network down' }] } },
      async (session) => {
        const { page } = session;
        await openSettings(page, 'backup');
        await panel(page).locator('.settings-drive-row').first().waitFor();
        await panel(page).locator('[data-field="password"]').fill('long enough');
        await panel(page).locator('[data-field="confirmation"]').fill('long enough');
        await panel(page).locator('[data-action="drive-export"]').click();
        await toast(page, 'success', 'Backup saved to Google Drive.');
        await toast(page, 'error', 'Failed to load Google Drive backups.');
        expect(await page.locator('.toast-error', { hasText: 'Failed to save the backup to Google Drive.' }).count()).toBe(0);
        expect(await logMessages(session)).toContain('Failed to refresh Google Drive backups(error: network down)');
        expect(await panel(page).locator('[data-field="password"]').inputValue()).toBe('');
      },
    );
  });

  it('keeps the refresh cooldown across a close and reopen', async () => {
    await withSession(
      makeSettings(),
      { is_google_drive_backup_login: true, list_google_drive_backups: files },
      async (session) => {
        const { page } = session;
        await openSettings(page, 'backup');
        const refresh = () => panel(page).locator('[data-action="drive-refresh"]');
        await refresh().and(page.locator(':not([disabled])')).waitFor();
        await pauseClock(page);
        await refresh().click();
        await waitFor(() => session.calls('list_google_drive_backups'), (calls) => calls.length === 2);
        await closeSettings(page);
        await openSettings(page, 'backup');
        await panel(page).locator('.settings-drive-row').first().waitFor();
        expect(await refresh().isDisabled()).toBe(true);
        await page.clock.fastForward(10_000);
        await refresh().and(page.locator(':not([disabled])')).waitFor();
      },
      { clockTime: Date.UTC(2026, 0, 5, 9, 0, 0) },
    );
  });

  it('deletes a file after asking', async () => {
    await withSession(makeSettings(), { is_google_drive_backup_login: true, list_google_drive_backups: files }, async (session) => {
      const { page } = session;
      await openSettings(page, 'backup');
      await panel(page).locator('[data-file-id="f2"] [data-action="drive-delete"]').click();
      const dialog = page.locator('.confirm-popup-panel', { hasText: 'Delete Drive backup' });
      await dialog.getByText('Permanently delete Meterlo-backup-2026-01-05-09-00-00.age?').waitFor();
      await dialog.locator('.confirm-popup-confirm').click();
      await toast(page, 'success', 'Google Drive backup deleted.');
      await panel(page).locator('[data-file-id="f2"]').waitFor({ state: 'detached' });
      expect((await session.calls('delete_google_drive_backup')).map((call) => call.args)).toEqual([{ fileId: 'f2' }]);
    });
  });

  it('restarts after an import whose delete afterwards fails', async () => {
    await withSession(
      makeSettings(),
      { is_google_drive_backup_login: true, list_google_drive_backups: files, delete_google_drive_backup: { $reject: 'forbidden' } },
      async (session) => {
        const { page } = session;
        await openSettings(page, 'backup');
        await panel(page).locator('[data-file-id="f2"] [data-action="drive-import"]').click();
        const dialog = page.locator('.confirm-popup-panel', { hasText: 'Import backup' });
        await dialog.locator('input[type="checkbox"]:checked').waitFor();
        await dialog.locator('input[type="password"]').fill('pass');
        await dialog.locator('.confirm-popup-confirm').click();
        await toast(page, 'error', 'Failed to delete the Google Drive backup.');
        await toast(page, 'success', 'Backup imported. Restarting the app.');
        await waitFor(() => session.calls('plugin:process|restart'), (calls) => calls.length === 1);
        expect((await session.calls('import_settings_google_drive')).map((call) => call.args)).toEqual([{ fileId: 'f2', password: 'pass' }]);
        expect(await logMessages(session)).toContain('Failed to delete Google Drive backup after import(error: forbidden)');
      },
    );
  });
});

describe('screenshots', () => {
  const sections = ['general', 'refresh', 'appearance', 'widget', 'notifications', 'openai', 'anthropic', 'google', 'backup', 'report'];
  const profiles = [makeProfile('openai', 'openai-1', 'Work'), makeProfile('anthropic', 'anthropic-1'), makeProfile('google', 'google-1')];

  it.each(['light', 'dark'] as const)('of every section in the %s palette, the Drive list and the import dialog', async (mode) => {
    await withSession(
      makeSettings({ mainWindowColorMode: mode, providerProfiles: profiles, widgetProviderIds: ['openai-1'] }),
      {
        get_usage: { $pending: true },
        get_available_monitors: [primary, secondary],
        is_google_drive_backup_login: true,
        list_google_drive_backups: [
          { id: 'f2', name: 'Meterlo-backup-2026-01-05-09-00-00.age', size: '1536', createdTime: '2026-01-05T09:00:00Z' },
          { id: 'f1', name: 'Meterlo-backup-2026-01-04-08-00-00.age', size: '2411724', createdTime: '2026-01-04T08:00:00Z' },
        ],
      },
      async (session) => {
        const { page } = session;
        const directory = ensureScreenshotDir();
        await openSettings(page);
        for (const section of sections) {
          await page.locator(`.settings-side-button[data-section="${section}"]`).click();
          await page.locator(`.settings-content[data-section="${section}"]`).waitFor();
          if (section === 'general') await page.locator('.app-update-version', { hasText: 'v0.5.4' }).waitFor();
          if (section === 'widget') await page.locator('option', { hasText: 'Monitor 2 - Office' }).waitFor({ state: 'attached' });
          if (section === 'backup') await page.locator('[data-panel="drive"] .settings-drive-row').nth(1).waitFor();
          await page.screenshot({ path: join(directory, `settings-${section}-${mode}.png`) });
          if (section === 'backup') {
            await page.locator('[data-panel="drive"] .settings-drive-list').scrollIntoViewIfNeeded();
            await page.screenshot({ path: join(directory, `settings-drive-list-${mode}.png`) });
          }
        }
        await page.locator('.settings-side-button[data-section="backup"]').click();
        await page.locator('[data-file-id="f2"] [data-action="drive-import"]').click();
        await page.locator('.confirm-popup-panel input[type="password"]').fill('password');
        await page.screenshot({ path: join(directory, `settings-import-dialog-${mode}.png`) });
      },
    );
  });
});
