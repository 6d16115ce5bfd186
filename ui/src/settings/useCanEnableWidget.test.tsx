import { renderHook, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { makeWrapper } from '../provider-card/testProviders';
import { makeProfile, makeSettings } from '../test/fixtures';
import { installShellStub, rejectWith, type ShellStub } from '../test/shellStub';
import { summarizeWidgetAuth, useCanEnableWidget, type AuthStatusAnswer } from './useCanEnableWidget';

let stub: ShellStub | null = null;

afterEach(() => {
  stub?.uninstall();
  stub = null;
});

describe('summarizeWidgetAuth', () => {
  const ids = ['a', 'b', 'c'];
  it.each<[string, string[], AuthStatusAnswer[] | undefined, boolean, Partial<ReturnType<typeof summarizeWidgetAuth>>]>([
    ['still loading', ['a'], undefined, true, { canEnableWidget: true, hasAnyAuthenticated: false, firstAuthenticatedProviderProfileId: null }],
    ['a signed-in pin', ['b'], [false, true, true], false, { canEnableWidget: true, hasAnyPinnedAuthenticated: true, firstAuthenticatedProviderProfileId: 'b' }],
    ['no signed-in pin', ['a'], [false, true, null], false, { canEnableWidget: false, hasAnyAuthenticated: true, hasAnyPinnedAuthenticated: false }],
    ['nothing pinned', [], [true, true, true], false, { canEnableWidget: false, firstAuthenticatedProviderProfileId: 'a' }],
    ['a pin whose answer failed', ['c'], [false, false, null], false, { canEnableWidget: true, hasAnyAuthenticated: false }],
    ['a pin of a removed profile', ['gone'], [true, false, false], false, { canEnableWidget: false, hasAnyAuthenticated: true }],
    ['every answer failed, one pin', ['a'], [null, null, null], false, { canEnableWidget: true, hasAnyAuthenticated: false }],
  ])('%s', (_name, pinned, statuses, loading, expected) => {
    expect(summarizeWidgetAuth(ids, pinned, statuses, loading)).toMatchObject(expected);
  });
});

describe('useCanEnableWidget', () => {
  it('asks every profile at once and counts a failed answer as unknown', async () => {
    stub = installShellStub({
      scenario: {
        get_provider_auth_status: {
          $byArg: 'providerProfileId',
          cases: { 'openai-1': rejectWith('Failed to read authentication status.'), 'openai-2': true },
          default: false,
        },
      },
    });
    const settings = makeSettings({
      providerProfiles: [makeProfile('openai', 'openai-1'), makeProfile('openai', 'openai-2'), makeProfile('google', 'google-1')],
      widgetProviderIds: ['openai-1'],
    });
    const { result } = renderHook(() => useCanEnableWidget(), { wrapper: makeWrapper(settings) });
    expect(result.current.isStillLoadingAuthStatus).toBe(true);
    expect(result.current.canEnableWidget).toBe(true);
    await waitFor(() => expect(result.current.hasFinishedLoading).toBe(true));
    expect(result.current).toMatchObject({
      isStillLoadingAuthStatus: false,
      hasAnyAuthenticated: true,
      firstAuthenticatedProviderProfileId: 'openai-2',
      hasAnyPinnedAuthenticated: false,
      // The pinned profile's answer failed: unknown, not signed out.
      canEnableWidget: true,
    });
    expect(stub.callsOf('get_provider_auth_status')).toEqual([
      { providerProfileId: 'openai-1' },
      { providerProfileId: 'openai-2' },
      { providerProfileId: 'google-1' },
    ]);
    expect(stub.logMessages()).toContain(
      'Failed to load provider auth status(providerProfileId: openai-1, error: Failed to read authentication status.)',
    );
  });

  it('is not loading and cannot enable the widget without profiles', () => {
    stub = installShellStub();
    const { result } = renderHook(() => useCanEnableWidget(), { wrapper: makeWrapper(makeSettings()) });
    expect(result.current).toMatchObject({ isStillLoadingAuthStatus: false, hasFinishedLoading: true, canEnableWidget: false });
    expect(stub.callsOf('get_provider_auth_status')).toEqual([]);
  });
});
