import { useTranslation } from 'react-i18next';
import { useSettingsContext } from '../frame/SettingsProvider';
import { currentLanguage, type Translate } from '../i18n';
import type { ExtraUsageSpend } from '../lib/types';
import { paceText, usagePace } from './pace';
import { formatResetDate, formatResetText } from './resetTime';
import { formatUsagePercent, spendText, usageBarColor, usageDisplayValue } from './usageDisplay';
import './usage.css';

/** What a tile reads of a `UsageWindow` or an `ExtraUsageWindow`. */
export interface TileUsageWindow {
  utilization?: number | null;
  resets_at?: string | null;
}

export interface UsageTileProps {
  title: string;
  usage: TileUsageWindow | null | undefined;
  isLoading: boolean;
  /** The window's length, for the pace line; without it the tile has none. */
  windowLengthMs?: number | null;
  /**
   * A paid pool's amounts: the line under the bar says what was spent of
   * the limit, and the reset (if the pool has one) goes to its right.
   */
  spend?: ExtraUsageSpend | null;
}

function Skeleton({ width, height }: { width: number | string; height: number }) {
  return <div className="usage-tile-skeleton" style={{ width, height }} />;
}

/**
 * One usage window of a provider card: title and percentage, the bar, the
 * time to the reset with its date, and the pace line when there is one. Its
 * texts are worked out on every draw; the card draws it again on every poll.
 */
export function UsageTile({ title, usage, isLoading, windowLengthMs = null, spend = null }: UsageTileProps) {
  const { t } = useTranslation();
  const { settings } = useSettingsContext();

  if (isLoading) {
    return (
      <div className="usage-tile" aria-busy="true">
        <div className="usage-tile-header">
          <Skeleton width={80} height={12} />
          <Skeleton width={40} height={16} />
        </div>
        <Skeleton width="100%" height={4} />
        <Skeleton width="100%" height={8} />
      </div>
    );
  }

  const reversed = settings?.reverseUsageDisplay ?? false;
  const use24HourTime = settings?.use24HourTime ?? false;
  const utilization = usage?.utilization ?? 0;
  const shown = usageDisplayValue(utilization, reversed) ?? 0;
  // A window that came without a share (a paid pool without a limit) has
  // none to show; a missing window reads as 0 %.
  const shareless = Boolean(usage) && typeof usage?.utilization !== 'number';
  const { barClass } = usageBarColor(utilization, reversed);
  const resetsAt = usage?.resets_at ?? null;
  const translate: Translate = (key, values) => t(key, values ?? {});
  const resetText = resetsAt ? formatResetText(resetsAt, { translate }) : t('usageCard.noResetScheduled');
  const resetDate = resetsAt ? formatResetDate(resetsAt, translate, use24HourTime) : '';
  const amount = spend ? spendText(spend, translate, currentLanguage()) : null;
  // A pool without a reset time has no countdown: its amounts take the line.
  const footerStart = amount ?? resetText;
  const footerEnd = amount === null ? resetDate : resetsAt ? resetText : '';
  // The pace goes by the share used, whichever share the tile shows.
  const now = Date.now();
  const pace = paceText(usagePace(usage?.utilization, resetsAt, windowLengthMs, now), translate, now);

  return (
    <div className="usage-tile">
      <div className="usage-tile-header">
        <span className="usage-tile-title" title={title}>
          {title}
        </span>
        <span className="usage-tile-percent">{shareless ? '--' : formatUsagePercent(shown)}</span>
      </div>
      <div
        className="usage-tile-track"
        role="progressbar"
        aria-label={title}
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={Math.round(shown)}
      >
        <div className="usage-tile-fill" style={{ width: `${shown}%`, backgroundColor: barClass }} />
      </div>
      <div className="usage-tile-footer">
        <span className={amount === null ? 'usage-tile-reset-text' : 'usage-tile-reset-text usage-tile-spend'} title={footerStart}>
          {footerStart}
        </span>
        <span className="usage-tile-reset-date" title={footerEnd || undefined}>
          {footerEnd}
        </span>
      </div>
      {pace !== null && (
        <div className="usage-tile-pace" title={pace}>
          {pace}
        </div>
      )}
    </div>
  );
}
