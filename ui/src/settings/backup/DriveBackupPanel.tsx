import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { ConfirmPopup } from '../../components/ConfirmPopup';
import { BinGlyph, CloudGlyph, DownloadGlyph, RefreshGlyph, SpinnerGlyph } from '../../components/glyphs';
import { useToast } from '../../frame/ToastProvider';
import { translate } from '../../i18n';
import { frontendLog } from '../../lib/frontendLog';
import { nativeApi } from '../../lib/nativeApi';
import { shellApp } from '../../lib/shell';
import { failureToastKey, keyringProblemOf, type KeyringProblem } from '../../provider-card/errors';
import { useOnKeyringUnlocked } from '../../provider-card/keyringUnlocked';
import type { GoogleDriveFile } from '../../lib/types';
import { driveRefreshCooldown, useCooldown } from '../cooldown';
import { backupFileDetails } from './backupFormat';
import { cycleFocus, enabledControls } from '../focusCycle';
import { ImportPasswordPopup } from './ImportPasswordPopup';
import { PasswordPair } from './PasswordPair';
import { isExportPasswordAllowed, isImportPasswordAllowed } from './passwordRules';

/** 'keyring': the keyring (locked, or not there) keeps the stored sign-in away. */
type LoginState = 'unknown' | 'keyring' | 'signed-out' | 'signed-in';
type Operation = 'none' | 'connect' | 'logout' | 'refresh' | 'export' | 'import' | 'delete' | 'unlock';

/** Backups in the Google Drive application-data folder: sign-in, export, list, import, delete. */
export function DriveBackupPanel({ use24HourTime = false }: { use24HourTime?: boolean }) {
  const { t } = useTranslation();
  const { toast } = useToast();
  const panelRef = useRef<HTMLElement>(null);
  const [login, setLogin] = useState<LoginState>('unknown');
  const [keyringProblem, setKeyringProblem] = useState<KeyringProblem>('locked');
  const [files, setFiles] = useState<GoogleDriveFile[]>([]);
  const [operation, setOperation] = useState<Operation>('none');
  // Read synchronously: one operation at a time, also between two quick presses.
  const operationRef = useRef<Operation>('none');
  const refreshCooldown = useCooldown(driveRefreshCooldown);
  const [password, setPassword] = useState('');
  const [confirmation, setConfirmation] = useState('');
  const [importFile, setImportFile] = useState<GoogleDriveFile | null>(null);
  const [importPassword, setImportPassword] = useState('');
  const [deleteAfterImport, setDeleteAfterImport] = useState(true);
  const [deleteFile, setDeleteFile] = useState<GoogleDriveFile | null>(null);
  // The running connect, which its cancel button marks as given up.
  const connectAttempt = useRef<{ cancelled: boolean } | null>(null);
  const [cancelling, setCancelling] = useState(false);

  const busy = operation !== 'none';
  const begin = (next: Operation): boolean => {
    if (operationRef.current !== 'none') return false;
    operationRef.current = next;
    setOperation(next);
    return true;
  };
  const end = () => {
    operationRef.current = 'none';
    setOperation('none');
  };

  const fail = (message: string, toastKey: string, error: unknown) => {
    frontendLog('error', message, { error });
    toast(translate(failureToastKey(error, toastKey)), 'error');
  };

  // The login state and, when signed in, the list. A list that cannot be
  // read leaves the known login state with an empty list, so a revoked
  // token can still be logged out. A keyring that keeps the token away is
  // shown as such (nothing prompts here); its unlock asks again.
  const checkLogin = async () => {
    let signedIn: boolean;
    try {
      signedIn = (await nativeApi.isGoogleDriveBackupLogin()) === true;
    } catch (error) {
      const problem = keyringProblemOf(error);
      if (problem !== null) {
        frontendLog('warn', 'Google Drive backup login unknown while the keyring is unavailable', { error });
        setKeyringProblem(problem);
        setLogin('keyring');
        setFiles([]);
        return;
      }
      fail('Failed to check Google Drive backup login', 'settings.driveBackupLoadFailed', error);
      return;
    }
    setLogin(signedIn ? 'signed-in' : 'signed-out');
    if (!signedIn) {
      setFiles([]);
      return;
    }
    try {
      setFiles(await nativeApi.listGoogleDriveBackups());
    } catch (error) {
      setFiles([]);
      fail('Failed to check Google Drive backup login', 'settings.driveBackupLoadFailed', error);
    }
  };

  useEffect(() => {
    void checkLogin();
  }, []);

  useOnKeyringUnlocked(() => {
    void checkLogin();
  });

  // The user's request: a locked keyring shows its prompt (a keyring that
  // was not there is only asked again), then the login is checked anew.
  const unlockKeyring = async () => {
    if (!begin('unlock')) return;
    try {
      if (keyringProblem === 'locked') await nativeApi.unlockKeyring();
    } catch (error) {
      frontendLog('error', 'Failed to unlock the keyring', { error });
    }
    await checkLogin();
    end();
  };

  // Ends the started sign-in natively: its receiver stops and a waiting
  // completion fails. False (and logged) when the command failed.
  const cancelSignIn = async (): Promise<boolean> => {
    try {
      await nativeApi.cancelGoogleDriveBackupAuth();
      return true;
    } catch (error) {
      frontendLog('error', 'Failed to cancel Google Drive backup authentication', { error });
      return false;
    }
  };

  const connect = async () => {
    if (!begin('connect')) return;
    const attempt = { cancelled: false };
    connectAttempt.current = attempt;
    const finish = () => {
      connectAttempt.current = null;
      setCancelling(false);
      end();
    };
    try {
      const address = await nativeApi.startGoogleDriveBackupAuth(translate('settings.driveBackupCallbackSuccess'));
      if (!attempt.cancelled) {
        try {
          await nativeApi.openExternalUrl(address);
        } catch (error) {
          // Left pending, the sign-in would refuse every later connect.
          await cancelSignIn();
          throw error;
        }
      }
      // A cancel pressed before the browser opened found no sign-in yet.
      if (attempt.cancelled) {
        await cancelSignIn();
        finish();
        return;
      }
      await nativeApi.completeGoogleDriveBackupAuth();
    } catch (error) {
      // A cancelled sign-in ends as a failed completion: the user knows.
      if (!attempt.cancelled) fail('Failed to connect Google Drive backup', 'settings.driveBackupConnectFailed', error);
      finish();
      return;
    }
    // The check reports its own failure; the connection itself succeeded
    // (also when a cancel came after the browser had returned).
    await checkLogin();
    toast(translate('settings.driveBackupConnected'), 'success');
    finish();
  };

  // The panel stays busy until the completion answers, which the native
  // cancel makes it do at once.
  const cancelConnect = async () => {
    const attempt = connectAttempt.current;
    if (attempt === null || attempt.cancelled) return;
    attempt.cancelled = true;
    setCancelling(true);
    if (!(await cancelSignIn())) {
      // Still waiting for the browser: the button can be pressed again.
      attempt.cancelled = false;
      setCancelling(false);
    }
  };

  const logout = async () => {
    if (!begin('logout')) return;
    try {
      await nativeApi.logoutGoogleDriveBackup();
      setLogin('signed-out');
      setFiles([]);
      toast(translate('settings.driveBackupLoggedOut'), 'success');
    } catch (error) {
      fail('Failed to log out of Google Drive', 'settings.driveBackupLogoutFailed', error);
    }
    end();
  };

  const reloadList = async () => {
    try {
      setFiles(await nativeApi.listGoogleDriveBackups());
    } catch (error) {
      fail('Failed to refresh Google Drive backups', 'settings.driveBackupLoadFailed', error);
    }
  };

  const exportBackup = async () => {
    if (!isExportPasswordAllowed(password, confirmation) || !begin('export')) return;
    try {
      await nativeApi.exportSettingsGoogleDrive(password);
    } catch (error) {
      fail('Failed to export settings backup to Google Drive', 'settings.driveBackupExportFailed', error);
      end();
      return;
    }
    setPassword('');
    setConfirmation('');
    // The file is uploaded: a list that cannot be read now is a list
    // failure, not a failed export (a retry would upload it twice).
    await reloadList();
    toast(translate('settings.driveBackupExportSuccess'), 'success');
    end();
  };

  const refresh = async () => {
    if (driveRefreshCooldown.isRunning() || !begin('refresh')) return;
    refreshCooldown.start();
    await reloadList();
    end();
  };

  const importBackup = async () => {
    const file = importFile;
    if (file === null || !isImportPasswordAllowed(importPassword) || !begin('import')) return;
    try {
      await nativeApi.importSettingsGoogleDrive(file.id, importPassword);
    } catch (error) {
      fail('Failed to import settings backup from Google Drive', 'settings.backupImportFailed', error);
      end();
      return;
    }
    if (deleteAfterImport) {
      try {
        await nativeApi.deleteGoogleDriveBackup(file.id);
        setFiles((current) => current.filter((entry) => entry.id !== file.id));
      } catch (error) {
        // The import is done all the same.
        fail('Failed to delete Google Drive backup after import', 'settings.driveBackupDeleteFailed', error);
      }
    }
    setImportPassword('');
    setDeleteAfterImport(true);
    setImportFile(null);
    toast(translate('settings.backupImportSuccess'), 'success');
    try {
      await shellApp.restart();
    } catch (error) {
      fail('Failed to restart after Google Drive backup import', 'settings.backupRestartFailed', error);
      end();
    }
  };

  const confirmDelete = async () => {
    const file = deleteFile;
    if (file === null || !begin('delete')) return;
    try {
      await nativeApi.deleteGoogleDriveBackup(file.id);
      setFiles((current) => current.filter((entry) => entry.id !== file.id));
      setDeleteFile(null);
      toast(translate('settings.driveBackupDeleteSuccess'), 'success');
    } catch (error) {
      fail('Failed to delete Google Drive backup', 'settings.driveBackupDeleteFailed', error);
    }
    end();
  };

  const exportAllowed = isExportPasswordAllowed(password, confirmation);

  return (
    <section
      ref={panelRef}
      className="settings-backup-panel"
      data-panel="drive"
      data-login={login}
      data-operation={operation}
      data-allow-tab-focus-traversal=""
      onKeyDown={(event) => cycleFocus(event, enabledControls(panelRef.current))}
    >
      <div className="settings-backup-title">
        <CloudGlyph size={14} />
        <span>{t('settings.driveBackup')}</span>
        {login === 'signed-in' && (
          <button type="button" className="settings-link" data-action="drive-logout" disabled={busy} onClick={() => void logout()}>
            {t('settings.driveBackupLogout')}
          </button>
        )}
      </div>

      {login === 'unknown' && <p className="settings-note">{t('settings.driveBackupLoading')}</p>}

      {login === 'keyring' && (
        <div className="settings-drive-keyring" data-keyring={keyringProblem}>
          <p className="settings-note">
            {keyringProblem === 'locked'
              ? t('settings.driveBackupKeyringLocked')
              : t('settings.driveBackupKeyringUnreachable')}
          </p>
          <button
            type="button"
            className="settings-button settings-button-primary"
            data-action="drive-unlock"
            disabled={busy}
            onClick={() => void unlockKeyring()}
          >
            {operation === 'unlock' && <SpinnerGlyph size={12} />}
            {keyringProblem === 'locked' ? t('dashboard.unlockKeyring') : t('dashboard.retryKeyring')}
          </button>
        </div>
      )}

      {login === 'signed-out' && (
        <div className="settings-drive-connect">
          <button type="button" className="settings-button settings-button-primary" data-action="drive-connect" disabled={busy} onClick={() => void connect()}>
            {operation === 'connect' && <SpinnerGlyph size={12} />}
            {t('settings.driveBackupConnect')}
          </button>
          {operation === 'connect' && (
            <button type="button" className="settings-button" data-action="drive-connect-cancel" disabled={cancelling} onClick={() => void cancelConnect()}>
              {t('settings.driveBackupConnectCancel')}
            </button>
          )}
        </div>
      )}

      {login === 'signed-in' && (
        <>
          <PasswordPair password={password} confirmation={confirmation} onPassword={setPassword} onConfirmation={setConfirmation} />
          <div className="settings-backup-actions">
            <button
              type="button"
              className="settings-button settings-button-primary"
              data-action="drive-export"
              disabled={busy || !exportAllowed}
              onClick={() => void exportBackup()}
            >
              {operation === 'export' ? t('settings.backupExporting') : t('settings.backupExport')}
            </button>
          </div>
          <div className="settings-drive-list-head">
            <span>{t('settings.driveBackupFiles')}</span>
            <button
              type="button"
              className="settings-icon-button"
              data-action="drive-refresh"
              aria-label={t('settings.driveBackupRefresh')}
              title={t('settings.driveBackupRefresh')}
              disabled={busy || refreshCooldown.running}
              onClick={() => void refresh()}
            >
              <RefreshGlyph size={13} className={operation === 'refresh' ? 'glyph-spin' : undefined} />
            </button>
          </div>
          {files.length === 0 ? (
            <p className="settings-note" data-testid="drive-empty">
              {t('settings.driveBackupEmpty')}
            </p>
          ) : (
            <ul className="settings-drive-list">
              {files.map((file) => {
                const details = backupFileDetails(file.createdTime, file.size, use24HourTime);
                return (
                  <li key={file.id} className="settings-drive-row" data-file-id={file.id}>
                    <div className="settings-drive-file">
                      <span className="settings-drive-name" title={file.name}>
                        {file.name}
                      </span>
                      {details !== '' && <span className="settings-drive-details">{details}</span>}
                    </div>
                    <button
                      type="button"
                      className="settings-icon-button"
                      data-action="drive-import"
                      aria-label={t('settings.driveBackupImport')}
                      title={t('settings.driveBackupImport')}
                      disabled={busy}
                      onClick={() => {
                        setImportPassword('');
                        setDeleteAfterImport(true);
                        setImportFile(file);
                      }}
                    >
                      <DownloadGlyph size={13} />
                    </button>
                    <button
                      type="button"
                      className="settings-icon-button settings-icon-button-danger"
                      data-action="drive-delete"
                      aria-label={t('settings.driveBackupDelete')}
                      title={t('settings.driveBackupDelete')}
                      disabled={busy}
                      onClick={() => setDeleteFile(file)}
                    >
                      <BinGlyph size={13} />
                    </button>
                  </li>
                );
              })}
            </ul>
          )}
        </>
      )}

      <ImportPasswordPopup
        open={importFile !== null}
        password={importPassword}
        onPassword={setImportPassword}
        importing={operation === 'import'}
        onImport={() => void importBackup()}
        onOpenChange={(open) => {
          if (open || operationRef.current === 'import') return;
          setImportFile(null);
          setImportPassword('');
          setDeleteAfterImport(true);
        }}
      >
        <label className="settings-check">
          <input
            type="checkbox"
            checked={deleteAfterImport}
            disabled={operation === 'import'}
            onChange={(event) => setDeleteAfterImport(event.target.checked)}
          />
          <span>{t('settings.driveBackupDeleteAfterImport')}</span>
        </label>
      </ImportPasswordPopup>

      <ConfirmPopup
        open={deleteFile !== null}
        title={t('settings.driveBackupDeleteConfirmTitle')}
        body={t('settings.driveBackupDeleteConfirmDescription', { name: deleteFile?.name ?? '' })}
        confirmLabel={operation === 'delete' ? t('settings.driveBackupDeleting') : t('settings.driveBackupDelete')}
        onConfirm={() => void confirmDelete()}
        isConfirming={operation === 'delete'}
        confirmButtonStyle={{ background: 'hsl(var(--destructive))', color: 'hsl(var(--destructive-foreground))' }}
        onOpenChange={(open) => {
          if (!open && operationRef.current !== 'delete') setDeleteFile(null);
        }}
      />
    </section>
  );
}
