import { useEffect, useMemo, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { ClockGlyph } from '../components/glyphs';
import { useProviderDataContext } from '../frame/ProviderDataProvider';
import type { Translate } from '../i18n';
import type { ProviderProfile } from '../lib/types';
import { ticksWhileVisible } from '../lib/visibleInterval';
import { ProviderIcon } from '../usage';
import { useLabelsKeptInside } from './keepInside';
import {
  msUntilTimelineChange,
  timelineEntries,
  timelinePositionAt,
  timelineTicks,
  timelineTooltip,
  type TimelineEntry,
} from './timeline';
import './dashboard.css';

interface PinProps {
  entry: TimelineEntry;
  now: number;
  hovered: string | null;
  onHover: (profileId: string | null) => void;
  translate: Translate;
}

function TimelinePin({ entry, now, hovered, onHover, translate }: PinProps) {
  const position = timelinePositionAt(entry.resetsAt, now);
  const linked = hovered === entry.providerProfileId;
  const hidden = hovered !== null && !linked;
  const className = [
    'timeline-pin',
    entry.periodType === '5h' ? 'timeline-pin-5h' : 'timeline-pin-7d',
    linked ? 'timeline-pin-linked' : '',
    hidden ? 'timeline-pin-hidden' : '',
  ]
    .filter(Boolean)
    .join(' ');
  return (
    <div
      className={className}
      style={{ left: `${position}%` }}
      data-entry-id={entry.id}
      data-position={position.toFixed(2)}
      onMouseEnter={() => onHover(entry.providerProfileId)}
      onMouseLeave={() => onHover(null)}
    >
      <div className="timeline-pin-tooltip" role="tooltip">
        {timelineTooltip(entry.resetsAt, now, translate)}
      </div>
      <div className="timeline-pin-head">
        <ProviderIcon provider={entry.providerKind} size={12} />
      </div>
      <div className="timeline-pin-stem" />
      <div className="timeline-pin-chip" title={entry.nickname}>
        {entry.nickname}
      </div>
    </div>
  );
}

/** The coming resets of every profile on one axis: five hours on the left half, up to seven days on the right. */
export function ResetTimeline({ profiles }: { profiles: readonly ProviderProfile[] }) {
  const { t } = useTranslation();
  const translate: Translate = (key, values) => t(key, values ?? {});
  const { providerDataMap, hoveredProviderProfileId, setHoveredProviderProfileId } = useProviderDataContext();
  const [now, setNow] = useState(() => Date.now());
  const entries = useMemo(() => timelineEntries(profiles, providerDataMap, now), [profiles, providerDataMap, now]);
  const resetTimes = useRef<number[]>([]);
  resetTimes.current = entries.map((entry) => entry.resetsAt.getTime());
  // The timeline is drawn again whenever it would read differently (not
  // while the page is hidden), and new figures at the present time.
  useEffect(() => {
    setNow(Date.now());
    return ticksWhileVisible(
      () => setNow(Date.now()),
      () => msUntilTimelineChange(resetTimes.current, Date.now()),
    );
  }, [profiles, providerDataMap]);
  const panelRef = useRef<HTMLDivElement>(null);
  useLabelsKeptInside(panelRef, entries.length > 0);

  if (entries.length === 0) return null;

  return (
    <section className="reset-timeline" aria-label={t('dashboard.resetTimeline')}>
      <div className="reset-timeline-heading">
        <ClockGlyph size={12} />
        <span>{t('dashboard.resetTimeline')}</span>
      </div>
      <div ref={panelRef} className="reset-timeline-panel">
        <div className="reset-timeline-axis-area">
          <div className="reset-timeline-band" />
          <div className="reset-timeline-axis reset-timeline-axis-5h" />
          <div className="reset-timeline-axis reset-timeline-axis-7d" />
          {timelineTicks.map((tick) => (
            <div key={tick.position} className={`reset-timeline-tick reset-timeline-tick-${tick.kind}`} style={{ left: `${tick.position}%` }}>
              {tick.label && <span className="reset-timeline-tick-label">{tick.label(translate)}</span>}
            </div>
          ))}
          {entries.map((entry) => (
            <TimelinePin
              key={entry.id}
              entry={entry}
              now={now}
              hovered={hoveredProviderProfileId}
              onHover={setHoveredProviderProfileId}
              translate={translate}
            />
          ))}
        </div>
      </div>
    </section>
  );
}
