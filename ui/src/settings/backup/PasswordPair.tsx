import type { RefObject } from 'react';
import { useTranslation } from 'react-i18next';
import { BACKUP_PASSWORD_INPUT_MAX_LENGTH, exportPasswordHint } from './passwordRules';

interface PasswordPairProps {
  password: string;
  confirmation: string;
  onPassword: (value: string) => void;
  onConfirmation: (value: string) => void;
  disabled?: boolean;
  passwordRef?: RefObject<HTMLInputElement>;
  confirmationRef?: RefObject<HTMLInputElement>;
}

/** The new backup password and its confirmation side by side, with the hint line under them. */
export function PasswordPair({ password, confirmation, onPassword, onConfirmation, disabled = false, passwordRef, confirmationRef }: PasswordPairProps) {
  const { t } = useTranslation();
  const hint = exportPasswordHint(password, confirmation);
  return (
    <div className="settings-password-pair">
      <div className="settings-password-fields">
        <input
          ref={passwordRef}
          type="password"
          className="settings-input"
          data-field="password"
          autoComplete="new-password"
          placeholder={t('settings.backupPassword')}
          aria-label={t('settings.backupPassword')}
          maxLength={BACKUP_PASSWORD_INPUT_MAX_LENGTH}
          value={password}
          disabled={disabled}
          onChange={(event) => onPassword(event.target.value)}
        />
        <input
          ref={confirmationRef}
          type="password"
          className="settings-input"
          data-field="confirmation"
          autoComplete="new-password"
          placeholder={t('settings.backupPasswordConfirm')}
          aria-label={t('settings.backupPasswordConfirm')}
          maxLength={BACKUP_PASSWORD_INPUT_MAX_LENGTH}
          value={confirmation}
          disabled={disabled}
          onChange={(event) => onConfirmation(event.target.value)}
        />
      </div>
      <div className="settings-password-hint" aria-live="polite">
        {hint !== null ? t(hint) : ''}
      </div>
    </div>
  );
}
