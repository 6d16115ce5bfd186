import { act, render, renderHook } from '@testing-library/react';
import { createElement, memo } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { SYSTEM_COLOR_MODE_EVENT } from '../lib/shell';
import { setPageHidden } from '../test/pageVisibility';
import { queuedHookUpdates } from '../test/queuedHookUpdates';
import { installShellStub, rejectWith, type ShellStub } from '../test/shellStub';
import { useSystemColorMode, useSystemColorModeState } from './useSystemColorMode';

let stub: ShellStub;

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  setPageHidden(false);
  vi.useRealTimers();
  stub?.uninstall();
});

async function settle(ms = 0) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

describe('useSystemColorMode', () => {
  it('starts light, asks once and then follows the change event without polling', async () => {
    stub = installShellStub({ scenario: { get_system_color_mode: 'dark' } });
    const { result, unmount } = renderHook(() => useSystemColorMode());
    expect(result.current).toBe('light');
    await settle();
    expect(result.current).toBe('dark');

    // A shown window's minutes: not one more call across to the resident.
    await settle(140_000);
    expect(stub.callsOf('get_system_color_mode')).toHaveLength(1);

    act(() => stub.emit(SYSTEM_COLOR_MODE_EVENT, 'light'));
    expect(result.current).toBe('light');
    act(() => stub.emit(SYSTEM_COLOR_MODE_EVENT, 'sepia'));
    expect(result.current).toBe('light');
    act(() => stub.emit(SYSTEM_COLOR_MODE_EVENT, 'dark'));
    expect(result.current).toBe('dark');
    expect(stub.callsOf('get_system_color_mode')).toHaveLength(1);

    unmount();
    expect(stub.listenerCount(SYSTEM_COLOR_MODE_EVENT)).toBe(0);
  });

  it('keeps the last mode when the ask fails, and an event still changes it', async () => {
    stub = installShellStub({ scenario: { get_system_color_mode: rejectWith('Failed to read system color mode.') } });
    const { result, unmount } = renderHook(() => useSystemColorMode());
    await settle();
    expect(result.current).toBe('light');
    expect(stub.callsOf('log_frontend')[0]).toMatchObject({ level: 'warn', message: 'Failed to load system color mode(error: Failed to read system color mode.)' });

    act(() => stub.emit(SYSTEM_COLOR_MODE_EVENT, 'dark'));
    expect(result.current).toBe('dark');
    unmount();
  });

  it('lets a change that comes while the first ask is on its way win over its older answer', async () => {
    stub = installShellStub({ scenario: { get_system_color_mode: { $delayMs: 50, answer: 'light' } } });
    const { result, unmount } = renderHook(() => useSystemColorMode());
    await settle();
    act(() => stub.emit(SYSTEM_COLOR_MODE_EVENT, 'dark'));
    await settle(100);
    expect(result.current).toBe('dark');
    unmount();
  });

  it.each([
    ['answered', 'dark', 'dark'],
    ['failed', rejectWith('Failed to read system color mode.'), 'light'],
  ])('is known once the first ask has %s, not before (the window waits for it)', async (_case, answer, mode) => {
    stub = installShellStub({ scenario: { get_system_color_mode: answer } });
    const { result, unmount } = renderHook(() => useSystemColorModeState());
    expect(result.current).toEqual({ mode: 'light', known: false });
    await settle();
    expect(result.current).toEqual({ mode, known: true });
    unmount();
  });

  it('leaves nothing queued in React when the mode stays the same', async () => {
    stub = installShellStub({ scenario: { get_system_color_mode: 'light' } });
    // Like the dark-mode applier: renders nothing and seldom renders again.
    const Asker = memo(function Asker() {
      useSystemColorMode();
      return null;
    });
    const { container, rerender, unmount } = render(createElement(Asker));
    await settle();
    for (let i = 0; i < 30; i += 1) act(() => stub.emit(SYSTEM_COLOR_MODE_EVENT, 'light'));
    // A render elsewhere in the tree hands React's pending updates to their hooks.
    rerender(createElement(Asker));
    expect(queuedHookUpdates(container)).toBe(0);
    unmount();
  });

  it('asks again once when the page becomes visible again, never while it is hidden', async () => {
    stub = installShellStub({ scenario: { get_system_color_mode: 'dark' } });
    const { result, unmount } = renderHook(() => useSystemColorMode());
    await settle();
    expect(stub.callsOf('get_system_color_mode')).toHaveLength(1);

    setPageHidden(true);
    stub.setAnswer('get_system_color_mode', 'light');
    await settle(60_000);
    expect(stub.callsOf('get_system_color_mode')).toHaveLength(1);
    expect(result.current).toBe('dark');

    setPageHidden(false);
    await settle();
    expect(stub.callsOf('get_system_color_mode')).toHaveLength(2);
    expect(result.current).toBe('light');
    await settle(60_000);
    expect(stub.callsOf('get_system_color_mode')).toHaveLength(2);
    unmount();
  });
});
