import { renderHook, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { installShellStub, rejectWith, type ShellStub } from '../test/shellStub';
import {
  LOADING_SELECTOR,
  planWindowHeight,
  updateMainWindowHeight,
  useMainWindowAutoHeight,
  WINDOW_HEIGHT_SETTLE_MS,
  type WindowHeightState,
} from './windowHeight';

let stub: ShellStub;

afterEach(() => stub?.uninstall());

function monitor(height: number) {
  return { id: 'name:DP-1', number: 1, name: 'DP-1', x: 0, y: 0, width: 1920, height, scaleFactor: 1 };
}

const WINDOW_COMMANDS = ['plugin:window|set_min_size', 'plugin:window|set_max_size', 'plugin:window|set_size'];

describe('main window height', () => {
  it.each([
    ['one profile, tall content, capped by the monitor', 700, 1, 1.25, 1080, 736.4, 42],
    ['no profile, short content, raised to the empty minimum', 200, 0, 1, 1080, 382, 382],
    ['one profile, content that fits', 300, 1, 1, 1080, 342, 42],
  ])('%s', async (_name, content, profiles, scale, primaryHeight, height, minimumHeight) => {
    stub = installShellStub({ scenario: { 'plugin:window|scale_factor': scale, get_primary_monitor: monitor(primaryHeight) } });
    const state: WindowHeightState = { lastTarget: null };
    const result = await updateMainWindowHeight(content, profiles, state);
    expect(result).toBeCloseTo(height, 6);

    const windowCalls = stub.calls.filter((call) => WINDOW_COMMANDS.includes(call.command));
    expect(windowCalls.map((call) => call.command)).toEqual([
      'plugin:window|set_min_size',
      'plugin:window|set_max_size',
      'plugin:window|set_size',
      'plugin:window|set_min_size',
      'plugin:window|set_max_size',
    ]);
    const args = windowCalls.map((call) => call.args as { width: number | null; height: number | null });
    expect(args[0]).toEqual({ width: 610, height: minimumHeight });
    expect(args[1]).toEqual({ width: null, height: null });
    for (const sized of args.slice(2)) {
      expect(sized.width).toBe(610);
      expect(sized.height).toBeCloseTo(height, 6);
    }
  });

  it('does nothing for an unchanged or empty target', async () => {
    stub = installShellStub({ scenario: { get_primary_monitor: monitor(1080) } });
    const state: WindowHeightState = { lastTarget: null };
    await updateMainWindowHeight(300, 1, state);
    stub.clearCalls();
    expect(await updateMainWindowHeight(300, 1, state)).toBeNull();
    expect(await updateMainWindowHeight(-40, 1, state)).toBeNull();
    expect(stub.calls).toEqual([]);
  });

  it('logs a failure, leaves the window alone and tries the same target again later', async () => {
    stub = installShellStub({ scenario: { get_primary_monitor: rejectWith('no primary monitor') } });
    const state: WindowHeightState = { lastTarget: null };
    expect(await updateMainWindowHeight(300, 1, state)).toBeNull();
    expect(stub.logMessages()).toContain('Failed to update window size(error: no primary monitor)');
    expect(stub.callsOf('plugin:window|set_size')).toEqual([]);

    stub.setAnswer('get_primary_monitor', monitor(1080));
    expect(await updateMainWindowHeight(300, 1, state)).toBe(342);
  });

  it('plans with the monitor height in logical pixels', () => {
    expect(planWindowHeight(740, 1, 1.25, 1080).height).toBeCloseTo(736.4, 6);
    expect(planWindowHeight(240, 0, 1, 1080)).toEqual({ minimumHeight: 382, height: 382 });
  });
});

/**
 * A content box holding one card, whose height is a loading card's (shorter)
 * while the card loads, else `height`.
 */
function contentBox(view: string, height = { loading: 222, shown: 466 }) {
  const box = document.createElement('div');
  const card = document.createElement('div');
  card.setAttribute('data-view', view);
  box.append(card);
  document.body.append(box);
  box.getBoundingClientRect = () =>
    ({ height: box.querySelector(LOADING_SELECTOR) ? height.loading : height.shown }) as DOMRect;
  return { box, card, ref: { current: box } };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, WINDOW_HEIGHT_SETTLE_MS * 3));
const sizedHeights = () => stub.callsOf('plugin:window|set_size').map((args) => args.height);

describe('main window auto height', () => {
  afterEach(() => {
    document.body.innerHTML = '';
  });

  it('never sizes the window to a loading card and says the page is ready once sized to the dashboard', async () => {
    stub = installShellStub({ scenario: { get_primary_monitor: monitor(1080) } });
    const { card, ref } = contentBox('loading');
    const { unmount } = renderHook(() => useMainWindowAutoHeight(ref, 1, true, true));
    await settle();
    expect(sizedHeights()).toEqual([]);
    expect(stub.readyCount()).toBe(0);

    // The card has its usage: the window takes the dashboard's height, then the page is ready.
    card.setAttribute('data-view', 'normal');
    await waitFor(() => expect(stub.readyCount()).toBe(1));
    expect(sizedHeights()).toEqual([466 + 40 + 2]);

    // A refresh that shows the card loading again leaves the window as it is.
    card.setAttribute('data-view', 'loading');
    await settle();
    expect(sizedHeights()).toEqual([508]);
    expect(stub.readyCount()).toBe(1);
    unmount();
  });

  it('waits for the settings, and a failed sizing still lets the window show', async () => {
    stub = installShellStub({ scenario: { get_primary_monitor: rejectWith('no primary monitor') } });
    const { ref } = contentBox('normal');
    const { rerender, unmount } = renderHook(({ loaded }) => useMainWindowAutoHeight(ref, 1, true, loaded), {
      initialProps: { loaded: false },
    });
    await settle();
    expect(stub.callsOf('get_primary_monitor')).toEqual([]);
    expect(stub.readyCount()).toBe(0);

    rerender({ loaded: true });
    await waitFor(() => expect(stub.readyCount()).toBe(1));
    expect(stub.logMessages()).toContain('Failed to update window size(error: no primary monitor)');
    unmount();
  });
});
