import { act, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import * as i18n from '../i18n';
import type { ProviderProfile, UsageData } from '../lib/types';
import { makeProfile, makeSettings } from '../test/fixtures';
import { setPageHidden } from '../test/pageVisibility';
import { installShellStub, rejectWith, type ShellScenario, type ShellStub } from '../test/shellStub';
import { makeWrapper } from './testProviders';
import { isUsageDueOnShow, notBeforeNextTry, shouldRetryUsage, showsLastKnownUsage, startingUsage, useProviderCard } from './useProviderCard';

let stub: ShellStub;

const usage: UsageData = {
  five_hour: { utilization: 10, resets_at: null },
  seven_day: { utilization: 20, resets_at: null },
  plan_type: 'plus',
  rate_limit_reset_credits: null,
  extra_windows: [{ id: 'x', label: 'X', short_label: null, utilization: 1, resets_at: null }],
};

const providers = [
  { kind: 'openai', display_name: 'OpenAI', models: [], capabilities: { supports_organizations: false } },
  { kind: 'anthropic', display_name: 'Anthropic', models: [], capabilities: { supports_organizations: true } },
  { kind: 'google', display_name: 'Google', models: [], capabilities: { supports_organizations: false } },
];

function setUp(profile: ProviderProfile, intervals: Record<string, number>, scenario: ShellScenario = {}, settingsOverrides = {}) {
  stub = installShellStub({
    scenario: { get_providers: providers, get_provider_auth_status: true, get_integrations: {}, get_usage: usage, get_organizations: [], ...scenario },
  });
  const settings = makeSettings({ providerProfiles: [profile], providerRefreshIntervals: intervals, ...settingsOverrides });
  return renderHook(() => useProviderCard(profile), { wrapper: makeWrapper(settings) });
}

const usageCalls = () => stub.callsOf('get_usage').length;

/** Moves the fake clock, then lets answers, cache notifications and renders settle. */
async function advance(ms: number) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
  for (let round = 0; round < 5; round += 1) {
    await act(async () => {
      await vi.advanceTimersByTimeAsync(0);
      await new Promise((resolve) => queueMicrotask(() => resolve(undefined)));
    });
  }
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'] });
  vi.spyOn(i18n, 'currentLanguage').mockReturnValue('en');
});

afterEach(() => {
  setPageHidden(false);
  vi.useRealTimers();
  stub?.uninstall();
});

describe('usage polling', () => {
  it.each([
    ['openai without an entry', makeProfile('openai', 'o'), {}, 30_000],
    ['google without an entry', makeProfile('google', 'g'), {}, 60_000],
    ['anthropic without an entry', makeProfile('anthropic', 'a'), {}, 300_000],
    ['an entry of 45 s', makeProfile('openai', 'o'), { o: 45 }, 45_000],
  ])('%s polls on its interval', async (_name, profile, intervals, periodMs) => {
    const { result } = setUp(profile, intervals);
    await advance(10);
    expect(usageCalls()).toBe(1);
    expect(result.current.usageData?.plan_type).toBe('plus');
    await advance(periodMs - 20);
    expect(usageCalls()).toBe(1);
    await advance(20);
    expect(usageCalls()).toBe(2);
    await advance(periodMs);
    expect(usageCalls()).toBe(3);
  });

  it.each([
    ['0', 0],
    ['a negative entry', -5],
  ])('never polls with %s', async (_name, seconds) => {
    setUp(makeProfile('openai', 'o'), { o: seconds });
    await advance(10);
    await advance(600_000);
    expect(usageCalls()).toBe(1);
  });

  it('pauses while the page is hidden and resumes when it is visible, at once after a missed refresh', async () => {
    setUp(makeProfile('openai', 'o'), {});
    await advance(10);
    setPageHidden(true);
    await advance(120_000);
    expect(usageCalls()).toBe(1);
    setPageHidden(false);
    await advance(10);
    expect(usageCalls()).toBe(2);
    // Then on its interval from that answer on.
    await advance(29_980);
    expect(usageCalls()).toBe(2);
    await advance(30);
    expect(usageCalls()).toBe(3);
  });

  it('shown again before its interval ran out, waits for it', async () => {
    setUp(makeProfile('anthropic', 'a'), {});
    await advance(10);
    setPageHidden(true);
    await advance(200_000);
    setPageHidden(false);
    await advance(10);
    expect(usageCalls()).toBe(1);
    setPageHidden(true);
    await advance(100_000);
    expect(usageCalls()).toBe(1);
    setPageHidden(false);
    await advance(10);
    expect(usageCalls()).toBe(2);
  });

  it.each([
    ['due after a missed refresh', 0, 30, 30_000, true],
    ['not yet due', 0, 30, 29_999, false],
    ['never refreshed automatically', 0, 0, 1e9, false],
  ])('isUsageDueOnShow: %s', (_name, updatedAt, interval, now, due) => {
    expect(isUsageDueOnShow(updatedAt, interval, now)).toBe(due);
  });

  it('asks the usage of the profile itself, and only once signed in', async () => {
    setUp(makeProfile('openai', 'o'), { o: 0 }, { get_provider_auth_status: false });
    await advance(100);
    expect(usageCalls()).toBe(0);
    stub.clearCalls();
  });
});

describe('usage failures', () => {
  it('retries any failure once, 1 s later, then reports it', async () => {
    const { result } = setUp(makeProfile('openai', 'o'), { o: 0 }, { get_usage: rejectWith('Request failed.') });
    await advance(10);
    expect(usageCalls()).toBe(1);
    await advance(980);
    expect(usageCalls()).toBe(1);
    await advance(20);
    expect(usageCalls()).toBe(2);
    await advance(10_000);
    expect(usageCalls()).toBe(2);
    expect(result.current.errorUsage).toBeInstanceOf(Error);
    expect(result.current.errorUsage?.message).toBe('Request failed.');
  });

  it.each(['Provider profile not found', 'NOT_FOUND: openai-1'])('does not retry %j and logs a warning', async (text) => {
    const { result } = setUp(makeProfile('openai', 'o'), { o: 0 }, { get_usage: rejectWith(text) });
    await advance(5_000);
    expect(usageCalls()).toBe(1);
    expect(result.current.errorUsage?.message).toBe(text);
    expect(stub.callsOf('log_frontend')).toContainEqual(
      expect.objectContaining({ level: 'warn', message: 'Provider profile not found on backend; stopping fetch(providerProfileId: o)' }),
    );
  });

  it('decides retries from the error text', () => {
    expect(shouldRetryUsage(0, new Error('boom'))).toBe(true);
    expect(shouldRetryUsage(1, new Error('boom'))).toBe(false);
    expect(shouldRetryUsage(0, new Error('x not found'))).toBe(false);
    // Asking again at once cannot open the keyring.
    expect(shouldRetryUsage(0, new Error('The keyring is locked.'))).toBe(false);
    expect(shouldRetryUsage(0, new Error('The keyring cannot be reached.'))).toBe(false);
    // Held back while the provider limits requests: it would be held back again.
    expect(shouldRetryUsage(0, new Error('Anthropic usage request not sent: Anthropic is limiting requests.'))).toBe(false);
    expect(shouldRetryUsage(0, new Error('Z.ai usage request not sent: no connection.'))).toBe(false);
  });

  it.each([
    ['no failure', 30_000, false, 200_000, 30_000],
    ['a failure without a next try', 30_000, true, null, 30_000],
    ['a failure whose next try comes later than the interval', 30_000, true, 120_000, 120_000],
    ['a failure whose next try comes sooner', 30_000, true, 10_000, 30_000],
    ['no automatic refresh', false, true, 120_000, false],
  ] as const)('after %s, asks again not before the next try', (_name, delay, failed, nextTryIn, expected) => {
    const now = 1_000_000;
    expect(notBeforeNextTry(delay, failed, nextTryIn === null ? null : now + nextTryIn, now)).toBe(expected);
  });

  it('after a failure while the provider limits requests, waits for its next try and asks once', async () => {
    const nextTryAt = Date.now() + 120_000;
    let failed = false;
    setUp(makeProfile('openai', 'o'), { o: 5 }, {
      get_last_usage: () => ({
        usage,
        receivedAt: Date.now() - 60_000,
        recorded: false,
        current: true,
        lastFailure: failed ? 'passing' : null,
        failureCause: failed ? 'rateLimited' : null,
        nextTryAt: failed ? nextTryAt : null,
        retryAfterUntil: null,
      }),
      get_usage: () => {
        failed = true;
        return rejectWith('OpenAI usage request failed.');
      },
    });
    await advance(10);
    // The failed poll and its one retry a second later.
    await advance(1_100);
    expect(usageCalls()).toBe(2);
    // Not at every 5-s interval: at the next try.
    await advance(nextTryAt - Date.now() - 100);
    expect(usageCalls()).toBe(2);
    await advance(1_300);
    expect(usageCalls()).toBeGreaterThanOrEqual(3);
  });

  it("a person's refresh asks once for now, the automatic polls do not", async () => {
    const { result } = setUp(makeProfile('openai', 'o'), { o: 30 }, { get_usage: rejectWith('OpenAI usage request failed.') });
    await advance(2_000);
    expect(stub.callsOf('get_usage').every((args) => !('retry' in args))).toBe(true);
    const before = usageCalls();
    await act(async () => {
      const pending = result.current.refreshUsage().catch(() => undefined);
      await vi.advanceTimersByTimeAsync(2_000);
      await pending;
    });
    expect(stub.callsOf('get_usage').slice(before)).toEqual([{ providerProfileId: 'o', organizationId: 'o', retry: true }]);
    // The interval's next poll is a poll again.
    await advance(30_000);
    const later = stub.callsOf('get_usage').slice(before + 1);
    expect(later.length).toBeGreaterThanOrEqual(1);
    expect(later.every((args) => !('retry' in args))).toBe(true);
  });

  it('refreshUsage fails when no data comes back', async () => {
    const { result } = setUp(makeProfile('openai', 'o'), { o: 0 }, { get_usage: rejectWith('down') });
    await advance(2_000);
    let failure: unknown;
    await act(async () => {
      const pending = result.current.refreshUsage().catch((error: unknown) => {
        failure = error;
      });
      await vi.advanceTimersByTimeAsync(2_000);
      await pending;
    });
    expect((failure as Error).message).toBe('Failed to fetch usage data');
  });
});

describe('organizations and data', () => {
  it('selects the first organization and asks usage under it', async () => {
    const { result } = setUp(makeProfile('anthropic', 'a'), { a: 0 }, {
      get_organizations: [
        { id: 'id-1', uuid: '', name: 'First', organization_type: 't' },
        { id: 'id-2', uuid: 'uuid-2', name: 'Second', organization_type: 't' },
      ],
    });
    await advance(50);
    expect(result.current.organizations).toEqual([
      { id: 'id-1', name: 'First' },
      { id: 'uuid-2', name: 'Second' },
    ]);
    expect(result.current.selectedOrganizationId).toBe('id-1');
    expect(stub.callsOf('get_usage').map((args) => args.organizationId)).toContain('id-1');
    act(() => result.current.setSelectedOrganizationId('uuid-2'));
    await advance(50);
    expect(stub.callsOf('get_usage').slice(-1)[0]).toEqual({ providerProfileId: 'a', organizationId: 'uuid-2' });
  });

  it('drops Google extra windows when they are hidden', async () => {
    const { result } = setUp(makeProfile('google', 'g'), { g: 0 }, {}, { googleHideClaudeGptUsage: true });
    await advance(50);
    expect(result.current.usageData?.extra_windows).toEqual([]);
    expect(result.current.lastRefreshed).toBeInstanceOf(Date);
  });
});

describe('the last usage the program received', () => {
  const last = (ageMs: number, planType = 'pro') => ({ usage: { ...usage, plan_type: planType }, receivedAt: Date.now() - ageMs });

  it.each([
    ['10 s old', 10_000, 20_000],
    ['29.9 s old', 29_900, 100],
  ])('shows a last usage %s at once with its own time, and asks when it is due', async (_name, age, dueInMs) => {
    const answer = last(age);
    const { result } = setUp(makeProfile('openai', 'o'), { o: 30 }, { get_last_usage: answer });
    await advance(10);
    expect(stub.callsOf('get_last_usage')).toEqual([{ providerProfileId: 'o' }]);
    expect(result.current.usageData?.plan_type).toBe('pro');
    expect(result.current.lastRefreshed?.getTime()).toBe(answer.receivedAt);
    expect(result.current.isLoadingUsage).toBe(false);
    expect(result.current.isFetchingUsage).toBe(false);
    await advance(dueInMs - 30);
    expect(usageCalls()).toBe(0);
    await advance(30);
    expect(usageCalls()).toBe(1);
    expect(result.current.usageData?.plan_type).toBe('plus');
    // Then on its interval from that answer on.
    await advance(29_980);
    expect(usageCalls()).toBe(1);
    await advance(30);
    expect(usageCalls()).toBe(2);
  });

  it.each([
    ['no last usage', null],
    ['a last usage past its refresh', { usage: { ...usage, plan_type: 'pro' }, receivedAt: 0 }],
    ['no answer from the program', rejectWith('command get_last_usage not found')],
  ])('with %s asks at once, then on its interval', async (_name, answer) => {
    const { result } = setUp(makeProfile('openai', 'o'), { o: 30 }, { get_last_usage: answer });
    await advance(10);
    expect(usageCalls()).toBe(1);
    expect(result.current.usageData?.plan_type).toBe('plus');
    await advance(29_980);
    expect(usageCalls()).toBe(1);
    await advance(30);
    expect(usageCalls()).toBe(2);
  });

  it('asks at once on a refresh of the card', async () => {
    const { result } = setUp(makeProfile('openai', 'o'), { o: 30 }, { get_last_usage: last(1_000) });
    await advance(10);
    expect(usageCalls()).toBe(0);
    let refreshed: UsageData | undefined;
    await act(async () => {
      refreshed = await result.current.refreshUsage();
    });
    expect(usageCalls()).toBe(1);
    expect(refreshed?.plan_type).toBe('plus');
    expect(result.current.lastRefreshed?.getTime()).toBe(Date.now());
  });

  it('without automatic refreshes, keeps showing it until a refresh of the card', async () => {
    const { result } = setUp(makeProfile('openai', 'o'), { o: 0 }, { get_last_usage: last(3_600_000) });
    await advance(600_000);
    expect(usageCalls()).toBe(0);
    expect(result.current.usageData?.plan_type).toBe('pro');
  });

  it('due while the page is hidden, asks when it is shown again', async () => {
    setUp(makeProfile('openai', 'o'), { o: 30 }, { get_last_usage: last(10_000) });
    await advance(10);
    setPageHidden(true);
    await advance(60_000);
    expect(usageCalls()).toBe(0);
    setPageHidden(false);
    await advance(10);
    expect(usageCalls()).toBe(1);
  });
});

describe('last known usage', () => {
  const last = (fields: { recorded?: boolean; current?: boolean; lastFailure?: 'passing' | 'other' | null }) => ({
    usage,
    receivedAt: 1000,
    ...fields,
  });

  it.each([
    ['nothing received', null, false, false, false],
    ['a passing failure of a current answer', last({ current: true, lastFailure: 'passing' }), true, true, true],
    ['a passing failure of an answer whose period reset', last({ current: false, lastFailure: 'passing' }), true, true, false],
    ['another failure of a current answer', last({ current: true, lastFailure: 'other' }), true, true, false],
    ['a failure not noted by the program', last({ current: true, lastFailure: null }), true, true, false],
    ['an older program without the fields', last({}), true, false, false],
    ['usage from the history at start, before the first answer', last({ recorded: true, current: true }), false, false, true],
    ['usage from the history at start, after the first answer', last({ recorded: true, current: true }), false, true, false],
    ['usage from the history whose periods reset', last({ recorded: true, current: false }), false, false, false],
    ['an answer since the start, no failure', last({ recorded: false, current: true }), false, false, false],
  ] as const)('%s: dimmed %s', (_name, lastUsage, failed, answered, dimmed) => {
    expect(showsLastKnownUsage(lastUsage, failed, answered)).toBe(dimmed);
  });

  it.each([
    ['nothing', null, false],
    ['an answer since the start', last({ recorded: false, current: false }), true],
    ['from an older program', last({}), true],
    ['from the history, still current', last({ recorded: true, current: true }), true],
    ['from the history, its periods reset', last({ recorded: true, current: false }), false],
  ] as const)('a card starts from %s: %s', (_name, lastUsage, starts) => {
    expect(startingUsage(lastUsage) !== undefined).toBe(starts);
  });
});

