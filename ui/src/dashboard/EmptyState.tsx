import { useTranslation } from 'react-i18next';
import './dashboard.css';

/** No profile yet: point at the add buttons, or offer to restore a backup. */
export function EmptyState({ onOpenBackupSettings }: { onOpenBackupSettings: () => void }) {
  const { t } = useTranslation();
  return (
    <div className="empty-state" data-testid="empty-state">
      <div className="empty-state-rule" aria-hidden="true" />
      <svg className="empty-state-strokes" viewBox="0 0 596 340" preserveAspectRatio="none" aria-hidden="true">
        <path d="M124 75 C 118 48, 98 28, 75 16" />
        <path d="M66 24 L 75 16 L 86 20" />
        <path d="M145 88 C 200 91, 260 86, 318 89" />
        <path d="M145 249 C 210 252, 280 247, 352 250" />
      </svg>
      <div className="empty-state-note empty-state-note-add">
        <div className="empty-state-title empty-state-title-sky">{t('dashboard.emptyAddProviderTitle')}</div>
        <div className="empty-state-description">{t('dashboard.emptyAddProviderDescription')}</div>
      </div>
      <div className="empty-state-note empty-state-note-backup">
        <div className="empty-state-note-text">
          <div className="empty-state-title empty-state-title-amber">{t('dashboard.emptyBackupTitle')}</div>
          <div className="empty-state-description">{t('dashboard.emptyBackupDescription')}</div>
        </div>
        <button type="button" className="empty-state-backup-button" onClick={onOpenBackupSettings}>
          <svg className="empty-state-oval" viewBox="0 0 100 40" preserveAspectRatio="none" aria-hidden="true">
            <path d="M8 22 C 6 8, 90 2, 95 18 C 99 32, 20 40, 6 26 C 4 20, 30 10, 52 9" />
          </svg>
          <span>{t('settings.backupImport')}</span>
        </button>
      </div>
    </div>
  );
}
