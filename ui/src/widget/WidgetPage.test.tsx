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

describe('floating and panel modes (the resident draws them)', () => {
  const pinned = { providerProfiles: [makeProfile('openai', 'a')], widgetProviderIds: ['a'] };
  const usage = { five_hour: { utilization: 42, resets_at: null }, seven_day: null, plan_type: null, rate_limit_reset_credits: null, extra_windows: [] };
  const signedIn = { get_provider_auth_status: true, get_usage: usage, get_app_update_available_version: null };

  it.each([
    // stored mode, trayUsage, the mode the page is in
    ['taskbar', true, 'panel'],
    // Without the tray field (an older shell) a stored "taskbar" is the floating widget.
    ['taskbar', undefined, 'floating'],
    ['floating', true, 'floating'],
  ] as const)('stored %s with trayUsage %s is %s and draws nothing', async (mode, trayUsage, drawn) => {
    // The floating widget is the resident's own window, drawn natively; the
    // panel's usage is in the tray icon: this page draws and polls nothing.
    const { container } = renderWidget(makeSettings({ widgetDisplayMode: mode, ...pinned }), signedIn, { trayUsage });
    await shown(container, `[data-widget-display-mode="${drawn}"]`);
    await settle();
    expect(container.querySelector('.floating-widget, .taskbar-strip')).toBeNull();
    expect(stub.callsOf('get_usage')).toEqual([]);
    expect(stub.callsOf('get_app_update_available_version')).toEqual([]);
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
