import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import type { ReactNode } from 'react';
import { afterEach, beforeEach, describe, expect, it, onTestFinished, vi } from 'vitest';
import * as i18n from '../i18n';
import type { ProviderProfile, Settings, UsageData } from '../lib/types';
import { makeProfile, makeSettings, nativeExtraWindows } from '../test/fixtures';
import { installShellStub, rejectWith, type ShellScenario, type ShellStub } from '../test/shellStub';
import { cardView, lastKnownLine, lastRefreshedText, ProviderCard, resetCreditBadgeText } from './ProviderCard';
import { useKeyringUnlocked } from './keyringUnlocked';
import { formatPastMoment } from '../usage';
import { makeWrapper } from './testProviders';

let stub: ShellStub;

const providers = [
  { kind: 'openai', display_name: 'OpenAI', models: [], capabilities: { supports_organizations: false } },
  { kind: 'anthropic', display_name: 'Anthropic', models: [], capabilities: { supports_organizations: true } },
  { kind: 'z_ai', display_name: 'Z.ai', models: [], capabilities: { supports_organizations: false } },
];

function usage(overrides: Partial<UsageData> = {}): UsageData {
  return {
    five_hour: { utilization: 10, resets_at: null },
    seven_day: { utilization: 20, resets_at: null },
    plan_type: 'plus',
    rate_limit_reset_credits: null,
    extra_windows: [],
    ...overrides,
  };
}

// A page that follows the keyring's unlock, as both windows do.
function FollowingUnlock({ children }: { children: ReactNode }) {
  useKeyringUnlocked();
  return <>{children}</>;
}

function renderCard(
  profile: ProviderProfile,
  scenario: ShellScenario = {},
  settingsOverrides: Partial<Settings> = {},
  { followUnlock = false }: { followUnlock?: boolean } = {},
) {
  stub = installShellStub({
    scenario: {
      get_providers: providers,
      get_integrations: {},
      get_provider_auth_status: true,
      get_usage: usage(),
      get_organizations: [],
      analytics_remove_provider: null,
      remove_auth: null,
      open_external_url: null,
      ...scenario,
    },
  });
  const settings = makeSettings({ providerProfiles: [profile], ...settingsOverrides });
  const card = <ProviderCard providerProfile={profile} />;
  return render(followUnlock ? <FollowingUnlock>{card}</FollowingUnlock> : card, { wrapper: makeWrapper(settings) });
}

const viewOf = (container: HTMLElement) => container.querySelector('.provider-card')?.getAttribute('data-view');

beforeEach(async () => {
  vi.spyOn(i18n, 'currentLanguage').mockReturnValue('en');
  await i18n.changeLanguage('en');
});

afterEach(() => {
  stub?.uninstall();
});

describe('cardView', () => {
  const base = {
    isAuthenticated: true,
    isCheckingAuth: false,
    keyringProblem: null,
    hasProviderMeta: true,
    isLoadingUsage: false,
    usageData: usage(),
    providerMeta: providers[0] as never,
    isLoadingOrganizations: false,
    organizations: [],
    errorUsage: null,
    errorOrganizations: null,
    lastKnownSince: null,
  };
  it.each([
    ['not signed in', { isAuthenticated: false, errorUsage: new Error('x') }, 'sign-in'],
    ['sign-in status still asked for', { isAuthenticated: false, isCheckingAuth: true }, 'loading'],
    ['keyring locked', { isAuthenticated: false, keyringProblem: 'locked' }, 'keyring'],
    ['keyring not there', { isAuthenticated: false, keyringProblem: 'unreachable' }, 'keyring'],
    ['provider entry not there yet', { hasProviderMeta: false }, 'loading'],
    ['first usage load', { isLoadingUsage: true, usageData: null }, 'loading'],
    ['organizations loading for a provider with organizations', { providerMeta: providers[1], isLoadingOrganizations: true }, 'loading'],
    ['usage failed, older data kept', { errorUsage: new Error('x') }, 'error'],
    ['usage failed in a way that passes, the last usage still current', { errorUsage: new Error('x'), lastKnownSince: new Date(0) }, 'stale'],
    ['usage from the history at start, no failure', { lastKnownSince: new Date(0) }, 'normal'],
    [
      'organizations failed while the usage shows its last known',
      { providerMeta: providers[1], errorOrganizations: new Error('x'), errorUsage: new Error('x'), lastKnownSince: new Date(0) },
      'error',
    ],
    [
      'usage kept away by the keyring, last usage current',
      { keyringProblem: 'locked', errorUsage: new Error('The keyring is locked.'), lastKnownSince: new Date(0) },
      'keyring',
    ],
    [
      'usage kept away by the keyring',
      { keyringProblem: 'locked', errorUsage: new Error('The keyring is locked.') },
      'keyring',
    ],
    ['organizations failed', { providerMeta: providers[1], errorOrganizations: new Error('x') }, 'error'],
    ['organizations failure ignored without organizations', { errorOrganizations: new Error('x') }, 'normal'],
    ['everything there', {}, 'normal'],
  ])('%s gives the %s view', (_name, overrides, view) => {
    expect(cardView({ ...base, ...overrides } as never)).toBe(view);
  });
});

describe('resetCreditBadgeText', () => {
  const t = (key: string, values?: Record<string, unknown>) => i18n.translate(key, values);
  const now = Date.parse('2025-03-04T09:00:00Z');
  it.each([
    ['credits listed', { available_count: 1, credits: [{ id: 'b', title: '', expires_at: '2025-03-06T09:00:00Z' }, { id: 'a', title: '', expires_at: '2025-03-04T11:00:00Z' }] }, '1 reset available (Expires in 2h)'],
    ['none listed', { available_count: 3, credits: [] }, '3 resets available'],
    ['no count', { available_count: 0, credits: [] }, null],
  ])('%s', (_name, credits, text) => {
    expect(resetCreditBadgeText(usage({ rate_limit_reset_credits: credits }), t, now)).toBe(text);
  });
});

describe('ProviderCard', () => {
  it('shows a locked keyring, not the sign-in form, and unlocks it on request', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    onTestFinished(() => {
      vi.useRealTimers();
    });
    let unlocked = false;
    const { container } = renderCard(makeProfile('z_ai', 'z'), {
      get_provider_auth_status: () => (unlocked ? true : rejectWith('The keyring is locked.')),
      unlock_keyring: () => {
        unlocked = true;
        return true;
      },
    });
    await screen.findByText("The keyring is locked. Unlock it to see this profile's usage.");
    expect(viewOf(container)).toBe('keyring');
    expect(screen.queryByPlaceholderText('Z.ai API key')).toBeNull();
    // Past the first retry's delay: no retries into a locked keyring.
    await act(() => vi.advanceTimersByTimeAsync(1500));
    expect(stub.callsOf('get_provider_auth_status')).toHaveLength(1);
    fireEvent.click(screen.getByRole('button', { name: 'Unlock' }));
    await waitFor(() => expect(viewOf(container)).toBe('normal'));
    expect(stub.callsOf('unlock_keyring')).toHaveLength(1);
  });

  it('asks a locked keyring again at the refresh interval, without unlocking it', async () => {
    let locked = true;
    const status = () => (locked ? rejectWith('The keyring is locked.') : true);
    const { container } = renderCard(makeProfile('z_ai', 'z'), { get_provider_auth_status: status }, {
      providerRefreshIntervals: { z: 1 },
    });
    await waitFor(() => expect(viewOf(container)).toBe('keyring'));
    await waitFor(() => expect(stub.callsOf('get_provider_auth_status').length).toBeGreaterThan(1), { timeout: 5000 });
    expect(viewOf(container)).toBe('keyring');
    expect(stub.callsOf('unlock_keyring')).toHaveLength(0);  // asking never unlocks
    locked = false;
    await waitFor(() => expect(viewOf(container)).toBe('normal'), { timeout: 5000 });
  });

  it('asks again when the keyring says it was unlocked', async () => {
    let locked = true;
    const { container } = renderCard(
      makeProfile('z_ai', 'z'),
      { get_provider_auth_status: () => (locked ? rejectWith('The keyring is locked.') : true) },
      { providerRefreshIntervals: { z: 0 } },
      { followUnlock: true },
    );
    await waitFor(() => expect(viewOf(container)).toBe('keyring'));
    locked = false;
    stub.emit('keyring-unlocked', null);
    await waitFor(() => expect(viewOf(container)).toBe('normal'));
    expect(stub.callsOf('get_provider_auth_status')).toHaveLength(2);
  });

  it('asks again when the keyring is unlocked while a question that met it locked is on its way', async () => {
    // The user's Unlock prompt is dismissed; the cards ask again, and the
    // keyring opens (another program's prompt) before that answer is back.
    let locked = true;
    let answerLocked: (() => void) | null = null;
    const status = () => {
      if (!locked) return true;
      if (stub.callsOf('get_provider_auth_status').length === 1) return rejectWith('The keyring is locked.');
      return new Promise((_, reject) => {
        answerLocked = () => reject('The keyring is locked.');
      });
    };
    const { container } = renderCard(
      makeProfile('z_ai', 'z'),
      { get_provider_auth_status: status, unlock_keyring: false },
      { providerRefreshIntervals: { z: 0 } },
      { followUnlock: true },
    );
    await waitFor(() => expect(viewOf(container)).toBe('keyring'));
    fireEvent.click(screen.getByRole('button', { name: 'Unlock' }));
    await waitFor(() => expect(answerLocked).not.toBeNull());
    locked = false;
    stub.emit('keyring-unlocked', null);
    answerLocked!();
    await waitFor(() => expect(viewOf(container)).toBe('normal'));
    await screen.findByText('10%');
  });

  it('tells an unreachable keyring apart and tries again on request', async () => {
    let reachable = false;
    const { container } = renderCard(makeProfile('openai', 'o'), {
      get_provider_auth_status: () => (reachable ? true : rejectWith('The keyring cannot be reached.')),
    }, { providerRefreshIntervals: { o: 0 } });
    await screen.findByText(/The keyring cannot be reached/);
    expect(viewOf(container)).toBe('keyring');
    reachable = true;
    fireEvent.click(screen.getByRole('button', { name: 'Try again' }));
    await waitFor(() => expect(viewOf(container)).toBe('normal'));
    expect(stub.callsOf('unlock_keyring')).toHaveLength(0);
  });

  it('shows the keyring view, not a failure with sign-in controls, when a poll meets the keyring locked', async () => {
    // The fake clock runs only as far as the test moves it (and with the
    // real time in between): the hour's poll interval cannot come round
    // but where the test says, so only the unlock event can ask again below.
    vi.useFakeTimers({ shouldAdvanceTime: true });
    onTestFinished(() => {
      vi.useRealTimers();
    });
    const interval = 3600;
    // Signed in and polled; then the keyring locks and a poll cannot go out
    // (a token due for its refresh).
    let locked = false;
    const { container } = renderCard(
      makeProfile('openai', 'o'),
      { get_usage: () => (locked ? rejectWith('The keyring is locked.') : usage()), unlock_keyring: false },
      { providerRefreshIntervals: { o: interval } },
      { followUnlock: true },
    );
    await screen.findByText('10%');
    locked = true;
    await act(() => vi.advanceTimersByTimeAsync(interval * 1000));
    await waitFor(() => expect(viewOf(container)).toBe('keyring'));
    expect(screen.getByText("The keyring is locked. Unlock it to see this profile's usage.")).toBeTruthy();
    expect(container.querySelector('.card-connect-button')).toBeNull();
    expect(screen.queryByText('Failed to Load Usage Data')).toBeNull();

    // The user's Unlock brings the prompt; dismissed, the card stays.
    fireEvent.click(screen.getByRole('button', { name: 'Unlock' }));
    await waitFor(() => expect(stub.callsOf('unlock_keyring')).toHaveLength(1));
    await waitFor(() => expect(screen.getByRole('button', { name: 'Unlock' }).hasAttribute('disabled')).toBe(false));
    expect(viewOf(container)).toBe('keyring');

    // Unlocked elsewhere: the poll that failed is asked again at once.
    locked = false;
    const polls = stub.callsOf('get_usage').length;
    stub.emit('keyring-unlocked', null);
    await waitFor(() => expect(viewOf(container)).toBe('normal'));
    expect(stub.callsOf('get_usage').length).toBeGreaterThan(polls);
    expect(stub.callsOf('get_provider_auth_status').length).toBeGreaterThan(0);
  });

  it("asks an Anthropic card's organizations again when the keyring is unlocked", async () => {
    // The organizations list met the keyring locked (its token due for a
    // refresh): the card shows the keyring view, and the unlock must bring
    // the list back without the card being mounted anew.
    vi.useFakeTimers({ shouldAdvanceTime: true });
    onTestFinished(() => {
      vi.useRealTimers();
    });
    let locked = true;
    const organizations = [{ id: 'org-1', uuid: 'uuid-1', name: 'First', organization_type: 't' }];
    const { container } = renderCard(
      makeProfile('anthropic', 'a'),
      {
        get_organizations: () => (locked ? rejectWith('The keyring is locked.') : organizations),
        unlock_keyring: false,
      },
      { providerRefreshIntervals: { a: 3600 } },
      { followUnlock: true },
    );
    // Past the list's retries.
    await act(() => vi.advanceTimersByTimeAsync(10_000));
    await waitFor(() => expect(viewOf(container)).toBe('keyring'));
    expect(screen.getByText("The keyring is locked. Unlock it to see this profile's usage.")).toBeTruthy();

    locked = false;
    const asked = stub.callsOf('get_organizations').length;
    stub.emit('keyring-unlocked', null);
    await waitFor(() => expect(viewOf(container)).toBe('normal'));
    expect(stub.callsOf('get_organizations').length).toBeGreaterThan(asked);
    await waitFor(() => expect(stub.callsOf('get_usage').slice(-1)[0]).toEqual({ providerProfileId: 'a', organizationId: 'uuid-1' }));
  });

  it('shows the sign-in view with the Z.ai key page link', async () => {
    const { container } = renderCard(makeProfile('z_ai', 'z'), { get_provider_auth_status: false });
    await screen.findByText('Authentication Required');
    expect(viewOf(container)).toBe('sign-in');
    fireEvent.click(screen.getByRole('button', { name: /Open/ }));
    await waitFor(() => expect(stub.callsOf('open_external_url')).toEqual([{ url: 'https://z.ai/manage-apikey/apikey-list' }]));
    expect((screen.getByRole('button', { name: 'OK' }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.change(screen.getByPlaceholderText('Z.ai API key'), { target: { value: '   ' } });
    expect((screen.getByRole('button', { name: 'OK' }) as HTMLButtonElement).disabled).toBe(true);
  });

  it('removes an unauthenticated profile at once, without plan type', async () => {
    renderCard(makeProfile('openai', 'o'), { get_provider_auth_status: false });
    await screen.findByText('OpenAI authentication required');
    fireEvent.click(screen.getByRole('button', { name: 'Remove' }));
    await waitFor(() => expect(stub.callsOf('remove_auth')).toEqual([{ providerProfileId: 'o' }]));
    expect(stub.callsOf('analytics_remove_provider')).toEqual([{ providerKind: 'openai', providerProfileId: 'o', planType: null }]);
    expect(stub.callsOf('get_usage')).toHaveLength(0);
  });

  it.each([
    ['from the card data', [usage({ plan_type: 'pro' })], 'pro', 1],
    ['asked once more when the data has none', [usage({ plan_type: null }), usage({ plan_type: 'team' })], 'team', 2],
  ])('removes a signed-in profile after confirmation, plan type %s', async (_name, answers, planType, usageCalls) => {
    let calls = 0;
    const getUsage = () => answers[Math.min((calls += 1), answers.length) - 1];
    const { container } = renderCard(makeProfile('openai', 'o'), { get_usage: getUsage });
    await waitFor(() => expect(viewOf(container)).toBe('normal'));
    fireEvent.click(screen.getByRole('button', { name: 'Menu' }));
    fireEvent.click(screen.getByRole('menuitem', { name: 'Remove' }));
    fireEvent.click(screen.getByRole('button', { name: 'Delete' }));
    await waitFor(() => expect(stub.callsOf('remove_auth')).toHaveLength(1));
    expect(stub.callsOf('analytics_remove_provider')).toEqual([{ providerKind: 'openai', providerProfileId: 'o', planType }]);
    expect(stub.callsOf('get_usage')).toHaveLength(usageCalls);
    if (usageCalls === 2) expect(stub.callsOf('get_usage')[1]).toEqual({ providerProfileId: 'o', organizationId: 'o' });
  });

  it("paints the program's last usage with its time without asking, and its Refresh asks at once", async () => {
    const receivedAt = Date.now() - 65_000;
    const { container } = renderCard(
      makeProfile('z_ai', 'z'),
      { get_last_usage: { usage: usage({ five_hour: { utilization: 42, resets_at: null } }), receivedAt } },
      { providerRefreshIntervals: { z: 300 } },
    );
    await waitFor(() => expect(container.querySelector('.usage-tile-percent')?.textContent).toBe('42%'));
    expect(container.querySelector('.card-last-refreshed')?.textContent).toBe(
      lastRefreshedText(new Date(receivedAt), i18n.translate, false),
    );
    expect(stub.callsOf('get_last_usage')).toEqual([{ providerProfileId: 'z' }]);
    expect(stub.callsOf('get_usage')).toHaveLength(0);

    fireEvent.click(screen.getByRole('button', { name: 'Menu' }));
    fireEvent.click(screen.getByRole('menuitem', { name: 'Refresh' }));
    await waitFor(() => expect(container.querySelector('.usage-tile-percent')?.textContent).toBe('10%'));
    // A person's ask: past a back-off, never inside a Retry-After.
    expect(stub.callsOf('get_usage')).toEqual([{ providerProfileId: 'z', organizationId: 'z', retry: true }]);
  });

  it('goes on with the removal when the plan type cannot be read', async () => {
    let calls = 0;
    const { container } = renderCard(makeProfile('openai', 'o'), {
      get_usage: () => ((calls += 1) === 1 ? usage({ plan_type: null }) : rejectWith('offline')),
    });
    await waitFor(() => expect(viewOf(container)).toBe('normal'));
    fireEvent.click(screen.getByRole('button', { name: 'Menu' }));
    fireEvent.click(screen.getByRole('menuitem', { name: 'Remove' }));
    fireEvent.click(screen.getByRole('button', { name: 'Delete' }));
    await waitFor(() => expect(stub.callsOf('remove_auth')).toHaveLength(1));
    expect(stub.logMessages()).toContain('Failed to load provider plan type before removal(error: offline)');
    expect(stub.callsOf('analytics_remove_provider')[0].planType).toBeNull();
  });

  it.each([
    ['  Main  ', { id: 'o', kind: 'openai', nickname: 'Main' }],
    ['   ', { id: 'o', kind: 'openai' }],
  ])('saves the nickname %j trimmed', async (text, saved) => {
    const { container } = renderCard(makeProfile('openai', 'o', 'Old'));
    await waitFor(() => expect(viewOf(container)).toBe('normal'));
    fireEvent.click(screen.getByRole('button', { name: 'Edit' }));
    const field = screen.getByPlaceholderText('OpenAI') as HTMLInputElement;
    expect(field.value).toBe('Old');
    fireEvent.change(field, { target: { value: text } });
    fireEvent.keyDown(field, { key: 'Enter' });
    await waitFor(() => expect(stub.callsOf('save_settings')).toHaveLength(1));
    expect((stub.callsOf('save_settings')[0].settings as Settings).providerProfiles).toEqual([saved]);
  });

  // Never the raw id ("z_ai-1797466610568"): the name the tray's tooltip and
  // the notifications give it, with the account's e-mail that came with the usage.
  it.each([
    ['z_ai-1797466610568', null, null, 'Z.ai 1', 'Z.ai 1'],
    ['z_ai-1797466699999', null, null, 'Z.ai 2', 'Z.ai 2'],
    ['z_ai-1797466699999', 'Team', null, 'Team', 'Z.ai 2'],
    ['z_ai-1797466699999', null, 'ada@example.com', 'ada@example.com', 'ada@example.com'],
    ['z_ai-1797466699999', 'Team', 'ada@example.com', 'Team', 'ada@example.com'],
  ])('names the profile %s (nickname %j, e-mail %j) "%s" on its chip', async (id, nickname, email, name, placeholder) => {
    const profile = makeProfile('z_ai', id, nickname);
    const others = [makeProfile('z_ai', 'z_ai-1797466610568'), makeProfile('z_ai', 'z_ai-1797466699999')].map((other) =>
      other.id === id ? profile : other,
    );
    const { container } = renderCard(profile, { get_usage: usage({ accountEmail: email }) }, { providerProfiles: others });
    await waitFor(() => expect(viewOf(container)).toBe('normal'));
    await waitFor(() => expect(container.querySelector('.card-name-chip')?.textContent).toBe(name));
    fireEvent.click(screen.getByRole('button', { name: 'Edit' }));
    expect((container.querySelector('.card-name-input') as HTMLInputElement).placeholder).toBe(placeholder);
  });

  it('leaves the nickname alone on Escape', async () => {
    const { container } = renderCard(makeProfile('openai', 'o', 'Old'));
    await waitFor(() => expect(viewOf(container)).toBe('normal'));
    fireEvent.click(screen.getByRole('button', { name: 'Edit' }));
    fireEvent.change(screen.getByPlaceholderText('OpenAI'), { target: { value: 'New' } });
    fireEvent.keyDown(screen.getByPlaceholderText('OpenAI'), { key: 'Escape' });
    expect(screen.getByText('Old')).toBeTruthy();
    expect(stub.callsOf('save_settings')).toHaveLength(0);
  });

  it.each([
    ['seven-day alone fills one column', usage({ five_hour: null }), {}, 1, true],
    ['extra windows stand in two columns', usage({ five_hour: null, extra_windows: [{ id: 's', label: 'Spark', short_label: null, utilization: 1, resets_at: null }] }), {}, 2, false],
    ['Spark hidden for OpenAI', usage({ extra_windows: [{ id: 's', label: 'Spark', short_label: null, utilization: 1, resets_at: null }] }), { openaiHideSparkUsage: true }, 2, false],
  ])('%s', async (_name, data, settings, tiles, single) => {
    const { container } = renderCard(makeProfile('openai', 'o'), { get_usage: data }, settings);
    await waitFor(() => expect(viewOf(container)).toBe('normal'));
    expect(container.querySelectorAll('.usage-tile')).toHaveLength(tiles);
    expect(container.querySelector('.card-tiles')?.classList.contains('card-tiles-single')).toBe(single);
  });

  it.each([
    // Each tile 80 % used after half its window: the windows of known length say when they run out.
    ['openai', ['5 Hour Usage', '7 Day Usage', 'Spark 5h', 'Spark 7d']],
    ['z_ai', ['5 Hour Usage', '7 Day Usage']],
    // The model windows are weekly; the extra-usage pool has no length.
    ['anthropic', ['5 Hour Usage', '7 Day Usage', 'Opus weekly', 'Sonnet weekly']],
  ] as const)('draws a pace line under each %s tile whose window length is known', async (kind, paced) => {
    const now = Date.now();
    const halfWay = (length: number) => ({ utilization: 80, resets_at: new Date(now + length / 2).toISOString() });
    const extraLength = (id: string) => (id.includes('five-hour') ? 5 * 3_600_000 : 7 * 86_400_000);
    const { container } = renderCard(makeProfile(kind, 'p'), {
      get_usage: usage({
        five_hour: halfWay(5 * 3_600_000),
        seven_day: halfWay(7 * 86_400_000),
        extra_windows: nativeExtraWindows[kind].map((window) => ({ ...window, ...halfWay(extraLength(window.id)) })),
      }),
    });
    await waitFor(() => expect(container.querySelectorAll('.usage-tile:not([aria-busy])')).toHaveLength(2 + nativeExtraWindows[kind].length));
    const lines = [...container.querySelectorAll('.usage-tile')].flatMap((tile) => {
      const line = tile.querySelector('.usage-tile-pace')?.textContent;
      return line ? [[tile.querySelector('.usage-tile-title')?.textContent, line.replace(/out in .*/, 'out in …')]] : [];
    });
    expect(lines).toEqual(paced.map((title) => [title, 'At this pace: out in …']));
  });

  it.each([
    ['de', 'Websuchen'],
    ['ko', '웹 검색'],
    ['en', 'Web Searches'],
  ])("titles Z.ai's monthly web searches in %s as %j, and keeps a name the provider sent", async (code, title) => {
    await i18n.changeLanguage(code);
    onTestFinished(() => i18n.changeLanguage('en'));
    const { container } = renderCard(makeProfile('z_ai', 'z'), {
      get_usage: usage({
        extra_windows: [...nativeExtraWindows.z_ai, { id: 'team-quota', label: 'Team Quota', short_label: null, utilization: 5, resets_at: null }],
      }),
    });
    await waitFor(() => expect(container.querySelectorAll('.usage-tile')).toHaveLength(4));
    const titles = [...container.querySelectorAll('.usage-tile-title')].map((node) => node.textContent);
    expect(titles.slice(2)).toEqual([title, 'Team Quota']);
  });

  it.each([
    ['en', false, ['5 Hour Usage', '7 Day Usage', 'Opus weekly', 'Sonnet weekly', 'Extra usage'], '$12.34 of $50.00'],
    ['en', true, ['5 Hour Usage', '7 Day Usage', 'Extra usage'], '$12.34 of $50.00'],
    ['ja', false, ['5時間の使用量', '7日間の使用量', 'Opus 週間', 'Sonnet 週間', '追加使用量'], '$50.00 中 $12.34 使用'],
    ['de', false, ['Nutzung 5 Stunden', 'Nutzung 7 Tage', 'Opus wöchentlich', 'Sonnet wöchentlich', 'Zusatznutzung'], '12,34\u00a0$ von 50,00\u00a0$'],
  ])("an Anthropic card in %s (model windows hidden: %s) shows its weekly model windows and what extra usage cost", async (code, hide, titles, amount) => {
    await i18n.changeLanguage(code);
    vi.spyOn(i18n, 'currentLanguage').mockReturnValue(code);
    onTestFinished(() => i18n.changeLanguage('en'));
    const { container } = renderCard(
      makeProfile('anthropic', 'a'),
      { get_usage: usage({ plan_type: 'Max 20x', extra_windows: nativeExtraWindows.anthropic }) },
      { anthropicHideModelWindows: hide, language: code },
    );
    await waitFor(() => expect(container.querySelectorAll('.usage-tile:not([aria-busy])')).toHaveLength(titles.length));
    expect([...container.querySelectorAll('.usage-tile-title')].map((node) => node.textContent)).toEqual(titles);
    const pool = [...container.querySelectorAll('.usage-tile')].at(-1)!;
    expect(pool.querySelector('.usage-tile-percent')?.textContent).toBe('25%');
    // No reset time: no countdown, the amounts instead.
    expect([...pool.querySelectorAll('.usage-tile-footer > span')].map((node) => node.textContent)).toEqual([amount, '']);
  });

  it.each([
    [true, 'Remove from widget', []],
    [false, 'Show in widget', ['o']],
  ])('shows the OpenAI plan label; pinned %s, the widget item reads %j, saves %j and closes the menu', async (pinned, label, saved) => {
    const { container } = renderCard(
      makeProfile('openai', 'o'),
      { get_usage: usage({ plan_type: 'PROLITE' }) },
      { widgetProviderIds: pinned ? ['o'] : [] },
    );
    await waitFor(() => expect(viewOf(container)).toBe('normal'));
    expect(container.querySelector('.card-badge-plan')?.textContent).toBe('Pro 5x');
    fireEvent.click(screen.getByRole('button', { name: 'Menu' }));
    const pin = screen.getByRole('menuitem', { name: label });
    // The filled pin and the highlight show a pinned profile.
    expect(pin.classList.contains('card-menu-item-active')).toBe(pinned);
    expect(screen.queryByRole('menuitem', { name: 'Reset usage' })).toBeNull();
    fireEvent.click(pin);
    await waitFor(() => expect((stub.callsOf('save_settings')[0]?.settings as Settings)?.widgetProviderIds).toEqual(saved));
    expect(screen.queryByRole('menu')).toBeNull();
  });

  it('closes the menu after Refresh, which asks for the usage again', async () => {
    const { container } = renderCard(makeProfile('openai', 'o'));
    await waitFor(() => expect(viewOf(container)).toBe('normal'));
    const asked = stub.callsOf('get_usage').length;
    fireEvent.click(screen.getByRole('button', { name: 'Menu' }));
    fireEvent.click(screen.getByRole('menuitem', { name: 'Refresh' }));
    expect(screen.queryByRole('menu')).toBeNull();
    await waitFor(() => expect(stub.callsOf('get_usage').length).toBeGreaterThan(asked));
  });
});

describe("the card's last known usage", () => {
  const lastAnswer = usage({ five_hour: { utilization: 42, resets_at: null } });
  const asOfText = (receivedAt: number) =>
    `As of ${formatPastMoment(receivedAt, (key, values) => i18n.translate(key, values), false)} · couldn't refresh`;

  it('keeps the last answer dimmed with its time, the failure and Retry when a refresh fails in a way that passes', async () => {
    const receivedAt = Date.now() - 10 * 60_000;
    // The program notes the failure's kind before get_usage answers.
    let failure: string | null = null;
    let online = false;
    const { container } = renderCard(
      makeProfile('openai', 'o'),
      {
        get_last_usage: () => ({ usage: lastAnswer, receivedAt, recorded: false, current: true, lastFailure: failure }),
        get_usage: () => {
          if (online) return usage();
          failure = 'passing';
          return rejectWith('OpenAI usage request failed.');
        },
      },
      { providerRefreshIntervals: { o: 300 } },
    );
    await waitFor(() => expect(viewOf(container)).toBe('stale'));
    expect(container.querySelector('.card-tiles')?.classList.contains('card-tiles-dimmed')).toBe(true);
    expect(container.querySelector('.usage-tile-percent')?.textContent).toBe('42%');
    expect(container.querySelector('.card-last-known-as-of')?.textContent).toBe(asOfText(receivedAt));
    expect(container.querySelector('.card-last-known-error')?.textContent).toBe('OpenAI usage request failed.');
    expect(screen.queryByText('Failed to Load Usage Data')).toBeNull();
    // The last usage was asked again after each failed try.
    expect(stub.callsOf('get_last_usage').length).toBeGreaterThan(1);

    online = true;
    fireEvent.click(container.querySelector('.card-last-known .card-retry-button') as Element);
    await waitFor(() => expect(viewOf(container)).toBe('normal'));
    expect(container.querySelector('.card-last-known')).toBeNull();
    expect(container.querySelector('.card-tiles-dimmed')).toBeNull();
    expect(container.querySelector('.usage-tile-percent')?.textContent).toBe('10%');
  });

  it('names why the provider is not asked and when it is next; Retry waits out a Retry-After, then asks for now', async () => {
    const receivedAt = Date.now() - 10 * 60_000;
    const nextTryAt = Date.now() + 40_000;
    const retryAfterUntil = Date.now() + 4_000;
    let failure: string | null = null;
    let online = false;
    const { container } = renderCard(
      makeProfile('z_ai', 'z'),
      {
        get_last_usage: () => ({
          usage: lastAnswer,
          receivedAt,
          recorded: false,
          current: true,
          lastFailure: failure,
          failureCause: failure ? 'rateLimited' : null,
          nextTryAt: failure ? nextTryAt : null,
          retryAfterUntil: failure ? retryAfterUntil : null,
        }),
        get_usage: () => {
          if (online) return usage();
          failure = 'passing';
          return rejectWith('Z.ai usage request failed.');
        },
      },
      { providerRefreshIntervals: { z: 300 } },
    );
    await waitFor(() => expect(viewOf(container)).toBe('stale'));
    const time = (at: number) => formatPastMoment(at, (key, values) => i18n.translate(key, values), false);
    expect(container.querySelector('.card-last-known-as-of')?.textContent).toBe(
      `As of ${time(receivedAt)} · Z.ai is limiting requests · next try ${time(nextTryAt)}`,
    );
    // The cause stands in for the request's sentence.
    expect(container.querySelector('.card-last-known-error')).toBeNull();
    const retry = () => container.querySelector('.card-last-known .card-retry-button') as HTMLButtonElement;
    expect(retry().disabled).toBe(true);
    expect(retry().title).toBe(`Try again at ${time(retryAfterUntil)}`);

    // The Retry-After over, Retry works again and asks for now.
    await waitFor(() => expect(retry().disabled).toBe(false), { timeout: 10_000 });
    expect(retry().title).toBe('Refresh');
    online = true;
    fireEvent.click(retry());
    await waitFor(() => expect(viewOf(container)).toBe('normal'));
    expect(stub.callsOf('get_usage').slice(-1)[0]).toEqual({ providerProfileId: 'z', organizationId: 'z', retry: true });
  }, 15_000);

  // The refreshed time is the settings' language's, whatever the process's
  // locale: not "12:07:05 AM" on a German page, not "AM 12:07" in English.
  it.each([
    ['de', true, '0:07:05'],
    ['de', false, '12:07:05 vorm.'],
    ['en', false, '12:07:05 AM'],
    ['en', true, '00:07:05'],
    ['ja', false, '午前12:07:05'],
    ['ko', false, '오전 12:07:05'],
  ])('writes the refreshed time of a %s page (24-hour %s) as %j', async (code, use24HourTime, text) => {
    vi.mocked(i18n.currentLanguage).mockReturnValue(code);
    await i18n.changeLanguage(code);
    onTestFinished(() => i18n.changeLanguage('en'));
    vi.useFakeTimers({ toFake: ['Date'] });
    onTestFinished(() => {
      vi.useRealTimers();
    });
    vi.setSystemTime(new Date(2024, 2, 5, 0, 8, 0));
    const receivedAt = new Date(2024, 2, 5, 0, 7, 5).getTime();
    const { container } = renderCard(
      makeProfile('z_ai', 'z'),
      { get_last_usage: { usage: usage({ five_hour: { utilization: 42, resets_at: null } }), receivedAt } },
      { providerRefreshIntervals: { z: 300 }, use24HourTime, language: code },
    );
    await waitFor(() => expect(container.querySelector('.usage-tile-percent')?.textContent).toBe('42%'));
    expect(container.querySelector('.card-last-refreshed')?.textContent).toBe(text);
  });

  it.each([
    ['en', 'rateLimited', (a: string, n: string) => `As of ${a} · Anthropic is limiting requests · next try ${n}`],
    ['en', 'notAnswering', (a: string, n: string) => `As of ${a} · Anthropic is not answering · next try ${n}`],
    ['en', 'noConnection', (a: string, n: string) => `As of ${a} · No connection · next try ${n}`],
    ['ja', 'rateLimited', (a: string, n: string) => `${a} 時点 · Anthropic がリクエストを制限しています · 次回の試行 ${n}`],
    ['de', 'noConnection', (a: string, n: string) => `Stand: ${a} · Keine Verbindung · nächster Versuch ${n}`],
  ] as const)('writes the last known line in %s for %s', async (code, cause, line) => {
    await i18n.changeLanguage(code);
    onTestFinished(() => i18n.changeLanguage('en'));
    const today = new Date();
    const at = (hour: number, minute: number) => new Date(today.getFullYear(), today.getMonth(), today.getDate(), hour, minute).getTime();
    const t = (key: string, values?: Record<string, unknown>) => i18n.translate(key, values);
    const now = at(9, 6);
    const time = (ms: number) => formatPastMoment(ms, t, false, now);
    expect(lastKnownLine(at(9, 5), { cause, nextTryAt: at(9, 7), retryAfterUntil: null }, 'anthropic', t, false, now)).toBe(
      line(time(at(9, 5)), time(at(9, 7))),
    );
    // A next try that has come is not told; without a cause the line is as before.
    expect(lastKnownLine(at(9, 5), { cause, nextTryAt: at(9, 6), retryAfterUntil: null }, 'anthropic', t, false, now)).toBe(
      line(time(at(9, 5)), '').replace(/ · [^·]*$/, ''),
    );
    expect(lastKnownLine(at(9, 5), null, 'anthropic', t, false, now)).toBe(t('usageCard.staleAsOf', { time: time(at(9, 5)) }));
  });

  it.each([
    ['a failure that does not pass (signed out, a rejected credential)', 'other', true],
    ['a passing failure whose last answer is no longer current', 'passing', false],
    ['a failure the program has not noted', null, true],
  ])('shows the failure view for %s', async (_name, kind, current) => {
    let failure: string | null = null;
    const { container } = renderCard(
      makeProfile('openai', 'o'),
      {
        get_last_usage: () => ({ usage: lastAnswer, receivedAt: Date.now() - 10 * 60_000, recorded: false, current, lastFailure: failure }),
        get_usage: () => {
          failure = kind;
          return rejectWith('OpenAI usage request failed.');
        },
      },
      { providerRefreshIntervals: { o: 300 } },
    );
    await waitFor(() => expect(viewOf(container)).toBe('error'));
    expect(screen.getByText('Failed to Load Usage Data')).toBeTruthy();
    expect(container.querySelector('.card-last-known')).toBeNull();
  });

  it('draws usage read from the history at start dimmed, asks at once, and drops the mark when the answer comes', async () => {
    const receivedAt = Date.now() - 60_000;
    let answer: ((value: UsageData) => void) | null = null;
    const { container } = renderCard(
      makeProfile('openai', 'o'),
      {
        get_last_usage: { usage: lastAnswer, receivedAt, recorded: true, current: true, lastFailure: null },
        get_usage: () => new Promise<UsageData>((resolve) => (answer = resolve)),
      },
      // Its refresh is not due for an hour: usage from the history is asked for all the same.
      { providerRefreshIntervals: { o: 3600 } },
    );
    await waitFor(() => expect(container.querySelector('.card-last-known-as-of')?.textContent).toBe(asOfText(receivedAt)));
    expect(viewOf(container)).toBe('normal');
    expect(container.querySelector('.card-tiles')?.classList.contains('card-tiles-dimmed')).toBe(true);
    expect(container.querySelector('.usage-tile-percent')?.textContent).toBe('42%');
    // Nothing failed: no failure sentence and no Retry.
    expect(container.querySelector('.card-last-known-error')).toBeNull();
    expect(container.querySelector('.card-last-known .card-retry-button')).toBeNull();
    await waitFor(() => expect(answer).not.toBeNull());

    act(() => answer!(usage()));
    await waitFor(() => expect(container.querySelector('.usage-tile-percent')?.textContent).toBe('10%'));
    expect(container.querySelector('.card-last-known')).toBeNull();
    expect(container.querySelector('.card-tiles-dimmed')).toBeNull();
  });

  it('does not start from usage read from the history whose periods have ended', async () => {
    const { container } = renderCard(makeProfile('openai', 'o'), {
      get_last_usage: { usage: lastAnswer, receivedAt: Date.now() - 60_000, recorded: true, current: false, lastFailure: null },
      get_usage: { $pending: true },
    });
    await waitFor(() => expect(stub.callsOf('get_usage')).toHaveLength(1));
    expect(viewOf(container)).toBe('loading');
    expect(container.querySelector('.usage-tile-percent')).toBeNull();
  });
});
