import { useTranslation } from 'react-i18next';
import { useAppUpdate } from './AppUpdateProvider';
import './appUpdate.css';

/** The title bar's update pill: shown while an update is available; a click installs it. */
export function AppUpdatePill() {
  const { t } = useTranslation();
  const { status, availableVersion, installAppUpdate } = useAppUpdate();
  if (status !== 'available') return null;
  const title = availableVersion ? t('appUpdate.availableDesc', { version: availableVersion }) : t('titleBar.update');
  return (
    <button type="button" className="app-update-pill" data-no-drag="" title={title} onClick={() => void installAppUpdate()}>
      {t('titleBar.update')}
    </button>
  );
}
