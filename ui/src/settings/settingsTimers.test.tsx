import { act, renderHook, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { setPageHidden } from '../test/pageVisibility';
import { installShellStub, type ShellStub } from '../test/shellStub';
import { Cooldown, useCooldown } from './cooldown';
import { COOLDOWN_REREAD_MS } from './SettingsOverlay';
import { MONITORS_EVENT } from '../lib/shell';
import { useMonitorList } from './useMonitorList';

// The monitor list alone: the settings provider's own monitor check, which
// calls the same commands, stays out.
const settingsContext = vi.hoisted(() => ({ settings: { widgetMonitorId: 'new' }, setWidgetMonitorId: vi.fn(async (_id: string) => {}) }));
vi.mock('../frame/SettingsProvider', () => ({ useSettingsContext: () => settingsContext }));

let stub: ShellStub;
let renders = 0;

afterEach(() => {
  setPageHidden(false);
  vi.useRealTimers();
  stub?.uninstall();
});

const monitor = (id: string) => ({ id, number: 1, name: id, x: 0, y: 0, width: 1920, height: 1080, scaleFactor: 1 });

async function advance(ms: number) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

describe("the settings page's timers", () => {
  it.each([
    {
      name: 'the cooldown re-read, which draws the page again',
      periodMs: COOLDOWN_REREAD_MS,
      start: () => {
        const cooldown = new Cooldown(5_000);
        return renderHook(() => {
          renders += 1;
          return useCooldown(cooldown, COOLDOWN_REREAD_MS);
        });
      },
      count: () => renders,
    },
  ])('$name runs while the page is visible, waits while it is hidden, and runs at once when it is shown', async ({ periodMs, start, count }) => {
    vi.useFakeTimers();
    renders = 0;
    stub = installShellStub({ scenario: { get_available_monitors: [monitor('new')], get_primary_monitor: monitor('new') } });
    const { unmount } = start();
    await advance(0);
    const first = count();
    await advance(periodMs);
    expect(count()).toBeGreaterThan(first);

    act(() => setPageHidden(true));
    await advance(0);
    const hidden = count();
    await advance(60_000);
    expect(count()).toBe(hidden);

    act(() => setPageHidden(false));
    await advance(0);
    expect(count()).toBeGreaterThan(hidden);
    unmount();
  });
});

describe('monitor loads', () => {
  it('follow the shell\'s monitor event and the window being shown, never a timer', async () => {
    vi.useFakeTimers();
    stub = installShellStub({ scenario: { get_available_monitors: [monitor('new')], get_primary_monitor: monitor('new') } });
    const { result, unmount } = renderHook(() => useMonitorList());
    await advance(0);
    expect(stub.callsOf('get_available_monitors')).toHaveLength(1);
    // A shown window's minutes: each load would cross to the resident and back.
    await advance(140_000);
    expect(stub.callsOf('get_available_monitors')).toHaveLength(1);
    expect(stub.callsOf('get_primary_monitor')).toHaveLength(1);

    stub.setAnswer('get_available_monitors', [monitor('new'), monitor('side')]);
    act(() => stub.emit(MONITORS_EVENT, null));
    await advance(0);
    expect(result.current.monitors.map((entry) => entry.id)).toEqual(['new', 'side']);

    act(() => setPageHidden(true));
    await advance(60_000);
    expect(stub.callsOf('get_available_monitors')).toHaveLength(2);
    act(() => setPageHidden(false));
    await advance(0);
    expect(stub.callsOf('get_available_monitors')).toHaveLength(3);
    unmount();
    expect(stub.listenerCount(MONITORS_EVENT)).toBe(0);
  });

  it('take only the newest answer when they end out of order', async () => {
    const answers: Array<(monitors: unknown) => void> = [];
    stub = installShellStub({
      scenario: {
        get_available_monitors: () => new Promise((resolve) => answers.push(resolve)),
        // Asked after each list: the newer load's first, the older one's second.
        get_primary_monitor: { $sequence: [monitor('new'), monitor('old')] },
      },
    });
    settingsContext.setWidgetMonitorId.mockClear();
    const { result, unmount } = renderHook(() => useMonitorList());
    await waitFor(() => expect(answers).toHaveLength(1));
    // The window gains focus while the first load still waits.
    act(() => {
      window.dispatchEvent(new Event('focus'));
    });
    await waitFor(() => expect(answers).toHaveLength(2));

    act(() => answers[1]([monitor('new')]));
    await waitFor(() => expect(result.current.loaded).toBe(true));
    expect(result.current.monitors.map((entry) => entry.id)).toEqual(['new']);

    // The older list ends last: it neither replaces the list nor moves the widget.
    act(() => answers[0]([monitor('old')]));
    await act(async () => {
      for (let i = 0; i < 5; i += 1) await new Promise((resolve) => setTimeout(resolve, 0));
    });
    expect(result.current.monitors.map((entry) => entry.id)).toEqual(['new']);
    expect(settingsContext.setWidgetMonitorId).not.toHaveBeenCalled();
    unmount();
  });
});
