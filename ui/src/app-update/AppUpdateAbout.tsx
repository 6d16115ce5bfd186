// The settings page's about rows for updates: a status line, the download
// bar, the running version and one button to check or install. The settings
// page places it after its links. A copy that takes no updates says why in
// the status line, and its check button stays disabled.

import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { SpinnerGlyph } from '../components/glyphs';
import { frontendLog } from '../lib/frontendLog';
import { shellApp } from '../lib/shell';
import { intervalWhileVisible } from '../lib/visibleInterval';
import { appUpdateProgress, useAppUpdate, type AppUpdateState } from './AppUpdateProvider';
import './appUpdate.css';

export const CHECK_COOLDOWN_MS = 5_000;
export const COOLDOWN_TICK_MS = 250;
/** The bar's width while the download's size is unknown. */
export const UNKNOWN_PROGRESS_PERCENT = 8;

// Kept for the whole page, not per opening of the settings, so closing and
// reopening them does not shorten the cooldown.
let checkCooldownUntil = 0;

/** Tests start every case without a cooldown. */
export function resetCheckCooldownForTests(): void {
  checkCooldownUntil = 0;
}

/** The status line's text, or null when it shows none. */
export function statusLine(state: AppUpdateState, t: (key: string, values?: Record<string, unknown>) => string): string | null {
  switch (state.status) {
    case 'available':
      return state.availableVersion ? t('appUpdate.availableDesc', { version: state.availableVersion }) : null;
    case 'checking':
      return t('appUpdate.checking');
    case 'downloading': {
      const progress = appUpdateProgress(state.downloadedBytes, state.contentLength);
      return progress === null ? null : t('appUpdate.downloadingProgress', { progress });
    }
    case 'installing':
      return t('appUpdate.installing');
    case 'error':
      return t(state.failedStage === 'install' ? 'appUpdate.installFailed' : 'appUpdate.checkFailed');
    case 'off':
      switch (state.updatesOff) {
        case 'package-manager':
          return t('appUpdate.byPackageManager');
        case 'read-only':
          return t('appUpdate.readOnlyInstall');
        default:
          return t('appUpdate.offInBuild');
      }
    default:
      return null;
  }
}

export function AppUpdateAbout() {
  const { t } = useTranslation();
  const appUpdate = useAppUpdate();
  const { status, checkForAppUpdate, installAppUpdate } = appUpdate;
  const [version, setVersion] = useState<string | null>(null);
  const [now, setNow] = useState(() => Date.now());

  useEffect(() => {
    let active = true;
    (async () => {
      try {
        const answer = await shellApp.version();
        if (active) setVersion(answer);
      } catch (error) {
        frontendLog('error', 'Failed to load app version', { error });
      }
    })();
    return () => {
      active = false;
    };
  }, []);

  useEffect(() => intervalWhileVisible(() => setNow(Date.now()), COOLDOWN_TICK_MS), []);

  const line = statusLine(appUpdate, t);
  const busy = status === 'checking' || status === 'downloading' || status === 'installing';
  const off = status === 'off';
  const coolingDown = now < checkCooldownUntil;
  const percent = appUpdateProgress(appUpdate.downloadedBytes, appUpdate.contentLength);

  const check = () => {
    if (Date.now() < checkCooldownUntil) return;
    checkCooldownUntil = Date.now() + CHECK_COOLDOWN_MS;
    setNow(Date.now());
    void checkForAppUpdate({ notifyNoUpdate: true });
  };

  return (
    <div className="app-update-about">
      {line !== null && <div className="app-update-status">{line}</div>}
      {(status === 'downloading' || status === 'installing') && (
        <div className="app-update-progress" role="progressbar" aria-valuenow={percent ?? undefined} aria-valuemin={0} aria-valuemax={100}>
          <div className="app-update-progress-fill" style={{ width: `${percent ?? UNKNOWN_PROGRESS_PERCENT}%` }} />
        </div>
      )}
      <div className="app-update-version-row">
        <span className="app-update-version-label">{t('settings.version')}</span>
        <span className="app-update-version">{version === null ? '-' : `v${version}`}</span>
        {status === 'available' ? (
          <button type="button" className="app-update-button" data-update-action="install" onClick={() => void installAppUpdate()}>
            {t('appUpdate.install')}
          </button>
        ) : (
          <button type="button" className="app-update-button" data-update-action="check" disabled={busy || off || coolingDown} onClick={check}>
            {status === 'checking' && <SpinnerGlyph size={13} />}
            {t(status === 'checking' ? 'appUpdate.checking' : 'appUpdate.check')}
          </button>
        )}
      </div>
    </div>
  );
}
