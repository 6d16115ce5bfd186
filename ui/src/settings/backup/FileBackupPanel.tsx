import { useRef, useSyncExternalStore, type Dispatch, type SetStateAction } from 'react';
import { useTranslation } from 'react-i18next';
import { FileGlyph } from '../../components/glyphs';
import { useToast } from '../../frame/ToastProvider';
import { translate } from '../../i18n';
import { frontendLog } from '../../lib/frontendLog';
import { nativeApi } from '../../lib/nativeApi';
import { shellApp, shellDialog } from '../../lib/shell';
import { failureToastKey } from '../../provider-card/errors';
import { cycleFocus } from '../focusCycle';
import { ImportPasswordPopup } from './ImportPasswordPopup';
import { PasswordPair } from './PasswordPair';
import { isExportPasswordAllowed, isImportPasswordAllowed } from './passwordRules';

/** The file panel's fields; the settings page keeps them while it is open. */
export interface FileBackupState {
  exportPassword: string;
  exportConfirmation: string;
  /** The chosen backup file; a path opens the import dialog. */
  importPath: string | null;
  importPassword: string;
}

export const initialFileBackupState: FileBackupState = {
  exportPassword: '',
  exportConfirmation: '',
  importPath: null,
  importPassword: '',
};

/** What the file panel is running. */
export interface FileBackupJobs {
  exporting: boolean;
  importing: boolean;
  /** A file chooser is open. */
  choosing: boolean;
}

const idleJobs: FileBackupJobs = { exporting: false, importing: false, choosing: false };

// The running jobs live at module level, for the life of the page, like the
// buttons' cooldowns: an export runs on (scrypt takes about a second) when
// the panel goes with a change of section or the settings page with a close,
// and the panel that comes back must show it and refuse a second one. One
// value is both what the buttons show and the guard, read synchronously.
let runningJobs: FileBackupJobs = idleJobs;
const jobListeners = new Set<() => void>();

function setJobs(patch: Partial<FileBackupJobs>): void {
  runningJobs = { ...runningJobs, ...patch };
  for (const listener of [...jobListeners]) listener();
}

function subscribeToJobs(listener: () => void): () => void {
  jobListeners.add(listener);
  return () => jobListeners.delete(listener);
}

/** Forgets every running job (tests). */
export function resetFileBackupJobs(): void {
  setJobs(idleJobs);
}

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
  const jobs = useSyncExternalStore(subscribeToJobs, () => runningJobs);

  const exportAllowed = isExportPasswordAllowed(state.exportPassword, state.exportConfirmation);
  const exportDisabled = !exportAllowed || jobs.exporting;
  const update = (patch: Partial<FileBackupState>) => setState((current) => ({ ...current, ...patch }));

  const exportBackup = async () => {
    // Read now, not from this render: a second press before the next render
    // (or from a panel mounted again since) sees the first export.
    if (!exportAllowed || runningJobs.exporting) return;
    const password = state.exportPassword;
    setJobs({ exporting: true });
    try {
      const folder = await shellDialog.chooseFolder(translate('settings.backupChooseFolder'));
      // Cancelled (or more than one folder): nothing to say.
      if (folder === null) return;
      await nativeApi.exportSettingsFile(folder, password);
      update({ exportPassword: '', exportConfirmation: '' });
      toast(translate('settings.backupExportSuccess'), 'success');
    } catch (error) {
      frontendLog('error', 'Failed to export settings backup', { error });
      toast(translate(failureToastKey(error, 'settings.backupExportFailed')), 'error');
    } finally {
      setJobs({ exporting: false });
    }
  };

  const chooseBackupFile = async () => {
    if (runningJobs.importing || runningJobs.choosing) return;
    setJobs({ choosing: true });
    try {
      const path = await shellDialog.chooseBackupFile(translate('settings.backupChooseFile'));
      if (path !== null) update({ importPath: path, importPassword: '' });
    } catch (error) {
      frontendLog('error', 'Failed to select settings backup', { error });
      toast(translate('settings.backupImportFailed'), 'error');
    } finally {
      setJobs({ choosing: false });
    }
  };

  const importBackup = async () => {
    const path = state.importPath;
    const password = state.importPassword;
    if (path === null || !isImportPasswordAllowed(password) || runningJobs.importing) return;
    setJobs({ importing: true });
    try {
      await nativeApi.importSettingsFile(path, password);
    } catch (error) {
      frontendLog('error', 'Failed to import settings backup', { error });
      toast(translate(failureToastKey(error, 'settings.backupImportFailed')), 'error');
      // The dialog stays open with its password, to be corrected.
      setJobs({ importing: false });
      return;
    }
    update({ importPath: null, importPassword: '' });
    toast(translate('settings.backupImportSuccess'), 'success');
    try {
      await shellApp.restart();
    } catch (error) {
      frontendLog('error', 'Failed to restart after settings import', { error });
      toast(translate('settings.backupRestartFailed'), 'error');
      setJobs({ importing: false });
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
          aria-disabled={jobs.importing || undefined}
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
          {jobs.exporting ? t('settings.backupExporting') : t('settings.backupExport')}
        </button>
      </div>
      <ImportPasswordPopup
        open={state.importPath !== null}
        password={state.importPassword}
        onPassword={(importPassword) => update({ importPassword })}
        importing={jobs.importing}
        onImport={() => void importBackup()}
        onOpenChange={(open) => {
          // While the import runs the dialog stays.
          if (!open && !runningJobs.importing) update({ importPath: null, importPassword: '' });
        }}
      />
    </section>
  );
}
