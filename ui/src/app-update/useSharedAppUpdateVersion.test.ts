import { act, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installShellStub, rejectWith, type ShellStub } from '../test/shellStub';
import { useSharedAppUpdateVersion } from './useSharedAppUpdateVersion';

let stub: ShellStub | undefined;

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  vi.useRealTimers();
  stub?.uninstall();
  stub = undefined;
});

async function advance(ms: number) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

describe('useSharedAppUpdateVersion', () => {
  it('asks at once and every 5 s, keeping the last answer when a read fails', async () => {
    stub = installShellStub({
      windowLabel: 'widget',
      scenario: { get_app_update_available_version: { $sequence: [null, '0.5.5', rejectWith('poisoned'), null] } },
    });
    const { result, unmount } = renderHook(() => useSharedAppUpdateVersion());
    await advance(0);
    expect(result.current).toBeNull();
    await advance(4999);
    expect(stub.callsOf('get_app_update_available_version')).toHaveLength(1);
    await advance(1);
    expect(result.current).toBe('0.5.5');
    await advance(5000);
    expect(result.current).toBe('0.5.5');
    await advance(5000);
    expect(result.current).toBeNull();
    unmount();
    await advance(20_000);
    expect(stub.callsOf('get_app_update_available_version')).toHaveLength(4);
  });

  it('outside the program it asks nothing', async () => {
    const { result } = renderHook(() => useSharedAppUpdateVersion());
    await advance(10_000);
    expect(result.current).toBeNull();
  });
});
