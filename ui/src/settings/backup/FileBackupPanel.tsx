import { useRef, type Dispatch, type SetStateAction } from 'react';
import { useTranslation } from 'react-i18next';
import { FileGlyph } from '../../components/glyphs';
import { useToast } from '../../frame/ToastProvider';
import { translate } from '../../i18n';
import { frontendLog } from '../../lib/frontendLog';
import { nativeApi } from '../../lib/nativeApi';
import { shellApp, shellDialog } from '../../lib/shell';
import { cycleFocus } from './focusCycle';
import { ImportPasswordPopup } from './ImportPasswordPopup';
import { PasswordPair } from './PasswordPair';
import { isExportPasswordAllowed, isImportPasswordAllowed } from './passwordRules';

/** The file panel's fields; the settings page keeps them while it is open. */
export interface FileBackupState {
  exportPassword: string;
  exportConfirmation: string;
  exporting: boolean;
  /** The chosen backup file; a path opens the import dialog. */
  importPath: string | null;
  importPassword: string;
  importing: boolean;
}

export const initialFileBackupState: FileBackupState = {
  exportPassword: '',
  exportConfirmation: '',
  exporting: false,
  importPath: null,
  importPassword: '',
  importing: false,
};

export interface FileBackupPanelProps {
  state: FileBackupState;
  setState: Dispatch<SetStateAction<FileBackupState>>;
}

/** Backs up into a chosen folder and restores from a chosen file, then restarts the program. */
export function FileBackupPanel({ state, setState }: FileBackupPanelProps) {
  const { t } = useTranslation();
  const { toast } = useToast();
  const passwordRef = useRef<HTMLInputElement>(null);
  const confirmationRef = useRef<HTMLInputElement>(null);
  const importRef = useRef<HTMLButtonElement>(null);
  const exportRef = useRef<HTMLButtonElement>(null);
  // Read synchronously, so a second press during the first does nothing.
  const running = useRef({ exporting: false, importing: false, choosing: false });

  const exportAllowed = isExportPasswordAllowed(state.exportPassword, state.exportConfirmation);
  const exportDisabled = !exportAllowed || state.exporting;
  const update = (patch: Partial<FileBackupState>) => setState((current) => ({ ...current, ...patch }));

  const exportBackup = async () => {
    if (!exportAllowed || running.current.exporting) return;
    const password = state.exportPassword;
    running.current.exporting = true;
    update({ exporting: true });
    try {
      const folder = await shellDialog.chooseFolder(translate('settings.backupChooseFolder'));
      // Cancelled (or more than one folder): nothing to say.
      if (folder === null) return;
      await nativeApi.exportSettingsFile(folder, password);
      update({ exportPassword: '', exportConfirmation: '' });
      toast(translate('settings.backupExportSuccess'), 'success');
    } catch (error) {
      frontendLog('error', 'Failed to export settings backup', { error });
      toast(translate('settings.backupExportFailed'), 'error');
    } finally {
      running.current.exporting = false;
      update({ exporting: false });
    }
  };

  const chooseBackupFile = async () => {
    if (running.current.importing || running.current.choosing) return;
    running.current.choosing = true;
    try {
      const path = await shellDialog.chooseBackupFile(translate('settings.backupChooseFile'));
      if (path !== null) update({ importPath: path, importPassword: '' });
    } catch (error) {
      frontendLog('error', 'Failed to select settings backup', { error });
      toast(translate('settings.backupImportFailed'), 'error');
    } finally {
      running.current.choosing = false;
    }
  };

  const importBackup = async () => {
    const path = state.importPath;
    const password = state.importPassword;
    if (path === null || !isImportPasswordAllowed(password) || running.current.importing) return;
    running.current.importing = true;
    update({ importing: true });
    try {
      await nativeApi.importSettingsFile(path, password);
    } catch (error) {
      frontendLog('error', 'Failed to import settings backup', { error });
      toast(translate('settings.backupImportFailed'), 'error');
      running.current.importing = false;
      // The dialog stays open with its password, to be corrected.
      update({ importing: false });
      return;
    }
    update({ importPath: null, importPassword: '' });
    toast(translate('settings.backupImportSuccess'), 'success');
    try {
      await shellApp.restart();
    } catch (error) {
      frontendLog('error', 'Failed to restart after settings import', { error });
      toast(translate('settings.backupRestartFailed'), 'error');
      running.current.importing = false;
      update({ importing: false });
    }
  };

  const stops = () => [passwordRef.current, confirmationRef.current, importRef.current, exportRef.current].filter(
    (element): element is HTMLInputElement | HTMLButtonElement => element !== null,
  );

  return (
    <section className="settings-backup-panel" data-panel="file" data-allow-tab-focus-traversal="" onKeyDown={(event) => cycleFocus(event, stops())}>
      <div className="settings-backup-title">
        <FileGlyph size={14} />
        <span>{t('settings.backupFile')}</span>
      </div>
      <PasswordPair
        password={state.exportPassword}
        confirmation={state.exportConfirmation}
        onPassword={(exportPassword) => update({ exportPassword })}
        onConfirmation={(exportConfirmation) => update({ exportConfirmation })}
        passwordRef={passwordRef}
        confirmationRef={confirmationRef}
      />
      <div className="settings-backup-actions">
        <button
          ref={importRef}
          type="button"
          className="settings-button"
          data-action="file-import"
          aria-disabled={state.importing || undefined}
          onClick={() => void chooseBackupFile()}
        >
          {t('settings.backupImport')}
        </button>
        <button
          ref={exportRef}
          type="button"
          className="settings-button settings-button-primary"
          data-action="file-export"
          // Marked, not disabled: it stays one of the panel's four Tab stops.
          aria-disabled={exportDisabled || undefined}
          onClick={() => void exportBackup()}
        >
          {state.exporting ? t('settings.backupExporting') : t('settings.backupExport')}
        </button>
      </div>
      <ImportPasswordPopup
        open={state.importPath !== null}
        password={state.importPassword}
        onPassword={(importPassword) => update({ importPassword })}
        importing={state.importing}
        onImport={() => void importBackup()}
        onOpenChange={(open) => {
          // While the import runs the dialog stays.
          if (!open && !running.current.importing) update({ importPath: null, importPassword: '' });
        }}
      />
    </section>
  );
}
