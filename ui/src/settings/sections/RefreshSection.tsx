import { useId } from 'react';
import { useTranslation } from 'react-i18next';
import { useProviderDataContext } from '../../frame/ProviderDataProvider';
import { useSettingsContext } from '../../frame/SettingsProvider';
import { refreshIntervalOf } from '../../lib/refreshIntervals';
import { profileDisplayName } from '../../lib/profileName';
import type { ProviderProfile } from '../../lib/types';
import { ProviderIcon } from '../../usage';
import { SectionHeading, SettingsGroup } from '../controls';
import { formatRefreshInterval, REFRESH_INTERVAL_CHOICES } from '../refreshInterval';

interface IntervalRowProps {
  profile: ProviderProfile;
  name: string;
  seconds: number;
  onChoose: (seconds: number) => void;
}

function IntervalRow({ profile, name, seconds, onChoose }: IntervalRowProps) {
  const { t } = useTranslation();
  const id = useId();
  const listed = REFRESH_INTERVAL_CHOICES.includes(seconds);
  return (
    <div className="settings-row" data-profile-id={profile.id}>
      <label className="settings-row-label settings-refresh-name" htmlFor={id}>
        <ProviderIcon provider={profile.kind} size={14} alt="" />
        <span className="settings-refresh-nickname">{name}</span>
      </label>
      <select
        id={id}
        className="settings-select"
        // A stored value that is not a choice matches no entry: a blank one
        // shows instead of the first choice.
        value={listed ? String(seconds) : ''}
        onChange={(event) => {
          if (event.target.value !== '') onChoose(Number(event.target.value));
        }}
      >
        {!listed && <option value="" disabled hidden />}
        {REFRESH_INTERVAL_CHOICES.map((choice) => (
          <option key={choice} value={String(choice)}>
            {formatRefreshInterval(choice, t)}
          </option>
        ))}
      </select>
    </div>
  );
}

export function RefreshSection() {
  const { t } = useTranslation();
  const { settings, updateProviderRefreshInterval } = useSettingsContext();
  const { providerDataMap } = useProviderDataContext();
  const profiles = settings?.providerProfiles ?? [];

  return (
    <>
      <SectionHeading>{t('settings.refreshInterval')}</SectionHeading>
      {profiles.length === 0 ? (
        <p className="settings-note">{t('settings.refreshIntervalEmpty')}</p>
      ) : (
        <SettingsGroup>
          {profiles.map((profile) => (
            <IntervalRow
              key={profile.id}
              profile={profile}
              name={profileDisplayName(profile, profiles, providerDataMap[profile.id]?.accountEmail)}
              seconds={refreshIntervalOf(settings?.providerRefreshIntervals, profile)}
              onChoose={(seconds) => void updateProviderRefreshInterval(profile.id, seconds)}
            />
          ))}
        </SettingsGroup>
      )}
    </>
  );
}
