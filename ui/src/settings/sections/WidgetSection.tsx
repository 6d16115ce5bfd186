import { useEffect, useId, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { WidgetGlyph } from '../../components/glyphs';
import { useSettingsContext } from '../../frame/SettingsProvider';
import type { Translate } from '../../i18n';
import { isPanelModeAvailable, isTaskbarWidgetAvailable } from '../../lib/shell';
import { useTrayHostPresent } from '../../lib/trayHost';
import type { MonitorInfo, WidgetPosition } from '../../lib/types';
import { SectionHeading, SettingsGroup, SwitchRow } from '../controls';
import { useCanEnableWidget } from '../useCanEnableWidget';
import type { MonitorList } from '../useMonitorList';

export const WIDGET_OPACITY_MIN_PERCENT = 30;
export const WIDGET_OPACITY_MAX_PERCENT = 100;

/** "Monitor 2 - Office (2560x1440)": the number, the name when it is not blank, the size. */
export function monitorLabel(monitor: MonitorInfo, t: Translate): string {
  const name = monitor.name?.trim() ? ` - ${monitor.name}` : '';
  return `${t('settings.widgetMonitorNumber', { number: monitor.number })}${name} (${monitor.width}x${monitor.height})`;
}

/**
 * Why the taskbar mode cannot be chosen, as the tooltip's key, or null when
 * it can: this desktop has no taskbar widget, or the widget's monitor is not
 * the primary one (unknown before the first monitor load, when only "no
 * monitor chosen" passes).
 */
export function taskbarModeBlocker(
  taskbarAvailable: boolean,
  widgetMonitorId: string | null,
  primaryId: string | null,
  monitorsLoaded: boolean,
): string | null {
  if (!taskbarAvailable) return 'settings.widgetTaskbarUnavailable';
  const onPrimary = monitorsLoaded ? widgetMonitorId === null || widgetMonitorId === primaryId : widgetMonitorId === null;
  return onPrimary ? null : 'settings.widgetTaskbarPrimaryMonitorOnly';
}

const positionGrid: ReadonlyArray<{ position: WidgetPosition; key: string } | null> = [
  { position: 'top-left', key: 'settings.topLeft' },
  { position: 'top-center', key: 'settings.topCenter' },
  { position: 'top-right', key: 'settings.topRight' },
  { position: 'left-center', key: 'settings.leftCenter' },
  null,
  { position: 'right-center', key: 'settings.rightCenter' },
  { position: 'bottom-left', key: 'settings.bottomLeft' },
  { position: 'bottom-center', key: 'settings.bottomCenter' },
  { position: 'bottom-right', key: 'settings.bottomRight' },
];

const sameIds = (a: readonly string[], b: readonly string[]) => a.length === b.length && a.every((id, index) => id === b[index]);

/** The opacity slider: dragging shows the value; releasing (mouse or key) saves it. */
function OpacitySlider({ disabled }: { disabled: boolean }) {
  const { t } = useTranslation();
  const { settings, setWidgetOpacity } = useSettingsContext();
  const stored = settings?.widgetOpacity ?? 1;
  const storedPercent = Math.round(stored * 100);
  const [shown, setShown] = useState(storedPercent);
  const shownRef = useRef(shown);
  const id = useId();

  // A saved or arriving value replaces the one being dragged.
  useEffect(() => {
    shownRef.current = storedPercent;
    setShown(storedPercent);
  }, [stored]);

  const save = () => {
    const percent = shownRef.current;
    if (percent / 100 !== stored) void setWidgetOpacity(percent / 100);
  };

  return (
    <div className="settings-slider-block">
      <div className="settings-slider-head">
        <label htmlFor={id}>{t('settings.widgetOpacity')}</label>
        <span className="settings-slider-value">{Math.round(shown)}%</span>
      </div>
      <input
        id={id}
        type="range"
        className="settings-slider"
        data-setting="widgetOpacity"
        min={WIDGET_OPACITY_MIN_PERCENT}
        max={WIDGET_OPACITY_MAX_PERCENT}
        step={1}
        value={shown}
        disabled={disabled}
        onChange={(event) => {
          const value = Number(event.target.value);
          shownRef.current = value;
          setShown(value);
        }}
        onPointerDown={() => {
          // The release may land outside the slider; it still ends the drag.
          window.addEventListener('pointerup', save, { once: true });
        }}
        onKeyUp={save}
      />
      <div className="settings-slider-ends">
        <span>30%</span>
        <span>100%</span>
      </div>
    </div>
  );
}

export function WidgetSection({ monitors }: { monitors: MonitorList }) {
  const { t } = useTranslation();
  const {
    settings,
    setWidgetVisible,
    updateSettings,
    setWidgetDisplayMode,
    setWidgetUsageBarWidthPercent,
    setWidgetMonitorId,
    setWidgetPosition,
  } = useSettingsContext();
  const auth = useCanEnableWidget();
  const monitorId = useId();
  const barWidthId = useId();
  const trayHost = useTrayHostPresent();

  if (!settings) return null;

  const taskbarMode = settings.widgetDisplayMode === 'taskbar';
  // Where the tray icon shows the usage, the stored "taskbar" is the panel: nothing to embed, any monitor.
  const panel = isPanelModeAvailable();
  const panelMode = panel && taskbarMode;
  const taskbarBlocker = panel
    ? null
    : taskbarModeBlocker(isTaskbarWidgetAvailable(), settings.widgetMonitorId, monitors.primaryId, monitors.loaded);
  const primaryOnly = t('settings.widgetTaskbarPrimaryMonitorOnly');

  const shownOn = auth.canEnableWidget && settings.widgetVisible;
  const switchOn = () => {
    if (!auth.hasAnyAuthenticated) return;
    const pinned = settings.widgetProviderIds ?? [];
    const next =
      auth.hasAnyPinnedAuthenticated || auth.firstAuthenticatedProviderProfileId === null
        ? pinned
        : [auth.firstAuthenticatedProviderProfileId];
    if (sameIds(next, pinned)) void setWidgetVisible(true);
    else void updateSettings((current) => ({ ...current, widgetVisible: true, widgetProviderIds: next }));
  };

  return (
    <>
      <SectionHeading>{t('settings.visibility')}</SectionHeading>
      <SettingsGroup>
        <SwitchRow
          name="widgetVisible"
          label={t('settings.widgetVisible')}
          checked={shownOn}
          // Switching on needs a signed-in profile; switching off never does
          // (a pin whose state could not be read shows the widget on).
          disabled={!shownOn && !auth.hasAnyAuthenticated}
          onChange={(on) => (on ? switchOn() : void setWidgetVisible(false))}
        />
      </SettingsGroup>

      <SectionHeading>{t('settings.widgetDisplayMode')}</SectionHeading>
      <div className="settings-choice-pair" role="group" aria-label={t('settings.widgetDisplayMode')}>
        <button
          type="button"
          className="settings-choice"
          data-mode="floating"
          aria-pressed={!taskbarMode}
          onClick={() => void setWidgetDisplayMode('floating')}
        >
          {t('settings.widgetDisplayModeFloating')}
        </button>
        <button
          type="button"
          className="settings-choice"
          data-mode="taskbar"
          aria-pressed={taskbarMode}
          disabled={taskbarBlocker !== null}
          title={taskbarBlocker !== null ? t(taskbarBlocker) : undefined}
          onClick={() => void setWidgetDisplayMode('taskbar')}
        >
          {t(panel ? 'settings.widgetDisplayModePanel' : 'settings.widgetDisplayModeTaskbar')}
        </button>
      </div>
      {panel && <p className="settings-note">{t('settings.widgetPanelNote')}</p>}
      {/* Why the chosen Panel shows the floating widget: no tray to draw the usage into. */}
      {panelMode && !trayHost && (
        <p className="settings-note" data-note="panel-without-tray" role="status">
          {t('settings.widgetPanelNoTray')}
        </p>
      )}

      <SectionHeading>{t('settings.appearance')}</SectionHeading>
      <SettingsGroup>
        <div className={taskbarMode ? 'settings-dimmed' : undefined}>
          <OpacitySlider disabled={taskbarMode} />
        </div>
        <div className="settings-slider-block">
          <div className="settings-slider-head">
            <label htmlFor={barWidthId}>{t('settings.widgetUsageBarWidth')}</label>
            <span className="settings-slider-value">{settings.widgetUsageBarWidthPercent}%</span>
          </div>
          <input
            id={barWidthId}
            type="range"
            className="settings-slider"
            data-setting="widgetUsageBarWidthPercent"
            min={60}
            max={100}
            step={1}
            value={settings.widgetUsageBarWidthPercent}
            onChange={(event) => void setWidgetUsageBarWidthPercent(Number(event.target.value))}
          />
          <div className="settings-slider-ends">
            <span>60%</span>
            <span>100%</span>
          </div>
        </div>
      </SettingsGroup>

      <SectionHeading>{t('settings.layout')}</SectionHeading>
      <SettingsGroup>
        <div className={`settings-row${panelMode ? ' settings-dimmed' : ''}`} data-setting="widgetMonitor">
          <label className="settings-row-label" htmlFor={monitorId}>
            {t('settings.widgetMonitor')}
          </label>
          <select
            id={monitorId}
            className="settings-select settings-monitor-select"
            value={settings.widgetMonitorId ?? ''}
            disabled={panelMode}
            title={taskbarMode && !panel ? primaryOnly : undefined}
            onChange={(event) => void setWidgetMonitorId(event.target.value === '' ? null : event.target.value)}
          >
            {monitors.monitors.length === 0 ? (
              <option value="">{t('settings.widgetMonitorFallback')}</option>
            ) : (
              monitors.monitors.map((monitor) => {
                const blocked = taskbarMode && !panel && monitor.id !== monitors.primaryId;
                return (
                  <option key={monitor.id} value={monitor.id} disabled={blocked} title={blocked ? primaryOnly : undefined}>
                    {monitorLabel(monitor, t)}
                  </option>
                );
              })
            )}
          </select>
        </div>
        <div className={`settings-position${taskbarMode ? ' settings-dimmed' : ''}`}>
          <div className="settings-position-frame">
            {positionGrid.map((cell, index) =>
              cell === null ? (
                <span key="centre" className="settings-position-centre" aria-hidden="true">
                  <WidgetGlyph size={18} />
                </span>
              ) : (
                <button
                  key={cell.position}
                  type="button"
                  className="settings-position-cell"
                  data-position={cell.position}
                  data-index={index}
                  title={t(cell.key)}
                  aria-label={t(cell.key)}
                  aria-pressed={settings.widgetPosition === cell.position}
                  disabled={taskbarMode}
                  onClick={() => void setWidgetPosition(cell.position)}
                >
                  {settings.widgetPosition === cell.position && <WidgetGlyph size={14} />}
                </button>
              ),
            )}
          </div>
          <p className="settings-note">{t('settings.widgetPositionNote')}</p>
        </div>
      </SettingsGroup>
    </>
  );
}
