import type { ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { CONFIRM_POPUP_INITIAL_FOCUS_ATTRIBUTE, ConfirmPopup } from '../../components/ConfirmPopup';
import { BACKUP_PASSWORD_INPUT_MAX_LENGTH, isImportPasswordAllowed } from './passwordRules';

export interface ImportPasswordPopupProps {
  open: boolean;
  password: string;
  onPassword: (password: string) => void;
  /** The import runs: the button says so and cannot be pressed again. */
  importing: boolean;
  /** The button, or Enter in the password field; the panel checks the password again. */
  onImport: () => void;
  /** Escape or a click beside the popup; the panel decides whether it closes. */
  onOpenChange: (open: boolean) => void;
  /** Shown under the password field. */
  children?: ReactNode;
}

/** Asks for the password of a backup about to be imported; used by the file and the Drive panel. */
export function ImportPasswordPopup({ open, password, onPassword, importing, onImport, onOpenChange, children }: ImportPasswordPopupProps) {
  const { t } = useTranslation();
  return (
    <ConfirmPopup
      open={open}
      title={t('settings.backupImportConfirmTitle')}
      body={
        <div className="settings-import-body">
          <p>{t('settings.backupImportConfirmDescription')}</p>
          <input
            type="password"
            className="settings-input"
            autoComplete="current-password"
            placeholder={t('settings.backupPassword')}
            aria-label={t('settings.backupPassword')}
            maxLength={BACKUP_PASSWORD_INPUT_MAX_LENGTH}
            value={password}
            onChange={(event) => onPassword(event.target.value)}
            onKeyDown={(event) => {
              if (event.key === 'Enter') onImport();
            }}
            {...{ [CONFIRM_POPUP_INITIAL_FOCUS_ATTRIBUTE]: '' }}
          />
          {children}
        </div>
      }
      confirmLabel={importing ? t('settings.backupImporting') : t('settings.backupImportConfirmButton')}
      onConfirm={onImport}
      isConfirming={importing}
      isConfirmDisabled={!isImportPasswordAllowed(password)}
      onOpenChange={onOpenChange}
    />
  );
}
