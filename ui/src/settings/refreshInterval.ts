import type { Translate } from '../i18n';

/** The refresh interval choices of the settings page, in seconds (0 = no automatic refresh). */
export const REFRESH_INTERVAL_CHOICES: readonly number[] = [0, 1, 3, 5, 15, 30, 60, 300];

/** "Disabled" for 0, seconds below a minute ("30s"), else whole minutes ("5m"). */
export function formatRefreshInterval(seconds: number, t: Translate): string {
  if (seconds === 0) return t('settings.disabled');
  if (seconds < 60) return `${seconds}${t('settings.secondAbbrev')}`;
  return `${seconds / 60}${t('settings.minuteAbbrev')}`;
}
