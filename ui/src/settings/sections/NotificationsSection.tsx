import { useEffect, useId, useRef, useState, type FocusEvent, type KeyboardEvent } from 'react';
import { useTranslation } from 'react-i18next';
import { useSettingsContext } from '../../frame/SettingsProvider';
import { SectionHeading, SettingsGroup, SwitchRow } from '../controls';
import { cycleFocus, enabledControls } from '../focusCycle';
import {
  readNotificationThresholds,
  storedNotificationThresholds,
  thresholdFieldTexts,
  thresholdProblemKeys,
} from '../notificationThresholds';

/**
 * Usage notifications: on or off, and the thresholds. The two threshold
 * fields are saved together once the focus leaves them (a click elsewhere,
 * Tab, or Enter), and only when they read as one or two distinct whole
 * percentages; until then a message says what is wrong and the stored
 * thresholds stay. Tab and Shift+Tab move through the section's controls
 * (the main window lets Tab through only in regions marked for it).
 */
export function NotificationsSection() {
  const { t } = useTranslation();
  const { settings, setUsageNotificationsEnabled, setUsageNotificationThresholds } = useSettingsContext();
  const stored = storedNotificationThresholds(settings?.usageNotificationThresholds);
  const storedText = stored.join(',');
  const [fields, setFields] = useState<[string, string]>(() => thresholdFieldTexts(stored));
  const groupRef = useRef<HTMLDivElement>(null);
  const sectionRef = useRef<HTMLDivElement>(null);
  const labelId = useId();
  const messageId = useId();

  // A save (this page's, the other window's or a restore's) shows what is stored now.
  useEffect(() => {
    setFields(thresholdFieldTexts(storedNotificationThresholds(storedText.split(',').map(Number))));
  }, [storedText]);

  if (!settings) return null;
  const enabled = settings.usageNotificationsEnabled ?? true;
  const reading = readNotificationThresholds(fields[0], fields[1]);

  const commit = () => {
    if (!reading.ok) return;
    if (reading.thresholds.join(',') === storedText) {
      // Nothing to save; the fields show the stored form ("095" as "95", the lower one first).
      setFields(thresholdFieldTexts(reading.thresholds));
      return;
    }
    void setUsageNotificationThresholds(reading.thresholds);
  };
  const onGroupBlur = (event: FocusEvent<HTMLDivElement>) => {
    // Moving between the two fields is still editing.
    if (groupRef.current?.contains(event.relatedTarget as Node | null)) return;
    commit();
  };
  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === 'Enter') commit();
  };
  const field = (index: 0 | 1, labelKey: string) => {
    const invalid = !reading.ok && reading.fields.includes(index);
    return (
      <span className="settings-threshold-field">
        <input
          type="text"
          inputMode="numeric"
          autoComplete="off"
          className="settings-input settings-threshold-input"
          data-field={index === 0 ? 'first-threshold' : 'second-threshold'}
          aria-label={t(labelKey)}
          aria-invalid={invalid || undefined}
          aria-describedby={invalid ? messageId : undefined}
          value={fields[index]}
          disabled={!enabled}
          onChange={(event) => {
            const text = event.target.value;
            setFields((current) => (index === 0 ? [text, current[1]] : [current[0], text]));
          }}
          onKeyDown={onKeyDown}
        />
        <span className="settings-threshold-unit" aria-hidden="true">
          %
        </span>
      </span>
    );
  };

  return (
    <div
      ref={sectionRef}
      data-allow-tab-focus-traversal=""
      onKeyDown={(event) => cycleFocus(event, enabledControls(sectionRef.current))}
    >
      <SectionHeading>{t('settings.notifications')}</SectionHeading>
      <SettingsGroup>
        <SwitchRow
          name="usageNotificationsEnabled"
          label={t('settings.usageNotificationsEnabled')}
          checked={enabled}
          onChange={(value) => void setUsageNotificationsEnabled(value)}
        />
      </SettingsGroup>

      <SectionHeading>{t('settings.notificationThresholds')}</SectionHeading>
      <SettingsGroup>
        <div className={`settings-row${enabled ? '' : ' settings-dimmed'}`} data-setting="usageNotificationThresholds">
          <span className="settings-row-label" id={labelId}>
            {t('settings.notificationThresholdsLabel')}
          </span>
          <div ref={groupRef} className="settings-threshold-fields" role="group" aria-labelledby={labelId} onBlur={onGroupBlur}>
            {field(0, 'settings.notificationThresholdFirst')}
            {field(1, 'settings.notificationThresholdSecond')}
          </div>
        </div>
        <p className="settings-threshold-message" id={messageId} role="alert">
          {reading.ok ? '' : t(thresholdProblemKeys[reading.problem])}
        </p>
        <p className="settings-note">{t('settings.notificationThresholdsNote')}</p>
      </SettingsGroup>
    </div>
  );
}
