import { useTranslation } from 'react-i18next';
import { useSettingsContext } from '../../frame/SettingsProvider';
import { SectionHeading, SettingsGroup, SwitchRow } from '../controls';

export type ProviderSectionKind = 'openai' | 'anthropic' | 'google';

/** One page per provider kind with its options (none for Z.ai). */
export function ProviderSection({ kind }: { kind: ProviderSectionKind }) {
  const { t } = useTranslation();
  const { settings, setOpenAiHideSparkUsage, setAnthropicHideOrgSelector, setAnthropicHideModelWindows, setGoogleHideClaudeGptUsage } =
    useSettingsContext();
  if (!settings) return null;
  return (
    <>
      <SectionHeading>{t(`settings.${kind}`)}</SectionHeading>
      <SettingsGroup>
        {kind === 'openai' && (
          <SwitchRow
            name="openaiHideSparkUsage"
            label={t('settings.openaiHideSparkUsage')}
            checked={settings.openaiHideSparkUsage}
            onChange={(value) => void setOpenAiHideSparkUsage(value)}
          />
        )}
        {kind === 'anthropic' && (
          <>
            <SwitchRow
              name="anthropicHideOrgSelector"
              label={t('settings.anthropicHideOrgSelector')}
              checked={settings.anthropicHideOrgSelector}
              onChange={(value) => void setAnthropicHideOrgSelector(value)}
            />
            <SwitchRow
              name="anthropicHideModelWindows"
              label={t('settings.anthropicHideModelWindows')}
              checked={settings.anthropicHideModelWindows}
              onChange={(value) => void setAnthropicHideModelWindows(value)}
            />
          </>
        )}
        {kind === 'google' && (
          <SwitchRow
            name="googleHideClaudeGptUsage"
            label={t('settings.googleHideClaudeGptUsage')}
            checked={settings.googleHideClaudeGptUsage}
            onChange={(value) => void setGoogleHideClaudeGptUsage(value)}
          />
        )}
      </SettingsGroup>
    </>
  );
}
