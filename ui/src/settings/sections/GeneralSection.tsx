import { useId } from 'react';
import { useTranslation } from 'react-i18next';
import { RefreshGlyph, SpinnerGlyph } from '../../components/glyphs';
import { appUpdateProgress, useAppUpdate, type AppUpdateContextValue } from '../../frame/placeholders';
import { useSettingsContext } from '../../frame/SettingsProvider';
import type { Translate } from '../../i18n';
import { frontendLog } from '../../lib/frontendLog';
import { nativeApi } from '../../lib/nativeApi';
import { ControlRow, SectionHeading, SettingsGroup, SwitchRow } from '../controls';
import { communityUrl, releaseNotesUrl } from '../links';

/** The about box's status line, or null when there is nothing to say. */
export function appUpdateStatusText(update: AppUpdateContextValue, t: Translate): string | null {
  const progress = appUpdateProgress(update.downloadedBytes, update.contentLength);
  switch (update.status) {
    case 'available':
      return update.availableVersion ? t('appUpdate.availableDesc', { version: update.availableVersion }) : null;
    case 'checking':
      return t('appUpdate.checking');
    case 'downloading':
      return progress === null ? null : t('appUpdate.downloadingProgress', { progress });
    case 'installing':
      return t('appUpdate.installing');
    case 'error':
      return t('appUpdate.checkFailed');
    default:
      return null;
  }
}

function openPage(url: string) {
  nativeApi.openExternalUrl(url).catch((error: unknown) => frontendLog('error', 'Failed to open url', { url, error }));
}

interface AboutBoxProps {
  version: string | null;
  cooldownRunning: boolean;
  isCooldownRunning: () => boolean;
  startCooldown: () => void;
}

function AboutBox({ version, cooldownRunning, isCooldownRunning, startCooldown }: AboutBoxProps) {
  const { t } = useTranslation();
  const update = useAppUpdate();
  const statusText = appUpdateStatusText(update, t);
  const busy = update.status === 'downloading' || update.status === 'installing';
  const progress = appUpdateProgress(update.downloadedBytes, update.contentLength);
  const checking = update.status === 'checking';

  return (
    <div className="settings-about">
      <div className="settings-about-row">
        <span>{t('settings.releaseArchive')}</span>
        <button type="button" className="settings-button" data-link="release-notes" onClick={() => openPage(releaseNotesUrl)}>
          {t('settings.go')}
        </button>
      </div>
      <div className="settings-about-row">
        <span>{t('settings.community')}</span>
        <button type="button" className="settings-button" data-link="community" onClick={() => openPage(communityUrl)}>
          {t('settings.go')}
        </button>
      </div>
      {statusText !== null && <div className="settings-about-status">{statusText}</div>}
      {busy && (
        <div className="settings-about-progress" role="progressbar" aria-valuenow={progress ?? undefined}>
          <div className="settings-about-progress-fill" style={{ width: `${progress ?? 8}%` }} />
        </div>
      )}
      <div className="settings-about-row">
        <span>
          {t('settings.version')} <span className="settings-about-version">{version === null ? '-' : `v${version}`}</span>
        </span>
        {update.status === 'available' ? (
          <button type="button" className="settings-button settings-button-primary" disabled={busy} onClick={() => void update.installAppUpdate()}>
            {t('appUpdate.install')}
          </button>
        ) : (
          <button
            type="button"
            className="settings-button"
            data-action="check-update"
            disabled={checking || busy || cooldownRunning}
            onClick={() => {
              // Read now, not this render's flag: a second press before the
              // next render starts no second check.
              if (isCooldownRunning()) return;
              startCooldown();
              void update.checkForAppUpdate({ notifyNoUpdate: true });
            }}
          >
            {checking ? <SpinnerGlyph size={12} /> : <RefreshGlyph size={12} />}
            {checking ? t('appUpdate.checking') : t('appUpdate.check')}
          </button>
        )}
      </div>
    </div>
  );
}

export function GeneralSection(props: AboutBoxProps) {
  const { t } = useTranslation();
  const { settings, supportedLanguages, setLanguage, setStartInTray, setAutoStartOnBoot } = useSettingsContext();
  const languageId = useId();
  if (!settings) return null;
  // A stored code in another case ("EN") still selects its language.
  const language =
    supportedLanguages.find((entry) => entry.code.toLowerCase() === (settings.language ?? '').toLowerCase())?.code ?? settings.language;

  return (
    <>
      <SectionHeading>{t('settings.interface')}</SectionHeading>
      <SettingsGroup>
        <ControlRow label={t('settings.language')} htmlFor={languageId} name="language">
          <select id={languageId} className="settings-select" value={language} onChange={(event) => void setLanguage(event.target.value)}>
            {supportedLanguages.map((language) => (
              <option key={language.code} value={language.code}>
                {language.name}
              </option>
            ))}
          </select>
        </ControlRow>
      </SettingsGroup>
      <SectionHeading>{t('settings.system')}</SectionHeading>
      <SettingsGroup>
        <SwitchRow name="startInTray" label={t('settings.startInTray')} checked={settings.startInTray} onChange={(value) => void setStartInTray(value)} />
        <SwitchRow
          name="autoStartOnBoot"
          label={t('settings.autoStart')}
          checked={settings.autoStartOnBoot}
          onChange={(value) => void setAutoStartOnBoot(value)}
        />
      </SettingsGroup>
      <SectionHeading>{t('settings.about')}</SectionHeading>
      <AboutBox {...props} />
    </>
  );
}
