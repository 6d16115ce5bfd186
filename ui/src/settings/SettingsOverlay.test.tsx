import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { AppUpdateProvider } from '../frame/placeholders';
import { makeWrapper } from '../provider-card/testProviders';
import { makeProfile, makeSettings } from '../test/fixtures';
import { installShellStub, type ShellStub } from '../test/shellStub';
import { SettingsOverlay, type SettingsSection } from './SettingsOverlay';

let stub: ShellStub;

function renderOverlay(initialSection: SettingsSection = 'general', settings = makeSettings()) {
  const onClose = vi.fn();
  const Wrapper = makeWrapper(settings);
  render(
    <Wrapper>
      <AppUpdateProvider>
        <SettingsOverlay initialSection={initialSection} onClose={onClose} />
      </AppUpdateProvider>
    </Wrapper>,
  );
  return onClose;
}

async function settle() {
  await act(async () => {
    for (let i = 0; i < 5; i += 1) await new Promise((resolve) => setTimeout(resolve, 0));
  });
}

beforeEach(() => {
  stub = installShellStub({
    scenario: {
      'plugin:app|version': '0.5.4',
      get_available_monitors: [],
      get_primary_monitor: { id: 'p', number: 1, name: 'p', x: 0, y: 0, width: 1920, height: 1080, scaleFactor: 1 },
      is_google_drive_backup_login: false,
      'plugin:dialog|open': '/home/u/Meterlo-backup.age',
    },
  });
});

afterEach(() => {
  stub.uninstall();
});

describe('settings overlay', () => {
  it('closes on Escape, and on a click whose press and release both hit the dimmed layer', async () => {
    const onClose = renderOverlay();
    await settle();
    const layer = screen.getByTestId('settings-overlay');
    const field = screen.getByRole('combobox');

    // Pressed in a field, released on the layer: a drag, not a click outside.
    fireEvent.pointerDown(field);
    fireEvent.pointerUp(layer);
    fireEvent.click(layer);
    // Pressed on the layer, released inside the panel.
    fireEvent.pointerDown(layer);
    fireEvent.pointerUp(field);
    fireEvent.click(layer);
    // A click inside the panel.
    fireEvent.click(field);
    expect(onClose).not.toHaveBeenCalled();

    fireEvent.pointerDown(layer);
    fireEvent.pointerUp(layer);
    fireEvent.click(layer);
    expect(onClose).toHaveBeenCalledTimes(1);

    fireEvent.keyDown(document.body, { key: 'Escape' });
    expect(onClose).toHaveBeenCalledTimes(2);
  });

  it('lets an open dialog take Escape for itself', async () => {
    const onClose = renderOverlay('backup');
    await settle();
    fireEvent.click(screen.getByRole('button', { name: 'Import' }));
    // The chooser's answer opens the dialog; it is ready once it has taken the focus.
    const dialog = (await screen.findByText('Import backup')).closest('[role="dialog"]') as HTMLElement;
    const password = within(dialog).getByLabelText('Password');
    await waitFor(() => expect(document.activeElement).toBe(password));
    fireEvent.keyDown(password, { key: 'Escape' });
    await waitFor(() => expect(screen.queryByText('Import backup')).toBeNull());
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.keyDown(document.body, { key: 'Escape' });
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it('selects nothing with Ctrl+A outside fields, and leaves fields alone', async () => {
    renderOverlay('report');
    await settle();
    const outside = new KeyboardEvent('keydown', { key: 'a', ctrlKey: true, bubbles: true, cancelable: true });
    document.body.dispatchEvent(outside);
    expect(outside.defaultPrevented).toBe(true);
    const field = screen.getByPlaceholderText('Describe the issue.');
    field.focus();
    const inField = new KeyboardEvent('keydown', { key: 'a', ctrlKey: true, bubbles: true, cancelable: true });
    field.dispatchEvent(inField);
    expect(inField.defaultPrevented).toBe(false);
  });

  it('keeps the focus where it is when a side-bar button is pressed', async () => {
    renderOverlay();
    await settle();
    const button = document.querySelector('[data-section="report"]') as HTMLElement;
    const press = new MouseEvent('mousedown', { bubbles: true, cancelable: true });
    button.dispatchEvent(press);
    expect(press.defaultPrevented).toBe(true);
    fireEvent.click(button);
    expect(document.querySelector('.settings-content')?.getAttribute('data-section')).toBe('report');
  });

  it.each([
    ['no profile', makeSettings({ widgetVisible: true }), false],
    ['a signed-out pin', makeSettings({ widgetVisible: true, providerProfiles: [makeProfile('openai', 'o1')], widgetProviderIds: ['o1'] }), false],
    ['a signed-in pin', makeSettings({ widgetVisible: true, providerProfiles: [makeProfile('openai', 'o2')], widgetProviderIds: ['o2'] }), true],
  ])('with %s the widget is switched off on opening, in any section', async (_name, settings, staysOn) => {
    stub.setAnswer('get_provider_auth_status', { $byArg: 'providerProfileId', cases: { o2: true }, default: false });
    renderOverlay('report', settings);
    await settle();
    const saved = stub.callsOf('save_settings').map((args) => (args.settings as { widgetVisible: boolean }).widgetVisible);
    expect(saved).toEqual(staysOn ? [] : [false]);
  });
});

describe("the providers' sections", () => {
  it("switches Anthropic's model windows off beside its organization selector, and on again", async () => {
    renderOverlay('anthropic');
    await settle();
    const section = document.querySelector('.settings-content[data-section="anthropic"]') as HTMLElement;
    expect([...section.querySelectorAll('[data-setting]')].map((row) => row.getAttribute('data-setting'))).toEqual([
      'anthropicHideOrgSelector',
      'anthropicHideModelWindows',
    ]);
    const toggle = within(section).getByRole('switch', { name: 'Hide weekly limits of single models (Opus, Sonnet)' });
    expect(toggle.getAttribute('aria-checked')).toBe('false');
    fireEvent.click(toggle);
    await waitFor(() => expect(toggle.getAttribute('aria-checked')).toBe('true'));
    fireEvent.click(toggle);
    // (The overlay's own save of the widget switched off on opening aside.)
    const saves = () => stub.callsOf('save_settings').filter((args) => (args.fields as string[]).includes('anthropicHideModelWindows'));
    await waitFor(() => expect(saves()).toHaveLength(2));
    expect(saves().map((args) => [(args.settings as { anthropicHideModelWindows: boolean }).anthropicHideModelWindows, args.fields])).toEqual([
      [true, ['anthropicHideModelWindows']],
      [false, ['anthropicHideModelWindows']],
    ]);
  });
});

describe('usage history in the backup section', () => {
  it('says that backups leave the usage history out', async () => {
    renderOverlay('backup');
    await settle();
    expect(screen.getByText('Backups carry settings and credentials only, not the usage history.')).toBeTruthy();
  });

  it.each([
    ['deleted', null, '.toast-success', 'Usage history deleted.'],
    ['failing', { $reject: 'The usage history could not be written.' }, '.toast-error', 'Failed to delete the usage history.'],
    ['failing on a full disk', { $reject: 'The disk is full.' }, '.toast-error', 'Failed to delete the usage history. The disk is full.'],
    [
      'failing on a newer version',
      { $reject: 'The usage history comes from a newer version of Meterlo and is left as it is.' },
      '.toast-error',
      'Failed to delete the usage history. It comes from a newer version of Meterlo and is left as it is.',
    ],
    [
      'failing in a read-only folder',
      { $reject: 'The usage history cannot be written: its file or folder is read-only.' },
      '.toast-error',
      'Failed to delete the usage history. Its file or folder is read-only.',
    ],
    [
      'failing while another process writes',
      { $reject: 'The usage history is in use by another Meterlo process. Try again.' },
      '.toast-error',
      'Failed to delete the usage history. Another Meterlo process is using it. Try again.',
    ],
  ])('deletes it only after the confirmation: %s', async (_name, answer, toastClass, toastText) => {
    stub.setAnswer('delete_usage_history', answer);
    renderOverlay('backup');
    await settle();
    fireEvent.click(screen.getByRole('button', { name: 'Delete history' }));
    const dialog = (await screen.findByText('Delete usage history')).closest('[role="dialog"]') as HTMLElement;
    expect(within(dialog).getByText(/Delete the recorded usage of every profile\?/)).toBeTruthy();
    expect(stub.callsOf('delete_usage_history')).toHaveLength(0);
    fireEvent.click(within(dialog).getByRole('button', { name: 'Delete history' }));
    await waitFor(() => expect(document.querySelector(toastClass)?.textContent).toBe(toastText));
    expect(stub.callsOf('delete_usage_history')).toEqual([{}]);
    await waitFor(() => expect(screen.queryByText('Delete usage history')).toBeNull());
  });

  it('leaves the history when the confirmation is dismissed', async () => {
    const onClose = renderOverlay('backup');
    await settle();
    fireEvent.click(screen.getByRole('button', { name: 'Delete history' }));
    await screen.findByText('Delete usage history');
    fireEvent.keyDown(document.body, { key: 'Escape' });
    await waitFor(() => expect(screen.queryByText('Delete usage history')).toBeNull());
    // Escape closed the confirmation alone, not the settings page.
    expect(onClose).not.toHaveBeenCalled();
    expect(stub.callsOf('delete_usage_history')).toHaveLength(0);
  });
});

