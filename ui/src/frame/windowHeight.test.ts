import { afterEach, describe, expect, it } from 'vitest';
import { installShellStub, rejectWith, type ShellStub } from '../test/shellStub';
import { planWindowHeight, updateMainWindowHeight, type WindowHeightState } from './windowHeight';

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
