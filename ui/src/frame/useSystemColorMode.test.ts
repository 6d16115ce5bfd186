import { act, render, renderHook } from '@testing-library/react';
import { createElement, memo } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setPageHidden } from '../test/pageVisibility';
import { queuedHookUpdates } from '../test/queuedHookUpdates';
import { installShellStub, rejectWith, type ShellStub } from '../test/shellStub';
import { useSystemColorMode } from './useSystemColorMode';

let stub: ShellStub;

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  setPageHidden(false);
  vi.useRealTimers();
  stub?.uninstall();
});

describe('useSystemColorMode', () => {
  it('starts light, asks at once and then every second, keeping the last mode on failure', async () => {
    stub = installShellStub({ scenario: { get_system_color_mode: 'dark' } });
    const { result, unmount } = renderHook(() => useSystemColorMode());
    expect(result.current).toBe('light');
    await act(async () => {
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(result.current).toBe('dark');
    expect(stub.callsOf('get_system_color_mode')).toHaveLength(1);

    stub.setAnswer('get_system_color_mode', rejectWith('Failed to read system color mode.'));
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1000);
    });
    expect(stub.callsOf('get_system_color_mode')).toHaveLength(2);
    expect(result.current).toBe('dark');
    expect(stub.callsOf('log_frontend')[0]).toMatchObject({ level: 'warn', message: 'Failed to load system color mode(error: Failed to read system color mode.)' });

    stub.setAnswer('get_system_color_mode', 'light');
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1000);
    });
    expect(result.current).toBe('light');

    unmount();
    await act(async () => {
      await vi.advanceTimersByTimeAsync(5000);
    });
    expect(stub.callsOf('get_system_color_mode')).toHaveLength(3);
  });

  it('leaves nothing queued in React when the mode stays the same', async () => {
    stub = installShellStub({ scenario: { get_system_color_mode: 'light' } });
    // Like the dark-mode applier: renders nothing and seldom renders again.
    const Asker = memo(function Asker() {
      useSystemColorMode();
      return null;
    });
    const { container, rerender, unmount } = render(createElement(Asker));
    await act(async () => {
      await vi.advanceTimersByTimeAsync(30_000);
    });
    expect(stub.callsOf('get_system_color_mode')).toHaveLength(31);
    // A render elsewhere in the tree hands React's pending updates to their hooks.
    rerender(createElement(Asker));
    expect(queuedHookUpdates(container)).toBe(0);
    unmount();
  });

  it('does not ask while the page is hidden, and asks at once when it is visible again', async () => {
    stub = installShellStub({ scenario: { get_system_color_mode: 'dark' } });
    const { result, unmount } = renderHook(() => useSystemColorMode());
    await act(async () => {
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(stub.callsOf('get_system_color_mode')).toHaveLength(1);

    setPageHidden(true);
    stub.setAnswer('get_system_color_mode', 'light');
    await act(async () => {
      await vi.advanceTimersByTimeAsync(60_000);
    });
    expect(stub.callsOf('get_system_color_mode')).toHaveLength(1);
    expect(result.current).toBe('dark');

    setPageHidden(false);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(stub.callsOf('get_system_color_mode')).toHaveLength(2);
    expect(result.current).toBe('light');
    unmount();
  });
});
