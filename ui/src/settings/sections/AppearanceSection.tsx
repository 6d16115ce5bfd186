import { useTranslation } from 'react-i18next';
import { useSettingsContext } from '../../frame/SettingsProvider';
import type { ColorMode } from '../../lib/types';
import { SectionHeading, SettingsGroup, SwitchRow } from '../controls';

/** A small picture of the main window in one mode; "system" is split light | dark. */
function WindowPicture({ mode }: { mode: ColorMode }) {
  return (
    <span className={`settings-mode-picture settings-mode-picture-${mode}`} aria-hidden="true">
      <span className="settings-mode-picture-bar" />
      <span className="settings-mode-picture-card" />
      <span className="settings-mode-picture-card" />
    </span>
  );
}

const modes: ReadonlyArray<{ mode: ColorMode; labelKey: string }> = [
  { mode: 'system', labelKey: 'settings.system' },
  { mode: 'light', labelKey: 'settings.lightMode' },
  { mode: 'dark', labelKey: 'settings.darkMode' },
];

export function AppearanceSection() {
  const { t } = useTranslation();
  const { settings, setMainWindowColorMode, setMainWindowTimelineVisible, setReverseUsageDisplay, setUse24HourTime } =
    useSettingsContext();
  if (!settings) return null;
  const current = settings.mainWindowColorMode ?? 'system';

  return (
    <>
      <SectionHeading>{t('settings.appearance')}</SectionHeading>
      <div className="settings-mode-group" role="group" aria-label={t('settings.colorMode')}>
        <div className="settings-group-label">{t('settings.colorMode')}</div>
        <div className="settings-mode-choices">
          {modes.map(({ mode, labelKey }) => (
            <button
              key={mode}
              type="button"
              className="settings-mode-choice"
              data-mode={mode}
              aria-pressed={current === mode}
              onClick={() => void setMainWindowColorMode(mode)}
            >
              <WindowPicture mode={mode} />
              <span className="settings-mode-label">{t(labelKey)}</span>
            </button>
          ))}
        </div>
      </div>
      <SettingsGroup>
        <SwitchRow
          name="mainWindowTimelineVisible"
          label={t('settings.mainWindowTimelineVisible')}
          checked={settings.mainWindowTimelineVisible}
          onChange={(value) => void setMainWindowTimelineVisible(value)}
        />
        <SwitchRow
          name="reverseUsageDisplay"
          label={t('settings.reverseUsageDisplay')}
          checked={settings.reverseUsageDisplay}
          onChange={(value) => void setReverseUsageDisplay(value)}
        />
        <SwitchRow name="use24HourTime" label={t('settings.use24HourTime')} checked={settings.use24HourTime} onChange={(value) => void setUse24HourTime(value)} />
      </SettingsGroup>
    </>
  );
}
