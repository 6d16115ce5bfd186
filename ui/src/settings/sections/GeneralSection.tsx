import { useId } from 'react';
import { useTranslation } from 'react-i18next';
import { AppUpdateAbout } from '../../app-update/AppUpdateAbout';
import { useSettingsContext } from '../../frame/SettingsProvider';
import { frontendLog } from '../../lib/frontendLog';
import { nativeApi } from '../../lib/nativeApi';
import { ControlRow, SectionHeading, SettingsGroup, SwitchRow } from '../controls';
import { communityUrl, releaseNotesUrl } from '../links';

function openPage(url: string) {
  nativeApi.openExternalUrl(url).catch((error: unknown) => frontendLog('error', 'Failed to open url', { url, error }));
}

/** The links to the maker's pages, then the update rows (version, status, check or install). */
function AboutBox() {
  const { t } = useTranslation();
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
      <AppUpdateAbout />
    </div>
  );
}

export function GeneralSection() {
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
      <AboutBox />
    </>
  );
}
