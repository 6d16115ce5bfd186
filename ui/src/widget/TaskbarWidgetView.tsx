import { Fragment, useEffect, useMemo, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { useSettingsContext } from '../frame/SettingsProvider';
import { useSystemColorMode } from '../frame/useSystemColorMode';
import { isShellAvailable } from '../lib/shell';
import type { ProviderProfile } from '../lib/types';
import { useProviderCard } from '../provider-card/useProviderCard';
import { ProviderIcon } from '../usage/ProviderIcon';
import { usageBarColor, usageDisplayValue } from '../usage/usageDisplay';
import { taskbarWidgetController } from './controllers';
import { RowLabel } from './RowLabel';
import { UpdateBorder } from './UpdateBorder';
import { useAppUpdateAvailableVersion, useTimeView, useWidgetPointer } from './widgetHooks';
import { percentageText, profileRows, remainingTimeText, shownProfiles, taskbarColumns, taskbarGroups, type GroupSlot } from './widgetModel';
import { useWidgetSizeSync } from './useWidgetSizeSync';

interface RowTexts {
  showRemainingTime: boolean;
  nowMs: number;
  reversed: boolean;
}

function TaskbarSlot({ slot, texts }: { slot: GroupSlot; texts: RowTexts }) {
  const { t } = useTranslation();
  if (slot === null) {
    // A gap keeps its line: five-hour rows stay above, seven-day rows below.
    return (
      <>
        <span className="taskbar-gap" />
        <span className="taskbar-gap" />
        <span className="taskbar-gap" />
      </>
    );
  }
  const shown = usageDisplayValue(slot.usage, texts.reversed);
  return (
    <>
      <RowLabel className="taskbar-label" rowId={slot.id} text={slot.label} />
      <span className="taskbar-track">
        {shown !== null && (
          <span className="taskbar-fill" style={{ width: `${shown}%`, backgroundColor: usageBarColor(slot.usage, texts.reversed).barClass }} />
        )}
      </span>
      <span className="taskbar-value">
        <span className="taskbar-value-text" style={{ opacity: texts.showRemainingTime ? 0 : 1 }} aria-hidden={texts.showRemainingTime || undefined}>
          {percentageText(shown)}
        </span>
        <span className="taskbar-value-text" style={{ opacity: texts.showRemainingTime ? 1 : 0 }} aria-hidden={!texts.showRemainingTime || undefined}>
          {remainingTimeText(slot.resetAt, texts.nowMs, t)}
        </span>
      </span>
    </>
  );
}

function TaskbarSection({ profile, texts, columns, dark }: { profile: ProviderProfile; texts: RowTexts; columns: string; dark: boolean }) {
  const { t } = useTranslation();
  const { settings } = useSettingsContext();
  const { usageData, lastKnownSince } = useProviderCard(profile);
  const hideSpark = Boolean(settings?.openaiHideSparkUsage);
  const groups = useMemo(
    () => taskbarGroups(profileRows(profile.kind, usageData, 'taskbar', hideSpark, t)),
    [profile.kind, usageData, hideSpark, t],
  );
  return (
    <div className={`taskbar-section${lastKnownSince ? ' widget-last-known' : ''}`} data-profile-id={profile.id}>
      <span className={dark && profile.kind === 'openai' ? 'taskbar-icon taskbar-icon-white' : 'taskbar-icon'}>
        <ProviderIcon provider={profile.kind} size={16} />
      </span>
      {groups.map((group) => (
        <div key={group.key} className="taskbar-group" data-group={group.key} style={{ gridTemplateColumns: columns }}>
          {group.slots.map((slot, index) => (
            <Fragment key={slot?.id ?? `gap-${index}`}>
              <TaskbarSlot slot={slot} texts={texts} />
            </Fragment>
          ))}
        </div>
      ))}
    </div>
  );
}

/** The taskbar widget: a strip of the pinned profiles at the window's right edge, in the system's palette. */
export function TaskbarWidgetView() {
  const { t } = useTranslation();
  const { settings } = useSettingsContext();
  const current = settings!;
  const controller = taskbarWidgetController;
  const stripRef = useRef<HTMLDivElement>(null);
  const timeView = useTimeView();
  const { toggle } = timeView;
  const dark = useSystemColorMode() === 'dark';
  // Hidden until the host reports that the widget fits beside the task buttons.
  const [isHostVisible, setHostVisible] = useState(false);
  const updateVersion = useAppUpdateAvailableVersion();
  const pointer = useWidgetPointer(controller, toggle, { doubleClick: false });

  useEffect(() => controller.subscribeContextToggle(toggle), [controller, toggle]);
  useEffect(() => controller.subscribeOpenMainWindow(), [controller]);
  useEffect(() => controller.subscribeHostVisibility(setHostVisible), [controller]);

  useWidgetSizeSync(stripRef, {
    enabled: Boolean(current.widgetVisible) && isShellAvailable(),
    controller,
    settings: { ...current, widgetDisplayMode: 'taskbar' },
  });

  const profiles = shownProfiles(current);
  const columns = taskbarColumns(current.widgetUsageBarWidthPercent, timeView.showRemainingTime)
    .map((width) => `${width}px`)
    .join(' ');
  const texts: RowTexts = { showRemainingTime: timeView.showRemainingTime, nowMs: timeView.nowMs, reversed: Boolean(current.reverseUsageDisplay) };
  return (
    <div className={`taskbar-widget ${dark ? 'taskbar-palette-dark' : 'taskbar-palette-light'}`}>
      <div
        ref={stripRef}
        className={`taskbar-strip ${controller.getContainerCursorClass()}`}
        data-host-visible={isHostVisible}
        data-time-view={timeView.showRemainingTime || undefined}
        style={{ opacity: isHostVisible ? 1 : 0, pointerEvents: isHostVisible ? 'auto' : 'none' }}
        onMouseDown={pointer.onMouseDown}
        onContextMenu={pointer.onContextMenu}
        onDragStart={pointer.onDragStart}
      >
        {profiles.length === 0 ? (
          <div className="taskbar-empty">{t('widget.noActiveWidgets')}</div>
        ) : (
          profiles.map((profile) => <TaskbarSection key={profile.id} profile={profile} texts={texts} columns={columns} dark={dark} />)
        )}
        {updateVersion !== null && <UpdateBorder view="taskbar" />}
      </div>
    </div>
  );
}
