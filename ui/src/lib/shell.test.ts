import { afterEach, describe, expect, it } from 'vitest';
import { installShellStub, type ShellStub } from '../test/shellStub';
import {
  SHELL_NOT_AVAILABLE,
  currentWindow,
  invokeCommand,
  isAppUpdatesOff,
  isShellAvailable,
  isPanelModeAvailable,
  isTaskbarWidgetAvailable,
  isTrayUsageAvailable,
  isWidgetWindow,
  listenEvent,
  shellDialog,
} from './shell';

let stub: ShellStub | null = null;

afterEach(() => {
  stub?.uninstall();
  stub = null;
  window.history.replaceState(null, '', '/');
});

describe('shell access', () => {
  it('throws at once, before any promise, when the shell is absent', () => {
    expect(isShellAvailable()).toBe(false);
    expect(() => invokeCommand('get_usage', { providerProfileId: 'x' })).toThrow(SHELL_NOT_AVAILABLE);
    expect(() => listenEvent('settings-changed', () => {})).toThrow(SHELL_NOT_AVAILABLE);
  });

  it('passes the command and its arguments to the shell and hands back its answer', async () => {
    stub = installShellStub({ scenario: { get_providers: [{ kind: 'openai' }] } });
    expect(isShellAvailable()).toBe(true);
    await expect(invokeCommand('get_providers')).resolves.toEqual([{ kind: 'openai' }]);
    expect(stub.calls).toEqual([{ command: 'get_providers', args: {} }]);
  });

  it('rejects with the plain error text of the command', async () => {
    stub = installShellStub();
    await expect(invokeCommand('no_such_command')).rejects.toBe('command no_such_command not found');
  });

  it.each([
    ['/index.html', false],
    ['/index.html?widget', true],
    ['/index.html?widget=0', true],
    ['/index.html?other=1&widget=', true],
    ['/index.html?widgets', false],
  ])('%s is the widget window: %s', (address, expected) => {
    window.history.replaceState(null, '', address);
    expect(isWidgetWindow()).toBe(expected);
  });

  it('sends the window commands of the bridge', async () => {
    stub = installShellStub();
    await currentWindow.setMinSize({ width: 610, height: 42 });
    await currentWindow.setMaxSize(null);
    await currentWindow.setSize(610, 300);
    await currentWindow.startDragging();
    expect(stub.calls).toEqual([
      { command: 'plugin:window|set_min_size', args: { width: 610, height: 42 } },
      { command: 'plugin:window|set_max_size', args: { width: null, height: null } },
      { command: 'plugin:window|set_size', args: { width: 610, height: 300 } },
      { command: 'plugin:window|start_dragging', args: {} },
    ]);
  });

  it('a stop requested before the listener is registered still takes effect', async () => {
    stub = installShellStub();
    const received: unknown[] = [];
    const stop = listenEvent('refresh-state', (payload) => received.push(payload));
    stop();
    await Promise.resolve();
    await Promise.resolve();
    stub.emit('refresh-state', { isRefreshing: true });
    expect(received).toEqual([]);
    expect(stub.listenerCount('refresh-state')).toBe(0);
  });

  it.each([
    [undefined, false],
    [false, false],
    [true, true],
  ])('the taskbar widget with the field %s: %s', (field, expected) => {
    stub = installShellStub({ taskbarWidget: field });
    // A shell that leaves the field out cannot embed the widget either.
    if (field === undefined) delete (stub.shell as { taskbarWidget?: boolean }).taskbarWidget;
    expect('taskbarWidget' in stub.shell).toBe(field !== undefined);
    expect(isTaskbarWidgetAvailable()).toBe(expected);
  });

  it.each([
    // trayUsage, taskbarWidget, tray usage, panel mode
    [undefined, false, false, false],
    [false, false, false, false],
    [true, false, true, true],
    [true, true, true, false],
  ])('with the tray field %s and the taskbar widget %s: tray usage %s, panel mode %s', (trayUsage, taskbarWidget, tray, panel) => {
    stub = installShellStub({ trayUsage, taskbarWidget });
    expect('trayUsage' in stub.shell).toBe(trayUsage !== undefined);
    expect([isTrayUsageAvailable(), isPanelModeAvailable()]).toEqual([tray, panel]);
  });

  it('asks for one folder and one backup file, and takes one path only', async () => {
    stub = installShellStub({
      scenario: { 'plugin:dialog|open': { $sequence: ['/home/u/backups', null, ['/a.age'], ['/a.age', '/b.age']] } },
    });
    await expect(shellDialog.chooseFolder('Choose')).resolves.toBe('/home/u/backups');
    await expect(shellDialog.chooseBackupFile('Pick')).resolves.toBeNull();
    await expect(shellDialog.chooseBackupFile('Pick')).resolves.toBe('/a.age');
    await expect(shellDialog.chooseFolder('Choose')).resolves.toBeNull();
    expect(stub.callsOf('plugin:dialog|open').slice(0, 2)).toEqual([
      { directory: true, multiple: false, title: 'Choose' },
      { directory: false, multiple: false, title: 'Pick', filters: [{ name: 'Meterlo backup', extensions: ['age'] }] },
    ]);
  });

  it.each([
    [{ updatesOff: 'no-key' }, true],
    [{ updatesOff: 'package-manager' }, true],
    [{ updatesOff: 'read-only' }, true],
    [{ updatesOff: 'later' }, false],
    [{ version: '0.5.5', currentVersion: '0.5.4', rid: 1 }, false],
    [null, false],
    ['no-key', false],
  ])('the update check answer %j says updates are off: %s', (answer, expected) => {
    expect(isAppUpdatesOff(answer)).toBe(expected);
  });
});
