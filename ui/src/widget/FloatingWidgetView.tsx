import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { useSettingsContext } from '../frame/SettingsProvider';
import { isShellAvailable } from '../lib/shell';
import type { ProviderProfile } from '../lib/types';
import { useProviderCard } from '../provider-card/useProviderCard';
import { ProviderIcon } from '../usage/ProviderIcon';
import { usageBarColor, usageDisplayValue } from '../usage/usageDisplay';
import { floatingWidgetController } from './controllers';
import { RowLabel } from './RowLabel';
import { UpdateBorder } from './UpdateBorder';
import { useAppUpdateAvailableVersion, useTimeView, useWidgetPointer } from './widgetHooks';
import {
  floatingMinWidth,
  largestTrailingWidths,
  percentageText,
  profileRows,
  remainingTimeText,
  rowKey,
  shownProfiles,
  withoutTrailingWidths,
  withTrailingWidths,
  WIDGET_MIN_HEIGHT,
  WIDGET_TWO_BAR_ROW_HEIGHT,
  type TrailingWidths,
  type WidgetRow,
} from './widgetModel';
import { useWidgetSizeSync } from './useWidgetSizeSync';

interface TrailingSizing {
  showRemainingTime: boolean;
  nowMs: number;
  /** Largest known widths over the drawn rows (0 while none is known). */
  largest: TrailingWidths;
  report: (key: string, widths: TrailingWidths) => void;
  drop: (key: string) => void;
}

function FloatingBarLine({ profileId, row, reversed, sizing }: { profileId: string; row: WidgetRow; reversed: boolean; sizing: TrailingSizing }) {
  const { t } = useTranslation();
  const key = rowKey(profileId, row.id);
  const shown = usageDisplayValue(row.usage, reversed);
  const percent = percentageText(shown);
  const remaining = remainingTimeText(row.resetAt, sizing.nowMs, t);
  const percentCopy = useRef<HTMLSpanElement>(null);
  const remainingCopy = useRef<HTMLSpanElement>(null);
  const { report, drop } = sizing;

  // Measured on hidden copies, so fixing the visible width cannot change the measurement.
  useLayoutEffect(() => {
    const percentageWidth = Math.ceil(percentCopy.current?.getBoundingClientRect().width ?? 0);
    const remainingWidth = Math.ceil(remainingCopy.current?.getBoundingClientRect().width ?? 0);
    report(key, { percentageWidth, remainingWidth });
  }, [key, percent, remaining, report]);
  useEffect(() => () => drop(key), [key, drop]);

  const { showRemainingTime, largest } = sizing;
  const percentWidth = largest.percentageWidth > 0 ? `${largest.percentageWidth}px` : 'auto';
  const remainingWidth = largest.remainingWidth > 0 ? `${largest.remainingWidth}px` : 'auto';
  return (
    <div className="floating-bar-line" data-row-id={row.id}>
      <RowLabel className="floating-bar-label" text={row.label} />
      <span className="floating-bar-track">
        {shown !== null && (
          <span className="floating-bar-fill" style={{ width: `${shown}%`, backgroundColor: usageBarColor(row.usage, reversed).barClass }} />
        )}
      </span>
      <span className="floating-bar-trailing">
        <span
          className="floating-bar-text floating-bar-percent"
          style={{ width: showRemainingTime ? 0 : percentWidth, opacity: showRemainingTime ? 0 : 1 }}
          aria-hidden={showRemainingTime || undefined}
        >
          {percent}
        </span>
        <span
          className="floating-bar-text floating-bar-remaining"
          style={{ width: showRemainingTime ? remainingWidth : 0, opacity: showRemainingTime ? 1 : 0 }}
          aria-hidden={!showRemainingTime || undefined}
        >
          {remaining}
        </span>
        <span className="widget-measure" aria-hidden="true">
          <span ref={percentCopy}>{percent}</span>
          <span ref={remainingCopy}>{remaining}</span>
        </span>
      </span>
    </div>
  );
}

function FloatingProfileRow({ profile, sizing }: { profile: ProviderProfile; sizing: TrailingSizing }) {
  const { t } = useTranslation();
  const { settings } = useSettingsContext();
  const { usageData, lastKnownSince } = useProviderCard(profile);
  const hideSpark = Boolean(settings?.openaiHideSparkUsage);
  const rows = useMemo(() => {
    const { base, extra } = profileRows(profile.kind, usageData, 'floating', hideSpark, t);
    return [...base, ...extra];
  }, [profile.kind, usageData, hideSpark, t]);
  const reversed = Boolean(settings?.reverseUsageDisplay);
  return (
    <div
      className={`floating-row${lastKnownSince ? ' widget-last-known' : ''}`}
      data-profile-id={profile.id}
      style={{ minHeight: rows.length > 1 ? WIDGET_TWO_BAR_ROW_HEIGHT : WIDGET_MIN_HEIGHT }}
    >
      <span className="floating-row-icon">
        <ProviderIcon provider={profile.kind} size={18} />
      </span>
      <div className="floating-row-bars">
        {rows.map((row) => (
          <FloatingBarLine key={row.id} profileId={profile.id} row={row} reversed={reversed} sizing={sizing} />
        ))}
      </div>
    </div>
  );
}

/** The floating widget: a small box with one row per pinned profile. */
export function FloatingWidgetView() {
  const { t } = useTranslation();
  const { settings } = useSettingsContext();
  const current = settings!;
  const controller = floatingWidgetController;
  const boxRef = useRef<HTMLDivElement>(null);
  const timeView = useTimeView();
  const [measured, setMeasured] = useState<ReadonlyMap<string, TrailingWidths>>(() => new Map());
  const report = useCallback((key: string, widths: TrailingWidths) => setMeasured((old) => withTrailingWidths(old, key, widths)), []);
  const drop = useCallback((key: string) => setMeasured((old) => withoutTrailingWidths(old, key)), []);
  const largest = useMemo(() => largestTrailingWidths(measured, measured.keys()), [measured]);
  const sizing: TrailingSizing = { showRemainingTime: timeView.showRemainingTime, nowMs: timeView.nowMs, largest, report, drop };

  const profiles = shownProfiles(current);
  const updateVersion = useAppUpdateAvailableVersion();
  const pointer = useWidgetPointer(controller, timeView.toggle, { doubleClick: true });

  useWidgetSizeSync(boxRef, {
    enabled: Boolean(current.widgetVisible) && isShellAvailable(),
    controller,
    settings: { ...current, widgetDisplayMode: 'floating' },
  });

  const opacity = controller.getContainerOpacity(current);
  return (
    <div
      ref={boxRef}
      className={`floating-widget ${controller.getContainerCursorClass()}`}
      data-time-view={timeView.showRemainingTime || undefined}
      style={{ minWidth: floatingMinWidth(current.widgetUsageBarWidthPercent), backgroundColor: `rgba(255, 248, 239, ${opacity})` }}
      onMouseDown={pointer.onMouseDown}
      onContextMenu={pointer.onContextMenu}
      onDoubleClick={pointer.onDoubleClick}
      onDragStart={pointer.onDragStart}
    >
      {profiles.length === 0 ? (
        <div className="floating-empty">{t('widget.noActiveWidgets')}</div>
      ) : (
        profiles.map((profile) => <FloatingProfileRow key={profile.id} profile={profile} sizing={sizing} />)
      )}
      {updateVersion !== null && <UpdateBorder view="floating" />}
    </div>
  );
}
