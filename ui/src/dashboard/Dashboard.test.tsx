import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { PageRoot } from '../app/start';
import { ErrorBoundary } from '../components/ErrorBoundary';
import { changeLanguage, i18n, supportedLanguages } from '../i18n';
import { createQueryClient } from '../lib/queryClient';
import type { Settings, UsageData } from '../lib/types';
import { makeProfile, makeSettings } from '../test/fixtures';
import { setPageHidden } from '../test/pageVisibility';
import { installShellStub, rejectWith, type ShellScenario, type ShellStub } from '../test/shellStub';
import { widgetActionsEnabled } from './TitleBar';

let stub: ShellStub;

const providers = [
  { kind: 'openai', display_name: 'OpenAI', models: [], capabilities: { supports_organizations: false } },
  { kind: 'anthropic', display_name: 'Anthropic', models: [], capabilities: { supports_organizations: true } },
  { kind: 'google', display_name: 'Google', models: [], capabilities: { supports_organizations: false } },
  { kind: 'z_ai', display_name: 'Z.ai', models: [], capabilities: { supports_organizations: false } },
];

function usage(): UsageData {
  const soon = new Date(Date.now() + 2 * 3_600_000).toISOString();
  return {
    five_hour: { utilization: 40, resets_at: soon },
    seven_day: { utilization: 60, resets_at: new Date(Date.now() + 50 * 3_600_000).toISOString() },
    plan_type: 'plus',
    rate_limit_reset_credits: { available_count: 1, credits: [{ id: 'c', title: 'Reset', expires_at: soon }] },
    extra_windows: [],
  };
}

function renderPage(settings: Settings, scenario: ShellScenario = {}) {
  stub = installShellStub({
    scenario: {
      get_primary_monitor: { id: 'p', number: 1, name: 'p', x: 0, y: 0, width: 1920, height: 1080, scaleFactor: 1 },
      get_providers: providers,
      get_integrations: {},
      get_provider_auth_status: true,
      get_usage: usage(),
      get_organizations: [{ id: 'o', uuid: '', name: 'Org', organization_type: 't' }],
      'plugin:window|is_maximizable': false,
      ...scenario,
    },
  });
  return render(<PageRoot initialSettings={settings} queryClient={createQueryClient()} />);
}

afterEach(async () => {
  stub?.uninstall();
  await changeLanguage('en');
});

describe('dashboard texts', () => {
  it.each(supportedLanguages.map((language) => language.code))('%s draws the title bar, cards, timeline and empty state without a missing key', async (code) => {
    const missing = vi.fn();
    const options = i18n.options as Record<string, unknown>;
    const saved = { saveMissing: options.saveMissing, missingKeyHandler: options.missingKeyHandler, fallbackLng: options.fallbackLng };
    Object.assign(options, { saveMissing: true, missingKeyHandler: missing, fallbackLng: false });
    try {
      await changeLanguage(code);
      const profiles = [makeProfile('openai', 'o', 'Work'), makeProfile('anthropic', 'a'), makeProfile('google', 'g'), makeProfile('z_ai', 'z')];
      const view = renderPage(makeSettings({ language: code, providerProfiles: profiles }), {
        get_provider_auth_status: (args: Record<string, unknown>) => args.providerProfileId !== 'z',
        get_usage: (args: Record<string, unknown>) => (args.providerProfileId === 'g' ? rejectWith('NOT_FOUND') : usage()),
        // Summaries without points: the history view's texts, no chart.
        get_limit_summary: {
          windows: [
            { window: 'five_hour', periods: 3, ranOut: 1, medianPeak: 80 },
            { window: 'seven_day', periods: 1, ranOut: 0, medianPeak: 40 },
          ],
        },
        get_usage_history: { points: [], resets: [] },
      });
      await waitFor(() => expect(view.container.querySelector('[data-profile-id="o"][data-view="normal"]')).not.toBeNull());
      await waitFor(() => expect(view.container.querySelector('[data-profile-id="g"][data-view="error"]')).not.toBeNull());
      await waitFor(() => expect(view.container.querySelector('.timeline-pin')).not.toBeNull());
      await waitFor(() => expect(view.container.querySelectorAll('.title-bar-add-button')).toHaveLength(4));
      fireEvent.click(view.container.querySelector('[data-profile-id="o"] .card-menu-button') as Element);
      expect(document.querySelectorAll('.card-menu-item')).toHaveLength(6);
      fireEvent.click(document.querySelector('.card-menu-item[data-item="history"]') as Element);
      await waitFor(() => expect(document.querySelectorAll('.history-summary li')).toHaveLength(4));
      fireEvent.keyDown(window, { key: 'Escape' });
      await waitFor(() => expect(document.querySelector('.history-overlay')).toBeNull());
      view.unmount();
      stub.uninstall();

      const empty = renderPage(makeSettings({ language: code }));
      await waitFor(() => expect(empty.getByTestId('empty-state')).toBeTruthy());
      expect(missing).not.toHaveBeenCalled();
    } finally {
      Object.assign(options, saved);
    }
  });
});

describe('dashboard', () => {
  it('groups profiles by kind in the order each kind first occurs', async () => {
    const profiles = [makeProfile('openai', 'A'), makeProfile('anthropic', 'B'), makeProfile('openai', 'C')];
    const { container } = renderPage(makeSettings({ providerProfiles: profiles }), { get_provider_auth_status: false });
    await waitFor(() => expect(container.querySelectorAll('.provider-card')).toHaveLength(3));
    const groups = Array.from(container.querySelectorAll('.dashboard-group'));
    expect(groups.map((group) => group.getAttribute('data-provider-kind'))).toEqual(['openai', 'anthropic']);
    expect(Array.from(groups[0].querySelectorAll('.provider-card')).map((card) => card.getAttribute('data-profile-id'))).toEqual(['A', 'C']);
    expect(groups[0].querySelector('.dashboard-group-name')?.textContent).toBe('OpenAI');
  });

  it('drops the card, its pins and its data when the settings lose a profile', async () => {
    const profiles = [makeProfile('openai', 'A', 'Alpha'), makeProfile('openai', 'B', 'Beta')];
    const settings = makeSettings({ providerProfiles: profiles });
    const { container } = renderPage(settings);
    await waitFor(() => expect(container.querySelectorAll('.timeline-pin')).toHaveLength(4));
    act(() => stub.emit('settings-changed', { ...settings, providerProfiles: [profiles[1]] }));
    await waitFor(() => expect(container.querySelectorAll('.timeline-pin')).toHaveLength(2));
    expect(container.querySelector('[data-profile-id="A"]')).toBeNull();
    expect(Array.from(container.querySelectorAll('.timeline-pin-chip')).map((chip) => chip.textContent)).toEqual(['Beta', 'Beta']);
  });

  // The tooltip's rule: nickname, else the account's e-mail that came with
  // the usage, else the provider's name, numbered.
  it("names a profile without a nickname by its account's e-mail on the card, the timeline, History and the settings", async () => {
    const profiles = [makeProfile('google', 'g-1'), makeProfile('google', 'g-2'), makeProfile('google', 'g-3', 'Home')];
    const emails: Record<string, string> = { 'g-1': 'ada@example.com', 'g-3': 'home@example.com' };
    const { container } = renderPage(makeSettings({ providerProfiles: profiles }), {
      get_usage: (args: Record<string, unknown>) => ({ ...usage(), accountEmail: emails[args.providerProfileId as string] ?? null }),
      get_limit_summary: { windows: [] },
      get_usage_history: { points: [], resets: [] },
    });
    await waitFor(() => expect(container.querySelectorAll('.timeline-pin')).toHaveLength(6));
    const chip = (id: string) => container.querySelector(`[data-profile-id="${id}"] .card-name-chip`)?.textContent;
    expect(profiles.map((profile) => chip(profile.id))).toEqual(['ada@example.com', 'Google 2', 'Home']);
    const pins = new Set(Array.from(container.querySelectorAll('.timeline-pin-chip')).map((pin) => pin.textContent));
    expect(pins).toEqual(new Set(['ada@example.com', 'Google 2', 'Home']));

    fireEvent.click(container.querySelector('[data-profile-id="g-1"] .card-menu-button') as Element);
    fireEvent.click(document.querySelector('.card-menu-item[data-item="history"]') as Element);
    await waitFor(() => expect(document.querySelector('.history-profile')?.textContent).toBe('ada@example.com'));
    fireEvent.keyDown(window, { key: 'Escape' });
    await waitFor(() => expect(document.querySelector('.history-overlay')).toBeNull());

    fireEvent.click(container.querySelector('[data-action="settings"]') as Element);
    fireEvent.click((await waitFor(() => document.querySelector('.settings-side-button[data-section="refresh"]'))) as Element);
    await waitFor(() => expect(document.querySelectorAll('.settings-refresh-nickname')).toHaveLength(3));
    expect(Array.from(document.querySelectorAll('.settings-refresh-nickname')).map((name) => name.textContent)).toEqual([
      'ada@example.com',
      'Google 2',
      'Home',
    ]);
  });

  it('links a hovered card with its pins and hides the pins of other profiles', async () => {
    const profiles = [makeProfile('openai', 'A', 'Alpha'), makeProfile('openai', 'B', 'Beta')];
    const { container } = renderPage(makeSettings({ providerProfiles: profiles }));
    await waitFor(() => expect(container.querySelectorAll('.timeline-pin')).toHaveLength(4));
    fireEvent.mouseEnter(container.querySelector('[data-profile-id="A"]') as Element);
    const state = () =>
      Array.from(container.querySelectorAll('.timeline-pin')).map((pin) => [
        pin.getAttribute('data-entry-id'),
        pin.classList.contains('timeline-pin-linked'),
        pin.classList.contains('timeline-pin-hidden'),
      ]);
    expect(state()).toEqual([
      ['A-5h', true, false],
      ['B-5h', false, true],
      ['A-7d', true, false],
      ['B-7d', false, true],
    ]);
    fireEvent.mouseLeave(container.querySelector('[data-profile-id="A"]') as Element);
    expect(state().every(([, linked, hidden]) => !linked && !hidden)).toBe(true);
  });

  it('redraws the timeline when a countdown passes a whole minute, and not while the page is hidden', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    try {
      const resetsAt = new Date(Date.now() + 2 * 3_600_000 + 20_000).toISOString();
      const data = { ...usage(), five_hour: { utilization: 40, resets_at: resetsAt } };
      const { container } = renderPage(makeSettings({ providerProfiles: [makeProfile('openai', 'A', 'Alpha')] }), { get_usage: data });
      const tooltip = () => container.querySelector('[data-entry-id="A-5h"] .timeline-pin-tooltip')?.textContent;
      const advance = (ms: number) =>
        act(async () => {
          await vi.advanceTimersByTimeAsync(ms);
        });
      await waitFor(() => expect(tooltip()).toBe('Resets in 2h'));
      // The ticks start in an effect that may run after the pins are drawn; it
      // then draws this minute itself. Either way they run from here on.
      await advance(21_000);
      await waitFor(() => expect(tooltip()).toBe('Resets in 1h 59m'));
      await advance(60_000);
      expect(tooltip()).toBe('Resets in 1h 58m');
      setPageHidden(true);
      await advance(60_000);
      expect(tooltip()).toBe('Resets in 1h 58m');
      setPageHidden(false);
      await waitFor(() => expect(tooltip()).toBe('Resets in 1h 57m'));
    } finally {
      setPageHidden(false);
      vi.useRealTimers();
    }
  });

  it('hides the timeline when the setting is off', async () => {
    const { container } = renderPage(makeSettings({ providerProfiles: [makeProfile('openai', 'A')], mainWindowTimelineVisible: false }));
    await waitFor(() => expect(container.querySelector('[data-view="normal"]')).not.toBeNull());
    expect(container.querySelector('.reset-timeline')).toBeNull();
  });

  it('opens the backup settings from the empty state', async () => {
    const { container } = renderPage(makeSettings());
    await waitFor(() => expect(screen.getByTestId('empty-state')).toBeTruthy());
    fireEvent.click(screen.getByRole('button', { name: 'Import' }));
    expect(container.querySelector('[data-settings-section="backup"]')).not.toBeNull();
  });
});

describe('title bar', () => {
  it.each([
    ['no profile', [], [], { enableAll: false, clear: false }],
    ['none pinned', ['a', 'b'], [], { enableAll: true, clear: false }],
    ['all pinned', ['a', 'b'], ['b', 'a'], { enableAll: false, clear: true }],
    ['some pinned', ['a', 'b'], ['a'], { enableAll: true, clear: true }],
    ['only removed profiles pinned', ['a'], ['gone'], { enableAll: true, clear: false }],
  ])('with %s the widget actions are %j', (_name, profileIds, pinned, expected) => {
    expect(widgetActionsEnabled(profileIds, pinned)).toEqual(expected);
  });

  it('adds any number of profiles of a kind and logs a failed add', async () => {
    let n = 0;
    const { container } = renderPage(makeSettings(), {
      create_provider_profile: (args: Record<string, unknown>) =>
        args.providerKind === 'z_ai' ? rejectWith('refused') : { id: `${String(args.providerKind)}-${(n += 1)}`, kind: args.providerKind, nickname: null },
    });
    await waitFor(() => expect(container.querySelectorAll('.title-bar-add-button')).toHaveLength(4));
    fireEvent.click(screen.getByRole('button', { name: 'Add Google' }));
    await waitFor(() => expect(stub.callsOf('save_settings')).toHaveLength(1));
    fireEvent.click(screen.getByRole('button', { name: 'Add Google' }));
    await waitFor(() => expect(stub.callsOf('save_settings')).toHaveLength(2));
    const last = stub.callsOf('save_settings')[1].settings as Settings;
    expect(last.providerProfiles.map((profile) => profile.id)).toEqual(['google-1', 'google-2']);
    expect(last.providerRefreshIntervals).toEqual({ 'google-1': 60, 'google-2': 60 });
    fireEvent.click(screen.getByRole('button', { name: 'Add Z.ai' }));
    await waitFor(() => expect(stub.logMessages()).toContain('Failed to add provider profile(providerKind: z_ai, error: refused)'));
  });

  it('shows no add buttons when the providers cannot be read, and hides maximize when the window says so', async () => {
    const { container } = renderPage(makeSettings(), { get_providers: rejectWith('boom') });
    await waitFor(() => expect(stub.logMessages()).toContain('Failed to fetch providers(error: boom)'));
    expect(container.querySelectorAll('.title-bar-add-button')).toHaveLength(0);
    // Shown until the window's answer says otherwise.
    await waitFor(() => expect(container.querySelector('[data-window-action="maximize"]')).toBeNull());
    fireEvent.click(screen.getByRole('button', { name: 'Close' }));
    await waitFor(() => expect(stub.callsOf('plugin:window|close')).toHaveLength(1));
  });

  // A tooltip over a menu covers its first item: the title bar's menu opens
  // on hover and has none; a card's menu drops its own while open.
  it('gives no menu a tooltip while it is open', async () => {
    const profiles = [makeProfile('openai', 'A')];
    const { container } = renderPage(makeSettings({ providerProfiles: profiles }));
    await screen.findByRole('button', { name: 'Turn on all' });
    expect(container.querySelector('.title-bar-menu-toggle')?.hasAttribute('title')).toBe(false);
    const cardMenu = await waitFor(() => {
      const found = container.querySelector<HTMLElement>('[data-profile-id="A"] .card-menu-button');
      expect(found).not.toBeNull();
      return found!;
    });
    expect(cardMenu.getAttribute('title')).toBe('Menu');
    fireEvent.click(cardMenu);
    await screen.findByRole('menu');
    expect(cardMenu.hasAttribute('title')).toBe(false);
    fireEvent.keyDown(document, { key: 'Escape' });
    await waitFor(() => expect(screen.queryByRole('menu')).toBeNull());
    expect(cardMenu.getAttribute('title')).toBe('Menu');
  });

  it('turns all widgets on and off from the menu', async () => {
    const profiles = [makeProfile('openai', 'A'), makeProfile('openai', 'B')];
    renderPage(makeSettings({ providerProfiles: profiles, widgetProviderIds: ['B'] }), { get_provider_auth_status: false });
    const on = await screen.findByRole('button', { name: 'Turn on all' });
    fireEvent.click(on);
    await waitFor(() => expect(stub.callsOf('save_settings')).toHaveLength(1));
    expect((stub.callsOf('save_settings')[0].settings as Settings).widgetProviderIds).toEqual(['A', 'B']);
    expect((on as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(screen.getByRole('button', { name: 'Turn off all widgets' }));
    await waitFor(() => expect(stub.callsOf('save_settings')).toHaveLength(2));
    expect((stub.callsOf('save_settings')[1].settings as Settings).widgetProviderIds).toEqual([]);
  });
});

describe('ErrorBoundary', () => {
  function Broken(): JSX.Element {
    throw new Error('draw failed');
  }

  it('logs the failure and shows the error box instead of the subtree', () => {
    stub = installShellStub();
    vi.spyOn(console, 'error').mockImplementation(() => {});
    render(
      <ErrorBoundary>
        <Broken />
      </ErrorBoundary>,
    );
    expect(screen.getByRole('alert').textContent).toContain('An error occurred');
    expect(stub.logMessages().some((message) => message.startsWith('ErrorBoundary caught error(error: Error: draw failed'))).toBe(true);
  });
});
