import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { makeWrapper } from '../../provider-card/testProviders';
import { makeSettings } from '../../test/fixtures';
import { installShellStub, rejectWith, type ShellScenario, type ShellStub } from '../../test/shellStub';
import { DriveBackupPanel } from './DriveBackupPanel';

let stub: ShellStub;

afterEach(() => stub.uninstall());

const signInCommands = [
  'start_google_drive_backup_auth',
  'open_external_url',
  'complete_google_drive_backup_auth',
  'cancel_google_drive_backup_auth',
  'is_google_drive_backup_login',
];

/**
 * A stand-in of the native sign-in: the completion waits for a browser that
 * never comes back, until a cancel ends it the way the native side does.
 */
function signInScenario(overrides: ShellScenario = {}): ShellScenario {
  let endWait: (() => void) | null = null;
  return {
    is_google_drive_backup_login: false,
    start_google_drive_backup_auth: 'https://accounts.example.invalid/o/oauth2/v2/auth',
    open_external_url: null,
    complete_google_drive_backup_auth: () =>
      new Promise((_resolve, reject) => {
        endWait = () => reject('Failed to complete Google Drive authentication.');
      }),
    cancel_google_drive_backup_auth: () => {
      endWait?.();
      return null;
    },
    ...overrides,
  };
}

const connectButton = () => document.querySelector('[data-action="drive-connect"]') as HTMLButtonElement;
const cancelButton = () => document.querySelector('[data-action="drive-connect-cancel"]') as HTMLButtonElement | null;

async function renderSignedOut() {
  const Wrapper = makeWrapper(makeSettings({ widgetVisible: false }));
  render(
    <Wrapper>
      <DriveBackupPanel />
    </Wrapper>,
  );
  await waitFor(() => expect(document.querySelector('[data-panel="drive"][data-login="signed-out"]')).not.toBeNull());
}

describe('Google Drive connect', () => {
  // Releases the start's answer in the case that holds it.
  let answerStart: (() => void) | null = null;

  it.each([
    {
      name: 'the browser cannot be opened: the started sign-in is cancelled natively and the failure shown',
      scenario: { open_external_url: rejectWith('No application handles the address.') },
      act: async () => {},
      commands: ['start_google_drive_backup_auth', 'open_external_url', 'cancel_google_drive_backup_auth'],
      errorToast: true,
    },
    {
      name: 'the user cancels while the browser sign-in is awaited: the wait ends, quietly',
      scenario: {},
      act: async () => {
        await waitFor(() => expect(stub.callsOf('complete_google_drive_backup_auth')).toHaveLength(1));
        expect(connectButton().disabled).toBe(true);
        fireEvent.click(cancelButton() as HTMLButtonElement);
      },
      commands: ['start_google_drive_backup_auth', 'open_external_url', 'complete_google_drive_backup_auth', 'cancel_google_drive_backup_auth'],
      errorToast: false,
    },
    {
      name: 'the user cancels before the sign-in has started: the browser is not opened',
      scenario: {
        start_google_drive_backup_auth: () =>
          new Promise((resolve) => {
            answerStart = () => resolve('https://accounts.example.invalid/o/oauth2/v2/auth');
          }),
      },
      act: async () => {
        await waitFor(() => expect(answerStart).not.toBeNull());
        expect(connectButton().disabled).toBe(true);
        fireEvent.click(cancelButton() as HTMLButtonElement);
        await waitFor(() => expect(stub.callsOf('cancel_google_drive_backup_auth')).toHaveLength(1));
        act(() => answerStart?.());
      },
      // The first cancel found nothing to end; the second ends the sign-in just started.
      commands: ['start_google_drive_backup_auth', 'cancel_google_drive_backup_auth', 'cancel_google_drive_backup_auth'],
      errorToast: false,
    },
  ])('$name', async ({ scenario, act: during, commands, errorToast }) => {
    answerStart = null;
    stub = installShellStub({ scenario: signInScenario(scenario) });
    await renderSignedOut();
    expect(cancelButton()).toBeNull();
    stub.clearCalls();

    fireEvent.click(connectButton());
    await during();

    // The panel is free again, and says something only of a real failure.
    await waitFor(() => expect(connectButton().disabled).toBe(false));
    expect(cancelButton()).toBeNull();
    expect(stub.commandOrder().filter((command) => signInCommands.includes(command))).toEqual(commands);
    expect(screen.queryByText('Failed to connect Google Drive.') !== null).toBe(errorToast);
    expect(screen.queryByText('Google Drive connected.')).toBeNull();
    expect(document.querySelector('[data-panel="drive"]')?.getAttribute('data-login')).toBe('signed-out');
  });

  it('keeps waiting when the cancel itself fails, and lets it be pressed again', async () => {
    const scenario = signInScenario();
    const nativeCancel = scenario.cancel_google_drive_backup_auth as () => unknown;
    let cancelFails = true;
    stub = installShellStub({
      scenario: {
        ...scenario,
        cancel_google_drive_backup_auth: () => {
          if (cancelFails) throw 'bridge closed';
          return nativeCancel();
        },
      },
    });
    await renderSignedOut();
    fireEvent.click(connectButton());
    await waitFor(() => expect(stub.callsOf('complete_google_drive_backup_auth')).toHaveLength(1));
    fireEvent.click(cancelButton() as HTMLButtonElement);
    await waitFor(() => expect(stub.logMessages()).toContain('Failed to cancel Google Drive backup authentication(error: bridge closed)'));
    await waitFor(() => expect(cancelButton()?.disabled).toBe(false));
    expect(connectButton().disabled).toBe(true);

    cancelFails = false;
    fireEvent.click(cancelButton() as HTMLButtonElement);
    await waitFor(() => expect(connectButton().disabled).toBe(false));
    expect(screen.queryByText('Failed to connect Google Drive.')).toBeNull();
  });
});

describe('Google Drive backup and the keyring', () => {
  const panel = () => document.querySelector('[data-panel="drive"]') as HTMLElement;
  const unlockButton = () => document.querySelector('[data-action="drive-unlock"]') as HTMLButtonElement;

  async function renderPanel() {
    const Wrapper = makeWrapper(makeSettings({ widgetVisible: false }));
    render(
      <Wrapper>
        <DriveBackupPanel />
      </Wrapper>,
    );
    await waitFor(() => expect(panel().getAttribute('data-login')).not.toBe('unknown'));
  }

  it('shows a locked keyring with Unlock, prompts only on request, and checks again on the unlock signal', async () => {
    let locked = true;
    stub = installShellStub({
      scenario: {
        is_google_drive_backup_login: () => (locked ? rejectWith('The keyring is locked.') : true),
        list_google_drive_backups: [],
        unlock_keyring: false,
        logout_google_drive_backup: rejectWith('The keyring is locked.'),
      },
    });
    await renderPanel();
    expect(panel().getAttribute('data-login')).toBe('keyring');
    expect(screen.getByText('The keyring is locked. Unlock it to use the Google Drive backup.')).toBeTruthy();
    expect(screen.queryByText('Failed to load Google Drive backups.')).toBeNull();
    expect(stub.callsOf('unlock_keyring')).toHaveLength(0);

    // The user's Unlock: one prompt, dismissed; the panel checks again and stays.
    fireEvent.click(unlockButton());
    await waitFor(() => expect(stub.callsOf('is_google_drive_backup_login')).toHaveLength(2));
    await waitFor(() => expect(unlockButton().disabled).toBe(false));
    expect(stub.callsOf('unlock_keyring')).toHaveLength(1);
    expect(panel().getAttribute('data-login')).toBe('keyring');

    // Unlocked elsewhere: the signal brings the panel back.
    locked = false;
    stub.emit('keyring-unlocked', null);
    await waitFor(() => expect(panel().getAttribute('data-login')).toBe('signed-in'));
    expect(stub.callsOf('unlock_keyring')).toHaveLength(1);

    // Locked again and a sign-out refused at the prompt: the toast says why.
    fireEvent.click(document.querySelector('[data-action="drive-logout"]') as HTMLButtonElement);
    await screen.findByText('The keyring is locked.');
    expect(panel().getAttribute('data-login')).toBe('signed-in');
  });

  it('tells a keyring that cannot be reached apart and tries again without a prompt', async () => {
    let reachable = false;
    stub = installShellStub({
      scenario: {
        is_google_drive_backup_login: () => (reachable ? false : rejectWith('The keyring cannot be reached.')),
        unlock_keyring: true,
      },
    });
    await renderPanel();
    expect(panel().getAttribute('data-login')).toBe('keyring');
    expect(screen.getByText(/The keyring cannot be reached\. Check that it is running/)).toBeTruthy();
    reachable = true;
    fireEvent.click(screen.getByRole('button', { name: 'Try again' }));
    await waitFor(() => expect(panel().getAttribute('data-login')).toBe('signed-out'));
    expect(stub.callsOf('unlock_keyring')).toHaveLength(0);
  });
});
