import { act, fireEvent, render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import * as i18n from '../i18n';
import { createQueryClient } from '../lib/queryClient';
import type { Settings } from '../lib/types';
import { makeProfile, makeSettings } from '../test/fixtures';
import { setPageHidden } from '../test/pageVisibility';
import { installShellStub, rejectWith, type ShellScenario, type ShellStub } from '../test/shellStub';
import { loadStartupSettings, PageRoot } from './start';

let stub: ShellStub;

function renderPage(settings: Settings, scenario: ShellScenario = {}, options: { taskbarWidget?: boolean; trayUsage?: boolean } = {}) {
  stub = installShellStub({ scenario: { get_primary_monitor: { id: 'p', number: 1, name: 'p', x: 0, y: 0, width: 1920, height: 1080, scaleFactor: 1 }, ...scenario }, ...options });
  return render(<PageRoot initialSettings={settings} queryClient={createQueryClient()} />);
}

async function settle() {
  await act(async () => {
    for (let i = 0; i < 5; i += 1) await new Promise((resolve) => setTimeout(resolve, 0));
  });
}

function keyDown(target: Element, key: string, shiftKey = false) {
  const event = new KeyboardEvent('keydown', { key, shiftKey, bubbles: true, cancelable: true });
  target.dispatchEvent(event);
  return event;
}

beforeEach(() => {
  vi.spyOn(i18n, 'currentLanguage').mockReturnValue('en');
});

afterEach(() => {
  stub?.uninstall();
  window.history.replaceState(null, '', '/');
  document.documentElement.classList.remove('dark');
});

describe('main window frame', () => {
  it('swallows Tab outside traversal regions only', async () => {
    const { container } = renderPage(makeSettings());
    await settle();
    const region = document.createElement('div');
    region.setAttribute('data-allow-tab-focus-traversal', '');
    const field = document.createElement('input');
    region.appendChild(field);
    container.appendChild(region);

    const seenByPage = vi.fn();
    document.addEventListener('keydown', seenByPage);
    expect(keyDown(document.body, 'Tab').defaultPrevented).toBe(true);
    expect(keyDown(document.body, 'Tab', true).defaultPrevented).toBe(true);
    expect(seenByPage).not.toHaveBeenCalled();
    expect(keyDown(field, 'Tab').defaultPrevented).toBe(false);
    expect(keyDown(document.body, 'Enter').defaultPrevented).toBe(false);
    expect(seenByPage).toHaveBeenCalledTimes(2);
    document.removeEventListener('keydown', seenByPage);
  });

  it('suppresses the context menu', async () => {
    renderPage(makeSettings());
    await settle();
    const event = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
    document.body.dispatchEvent(event);
    expect(event.defaultPrevented).toBe(true);
  });

  it('lays out the title bar strip and the content box', async () => {
    const { container } = renderPage(makeSettings());
    await settle();
    expect(container.querySelector('.app-title-spacer')).not.toBeNull();
    expect(container.querySelector('header[data-drag-region]')).not.toBeNull();
    expect(container.querySelector('.app-content .app-content-box')).not.toBeNull();
  });

  it('starts window dragging on a primary-button press in the title bar', async () => {
    const { container } = renderPage(makeSettings());
    await settle();
    const bar = container.querySelector('header[data-drag-region]') as HTMLElement;
    fireEvent.mouseDown(bar, { button: 2 });
    expect(stub.callsOf('plugin:window|start_dragging')).toHaveLength(0);
    fireEvent.mouseDown(bar, { button: 0 });
    expect(stub.callsOf('plugin:window|start_dragging')).toHaveLength(1);
  });

  it.each([
    ['dark', 'light', true],
    ['light', 'dark', false],
    ['system', 'dark', true],
    ['system', 'light', false],
  ] as const)('colour mode %s with system %s: dark %s', async (mode, system, dark) => {
    const { unmount } = renderPage(makeSettings({ mainWindowColorMode: mode }), { get_system_color_mode: system });
    await settle();
    expect(document.documentElement.classList.contains('dark')).toBe(dark);
    unmount();
    expect(document.documentElement.classList.contains('dark')).toBe(false);
  });

  it('sizes the window at mount and again when the number of profiles changes', async () => {
    renderPage(makeSettings());
    await settle();
    // An empty page in the test DOM measures 0 px: the empty minimum applies.
    expect(stub.callsOf('plugin:window|set_size')).toEqual([{ width: 610, height: 382 }]);

    act(() => stub.emit('settings-changed', makeSettings({ providerProfiles: [makeProfile('openai')] })));
    await settle();
    expect(stub.callsOf('plugin:window|set_size')).toEqual([
      { width: 610, height: 382 },
      { width: 610, height: 42 },
    ]);
  });
});

describe('widget window frame', () => {
  it.each([
    ['taskbar', true, 'taskbar'],
    ['floating', true, 'floating'],
    // A desktop without the taskbar widget shows a stored "taskbar" floating.
    ['taskbar', false, 'floating'],
  ] as const)('marks the body and shows the widget page of the display mode %s (taskbar widget %s: %s)', async (mode, taskbarWidget, view) => {
    window.history.replaceState(null, '', '/index.html?widget');
    const { container, unmount } = renderPage(makeSettings({ widgetDisplayMode: mode }), {}, { taskbarWidget });
    await settle();
    expect(document.body.classList.contains('widget-mode')).toBe(true);
    expect(container.querySelector(`[data-widget-display-mode="${view}"]`)).not.toBeNull();
    // The floating widget is the resident's own window: nothing draws it here.
    expect(container.querySelector('.taskbar-strip') !== null).toBe(view === 'taskbar');
    expect(container.querySelector('.app-content-box')).toBeNull();
    expect(stub.callsOf('plugin:window|set_size')).toEqual([]);
    // Tab is not swallowed in the widget window.
    expect(keyDown(document.body, 'Tab').defaultPrevented).toBe(false);
    unmount();
    expect(document.body.classList.contains('widget-mode')).toBe(false);
  });
});

describe('update checks while the main window is hidden', () => {
  afterEach(() => {
    setPageHidden(false);
    vi.useRealTimers();
  });

  it.each([
    ['the floating widget shown', 'floating', true, undefined, true],
    ['a stored "taskbar" that an older shell shows floating', 'taskbar', true, undefined, true],
    ['the panel, where no widget window shows', 'taskbar', true, true, false],
    ['the widget off', 'floating', false, true, false],
  ] as const)('%s (stored %s, shown %s, trayUsage %s): they go on %s', async (_name, mode, visible, trayUsage, goOn) => {
    vi.useFakeTimers();
    renderPage(makeSettings({ widgetDisplayMode: mode, widgetVisible: visible }), { 'plugin:updater|check': null }, { trayUsage });
    await act(async () => {
      await vi.advanceTimersByTimeAsync(0);
    });
    const checks = () => stub.callsOf('plugin:updater|check').length;
    expect(checks()).toBe(1);
    setPageHidden(true);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(3 * 60_000);
    });
    expect(checks() > 1).toBe(goOn);
  });
});

describe('page start', () => {
  it('merges defaults and stored settings and switches the language', async () => {
    const change = vi.spyOn(i18n, 'changeLanguage').mockResolvedValue();
    stub = installShellStub({ scenario: { get_default_settings: makeSettings({ language: 'ko' }), load_settings: makeSettings({ language: 'ja' }) } });
    const settings = await loadStartupSettings();
    expect(settings?.language).toBe('ja');
    expect(change).toHaveBeenCalledWith('ja');
  });

  it('logs a failed read and starts without settings', async () => {
    stub = installShellStub({ scenario: { get_default_settings: makeSettings(), load_settings: rejectWith('bad json') } });
    await expect(loadStartupSettings()).resolves.toBeNull();
    expect(stub.logMessages()).toContain('Failed to load settings on startup(error: bad json)');
  });

  it('keeps the settings when only the language switch fails', async () => {
    vi.spyOn(i18n, 'changeLanguage').mockRejectedValue('no table');
    stub = installShellStub({ scenario: { get_default_settings: makeSettings(), load_settings: makeSettings({ language: 'de' }) } });
    await expect(loadStartupSettings()).resolves.toMatchObject({ language: 'de' });
    expect(stub.logMessages()).toContain('Failed to load settings on startup(error: no table)');
  });

  it('outside the program starts without settings and renders nothing', async () => {
    await expect(loadStartupSettings()).resolves.toBeNull();
    const { container } = render(<PageRoot initialSettings={null} queryClient={createQueryClient()} />);
    await settle();
    expect(container.querySelector('.app-main')).toBeNull();
  });
});
