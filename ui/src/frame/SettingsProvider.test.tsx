import { act, render, renderHook, waitFor } from '@testing-library/react';
import type { ReactNode } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import * as i18n from '../i18n';
import { makeProfile, makeSettings } from '../test/fixtures';
import { installShellStub, rejectWith, widgetSyncCommands, type ShellScenario, type ShellStub } from '../test/shellStub';
import type { Settings } from '../lib/types';
import { listenEarlySettingsChanged, SettingsProvider, useSettingsContext, type SettingsContextValue } from './SettingsProvider';
import { ToastProvider } from './ToastProvider';

let stub: ShellStub;

function setup(initial: Settings | null, scenario: ShellScenario = {}) {
  stub = installShellStub({ scenario });
  const wrapper = ({ children }: { children?: ReactNode }) => <SettingsProvider initialSettings={initial}>{children}</SettingsProvider>;
  return renderHook(() => useSettingsContext(), { wrapper });
}

/** Lets pending command answers and effects run. */
async function settle() {
  await act(async () => {
    for (let i = 0; i < 5; i += 1) await new Promise((resolve) => setTimeout(resolve, 0));
  });
}

const EFFECT_COMMANDS = ['log_frontend', 'is_auto_start_on_boot_enabled', 'get_system_color_mode', ...widgetSyncCommands];

beforeEach(() => {
  vi.spyOn(i18n, 'currentLanguage').mockReturnValue('en');
});

afterEach(() => {
  stub?.uninstall();
});

describe('SettingsProvider updates', () => {
  it('saves only when the JSON text changed', async () => {
    const { result } = setup(makeSettings({ widgetVisible: true }));
    await settle();
    await act(() => result.current.setWidgetVisible(true));
    expect(stub.callsOf('save_settings')).toEqual([]);

    await act(() => result.current.setWidgetVisible(false));
    expect(stub.callsOf('save_settings')).toEqual([{ settings: makeSettings({ widgetVisible: false }), fields: ['widgetVisible'] }]);
    expect(result.current.settings?.widgetVisible).toBe(false);
  });

  it('counts a change of key order as a change', async () => {
    const initial = makeSettings();
    const { result } = setup(initial);
    await settle();
    const reordered = Object.fromEntries(Object.entries(initial).reverse()) as unknown as Settings;
    await act(() => result.current.updateSettings(() => reordered));
    // No member's value changed: nothing of the stored settings is replaced.
    expect(stub.callsOf('save_settings')).toEqual([{ settings: reordered, fields: [] }]);
  });

  // Each save names the members it changed, and only those (the native side keeps the rest as stored).
  it.each<[string, (value: SettingsContextValue) => Promise<unknown>, string[]]>([
    ['a language', (value) => value.setLanguage('de'), ['language']],
    ['a colour mode', (value) => value.setMainWindowColorMode('dark'), ['mainWindowColorMode']],
    ['launch at login', (value) => value.setAutoStartOnBoot(true), ['autoStartOnBoot']],
    ["hiding Anthropic's model windows", (value) => value.setAnthropicHideModelWindows(true), ['anthropicHideModelWindows']],
    ['a bar width', (value) => value.setWidgetUsageBarWidthPercent(70), ['widgetUsageBarWidthPercent']],
    ['notifications off', (value) => value.setUsageNotificationsEnabled(false), ['usageNotificationsEnabled']],
    ['notification thresholds', (value) => value.setUsageNotificationThresholds([50]), ['usageNotificationThresholds']],
    ['a pin', (value) => value.toggleWidgetProviderProfileId('openai-1'), ['widgetProviderIds']],
    ['all pins', (value) => value.enableAllWidgetProviders(), ['widgetProviderIds']],
    ['a refresh interval', (value) => value.updateProviderRefreshInterval('openai-1', 600), ['providerRefreshIntervals']],
    ['a nickname', (value) => value.setProviderNickname('openai-1', 'Work'), ['providerProfiles']],
    ['a new profile', (value) => value.addProviderProfile('google'), ['providerRefreshIntervals', 'providerProfiles']],
    ['a removed pinned profile', (value) => value.removeProviderProfile('google-2'), ['providerRefreshIntervals', 'widgetProviderIds', 'providerProfiles']],
  ])('a save of %s names its members', async (_name, change, fields) => {
    const { result } = setup(
      makeSettings({
        providerProfiles: [makeProfile('openai', 'openai-1'), makeProfile('google', 'google-2')],
        providerRefreshIntervals: { 'openai-1': 30, 'google-2': 60 },
        widgetProviderIds: ['google-2'],
      }),
      { create_provider_profile: makeProfile('google', 'google-3'), analytics_remove_provider: null, remove_auth: null },
    );
    await settle();
    await act(async () => {
      await change(result.current);
    });
    expect(stub.callsOf('save_settings').map((args) => args.fields)).toEqual([fields]);
  });

  it('keeps the unsaved state and logs when the save fails', async () => {
    const { result } = setup(makeSettings(), { save_settings: rejectWith('disk full') });
    await settle();
    await act(() => result.current.setUse24HourTime(true));
    expect(result.current.settings?.use24HourTime).toBe(true);
    expect(stub.logMessages()).toContain('Failed to save settings(error: disk full)');
  });

  it('tells the user with an error toast that a change was not saved', async () => {
    stub = installShellStub({ scenario: { save_settings: rejectWith('disk full') } });
    void i18n.changeLanguage('en');
    const wrapper = ({ children }: { children?: ReactNode }) => (
      <ToastProvider>
        <SettingsProvider initialSettings={makeSettings()}>{children}</SettingsProvider>
      </ToastProvider>
    );
    const { result } = renderHook(() => useSettingsContext(), { wrapper });
    await settle();
    await act(() => result.current.setUse24HourTime(true));
    await act(() => result.current.setStartInTray(true));
    const toasts = Array.from(document.querySelectorAll('.toast-error')).map((node) => node.textContent);
    expect(toasts).toEqual(['Failed to save settings.', 'Failed to save settings.']);
    expect(result.current.settings?.startInTray).toBe(true);
  });

  it('builds back-to-back operations on each other', async () => {
    const { result } = setup(makeSettings());
    await settle();
    await act(async () => {
      const first = result.current.toggleWidgetProviderProfileId('a');
      const second = result.current.toggleWidgetProviderProfileId('b');
      await Promise.all([first, second]);
    });
    expect(result.current.settings?.widgetProviderIds).toEqual(['a', 'b']);
    expect(stub.callsOf('save_settings').map((args) => (args.settings as Settings).widgetProviderIds)).toEqual([['a'], ['a', 'b']]);
  });
});

describe('settings-changed', () => {
  it('ignores an echo with the same JSON text and takes a different payload without saving it', async () => {
    const { result } = setup(makeSettings());
    await settle();
    const before = result.current.settings;

    act(() => stub.emit('settings-changed', makeSettings()));
    expect(result.current.settings).toBe(before);

    act(() => stub.emit('settings-changed', makeSettings({ language: 'de' })));
    expect(result.current.settings?.language).toBe('de');
    await settle();
    expect(stub.callsOf('save_settings')).toEqual([]);
  });

  // Saves that answer when the test says so, as a busy native side does.
  function deferredSaves() {
    const pending: Array<{ settings: Settings; fields: unknown; answer: (failure?: string) => void }> = [];
    const save_settings = (args: Record<string, unknown>) =>
      new Promise<null>((resolve, reject) => {
        pending.push({ settings: args.settings as Settings, fields: args.fields, answer: (failure) => (failure ? reject(failure) : resolve(null)) });
      });
    return { pending, save_settings };
  }

  it('keeps the members its own saves change while they are on their way and takes the last event whole when they are done', async () => {
    const saves = deferredSaves();
    const { result } = setup(makeSettings({ startInTray: false }), { save_settings: saves.save_settings });
    await settle();
    let done: Promise<unknown> = Promise.resolve();
    act(() => {
      done = Promise.all([result.current.setStartInTray(true), result.current.setStartInTray(false)]);
    });
    expect(saves.pending.map((save) => save.settings.startInTray)).toEqual([true, false]);

    // The first save's event arrives after the page has moved on: the page stays on its newer value.
    act(() => stub.emit('settings-changed', saves.pending[0].settings));
    expect(result.current.settings?.startInTray).toBe(false);
    await act(async () => saves.pending[0].answer());
    expect(result.current.settings?.startInTray).toBe(false);

    // The native side normalises what it writes: the rest of the event shows at once, and the last
    // event, as written, is taken once the saves are done.
    const written = { ...saves.pending[1].settings, widgetMonitorId: 'HDMI-1:0,0:1920x1080@1' };
    act(() => stub.emit('settings-changed', { ...written, startInTray: true }));
    expect(result.current.settings).toEqual(written);
    act(() => stub.emit('settings-changed', written));
    await act(async () => {
      saves.pending[1].answer();
      await done;
    });
    expect(result.current.settings).toEqual(written);
    expect(stub.callsOf('save_settings')).toHaveLength(2);
  });

  it.each([
    ['answered', undefined],
    ['failed', 'disk full'],
  ])("shows the other window's change that comes while its own saves are on their way, and ends on the stored settings once they have %s", async (_, failure) => {
    const saves = deferredSaves();
    const { result } = setup(makeSettings(), { save_settings: saves.save_settings });
    await settle();
    let done: Promise<unknown> = Promise.resolve();
    act(() => {
      done = result.current.setUse24HourTime(true);
    });
    // The other window's change, written before this page's save: shown at once, this page's own
    // change kept.
    const theirs = makeSettings({ language: 'de' });
    act(() => stub.emit('settings-changed', theirs));
    expect(result.current.settings).toEqual(makeSettings({ language: 'de', use24HourTime: true }));
    // A change made now builds on it, and names only its own member.
    act(() => {
      done = Promise.all([done, result.current.toggleWidgetProviderProfileId('a')]);
    });
    expect(saves.pending.map((save) => [save.settings.language, save.fields])).toEqual([
      ['en', ['use24HourTime']],
      ['de', ['widgetProviderIds']],
    ]);
    // The native side writes each save's members over the stored settings and sends what it wrote.
    const stored = makeSettings({ language: 'de', use24HourTime: true, widgetProviderIds: ['a'] });
    if (!failure) {
      act(() => stub.emit('settings-changed', { ...stored, widgetProviderIds: [] }));
      act(() => stub.emit('settings-changed', stored));
    }
    await act(async () => {
      saves.pending[0].answer(failure);
      saves.pending[1].answer(failure);
      await done;
    });
    expect(result.current.settings).toEqual(failure ? theirs : stored);
    // Events without a save on its way are taken at once.
    act(() => stub.emit('settings-changed', makeSettings({ language: 'fr' })));
    expect(result.current.settings?.language).toBe('fr');
  });

  it('takes an event that came while the page start read the settings, and then listens only itself', async () => {
    stub = installShellStub();
    const early = listenEarlySettingsChanged();
    stub.emit('settings-changed', makeSettings({ language: 'de' }));
    stub.emit('settings-changed', makeSettings({ language: 'fr', autoStartOnBoot: false }));
    const wrapper = ({ children }: { children?: ReactNode }) => (
      <SettingsProvider initialSettings={makeSettings({ autoStartOnBoot: true })} earlySettingsChanged={early}>
        {children}
      </SettingsProvider>
    );
    const { result } = renderHook(() => useSettingsContext(), { wrapper });
    expect(result.current.settings).toEqual(makeSettings({ language: 'fr', autoStartOnBoot: false }));
    await settle();
    expect(stub.listenerCount('settings-changed')).toBe(1);
    expect(stub.callsOf('save_settings')).toEqual([]);
    // The start-at-login entry follows the later settings, not the ones read.
    expect(stub.callsOf('set_auto_start_on_boot')).toEqual([]);
  });

  it('stops listening when the provider goes away', async () => {
    const { unmount } = setup(makeSettings());
    await settle();
    expect(stub.listenerCount('settings-changed')).toBe(1);
    unmount();
    expect(stub.listenerCount('settings-changed')).toBe(0);
  });
});

describe('profiles', () => {
  const openai = makeProfile('openai', 'openai-1');
  const google = makeProfile('google', 'google-2');

  function removalSetup(scenario: ShellScenario) {
    return setup(
      makeSettings({ providerProfiles: [openai, google], widgetProviderIds: ['openai-1'], providerRefreshIntervals: { 'google-2': 60, 'openai-1': 30 } }),
      { analytics_remove_provider: null, remove_auth: null, ...scenario },
    );
  }

  it('removal saves, then sends the analytics event, then deletes the credential', async () => {
    const { result } = removalSetup({});
    await settle();
    stub.clearCalls();
    await act(() => result.current.removeProviderProfile('openai-1', 'plus'));
    expect(stub.commandOrder(EFFECT_COMMANDS)).toEqual(['save_settings', 'analytics_remove_provider', 'remove_auth']);
    expect(stub.callsOf('analytics_remove_provider')).toEqual([{ providerKind: 'openai', providerProfileId: 'openai-1', planType: 'plus' }]);
    expect(stub.callsOf('remove_auth')).toEqual([{ providerProfileId: 'openai-1' }]);
    expect(result.current.settings?.providerProfiles).toEqual([google]);
    expect(result.current.settings?.widgetProviderIds).toEqual([]);
    expect(result.current.settings?.providerRefreshIntervals).toEqual({ 'google-2': 60 });
  });

  it('removal without a plan type sends a null plan type', async () => {
    const { result } = removalSetup({});
    await settle();
    await act(() => result.current.removeProviderProfile('google-2'));
    expect(stub.callsOf('analytics_remove_provider')).toEqual([{ providerKind: 'google', providerProfileId: 'google-2', planType: null }]);
  });

  it('a failed save skips the analytics event and the credential removal', async () => {
    const { result } = removalSetup({ save_settings: rejectWith('disk full') });
    await settle();
    await act(() => result.current.removeProviderProfile('openai-1', null));
    expect(stub.callsOf('analytics_remove_provider')).toEqual([]);
    expect(stub.callsOf('remove_auth')).toEqual([]);
  });

  it('a failed analytics event still removes the credential', async () => {
    const { result } = removalSetup({ analytics_remove_provider: rejectWith('offline') });
    await settle();
    await act(() => result.current.removeProviderProfile('openai-1', null));
    expect(stub.callsOf('remove_auth')).toEqual([{ providerProfileId: 'openai-1' }]);
    expect(stub.logMessages()).toContain('Failed to send provider removal analytics(error: offline)');
  });

  it('removing an unknown profile calls neither clean-up command', async () => {
    const { result } = removalSetup({});
    await settle();
    await act(() => result.current.removeProviderProfile('anthropic-9', null));
    expect(stub.commandOrder(EFFECT_COMMANDS)).toEqual([]);
  });

  it('adding a profile appends it with its default interval', async () => {
    const created = makeProfile('google', 'google-1700000000123');
    const { result } = setup(makeSettings(), { create_provider_profile: created });
    await settle();
    let returned: unknown;
    await act(async () => {
      returned = await result.current.addProviderProfile('google');
    });
    expect(returned).toEqual(created);
    expect(stub.callsOf('create_provider_profile')).toEqual([{ providerKind: 'google' }]);
    expect(result.current.settings?.providerProfiles).toEqual([created]);
    expect(result.current.settings?.providerRefreshIntervals).toEqual({ 'google-1700000000123': 60 });
  });

  it('a failing profile creation rejects and changes nothing', async () => {
    const initial = makeSettings();
    const { result } = setup(initial, { create_provider_profile: rejectWith('refused') });
    await settle();
    let failure: unknown;
    await act(async () => {
      await result.current.addProviderProfile('openai').catch((error: unknown) => {
        failure = error;
      });
    });
    expect(failure).toBe('refused');
    expect(result.current.settings).toEqual(initial);
    expect(stub.callsOf('save_settings')).toEqual([]);
  });

  it('sets and removes nicknames through the settings', async () => {
    const { result } = setup(makeSettings({ providerProfiles: [openai] }));
    await settle();
    await act(() => result.current.setProviderNickname('openai-1', '  Work '));
    expect(result.current.settings?.providerProfiles[0].nickname).toBe('Work');
    await act(() => result.current.setProviderNickname('openai-1', '   '));
    expect(result.current.settings?.providerProfiles[0]).toEqual({ id: 'openai-1', kind: 'openai' });
  });
});

describe('loading and effects', () => {
  it('loads defaults overwritten by the stored settings when started without settings', async () => {
    const defaults = makeSettings({ language: 'ko' });
    const { language: _language, ...stored } = makeSettings({ language: 'fr', startInTray: true });
    const { result } = setup(null, { get_default_settings: defaults, load_settings: { ...stored, language: 'fr' } });
    await waitFor(() => expect(result.current).not.toBeNull());
    expect(result.current.settings).toEqual(makeSettings({ language: 'fr', startInTray: true }));
    expect(Object.keys(result.current.settings ?? {})).toEqual(Object.keys(defaults));
  });

  it('renders nothing while the settings cannot be read', async () => {
    stub = installShellStub({ scenario: { get_default_settings: makeSettings(), load_settings: rejectWith('unreadable') } });
    const { container } = render(
      <SettingsProvider initialSettings={null}>
        <p>screen</p>
      </SettingsProvider>,
    );
    await settle();
    expect(container.textContent).toBe('');
    expect(stub.logMessages()).toContain('Failed to load settings(error: unreadable)');
  });

  it('switches the language when it differs, ignoring case', async () => {
    const change = vi.spyOn(i18n, 'changeLanguage').mockResolvedValue();
    const { result } = setup(makeSettings({ language: 'EN' }));
    await settle();
    expect(change).not.toHaveBeenCalled();
    await act(() => result.current.setLanguage('ja'));
    await settle();
    expect(change).toHaveBeenCalledWith('ja');
  });

  it('logs a failed language switch', async () => {
    vi.spyOn(i18n, 'changeLanguage').mockRejectedValue(new Error('no table'));
    setup(makeSettings({ language: 'de' }));
    await settle();
    expect(stub.logMessages().some((text) => text.startsWith('Failed to change language(error: Error: no table'))).toBe(true);
  });

  it.each([
    ['on while the system already has it', true, true, []],
    ['on while the system lacks it', true, false, [{ enabled: true }]],
    ['off while the system has it', false, true, [{ enabled: false }]],
    ['off while the system lacks it', false, false, []],
  ])('auto-start %s', async (_name, wanted, systemHasIt, expectedSets) => {
    setup(makeSettings({ autoStartOnBoot: wanted }), { is_auto_start_on_boot_enabled: systemHasIt });
    await settle();
    expect(stub.callsOf('is_auto_start_on_boot_enabled')).toHaveLength(1);
    expect(stub.callsOf('set_auto_start_on_boot')).toEqual(expectedSets);
  });

  it('checks auto-start again when the setting changes and logs a failure', async () => {
    const { result } = setup(makeSettings(), { is_auto_start_on_boot_enabled: rejectWith('no autostart folder') });
    await settle();
    await act(() => result.current.setAutoStartOnBoot(true));
    await settle();
    expect(stub.callsOf('is_auto_start_on_boot_enabled')).toHaveLength(2);
    expect(stub.logMessages()).toContain('Failed to sync auto-start(error: no autostart folder)');
  });

  it('leaves auto-start at the last value when it changes while the entry is being written', async () => {
    let systemHasIt = false;
    let finishWrite: (() => void) | null = null;
    const { result } = setup(makeSettings({ autoStartOnBoot: false }), {
      is_auto_start_on_boot_enabled: () => systemHasIt,
      set_auto_start_on_boot: (args: Record<string, unknown>) =>
        new Promise<null>((resolve) => {
          finishWrite = () => {
            systemHasIt = args.enabled === true;
            resolve(null);
          };
        }),
    });
    await settle();
    await act(() => result.current.setAutoStartOnBoot(true));
    await settle();
    expect(stub.callsOf('set_auto_start_on_boot')).toEqual([{ enabled: true }]);
    // Switched off again while the entry for "on" is still being written.
    await act(() => result.current.setAutoStartOnBoot(false));
    await settle();
    await act(async () => finishWrite?.());
    await settle();
    await act(async () => finishWrite?.());
    await settle();
    expect(stub.callsOf('set_auto_start_on_boot')).toEqual([{ enabled: true }, { enabled: false }]);
    expect(systemHasIt).toBe(false);
  });

  it('useSettingsContext fails outside a provider', () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(() => renderHook(() => useSettingsContext())).toThrow('useSettingsContext must be used within a SettingsProvider');
  });

  it('offers the supported languages', async () => {
    const { result } = setup(makeSettings());
    await settle();
    const value: SettingsContextValue = result.current;
    expect(value.supportedLanguages.map((language) => language.code)).toEqual(['ko', 'en', 'ja', 'zh-CN', 'zh-TW', 'es', 'de', 'fr']);
  });
});
