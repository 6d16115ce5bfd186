import { act, fireEvent, render } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { ToastProvider } from '../frame/ToastProvider';
import { initI18n, translate } from '../i18n';
import { APP_UPDATE_PROGRESS_EVENT } from '../lib/shell';
import { installShellStub, rejectWith, type ShellStub } from '../test/shellStub';
import { AppUpdateAbout, resetCheckCooldownForTests, statusLine } from './AppUpdateAbout';
import { AppUpdateProvider, type AppUpdateState } from './AppUpdateProvider';

let stub: ShellStub;

const UPDATE = { version: '0.5.5', currentVersion: '0.5.4', rid: 1 };

async function settle(ms = 0) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

// The provider lives for the whole page; the about rows come and go with the settings.
function Page({ settingsOpen }: { settingsOpen: boolean }) {
  return (
    <ToastProvider>
      <AppUpdateProvider>{settingsOpen && <AppUpdateAbout />}</AppUpdateProvider>
    </ToastProvider>
  );
}

function button(): HTMLButtonElement {
  return document.querySelector('.app-update-button') as HTMLButtonElement;
}

function bar(): string | null {
  const fill = document.querySelector<HTMLElement>('.app-update-progress-fill');
  return fill ? fill.style.width : null;
}

function status(): string | null {
  return document.querySelector('.app-update-status')?.textContent ?? null;
}

beforeAll(async () => {
  await initI18n();
});
beforeEach(() => {
  vi.useFakeTimers();
  resetCheckCooldownForTests();
});
afterEach(() => {
  vi.useRealTimers();
  stub?.uninstall();
});

describe('AppUpdateAbout', () => {
  it('shows the running version, or "-" when it cannot be read', async () => {
    stub = installShellStub({ scenario: { 'plugin:app|version': '0.5.4' } });
    const view = render(<Page settingsOpen />);
    expect(document.querySelector('.app-update-version')?.textContent).toBe('-');
    await settle();
    expect(document.querySelector('.app-update-version')?.textContent).toBe('v0.5.4');
    view.unmount();

    stub.setAnswer('plugin:app|version', rejectWith('no version'));
    render(<Page settingsOpen />);
    await settle();
    expect(document.querySelector('.app-update-version')?.textContent).toBe('-');
    expect(stub.logMessages()).toContain('Failed to load app version(error: no version)');
  });

  it('one check per 5 s, also across closing and reopening the settings', async () => {
    stub = installShellStub({ scenario: { 'plugin:app|version': '0.5.4', 'plugin:updater|check': rejectWith('offline') } });
    const view = render(<Page settingsOpen />);
    await settle();
    const automatic = stub.callsOf('plugin:updater|check').length;
    expect(button().disabled).toBe(false);

    fireEvent.click(button());
    await settle();
    expect(stub.callsOf('plugin:updater|check')).toHaveLength(automatic + 1);
    expect(status()).toBe('Failed to check for app updates');
    expect(document.querySelector('.toast-error')?.textContent).toBe('Failed to check for app updates');
    expect(button().disabled).toBe(true);
    fireEvent.click(button());

    view.rerender(<Page settingsOpen={false} />);
    await settle(2000);
    view.rerender(<Page settingsOpen />);
    await settle();
    expect(button().disabled).toBe(true);
    fireEvent.click(button());
    await settle(2500);
    expect(button().disabled).toBe(true);
    expect(stub.callsOf('plugin:updater|check')).toHaveLength(automatic + 1);

    await settle(500); // 5 s since the click, re-read within 250 ms
    expect(button().disabled).toBe(false);
    fireEvent.click(button());
    await settle();
    expect(stub.callsOf('plugin:updater|check')).toHaveLength(automatic + 2);
  });

  it('a manual check with no update says so', async () => {
    stub = installShellStub({ scenario: { 'plugin:app|version': '0.5.4' } });
    render(<Page settingsOpen />);
    await settle();
    fireEvent.click(button());
    await settle();
    expect(document.querySelector('.toast-info')?.textContent).toBe("You're on the latest app version.");
    expect(status()).toBeNull();
  });

  it.each([
    ['no update key', 'no-key', 'Updates are off in this build.'],
    ['a system package', 'package-manager', "Updates come through your system's package manager."],
    ['a copy in a folder the user may not change', 'read-only', "This copy is in a folder you can't change, so it can't update itself. Update it the way you installed it."],
  ] as const)('%s: says why once, offers no install and keeps the check disabled', async (_name, reason, text) => {
    stub = installShellStub({ scenario: { 'plugin:app|version': '0.5.4', 'plugin:updater|check': { updatesOff: reason } } });
    render(<Page settingsOpen />);
    await settle();
    expect(status()).toBe(text);
    expect(document.querySelectorAll('.app-update-status')).toHaveLength(1);
    expect(button().dataset.updateAction).toBe('check');
    expect(button().disabled).toBe(true);
    expect(document.querySelector('.app-update-version')?.textContent).toBe('v0.5.4');
    // Past the cooldown it stays disabled, and a click does nothing.
    await settle(10_000);
    expect(button().disabled).toBe(true);
    fireEvent.click(button());
    await settle();
    expect(stub.callsOf('plugin:updater|check')).toHaveLength(1);
    expect(document.querySelector('.toast')).toBeNull();
  });

  it('install with progress: percentage, 8 % while the size is unknown, then preparing', async () => {
    stub = installShellStub({
      scenario: {
        'plugin:app|version': '0.5.4',
        'plugin:updater|check': UPDATE,
        analytics_app_update_install_requested: null,
        'plugin:updater|download_and_install': { $pending: true },
      },
    });
    render(<Page settingsOpen />);
    await settle();
    expect(status()).toBe('App v0.5.5 is available');
    expect(button().textContent).toBe('Install');
    expect(bar()).toBeNull();

    fireEvent.click(button());
    await settle();
    const channel = stub.callsOf('plugin:updater|download_and_install')[0].channel;
    const send = async (event: string, data: Record<string, unknown>) => {
      act(() => stub.emit(APP_UPDATE_PROGRESS_EVENT, { channel, event, data }));
      await settle();
    };
    expect(bar()).toBe('8%');
    expect(button().disabled).toBe(true);

    await send('Started', {});
    expect(status()).toBeNull(); // no size: no percentage line
    await send('Progress', { chunkLength: 5000 });
    expect(bar()).toBe('8%');
    await send('Finished', {});
    expect(status()).toBe('Preparing install');
    expect(bar()).toBe('8%');
  });

  it('shows the percentage of a download of known size', async () => {
    stub = installShellStub({
      scenario: {
        'plugin:app|version': '0.5.4',
        'plugin:updater|check': UPDATE,
        analytics_app_update_install_requested: null,
        'plugin:updater|download_and_install': { $pending: true },
      },
    });
    render(<Page settingsOpen />);
    await settle();
    fireEvent.click(button());
    await settle();
    const channel = stub.callsOf('plugin:updater|download_and_install')[0].channel;
    act(() => {
      stub.emit(APP_UPDATE_PROGRESS_EVENT, { channel, event: 'Started', data: { contentLength: 2000 } });
      stub.emit(APP_UPDATE_PROGRESS_EVENT, { channel, event: 'Progress', data: { chunkLength: 500 } });
    });
    await settle();
    expect(status()).toBe('Downloading 25%');
    expect(bar()).toBe('25%');
  });

  it('a failed install says the install failed', async () => {
    stub = installShellStub({
      scenario: {
        'plugin:app|version': '0.5.4',
        'plugin:updater|check': UPDATE,
        analytics_app_update_install_requested: null,
        'plugin:updater|download_and_install': rejectWith('forged'),
      },
    });
    render(<Page settingsOpen />);
    await settle();
    fireEvent.click(button());
    await settle();
    expect(status()).toBe('Failed to install app update');
    expect(button().textContent).toBe('Check for updates');
    expect(bar()).toBeNull();
  });
});

describe('statusLine', () => {
  const base: AppUpdateState = {
    status: 'idle',
    availableVersion: null,
    currentVersion: null,
    downloadedBytes: 0,
    contentLength: null,
    failedStage: null,
    updatesOff: null,
  };
  it.each([
    ['idle', {}, null],
    ['not-available', { status: 'not-available' }, null],
    ['available', { status: 'available', availableVersion: '1.0.0' }, 'App v1.0.0 is available'],
    ['checking', { status: 'checking' }, 'Checking'],
    ['downloading, size unknown', { status: 'downloading', downloadedBytes: 10 }, null],
    ['downloading', { status: 'downloading', downloadedBytes: 10, contentLength: 30 }, 'Downloading 33%'],
    ['installing', { status: 'installing' }, 'Preparing install'],
    ['check failed', { status: 'error', failedStage: 'check' }, 'Failed to check for app updates'],
    ['install failed', { status: 'error', failedStage: 'install' }, 'Failed to install app update'],
    ['off, no key', { status: 'off', updatesOff: 'no-key' }, 'Updates are off in this build.'],
    ['off, a system package', { status: 'off', updatesOff: 'package-manager' }, "Updates come through your system's package manager."],
    ['off, a read-only copy', { status: 'off', updatesOff: 'read-only' }, "This copy is in a folder you can't change, so it can't update itself. Update it the way you installed it."],
  ] as const)('%s', (_name, change, expected) => {
    expect(statusLine({ ...base, ...change } as AppUpdateState, translate)).toBe(expected);
  });
});
