import { act, render, screen, fireEvent } from '@testing-library/react';
import type { ReactNode } from 'react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { ToastProvider } from '../frame/ToastProvider';
import { initI18n } from '../i18n';
import { APP_UPDATE_PROGRESS_EVENT } from '../lib/shell';
import { setPageHidden } from '../test/pageVisibility';
import { installShellStub, rejectWith, type ShellStub } from '../test/shellStub';
import { AppUpdatePill } from './AppUpdatePill';
import { AppUpdateProvider, appUpdateProgress, useAppUpdate, type AppUpdateContextValue } from './AppUpdateProvider';

let stub: ShellStub;
let current: AppUpdateContextValue;

function Probe() {
  current = useAppUpdate();
  return null;
}

function renderProvider(children: ReactNode = null, checkWhileHidden?: boolean) {
  return render(
    <ToastProvider>
      <AppUpdateProvider checkWhileHidden={checkWhileHidden}>
        <Probe />
        {children}
      </AppUpdateProvider>
    </ToastProvider>,
  );
}

const UPDATE = { version: '0.5.5', currentVersion: '0.5.4', rid: 3 };

async function settle(ms = 0) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

function toasts(): string[] {
  return [...document.querySelectorAll('.toast')].map((node) => `${node.className.replace('toast toast-', '')}: ${node.textContent}`);
}

function failureLogs(): string[] {
  return stub.logMessages().filter((message) => message.startsWith('App updater failure'));
}

beforeAll(async () => {
  await initI18n();
});
beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  setPageHidden(false);
  vi.useRealTimers();
  stub?.uninstall();
  window.history.replaceState(null, '', '/index.html');
});

// The widget window's page: its address carries the widget query.
function asWidgetWindow() {
  window.history.replaceState(null, '', '/index.html?widget');
}

describe('AppUpdateProvider', () => {
  it('outside a provider, useAppUpdate fails', () => {
    stub = installShellStub();
    expect(() => render(<Probe />)).toThrow('useAppUpdate must be used within an AppUpdateProvider');
  });

  it.each([
    // name, check answer, notifyNoUpdate, notifyFailure, status, shared version, toasts, failure log stage
    ['an update', UPDATE, false, true, 'available', ['0.5.5'], ['info: Meterlo app v0.5.5 is available'], null],
    ['none, silent', null, false, true, 'not-available', [null], [], null],
    ['none, told', null, true, true, 'not-available', [null], ["info: You're on the latest app version."], null],
    ['manual failure', rejectWith('no feed'), true, true, 'error', [], ['error: Failed to check for app updates'], 'manual-check'],
    ['automatic failure', rejectWith('no feed'), false, false, 'idle', [], [], 'auto-check'],
    // A copy that takes no updates: said in the about box only, even when asked by hand.
    ['no update key', { updatesOff: 'no-key' }, true, true, 'off', [null], [], null],
    ['a system package', { updatesOff: 'package-manager' }, true, true, 'off', [null], [], null],
    ['a read-only copy', { updatesOff: 'read-only' }, true, true, 'off', [null], [], null],
  ] as const)('check: %s', async (_name, answer, notifyNoUpdate, notifyFailure, status, shared, shownToasts, stage) => {
    asWidgetWindow();
    stub = installShellStub({ windowLabel: 'widget', scenario: { 'plugin:updater|check': answer } });
    renderProvider();
    await settle();
    expect(current.status).toBe('idle'); // the widget window never checks on its own
    expect(stub.callsOf('plugin:updater|check')).toHaveLength(0);

    let done: Promise<void> = Promise.resolve();
    act(() => {
      done = current.checkForAppUpdate({ notifyNoUpdate, notifyFailure });
    });
    expect(current.status).toBe('checking');
    await act(async () => {
      await done;
    });
    await settle();
    expect(current.status).toBe(status);
    expect(stub.callsOf('set_app_update_available_version').map((args) => args.availableVersion)).toEqual(shared);
    expect(toasts()).toEqual(shownToasts);
    if (stage === null) {
      expect(failureLogs()).toEqual([]);
    } else {
      expect(failureLogs()).toEqual([`App updater failure(stage: ${stage}, currentVersion: -, targetVersion: -, error: no feed)`]);
    }
    if (status === 'available') {
      expect(current.availableVersion).toBe('0.5.5');
      expect(current.currentVersion).toBe('0.5.4');
    }
    expect(current.updatesOff).toBe(status === 'off' ? (answer as { updatesOff: string }).updatesOff : null);
  });

  it('a failed share of the version is logged and changes nothing', async () => {
    asWidgetWindow();
    stub = installShellStub({
      windowLabel: 'widget',
      scenario: { 'plugin:updater|check': UPDATE, set_app_update_available_version: rejectWith('poisoned lock') },
    });
    renderProvider();
    await act(async () => {
      await current.checkForAppUpdate();
    });
    await settle();
    expect(current.status).toBe('available');
    expect(stub.logMessages()).toContain('Failed to sync shared app update version(error: poisoned lock)');
  });

  it('checks on start and every minute until an update is found, then never again', async () => {
    stub = installShellStub({ scenario: { 'plugin:updater|check': { $sequence: [null, rejectWith('offline'), UPDATE, null] } } });
    renderProvider(<AppUpdatePill />);
    await settle();
    expect(stub.callsOf('plugin:updater|check')).toHaveLength(1);
    expect(current.status).toBe('not-available');
    expect(toasts()).toEqual([]);

    await settle(60_000);
    expect(stub.callsOf('plugin:updater|check')).toHaveLength(2);
    expect(current.status).toBe('idle'); // a failed automatic check says nothing
    expect(toasts()).toEqual([]);
    expect(failureLogs()).toEqual(['App updater failure(stage: auto-check, currentVersion: -, targetVersion: -, error: offline)']);

    await settle(60_000);
    expect(stub.callsOf('plugin:updater|check')).toHaveLength(3);
    expect(current.status).toBe('available');
    expect(toasts()).toEqual(['info: Meterlo app v0.5.5 is available']);
    expect(screen.getByRole('button', { name: 'Update' })).not.toBeNull();

    await settle(5 * 60_000);
    expect(stub.callsOf('plugin:updater|check')).toHaveLength(3);
  });

  it.each([
    ['no update key', 'no-key'],
    ['a system package', 'package-manager'],
    ['a read-only copy', 'read-only'],
  ] as const)('%s: one check at start, then none, and no pill, toast or log', async (_name, reason) => {
    stub = installShellStub({ scenario: { 'plugin:updater|check': { updatesOff: reason } } });
    renderProvider(<AppUpdatePill />);
    await settle();
    expect(current.status).toBe('off');
    expect(current.updatesOff).toBe(reason);
    await settle(10 * 60_000);
    expect(stub.callsOf('plugin:updater|check')).toHaveLength(1);
    expect(stub.callsOf('set_app_update_available_version').map((args) => args.availableVersion)).toEqual([null]);
    expect(screen.queryByRole('button', { name: 'Update' })).toBeNull();
    expect(toasts()).toEqual([]);
    expect(failureLogs()).toEqual([]);

    // An install asked for anyway (an offer from before) stops at its re-check.
    await act(async () => {
      await current.installAppUpdate();
    });
    await settle();
    expect(current.status).toBe('off');
    expect(stub.callsOf('plugin:updater|download_and_install')).toHaveLength(0);
    expect(stub.callsOf('analytics_app_update_install_requested')).toHaveLength(0);
    expect(toasts()).toEqual([]);
  });

  it('installs with progress: the pill starts it, analytics are not waited for', async () => {
    stub = installShellStub({
      scenario: {
        'plugin:updater|check': { $sequence: [UPDATE, { ...UPDATE, rid: 4 }] },
        analytics_app_update_install_requested: { $pending: true },
        'plugin:updater|download_and_install': { $pending: true },
      },
    });
    renderProvider(<AppUpdatePill />);
    await settle();
    expect(current.status).toBe('available');

    fireEvent.click(screen.getByRole('button', { name: 'Update' }));
    expect(current.status).toBe('checking');
    await settle();
    expect(current.status).toBe('downloading');
    expect(screen.queryByRole('button', { name: 'Update' })).toBeNull();
    expect(stub.callsOf('analytics_app_update_install_requested')).toHaveLength(1);
    const [install] = stub.callsOf('plugin:updater|download_and_install');
    expect(install).toMatchObject({ rid: 4 });
    const channel = install.channel as number;

    const send = async (event: string, data: Record<string, unknown>, onChannel = channel) => {
      act(() => stub.emit(APP_UPDATE_PROGRESS_EVENT, { channel: onChannel, event, data }));
      await settle();
    };
    await send('Started', { contentLength: 1000 });
    expect([current.status, current.downloadedBytes, current.contentLength]).toEqual(['downloading', 0, 1000]);
    await send('Progress', { chunkLength: 250 });
    await send('Progress', { chunkLength: 500 }, channel + 1); // another call's channel
    await send('Progress', { chunkLength: 420 });
    expect([current.status, current.downloadedBytes]).toEqual(['downloading', 670]);
    expect(appUpdateProgress(current.downloadedBytes, current.contentLength)).toBe(67);
    await send('Finished', {});
    expect([current.status, current.downloadedBytes]).toEqual(['installing', 670]);
  });

  it('a failed install logs, shows the error and offers the check again', async () => {
    stub = installShellStub({
      scenario: {
        'plugin:updater|check': UPDATE,
        analytics_app_update_install_requested: rejectWith('relay down'),
        'plugin:updater|download_and_install': rejectWith('the signature does not match the file'),
      },
    });
    renderProvider();
    await settle();
    await act(async () => {
      await current.installAppUpdate();
    });
    await settle();
    expect(current.status).toBe('error');
    expect(current.failedStage).toBe('install');
    expect(toasts()).toContain('error: Failed to install app update');
    expect(failureLogs()).toEqual([
      'App updater failure(stage: install, currentVersion: 0.5.4, targetVersion: 0.5.5, error: the signature does not match the file)',
    ]);
    expect(stub.logMessages()).toContain('Failed to send app update install analytics(error: relay down)');
    // After an error the minute checks go on.
    await settle(60_000);
    expect(stub.callsOf('plugin:updater|check')).toHaveLength(3);
  });

  it('an install whose re-check finds nothing downloads nothing and sends no analytics', async () => {
    stub = installShellStub({ scenario: { 'plugin:updater|check': { $sequence: [UPDATE, null] } } });
    renderProvider();
    await settle();
    expect(current.status).toBe('available');
    await act(async () => {
      await current.installAppUpdate();
    });
    await settle();
    expect(current.status).toBe('not-available');
    expect(current.availableVersion).toBeNull();
    expect(toasts()).toContain("info: You're on the latest app version.");
    expect(stub.callsOf('analytics_app_update_install_requested')).toHaveLength(0);
    expect(stub.callsOf('plugin:updater|download_and_install')).toHaveLength(0);
    expect(stub.callsOf('set_app_update_available_version').map((args) => args.availableVersion)).toEqual(['0.5.5', null]);
  });
});

describe('automatic checks while the main window is hidden', () => {
  it.each([
    ['the widget off: wait, then check at once on show when due', false, [1, 1, 2, 2, 3]],
    ['the widget shown: go on every minute', true, [1, 4, 4, 4, 5]],
  ])('%s', async (_name, checkWhileHidden, counts) => {
    stub = installShellStub({ scenario: { 'plugin:updater|check': null } });
    const checks = () => stub.callsOf('plugin:updater|check').length;
    renderProvider(null, checkWhileHidden);
    await settle();
    const seen = [checks()];
    setPageHidden(true);
    await settle(3 * 60_000);
    seen.push(checks());
    setPageHidden(false);
    await settle();
    seen.push(checks());
    // Hidden and shown again within half a minute: not due yet.
    setPageHidden(true);
    await settle(10_000);
    setPageHidden(false);
    await settle();
    seen.push(checks());
    await settle(60_000);
    seen.push(checks());
    expect(seen).toEqual(counts);
  });
});

describe('appUpdateProgress', () => {
  it.each([
    [0, 1000, 0],
    [335, 1000, 34],
    [1000, 1000, 100],
    [1200, 1000, 100],
    [10, null, null],
    [10, 0, null],
  ])('%d of %s bytes is %s %%', (downloaded, length, expected) => {
    expect(appUpdateProgress(downloaded, length)).toBe(expected);
  });
});
