import { act, render, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import * as i18n from '../i18n';
import { MONITORS_EVENT } from '../lib/shell';
import type { MonitorInfo, Settings } from '../lib/types';
import { makeSettings } from '../test/fixtures';
import { setPageHidden } from '../test/pageVisibility';
import { installShellStub, rejectWith, type ShellScenario, type ShellStub } from '../test/shellStub';
import { SettingsProvider, useSettingsContext, type SettingsContextValue } from './SettingsProvider';

let stub: ShellStub;
let context: SettingsContextValue;

const primary: MonitorInfo = { id: 'name:Primary', number: 1, name: 'Primary', x: 0, y: 0, width: 1920, height: 1080, scaleFactor: 1 };
const side: MonitorInfo = { id: 'name:Side', number: 2, name: 'Side', x: 1920, y: 0, width: 1920, height: 1080, scaleFactor: 1 };

// The commands the display synchronisation and the monitor check use.
const WIDGET_COMMANDS = new Set([
  'hide_widget',
  'show_widget',
  'get_widget_size',
  'get_widget_monitor',
  'detach_taskbar_widget',
  'attach_taskbar_widget',
  'save_settings',
]);

function Probe() {
  context = useSettingsContext();
  return null;
}

function setup(
  settings: Settings,
  scenario: ShellScenario = {},
  options: { taskbarWidget?: boolean; trayUsage?: boolean; trayHost?: boolean; windowLabel?: 'main' | 'widget' } = {},
) {
  stub = installShellStub({ scenario: { get_widget_size: { width: 200, height: 60 }, ...scenario }, ...options });
  return render(
    <SettingsProvider initialSettings={settings}>
      <Probe />
    </SettingsProvider>,
  );
}

function widgetCalls(): string[] {
  return stub.calls.map((call) => call.command).filter((command) => WIDGET_COMMANDS.has(command));
}

async function settle() {
  await act(async () => {
    for (let i = 0; i < 10; i += 1) await new Promise((resolve) => setTimeout(resolve, 0));
  });
}

beforeEach(() => {
  vi.spyOn(i18n, 'currentLanguage').mockReturnValue('en');
});

afterEach(() => {
  setPageHidden(false);
  window.history.replaceState(null, '', '/');
  vi.useRealTimers();
  stub?.uninstall();
});

describe('display synchronisation', () => {
  it('places the shown floating widget at its anchor once the settings are there', async () => {
    setup(makeSettings({ widgetPosition: 'bottom-right' }));
    await settle();
    expect(widgetCalls()).toEqual(['get_widget_size', 'get_widget_monitor', 'show_widget']);
    expect(stub.callsOf('show_widget')).toEqual([{ x: 1710, y: 970 }]);
  });

  it('switching to the taskbar hides the floating widget and then waits for the page to attach; switching back detaches and places', async () => {
    setup(makeSettings(), {}, { taskbarWidget: true });
    await settle();
    stub.clearCalls();
    await act(() => context.setWidgetDisplayMode('taskbar'));
    await settle();
    expect(widgetCalls()).toEqual(['save_settings', 'hide_widget']);
    stub.clearCalls();
    await act(() => context.setWidgetDisplayMode('floating'));
    await settle();
    expect(widgetCalls()).toEqual(['save_settings', 'detach_taskbar_widget', 'get_widget_size', 'get_widget_monitor', 'show_widget']);
  });

  it('switching back to floating while hidden detaches and hides', async () => {
    setup(makeSettings({ widgetDisplayMode: 'taskbar', widgetVisible: false }), {}, { taskbarWidget: true });
    await settle();
    expect(widgetCalls()).toEqual(['detach_taskbar_widget']);
    stub.clearCalls();
    await act(() => context.setWidgetDisplayMode('floating'));
    await settle();
    expect(widgetCalls()).toEqual(['save_settings', 'detach_taskbar_widget', 'hide_widget']);
  });

  it('a position changed while hidden calls nothing; showing places at the new anchor', async () => {
    setup(makeSettings({ widgetVisible: false }));
    await settle();
    expect(widgetCalls()).toEqual(['hide_widget']);
    stub.clearCalls();
    await act(() => context.setWidgetPosition('top-left'));
    await settle();
    expect(widgetCalls()).toEqual(['save_settings']);
    await act(() => context.setWidgetVisible(true));
    await settle();
    expect(widgetCalls()).toEqual(['save_settings', 'save_settings', 'get_widget_size', 'get_widget_monitor', 'show_widget']);
    expect(stub.callsOf('show_widget')).toEqual([{ x: 10, y: 10 }]);
  });

  it('a placement still waiting when the widget is hidden does not show it again', async () => {
    setup(makeSettings(), { get_widget_size: { $delayMs: 30, answer: { width: 200, height: 60 } } });
    await act(() => context.setWidgetVisible(false));
    await act(() => new Promise((resolve) => setTimeout(resolve, 80)));
    await settle();
    const calls = widgetCalls();
    expect(calls).not.toContain('show_widget');
    expect(calls.slice(-2)).toEqual(['get_widget_monitor', 'hide_widget']);
  });

  it('logs a failure', async () => {
    setup(makeSettings(), { get_widget_monitor: rejectWith('No monitor found') });
    await waitFor(() => expect(stub.logMessages()).toContain('Failed to sync widget display(error: No monitor found)'));
  });

  it('shows a stored "taskbar" as the floating widget where the shell has no taskbar widget, saving nothing', async () => {
    window.history.replaceState(null, '', '/index.html?widget');
    setup(makeSettings({ widgetDisplayMode: 'taskbar', widgetMonitorId: primary.id }), { get_available_monitors: [primary] }, { windowLabel: 'widget' });
    await settle();
    expect(widgetCalls()).toEqual(['get_widget_size', 'get_widget_monitor', 'show_widget']);
    expect(context.settings?.widgetDisplayMode).toBe('taskbar');
    expect(stub.callsOf('save_settings')).toEqual([]);
    const notes = stub.calls.filter((call) => call.command === 'log_frontend' && call.args.level === 'info');
    expect(notes.map((call) => call.args.message)).toEqual([
      'Taskbar widget is not available on this desktop; showing the floating widget(widgetDisplayMode: taskbar)',
    ]);
    // Another change of the settings does not repeat the line.
    await act(() => context.setWidgetOpacity(0.5));
    await settle();
    expect(stub.calls.filter((call) => call.command === 'log_frontend' && call.args.level === 'info')).toHaveLength(1);
    expect(stub.callsOf('save_settings')).toHaveLength(1);
  });

  it('writes the fallback line from the widget window only', async () => {
    setup(makeSettings({ widgetDisplayMode: 'taskbar' }), {}, { windowLabel: 'main' });
    await settle();
    expect(stub.calls.filter((call) => call.command === 'log_frontend' && call.args.level === 'info')).toEqual([]);
  });
});

describe('the panel mode (the tray icon shows the usage)', () => {
  const infoLines = () => stub.calls.filter((call) => call.command === 'log_frontend' && call.args.level === 'info');

  it.each([
    ['shown', true],
    ['off', false],
  ])('keeps the widget window hidden with a stored "taskbar", the widget %s, and writes no fallback line', async (_name, visible) => {
    window.history.replaceState(null, '', '/index.html?widget');
    setup(makeSettings({ widgetDisplayMode: 'taskbar', widgetVisible: visible }), {}, { trayUsage: true, windowLabel: 'widget' });
    await settle();
    expect(widgetCalls()).toEqual(['hide_widget']);
    expect(infoLines()).toEqual([]);
    // A move of the hidden widget places nothing.
    await act(() => context.setWidgetPosition('top-left'));
    await settle();
    expect(widgetCalls()).toEqual(['hide_widget', 'save_settings']);
  });

  it('hides the floating widget when switched to the panel, and places it again when switched back', async () => {
    setup(makeSettings(), {}, { trayUsage: true });
    await settle();
    expect(widgetCalls()).toEqual(['get_widget_size', 'get_widget_monitor', 'show_widget']);
    stub.clearCalls();
    await act(() => context.setWidgetDisplayMode('taskbar'));
    await settle();
    // The floating mode hides it, and the panel keeps it hidden.
    expect(widgetCalls()).toEqual(['save_settings', 'hide_widget', 'hide_widget']);
    stub.clearCalls();
    await act(() => context.setWidgetDisplayMode('floating'));
    await settle();
    expect(widgetCalls()).toEqual(['save_settings', 'get_widget_size', 'get_widget_monitor', 'show_widget']);
  });

  it('shows the floating widget while no panel or tray shows the icon, and hides it once one does', async () => {
    window.history.replaceState(null, '', '/index.html?widget');
    setup(makeSettings({ widgetDisplayMode: 'taskbar', widgetVisible: true }), {}, { trayUsage: true, trayHost: false, windowLabel: 'widget' });
    await settle();
    expect(widgetCalls()).toEqual(['get_widget_size', 'get_widget_monitor', 'show_widget']);
    expect(infoLines().map((call) => call.args.message)).toEqual([
      'No panel or tray shows the tray icon; showing the floating widget(widgetDisplayMode: taskbar)',
    ]);
    stub.clearCalls();
    act(() => stub.setTrayHost(true));
    await settle();
    // The floating widget hides, and the panel keeps it hidden.
    expect(widgetCalls()).toEqual(['hide_widget', 'hide_widget']);
    stub.clearCalls();
    act(() => stub.setTrayHost(false));
    await settle();
    expect(widgetCalls()).toEqual(['get_widget_size', 'get_widget_monitor', 'show_widget']);
    // Stored as it was throughout.
    expect(stub.callsOf('save_settings')).toEqual([]);
  });

  it.each([
    // An older shell says nothing of the tray; a shell with a taskbar embeds instead.
    ['an older shell', { trayUsage: undefined }, ['get_widget_size', 'get_widget_monitor', 'show_widget'], 1],
    ['a shell whose tray shows no usage', { trayUsage: false }, ['get_widget_size', 'get_widget_monitor', 'show_widget'], 1],
    ['a shell with a taskbar widget', { trayUsage: true, taskbarWidget: true }, [], 0],
  ])('is not the mode of %s', async (_name, options, calls, fallbackLines) => {
    window.history.replaceState(null, '', '/index.html?widget');
    setup(makeSettings({ widgetDisplayMode: 'taskbar' }), {}, { ...options, windowLabel: 'widget' });
    await settle();
    expect(widgetCalls()).toEqual(calls);
    expect(infoLines()).toHaveLength(fallbackLines);
  });
});

describe('monitor check', () => {
  it.each([
    ['an unlisted monitor', 'floating', 'name:Gone', [primary, side], 'name:Primary'],
    ['no monitor', 'floating', null, [primary, side], 'name:Primary'],
    ['a listed side monitor', 'floating', 'name:Side', [primary, side], null],
    ['a side monitor in taskbar mode', 'taskbar', 'name:Side', [primary, side], 'name:Primary'],
    ['an empty monitor list', 'taskbar', 'name:Side', [], null],
  ] as const)('%s (%s): saved monitor %s', async (_name, mode, monitorId, monitors, saved) => {
    setup(makeSettings({ widgetDisplayMode: mode, widgetMonitorId: monitorId }), { get_available_monitors: [...monitors], get_primary_monitor: primary });
    await settle();
    const saves = stub.callsOf('save_settings').map((args) => (args.settings as Settings).widgetMonitorId);
    expect(saves).toEqual(saved === null ? [] : [saved]);
  });

  it('checks when the shell says the monitors changed, and never on a timer', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    setup(makeSettings({ widgetMonitorId: side.id }), { get_available_monitors: [primary, side], get_primary_monitor: primary });
    await settle();
    const checks = stub.callsOf('get_available_monitors').length;
    const primaryAsks = stub.callsOf('get_primary_monitor').length;
    // A shown window's minutes: each ask would cross to the resident and back.
    await act(async () => {
      await vi.advanceTimersByTimeAsync(140_000);
    });
    expect(stub.callsOf('get_available_monitors')).toHaveLength(checks);
    expect(stub.callsOf('get_primary_monitor')).toHaveLength(primaryAsks);
    expect(stub.callsOf('save_settings')).toEqual([]);

    stub.setAnswer('get_available_monitors', [primary]);
    act(() => stub.emit(MONITORS_EVENT, null));
    await settle();
    expect(stub.callsOf('save_settings').map((args) => (args.settings as Settings).widgetMonitorId)).toEqual([primary.id]);
    // Only the monitor is saved over the stored settings: the rest of this page's copy may be older.
    expect(stub.callsOf('save_settings').map((args) => args.fields)).toEqual([['widgetMonitorId']]);
  });

  it('checks at once when the page is visible again', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    setup(makeSettings({ widgetMonitorId: side.id }), { get_available_monitors: [primary, side], get_primary_monitor: primary });
    await settle();
    const checks = stub.callsOf('get_available_monitors').length;
    setPageHidden(true);
    stub.setAnswer('get_available_monitors', [primary]);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(60_000);
    });
    await settle();
    expect(stub.callsOf('get_available_monitors')).toHaveLength(checks);
    expect(stub.callsOf('save_settings')).toEqual([]);
    setPageHidden(false);
    await settle();
    // At once, and again for the monitor it saved.
    expect(stub.callsOf('get_available_monitors')).toHaveLength(checks + 2);
    expect(stub.callsOf('save_settings').map((args) => (args.settings as Settings).widgetMonitorId)).toEqual([primary.id]);
  });

  it('logs a failure', async () => {
    setup(makeSettings(), { get_available_monitors: rejectWith('no display') });
    await waitFor(() => expect(stub.logMessages()).toContain('Failed to sync widget monitor list(error: no display)'));
  });
});
