import { act, renderHook, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import * as i18n from '../i18n';
import { makeProfile, makeSettings } from '../test/fixtures';
import { installShellStub, rejectWith, widgetSyncCommands, type ShellScenario, type ShellStub } from '../test/shellStub';
import { useAnthropicSignIn, useGoogleSignIn, useOpenAiSignIn, useZAiApiKey } from './signIn';
import { makeWrapper } from './testProviders';

let stub: ShellStub;

function setUp(scenario: ShellScenario) {
  stub = installShellStub({
    scenario: { get_integrations: {}, start_provider_auth: 'https://auth.invalid/x', open_external_url: null, complete_provider_auth: null, set_z_ai_api_key: null, ...scenario },
  });
  return makeWrapper(makeSettings({ providerProfiles: [makeProfile('openai', 'p')] }));
}

const toastTexts = () => Array.from(document.querySelectorAll('.toast')).map((node) => `${node.className}: ${node.textContent}`);

beforeEach(() => {
  vi.spyOn(i18n, 'currentLanguage').mockReturnValue('en');
  void i18n.changeLanguage('en');
});

afterEach(() => {
  stub?.uninstall();
});

describe('OpenAI and Google sign-in', () => {
  it.each([
    ['OpenAI', useOpenAiSignIn, 'Authentication completed'],
    ['Google', useGoogleSignIn, 'Google authentication completed'],
  ] as const)('%s opens the browser, waits for the loopback and reports success', async (_name, hook, text) => {
    const wrapper = setUp({});
    const onAuthSuccess = vi.fn();
    const { result } = renderHook(() => hook(onAuthSuccess), { wrapper });
    await act(() => result.current.startAuth('p'));
    expect(result.current.isSuccess).toBe(true);
    expect(stub.commandOrder(['log_frontend', 'get_integrations', 'is_auto_start_on_boot_enabled', ...widgetSyncCommands])).toEqual(['start_provider_auth', 'open_external_url', 'complete_provider_auth']);
    expect(stub.callsOf('complete_provider_auth')).toEqual([{ providerProfileId: 'p' }]);
    expect(onAuthSuccess).toHaveBeenCalledWith('p');
    expect(toastTexts()).toEqual([`toast toast-success: ${text}`]);
  });

  it('starts one sign-in for two quick clicks', async () => {
    let finish: (value: null) => void = () => {};
    const wrapper = setUp({ complete_provider_auth: () => new Promise((resolve) => (finish = resolve)) });
    const { result } = renderHook(() => useOpenAiSignIn(), { wrapper });
    await act(async () => {
      void result.current.startAuth('p');
      void result.current.startAuth('p');
    });
    await waitFor(() => expect(stub.callsOf('complete_provider_auth')).toHaveLength(1));
    expect(result.current.isPolling).toBe(true);
    expect(stub.callsOf('start_provider_auth')).toHaveLength(1);
    await act(async () => finish(null));
    await waitFor(() => expect(result.current.isSuccess).toBe(true));
  });

  it('drops the result of a sign-in that the card outlived', async () => {
    let finish: (value: null) => void = () => {};
    const wrapper = setUp({ complete_provider_auth: () => new Promise((resolve) => (finish = resolve)) });
    const onAuthSuccess = vi.fn();
    const { result, unmount } = renderHook(() => useGoogleSignIn(onAuthSuccess), { wrapper });
    act(() => void result.current.startAuth('p'));
    await waitFor(() => expect(stub.callsOf('complete_provider_auth')).toHaveLength(1));
    unmount();
    await act(async () => finish(null));
    expect(onAuthSuccess).not.toHaveBeenCalled();
  });

  it('reports a failure with its log line and toast', async () => {
    const wrapper = setUp({ open_external_url: rejectWith('no browser') });
    const { result } = renderHook(() => useOpenAiSignIn(), { wrapper });
    await act(() => result.current.startAuth('p'));
    expect(result.current.isError).toBe(true);
    expect(stub.logMessages()).toContain('Failed to complete OpenAI OAuth(error: no browser)');
    expect(toastTexts()).toEqual(['toast toast-error: Authentication failed']);
    expect(stub.callsOf('complete_provider_auth')).toHaveLength(0);
  });
});

describe('Anthropic sign-in', () => {
  it('waits for the pasted code and completes with it as typed', async () => {
    const wrapper = setUp({});
    const onAuthSuccess = vi.fn();
    const { result } = renderHook(() => useAnthropicSignIn(onAuthSuccess), { wrapper });
    await act(() => result.current.startAuth('p'));
    expect(result.current.isWaitingCode).toBe(true);
    expect(stub.callsOf('complete_provider_auth')).toHaveLength(0);
    await act(() => result.current.completeAuth('p', ' code#state '));
    expect(stub.callsOf('complete_provider_auth')).toEqual([{ providerProfileId: 'p', code: ' code#state ' }]);
    expect(result.current.isSuccess).toBe(true);
    expect(onAuthSuccess).toHaveBeenCalledWith('p');
    act(() => result.current.reset());
    expect(result.current.state).toBe('idle');
  });

  it.each([
    ['start', { start_provider_auth: rejectWith('offline') }, 'Failed to start Anthropic OAuth(error: offline)'],
    ['code', { complete_provider_auth: rejectWith('bad code') }, 'Failed to complete Anthropic OAuth(error: bad code)'],
  ])('a refused %s ends in error with a toast', async (_name, scenario, log) => {
    const wrapper = setUp(scenario);
    const { result } = renderHook(() => useAnthropicSignIn(), { wrapper });
    await act(() => result.current.startAuth('p'));
    if (result.current.isWaitingCode) await act(() => result.current.completeAuth('p', 'x'));
    expect(result.current.isError).toBe(true);
    expect(stub.logMessages()).toContain(log);
    expect(toastTexts()).toEqual(['toast toast-error: Anthropic authentication failed']);
  });
});

describe('Z.ai key', () => {
  it.each([
    ['accepted', {}, true, 'toast toast-success: Z.ai authentication completed'],
    ['refused', { set_z_ai_api_key: rejectWith('invalid key') }, false, 'toast toast-error: Z.ai authentication failed'],
  ])('%s key', async (_name, scenario, saved, toast) => {
    const wrapper = setUp(scenario);
    const { result } = renderHook(() => useZAiApiKey(), { wrapper });
    let answer: boolean | undefined;
    await act(async () => {
      answer = await result.current.saveApiKey('p', ' key ');
    });
    expect(answer).toBe(saved);
    expect(stub.callsOf('set_z_ai_api_key')).toEqual([{ providerProfileId: 'p', apiKey: ' key ' }]);
    expect(toastTexts()).toEqual([toast]);
  });
});
