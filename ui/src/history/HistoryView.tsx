import { useQueries, useQuery } from '@tanstack/react-query';
import { useCallback, useEffect, useId, useMemo, useRef, useState, useSyncExternalStore, type MouseEvent, type PointerEvent, type SyntheticEvent } from 'react';
import { createPortal } from 'react-dom';
import { useTranslation } from 'react-i18next';
import { ChartGlyph, CloseGlyph, DownloadGlyph, SpinnerGlyph, WarningGlyph } from '../components/glyphs';
import { useProviderDataContext } from '../frame/ProviderDataProvider';
import { useSettingsContext } from '../frame/SettingsProvider';
import { useToast } from '../frame/ToastProvider';
import type { Translate } from '../i18n';
import { frontendLog } from '../lib/frontendLog';
import { nativeApi } from '../lib/nativeApi';
import { shellDialog } from '../lib/shell';
import { profileDisplayName } from '../lib/profileName';
import type { ProviderProfile } from '../lib/types';
import { toError } from '../provider-card/errors';
import { cycleFocus, enabledControls } from '../settings/focusCycle';
import { formatResetDate } from '../usage/resetTime';
import { formatUsagePercent } from '../usage/usageDisplay';
import { HistoryChart } from './HistoryChart';
import { chartPalettes } from './historyChart';
import { HISTORY_RANGES, historyRange, historyWindows, isHistoryEmpty, summaryTexts, type HistoryRange } from './historyData';
import './history.css';

/** The start of every query key of the view (kept only while it is open: gcTime 0). */
const historyQueryPrefix = ['usage-history'] as const;

/** Whether the page draws in the dark palette (the class "dark" on the document element). */
function subscribeToPalette(listener: () => void): () => void {
  const observer = new MutationObserver(listener);
  observer.observe(document.documentElement, { attributes: true, attributeFilter: ['class'] });
  return () => observer.disconnect();
}

function useDarkPalette(): boolean {
  return useSyncExternalStore(subscribeToPalette, () => document.documentElement.classList.contains('dark'));
}

// Events in the view go no further in the page's tree (a card's drag
// handling): the view may be drawn from inside a card.
function stop(event: SyntheticEvent): void {
  event.stopPropagation();
}

/**
 * Escape closes the view. Listened to in the bubble phase on the window, as
 * the settings page does: a popup over it takes Escape first.
 */
function useEscapeCloses(onClose: () => void): void {
  const onCloseRef = useRef(onClose);
  onCloseRef.current = onClose;
  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key === 'Escape') onCloseRef.current();
    };
    window.addEventListener('keydown', onKeyDown);
    return () => window.removeEventListener('keydown', onKeyDown);
  }, []);
}

export interface HistoryViewProps {
  providerProfile: ProviderProfile;
  onClose: () => void;
}

/**
 * A profile's usage history over the main window: one chart per window over
 * the chosen range with resets marked, how often each ran out and its median
 * peak, and the CSV export of the profile's history.
 */
export function HistoryView({ providerProfile, onClose }: HistoryViewProps) {
  const { t } = useTranslation();
  const translate: Translate = useCallback((key, values) => t(key, values ?? {}), [t]);
  const { settings } = useSettingsContext();
  const { providerDataMap } = useProviderDataContext();
  const { toast } = useToast();
  const dark = useDarkPalette();
  const titleId = useId();
  const panelRef = useRef<HTMLDivElement>(null);
  const [days, setDays] = useState<HistoryRange>(HISTORY_RANGES[0]);
  // The range ends when it was chosen: a range asked for again ends now.
  const [range, setRange] = useState(() => historyRange(HISTORY_RANGES[0], Date.now()));
  const [exporting, setExporting] = useState(false);
  const mounted = useRef(true);
  // A click closes only when both the press and the release hit the dimmed
  // layer: a drag that starts in the panel and ends outside it does not.
  const pressedOnLayer = useRef(false);
  const releasedOnLayer = useRef(false);
  const profileId = providerProfile.id;
  const kind = providerProfile.kind;
  const use24HourTime = settings?.use24HourTime ?? false;

  useEscapeCloses(onClose);

  useEffect(() => {
    mounted.current = true;
    // The window grows to give the charts room while the view is open.
    document.body.classList.add('history-open');
    const previous = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    panelRef.current?.querySelector<HTMLElement>('[aria-checked="true"]')?.focus();
    return () => {
      mounted.current = false;
      document.body.classList.remove('history-open');
      if (previous && previous.isConnected) previous.focus();
    };
  }, []);

  const summaryQuery = useQuery({
    queryKey: [...historyQueryPrefix, 'summary', profileId, days, range.to],
    queryFn: () => nativeApi.getLimitSummary(profileId, days),
    staleTime: Infinity,
    gcTime: 0,
    retry: false,
  });
  const summary = useMemo(() => summaryQuery.data?.windows ?? [], [summaryQuery.data]);

  const usage = providerDataMap[profileId]?.usageData ?? null;
  const windows = useMemo(
    () =>
      historyWindows(
        kind,
        usage,
        summary,
        {
          openaiHideSparkUsage: settings?.openaiHideSparkUsage ?? false,
          googleHideClaudeGptUsage: settings?.googleHideClaudeGptUsage ?? false,
          anthropicHideModelWindows: settings?.anthropicHideModelWindows ?? false,
        },
        translate,
      ),
    [
      kind,
      usage,
      summary,
      settings?.openaiHideSparkUsage,
      settings?.googleHideClaudeGptUsage,
      settings?.anthropicHideModelWindows,
      translate,
    ],
  );

  const historyQueries = useQueries({
    queries: windows.map((entry) => ({
      queryKey: [...historyQueryPrefix, 'points', profileId, entry.window, range.from, range.to],
      queryFn: () => nativeApi.getUsageHistory(profileId, entry.window, range.from, range.to),
      staleTime: Infinity,
      gcTime: 0,
      retry: false,
    })),
  });

  const isLoading = summaryQuery.isPending || historyQueries.some((query) => query.isPending);
  const failed = summaryQuery.isError || historyQueries.some((query) => query.isError);
  const histories = historyQueries.map((query) => query.data);
  const empty = !isLoading && !failed && isHistoryEmpty(histories, summary);

  const chooseRange = (next: HistoryRange) => {
    setDays(next);
    setRange(historyRange(next, Date.now()));
  };

  const retry = () => {
    void summaryQuery.refetch();
    for (const query of historyQueries) if (query.isError) void query.refetch();
  };

  const exportCsv = async () => {
    if (exporting) return;
    setExporting(true);
    try {
      const folder = await shellDialog.chooseFolder(translate('history.exportChooseFolder'));
      // Cancelled: nothing to say.
      if (folder === null) return;
      // The view's own profile: a card's history exports that card's rows.
      const written = await nativeApi.exportUsageHistory(folder, profileId);
      toast(translate('history.exportSuccess', { count: written.rows, file: written.path }), 'success');
    } catch (error) {
      frontendLog('error', 'Failed to export the usage history', { error });
      const reason = toError(error).message;
      toast(reason ? `${translate('history.exportFailed')} ${reason}` : translate('history.exportFailed'), 'error');
    } finally {
      if (mounted.current) setExporting(false);
    }
  };

  const tooltip = useCallback(
    (time: number, percent: number) => ({ time: formatResetDate(time, translate, use24HourTime), percent: formatUsagePercent(percent) }),
    [translate, use24HourTime],
  );
  const palette = dark ? chartPalettes.dark : chartPalettes.light;
  const name = profileDisplayName(providerProfile, settings?.providerProfiles ?? [], providerDataMap[profileId]?.accountEmail);

  const onLayerPointerDown = (event: PointerEvent<HTMLDivElement>) => {
    event.stopPropagation();
    pressedOnLayer.current = event.target === event.currentTarget;
    releasedOnLayer.current = false;
  };
  const onLayerPointerUp = (event: PointerEvent<HTMLDivElement>) => {
    event.stopPropagation();
    releasedOnLayer.current = event.target === event.currentTarget;
  };
  const onLayerClick = (event: MouseEvent<HTMLDivElement>) => {
    event.stopPropagation();
    const closes = pressedOnLayer.current && releasedOnLayer.current && event.target === event.currentTarget;
    pressedOnLayer.current = false;
    releasedOnLayer.current = false;
    if (closes) onClose();
  };

  let content;
  if (isLoading) {
    content = (
      <div className="history-state" data-state="loading">
        <SpinnerGlyph size={16} />
        <span>{t('dashboard.loading')}</span>
      </div>
    );
  } else if (failed) {
    content = (
      <div className="history-state" data-state="failed">
        <WarningGlyph size={16} className="history-warning" />
        <span>{t('history.loadFailed')}</span>
        <button type="button" className="history-button" onClick={retry}>
          {t('history.retry')}
        </button>
      </div>
    );
  } else if (empty) {
    content = (
      <div className="history-state history-empty" data-state="empty">
        <ChartGlyph size={28} className="history-empty-glyph" />
        <span className="history-empty-title">{t('history.emptyTitle')}</span>
        <span className="history-empty-description">{t('history.emptyDescription')}</span>
      </div>
    );
  } else {
    content = (
      <>
        <div className="history-key" aria-hidden="true">
          <span className="history-key-item">
            <span className="history-key-line" />
            {t('history.keyUsed')}
          </span>
          <span className="history-key-item">
            <span className="history-key-reset" />
            {t('history.keyReset')}
          </span>
        </div>
        {windows.map((entry, index) => {
          const history = histories[index];
          const row = summary.find((candidate) => candidate.window === entry.window);
          return (
            <section key={entry.window} className="history-window" data-window={entry.window} aria-label={entry.title}>
              <h3 className="history-window-title">{entry.title}</h3>
              {history && history.points.length > 0 ? (
                <HistoryChart
                  title={entry.title}
                  history={history}
                  from={range.from}
                  to={range.to}
                  days={days}
                  palette={palette}
                  tooltip={tooltip}
                  description={t('history.chartDescription', { name: entry.title, days })}
                />
              ) : (
                <div className="history-window-empty">{t('history.windowEmpty', { days })}</div>
              )}
              <ul className="history-summary">
                {summaryTexts(row, days, translate).map((text) => (
                  <li key={text}>{text}</li>
                ))}
              </ul>
            </section>
          );
        })}
      </>
    );
  }

  return createPortal(
    <div
      className="history-overlay"
      data-testid="history-overlay"
      onPointerDown={onLayerPointerDown}
      onPointerMove={stop}
      onPointerUp={onLayerPointerUp}
      onMouseDown={stop}
      onClick={onLayerClick}
      onKeyDown={(event) => {
        // Escape goes on to the window, where it closes the view.
        if (event.key !== 'Escape') event.stopPropagation();
      }}
      onContextMenu={stop}
    >
      <div
        ref={panelRef}
        className="history-panel"
        role="dialog"
        aria-modal="true"
        aria-labelledby={titleId}
        data-profile-id={profileId}
        data-allow-tab-focus-traversal=""
        onKeyDown={(event) => cycleFocus(event, enabledControls(panelRef.current))}
      >
        <header className="history-header">
          <div className="history-title" id={titleId}>
            <ChartGlyph size={14} />
            <span>{t('history.title')}</span>
            <span className="history-profile" title={name}>
              {name}
            </span>
          </div>
          <div className="history-actions">
            <div className="history-ranges" role="radiogroup" aria-label={t('history.range')}>
              {HISTORY_RANGES.map((option) => (
                <button
                  key={option}
                  type="button"
                  role="radio"
                  aria-checked={option === days}
                  className={`history-range${option === days ? ' history-range-current' : ''}`}
                  data-days={option}
                  onClick={() => chooseRange(option)}
                >
                  {t('history.rangeDays', { count: option })}
                </button>
              ))}
            </div>
            <button
              type="button"
              className="history-button"
              data-action="export-csv"
              aria-disabled={exporting || undefined}
              onClick={() => void exportCsv()}
            >
              {exporting ? <SpinnerGlyph size={12} /> : <DownloadGlyph size={12} />}
              <span>{t('history.exportCsv')}</span>
            </button>
            <button type="button" className="history-close" aria-label={t('common.close')} title={t('common.close')} onClick={onClose}>
              <CloseGlyph size={14} />
            </button>
          </div>
        </header>
        <div className="history-content">{content}</div>
      </div>
    </div>,
    document.body,
  );
}
