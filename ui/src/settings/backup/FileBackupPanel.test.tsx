import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { AppUpdateProvider } from '../../frame/placeholders';
import { makeWrapper } from '../../provider-card/testProviders';
import { makeSettings } from '../../test/fixtures';
import { installShellStub, type ShellStub } from '../../test/shellStub';
import { SettingsOverlay } from '../SettingsOverlay';
import { resetFileBackupJobs } from './FileBackupPanel';

let stub: ShellStub;
// Ends the export that the stand-in holds.
let finishExport: (() => void) | null = null;

beforeEach(() => {
  finishExport = null;
  stub = installShellStub({
    scenario: {
      'plugin:app|version': '0.5.4',
      is_google_drive_backup_login: false,
      'plugin:dialog|open': '/home/u/backups',
      export_settings_file: () =>
        new Promise((resolve) => {
          finishExport = () => resolve(null);
        }),
    },
  });
});

afterEach(() => {
  finishExport?.();
  stub.uninstall();
  resetFileBackupJobs();
});

/** The settings page inside providers that outlive it, so it can be closed and opened again. */
function renderSettings() {
  const Wrapper = makeWrapper(makeSettings({ widgetVisible: false }));
  const page = (open: boolean) => (
    <Wrapper>
      <AppUpdateProvider>{open && <SettingsOverlay initialSection="backup" onClose={() => {}} />}</AppUpdateProvider>
    </Wrapper>
  );
  const view = render(page(true));
  return { setOpen: (open: boolean) => view.rerender(page(open)) };
}

const panel = () => document.querySelector('[data-panel="file"]') as HTMLElement;
const exportButton = () => panel().querySelector('[data-action="file-export"]') as HTMLButtonElement;

function fillPasswords(password = 'long enough') {
  for (const field of ['password', 'confirmation']) {
    fireEvent.change(panel().querySelector(`[data-field="${field}"]`) as HTMLInputElement, { target: { value: password } });
  }
}

async function settle() {
  await act(async () => {
    for (let i = 0; i < 5; i += 1) await new Promise((resolve) => setTimeout(resolve, 0));
  });
}

describe('file backup panel', () => {
  it.each([
    [
      'the backup section is left and shown again',
      async (_settings: ReturnType<typeof renderSettings>) => {
        fireEvent.click(document.querySelector('.settings-side-button[data-section="general"]') as HTMLElement);
        fireEvent.click(document.querySelector('.settings-side-button[data-section="backup"]') as HTMLElement);
      },
    ],
    [
      'the settings are closed and opened again',
      async (settings: ReturnType<typeof renderSettings>) => {
        settings.setOpen(false);
        settings.setOpen(true);
        await settle();
        // The fields went with the page; the running export did not.
        expect((panel().querySelector('[data-field="password"]') as HTMLInputElement).value).toBe('');
        fillPasswords();
      },
    ],
  ])('when %s during an export, shows it running and starts no second one', async (_name, comeBack) => {
    const settings = renderSettings();
    await settle();
    fillPasswords();
    fireEvent.click(exportButton());
    await waitFor(() => expect(stub.callsOf('export_settings_file')).toHaveLength(1));

    await comeBack(settings);
    await settle();
    expect(exportButton().textContent).toBe('Exporting...');
    expect(exportButton().getAttribute('aria-disabled')).toBe('true');
    fireEvent.click(exportButton());
    await settle();
    expect(stub.callsOf('plugin:dialog|open')).toHaveLength(1);
    expect(stub.callsOf('export_settings_file')).toHaveLength(1);

    // The first export's end frees the button for the next one.
    act(() => finishExport?.());
    await screen.findByText('Encrypted backup saved.');
    await waitFor(() => expect(exportButton().textContent).toBe('Export'));
    fillPasswords();
    fireEvent.click(exportButton());
    await waitFor(() => expect(stub.callsOf('export_settings_file')).toHaveLength(2));
  });
});
