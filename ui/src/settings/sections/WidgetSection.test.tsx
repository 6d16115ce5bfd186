import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { makeWrapper } from '../../provider-card/testProviders';
import { makeProfile, makeSettings } from '../../test/fixtures';
import { installShellStub, rejectWith, type ShellStub } from '../../test/shellStub';
import { WidgetSection } from './WidgetSection';

let stub: ShellStub;

afterEach(() => stub.uninstall());

const monitors = { monitors: [], primaryId: null, loaded: false };
const profiles = [makeProfile('openai', 'a'), makeProfile('google', 'b')];

describe('widget switch', () => {
  it.each([
    // Both status calls fail: unknown counts as possible, so the widget shows on; it must still be switchable off.
    { name: 'shown on, every status call failed', status: rejectWith('Failed to read authentication status.'), visible: true, checked: true, disabled: false },
    { name: 'shown on, the pin signed in', status: true, visible: true, checked: true, disabled: false },
    { name: 'off, nothing signed in', status: false, visible: false, checked: false, disabled: true },
    { name: 'off, every status call failed', status: rejectWith('Failed to read authentication status.'), visible: false, checked: false, disabled: true },
    { name: 'off, a profile signed in', status: true, visible: false, checked: false, disabled: false },
  ])('$name: checked $checked, disabled $disabled', async ({ status, visible, checked, disabled }) => {
    stub = installShellStub({ scenario: { get_provider_auth_status: status } });
    const Wrapper = makeWrapper(makeSettings({ widgetVisible: visible, providerProfiles: profiles, widgetProviderIds: ['a'] }));
    render(
      <Wrapper>
        <WidgetSection monitors={monitors} />
      </Wrapper>,
    );
    await waitFor(() => expect(stub.callsOf('get_provider_auth_status')).toHaveLength(2));
    // Let the answers reach the switch.
    await act(async () => {
      for (let i = 0; i < 5; i += 1) await new Promise((resolve) => setTimeout(resolve, 0));
    });
    const toggle = document.querySelector('[data-setting="widgetVisible"] [role="switch"]') as HTMLButtonElement;
    await waitFor(() => expect(toggle.disabled).toBe(disabled));
    expect(toggle.getAttribute('aria-checked')).toBe(String(checked));

    if (checked) {
      fireEvent.click(toggle);
      await waitFor(() => expect(stub.callsOf('save_settings')).toHaveLength(1));
      expect((stub.callsOf('save_settings')[0].settings as { widgetVisible: boolean }).widgetVisible).toBe(false);
      await waitFor(() => expect(toggle.getAttribute('aria-checked')).toBe('false'));
    }
  });
});

describe('display mode choice', () => {
  const primary = { id: 'p', number: 1, name: 'Primary', x: 0, y: 0, width: 1920, height: 1080, scaleFactor: 1 };
  const side = { id: 's', number: 2, name: 'Side', x: 1920, y: 0, width: 2560, height: 1440, scaleFactor: 1 };
  const twoMonitors = { monitors: [primary, side], primaryId: 'p', loaded: true };

  function renderChoice(settings = makeSettings(), options: { trayUsage?: boolean; taskbarWidget?: boolean; trayHost?: boolean } = {}) {
    stub = installShellStub({ ...options, echoSavedSettings: true });
    const Wrapper = makeWrapper(settings);
    render(
      <Wrapper>
        <WidgetSection monitors={twoMonitors} />
      </Wrapper>,
    );
  }

  const taskbarButton = () => document.querySelector('[data-mode="taskbar"]') as HTMLButtonElement;
  const note = () => screen.queryByText("In Panel mode the tray icon shows the widget's profiles and their usage, in place of the widget window.");
  /** Whether each control that does not apply to the panel is off: opacity, monitor, position. */
  const controlsOff = () => [
    (document.querySelector('[data-setting="widgetOpacity"]') as HTMLInputElement).disabled,
    (document.querySelector('[data-setting="widgetMonitor"] select') as HTMLSelectElement).disabled,
    (document.querySelector('[data-position="top-left"]') as HTMLButtonElement).disabled,
  ];

  it('offers the panel where the tray icon shows the usage: on any monitor, stored as "taskbar"', async () => {
    renderChoice(makeSettings({ widgetMonitorId: 's' }), { trayUsage: true });
    expect(taskbarButton().textContent).toBe('Panel');
    expect(taskbarButton().disabled).toBe(false);
    expect(taskbarButton().title).toBe('');
    expect(note()).not.toBeNull();
    expect(controlsOff()).toEqual([false, false, false]);

    fireEvent.click(taskbarButton());
    await waitFor(() => expect(stub.callsOf('save_settings')).toHaveLength(1));
    expect((stub.callsOf('save_settings')[0].settings as { widgetDisplayMode: string }).widgetDisplayMode).toBe('taskbar');
    await waitFor(() => expect(taskbarButton().getAttribute('aria-pressed')).toBe('true'));
    expect(controlsOff()).toEqual([true, true, true]);
    expect(document.querySelector('[data-setting="widgetMonitor"]')?.classList.contains('settings-dimmed')).toBe(true);
    // No monitor is singled out as the taskbar's.
    expect([...document.querySelectorAll('[data-setting="widgetMonitor"] option')].map((option) => (option as HTMLOptionElement).disabled)).toEqual([false, false]);
  });

  it('says why the chosen panel shows the floating widget while no panel or tray shows the icon', async () => {
    const noTray = () => document.querySelector('[data-note="panel-without-tray"]');
    renderChoice(makeSettings({ widgetMonitorId: 'p' }), { trayUsage: true, trayHost: false });
    // The floating mode chosen: nothing to explain.
    expect(noTray()).toBeNull();
    fireEvent.click(taskbarButton());
    await waitFor(() => expect(noTray()?.textContent).toBe(
      'No panel or tray on this desktop shows the tray icon, so the floating widget shows instead. Panel mode takes over again once one does.',
    ));
    act(() => stub.setTrayHost(true));
    expect(noTray()).toBeNull();
    act(() => stub.setTrayHost(false));
    expect(noTray()).not.toBeNull();
  });

  it.each([
    ['an older shell', {}],
    ['a shell whose tray shows no usage', { trayUsage: false }],
  ])('with %s offers the taskbar mode disabled, as before', (_name, options) => {
    renderChoice(makeSettings({ widgetMonitorId: 'p' }), options);
    expect(taskbarButton().textContent).toBe('Taskbar');
    expect(taskbarButton().disabled).toBe(true);
    expect(taskbarButton().title).toBe('The taskbar widget is not available on this desktop.');
    expect(note()).toBeNull();
  });

  it('keeps the taskbar widget where the shell embeds one, monitors limited to the primary one', () => {
    renderChoice(makeSettings({ widgetDisplayMode: 'taskbar', widgetMonitorId: 'p' }), { trayUsage: true, taskbarWidget: true });
    expect(taskbarButton().textContent).toBe('Taskbar');
    expect(note()).toBeNull();
    expect(controlsOff()).toEqual([true, false, true]);
    expect([...document.querySelectorAll('[data-setting="widgetMonitor"] option')].map((option) => (option as HTMLOptionElement).disabled)).toEqual([false, true]);
  });
});
