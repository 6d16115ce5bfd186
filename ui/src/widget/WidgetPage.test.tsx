import { act, fireEvent, render, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { PageRoot } from '../app/start';
import * as i18n from '../i18n';
import { createQueryClient } from '../lib/queryClient';
import type { Settings } from '../lib/types';
import { makeProfile, makeSettings } from '../test/fixtures';
import { installShellStub, type ShellScenario, type ShellStub } from '../test/shellStub';

let stub: ShellStub;

function renderWidget(
  settings: Settings,
  scenario: ShellScenario = {},
  options: { taskbarWidget?: boolean; trayUsage?: boolean; trayHost?: boolean } = {},
) {
  window.history.replaceState(null, '', '/index.html?widget');
  stub = installShellStub({
    windowLabel: 'widget',
    scenario: { get_providers: [], get_integrations: {}, get_provider_auth_status: false, ...scenario },
    ...options,
  });
  return render(<PageRoot initialSettings={settings} queryClient={createQueryClient()} />);
}

/** Waits until `selector` matches in `container`, and returns the element. */
function shown(container: HTMLElement, selector: string): Promise<HTMLElement> {
  return waitFor(() => {
    const element = container.querySelector<HTMLElement>(selector);
    if (element === null) throw new Error(`nothing matches ${selector}`);
    return element;
  });
}

async function settle() {
  await act(async () => {
    for (let i = 0; i < 5; i += 1) await new Promise((resolve) => setTimeout(resolve, 0));
  });
}

beforeEach(() => {
  vi.spyOn(i18n, 'currentLanguage').mockReturnValue('en');
  void i18n.changeLanguage('en');
});

afterEach(() => {
  stub?.uninstall();
  window.history.replaceState(null, '', '/');
});

describe('floating view', () => {
  it.each([
    [100, '230px'],
    [60, '192px'],
  ])('without a pinned profile shows the empty text at the minimum width for %i %%', async (percent, width) => {
    const { container } = renderWidget(makeSettings({ widgetUsageBarWidthPercent: percent, providerProfiles: [makeProfile('openai', 'a')] }));
    const box = await shown(container, '.floating-widget');
    expect(box.style.minWidth).toBe(width);
    expect(box.querySelector('.floating-empty')?.textContent).toBe('No active widgets');
  });

  it('a pinned profile that is not signed in shows a five-hour and a seven-day row with "--" in a 62 px row', async () => {
    const { container } = renderWidget(makeSettings({ providerProfiles: [makeProfile('anthropic', 'a')], widgetProviderIds: ['a'], widgetOpacity: 0.4 }));
    const row = await shown(container, '.floating-row');
    expect(row.style.minHeight).toBe('62px');
    const lines = Array.from(row.querySelectorAll('.floating-bar-line'));
    expect(lines.map((line) => line.querySelector('.floating-bar-label')?.textContent)).toEqual(['5h', '7d']);
    expect(lines.map((line) => line.querySelector('.floating-bar-percent')?.textContent)).toEqual(['--', '--']);
    expect(row.querySelectorAll('.floating-bar-fill')).toHaveLength(0);
    expect((container.querySelector('.floating-widget') as HTMLElement).style.backgroundColor).toBe('rgba(255, 248, 239, 0.4)');
  });

  it.each([
    ['passing', true],
    ['other', false],
  ] as const)('after a refresh fails (%s), dims the pinned profile: %s', async (kind, dimmed) => {
    let failure: string | null = null;
    const usage = {
      five_hour: { utilization: 42, resets_at: null },
      seven_day: { utilization: 20, resets_at: null },
      plan_type: null,
      rate_limit_reset_credits: null,
      extra_windows: [],
    };
    const { container } = renderWidget(
      makeSettings({ providerProfiles: [makeProfile('anthropic', 'a')], widgetProviderIds: ['a'], providerRefreshIntervals: { a: 300 } }),
      {
        get_provider_auth_status: true,
        get_last_usage: () => ({ usage, receivedAt: Date.now() - 10 * 60_000, recorded: false, current: true, lastFailure: failure }),
        get_usage: () => {
          failure = kind;
          return Promise.reject('Anthropic usage request failed.');
        },
      },
    );
    await waitFor(() => expect(stub.callsOf('get_last_usage').length).toBeGreaterThan(2));
    const row = await shown(container, '.floating-row');
    await waitFor(() => expect(row.classList.contains('widget-last-known')).toBe(dimmed));
    expect(row.querySelector('.floating-bar-percent')?.textContent).toBe('42%');
  });

  it('a right click toggles the time view; a double click opens the main window', async () => {
    const { container } = renderWidget(makeSettings());
    const box = await shown(container, '.floating-widget');
    fireEvent.contextMenu(box);
    expect(box.getAttribute('data-time-view')).toBe('true');
    fireEvent.contextMenu(box);
    expect(box.getAttribute('data-time-view')).toBeNull();
    fireEvent.doubleClick(box);
    await waitFor(() => expect(stub.callsOf('show_main_window')).toHaveLength(1));
  });

  it.each([
    [0, 5, 0, 0],
    [0, 3, 4.1, 1],
    [2, 30, 30, 0],
  ])('button %i moved by (%f, %f) starts %i drags', async (button, dx, dy, drags) => {
    const { container } = renderWidget(makeSettings());
    const box = await shown(container, '.floating-widget');
    fireEvent.mouseDown(box, { button, clientX: 50, clientY: 20 });
    fireEvent.mouseMove(window, { clientX: 50 + dx, clientY: 20 + dy });
    fireEvent.mouseUp(window);
    await settle();
    expect(stub.callsOf('plugin:window|start_dragging')).toHaveLength(drags);
  });

  it('a release before the threshold ends the following without a drag', async () => {
    const { container } = renderWidget(makeSettings());
    const box = await shown(container, '.floating-widget');
    fireEvent.mouseDown(box, { button: 0, clientX: 50, clientY: 20 });
    fireEvent.mouseUp(window);
    fireEvent.mouseMove(window, { clientX: 90, clientY: 20 });
    await settle();
    expect(stub.callsOf('plugin:window|start_dragging')).toEqual([]);
  });

  it('draws the update border while a version is available', async () => {
    const { container } = renderWidget(makeSettings(), { get_app_update_available_version: '0.6.0' });
    await waitFor(() => expect(container.querySelector('.widget-update-border')).not.toBeNull());
    expect(container.querySelector('.widget-update-border')?.getAttribute('aria-hidden')).toBe('true');
  });
});

describe('panel mode (the tray icon shows the usage)', () => {
  const pinned = { providerProfiles: [makeProfile('openai', 'a')], widgetProviderIds: ['a'] };
  const usage = { five_hour: { utilization: 42, resets_at: null }, seven_day: null, plan_type: null, rate_limit_reset_credits: null, extra_windows: [] };
  const signedIn = { get_provider_auth_status: true, get_usage: usage, get_app_update_available_version: null };

  it.each([
    // stored mode, trayUsage, what the page draws, whether it asks for usage
    ['taskbar', true, 'panel', null, false],
    // Without the tray field (an older shell) a stored "taskbar" stays the floating widget.
    ['taskbar', undefined, 'floating', '.floating-widget', true],
    ['floating', true, 'floating', '.floating-widget', true],
  ] as const)('stored %s with trayUsage %s draws %s', async (mode, trayUsage, drawn, view, asks) => {
    const { container } = renderWidget(makeSettings({ widgetDisplayMode: mode, ...pinned }), signedIn, { trayUsage });
    await shown(container, `[data-widget-display-mode="${drawn}"]`);
    if (asks) await waitFor(() => expect(stub.callsOf('get_usage')).toHaveLength(1));
    await settle();
    expect(container.querySelector('.floating-widget, .taskbar-strip')).toBe(view === null ? null : container.querySelector(view));
    if (!asks) {
      // Nothing in the hidden window polls: no usage, no update version, no size or place.
      expect(stub.callsOf('get_usage')).toEqual([]);
      expect(stub.callsOf('get_app_update_available_version')).toEqual([]);
      expect(stub.commandOrder().filter((command) => ['set_widget_size', 'show_widget'].includes(command))).toEqual([]);
      expect(stub.callsOf('hide_widget')).toHaveLength(1);
    }
  });

  it('draws the floating widget while no panel or tray shows the icon, and nothing once one does', async () => {
    const { container } = renderWidget(makeSettings({ widgetDisplayMode: 'taskbar', ...pinned }), signedIn, { trayUsage: true, trayHost: false });
    await shown(container, '[data-widget-display-mode="floating"] .floating-widget .floating-row');
    await waitFor(() => expect(stub.callsOf('get_usage')).toHaveLength(1));
    act(() => stub.setTrayHost(true));
    await shown(container, '[data-widget-display-mode="panel"]');
    expect(container.querySelector('.floating-widget')).toBeNull();
  });

  it('draws the floating widget again when the mode changes back', async () => {
    const { container } = renderWidget(makeSettings({ widgetDisplayMode: 'taskbar', ...pinned }), signedIn, { trayUsage: true });
    await shown(container, '[data-widget-display-mode="panel"]');
    await waitFor(() => expect(stub.listenerCount('settings-changed')).toBeGreaterThan(0));
    act(() => stub.emit('settings-changed', makeSettings({ widgetDisplayMode: 'floating', ...pinned })));
    await shown(container, '.floating-widget .floating-row');
    await waitFor(() => expect(stub.callsOf('get_usage')).toHaveLength(1));
    await waitFor(() => expect(stub.callsOf('show_widget')).toHaveLength(1));
  });
});

describe('taskbar view', () => {
  it('starts invisible and follows the host visibility; its events toggle the time view and open the main window', async () => {
    const { container } = renderWidget(makeSettings({ widgetDisplayMode: 'taskbar' }), {}, { taskbarWidget: true });
    const strip = await shown(container, '.taskbar-strip');
    expect(strip.style.opacity).toBe('0');
    expect(strip.style.pointerEvents).toBe('none');
    expect(strip.querySelector('.taskbar-empty')?.textContent).toBe('No active widgets');
    await waitFor(() => expect(stub.listenerCount('taskbar-widget-visibility')).toBe(1));
    act(() => stub.emit('taskbar-widget-visibility', { visible: true }));
    expect(strip.style.opacity).toBe('1');
    act(() => stub.emit('widget-context-toggle', null));
    expect(strip.getAttribute('data-time-view')).toBe('true');
    act(() => stub.emit('widget-open-main-window', null));
    await waitFor(() => expect(stub.callsOf('show_main_window')).toHaveLength(1));
    // The taskbar never drags and never toggles on its own context menu.
    fireEvent.mouseDown(strip, { button: 0, clientX: 0, clientY: 0 });
    fireEvent.mouseMove(window, { clientX: 40, clientY: 0 });
    fireEvent.contextMenu(strip);
    expect(strip.getAttribute('data-time-view')).toBe('true');
    expect(stub.callsOf('plugin:window|start_dragging')).toEqual([]);
  });

  it('sets the columns by the bar width and the time view', async () => {
    const { container } = renderWidget(
      makeSettings({ widgetDisplayMode: 'taskbar', widgetUsageBarWidthPercent: 60, providerProfiles: [makeProfile('z_ai', 'z')], widgetProviderIds: ['z'] }),
      {},
      { taskbarWidget: true },
    );
    const group = await shown(container, '.taskbar-group');
    expect(group.style.gridTemplateColumns).toBe('40px 58px 36px');
    act(() => stub.emit('widget-context-toggle', null));
    await waitFor(() => expect(group.style.gridTemplateColumns).toBe('40px 32px 62px'));
  });
});
