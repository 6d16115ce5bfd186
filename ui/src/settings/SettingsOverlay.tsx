import { useCallback, useEffect, useRef, useState, type MouseEvent, type PointerEvent, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { ArchiveGlyph, BellGlyph, BugGlyph, ClockGlyph, PaletteGlyph, SlidersGlyph, WidgetGlyph } from '../components/glyphs';
import { ProviderIcon } from '../usage';
import { initialFileBackupState, type FileBackupState } from './backup/FileBackupPanel';
import { reportCooldown, useCooldown } from './cooldown';
import { AppearanceSection } from './sections/AppearanceSection';
import { BackupSection } from './sections/BackupSection';
import { GeneralSection } from './sections/GeneralSection';
import { NotificationsSection } from './sections/NotificationsSection';
import { ProviderSection } from './sections/ProviderSection';
import { RefreshSection } from './sections/RefreshSection';
import { ReportSection, useBugReport } from './sections/ReportSection';
import { WidgetSection } from './sections/WidgetSection';
import { useWidgetSwitchOff } from './useCanEnableWidget';
import { useMonitorList } from './useMonitorList';
import './settings.css';

export type SettingsSection =
  | 'general'
  | 'refresh'
  | 'appearance'
  | 'widget'
  | 'notifications'
  | 'openai'
  | 'anthropic'
  | 'google'
  | 'backup'
  | 'report';

/** How often the report's cooldown flag is re-read. */
export const COOLDOWN_REREAD_MS = 250;

interface SideBarEntry {
  section: SettingsSection;
  labelKey: string;
  icon: ReactNode;
}

const sideBarGroups: ReadonlyArray<{ headingKey: string; entries: SideBarEntry[] }> = [
  {
    headingKey: 'settings.desktop',
    entries: [
      { section: 'general', labelKey: 'settings.general', icon: <SlidersGlyph size={14} /> },
      { section: 'refresh', labelKey: 'settings.refreshInterval', icon: <ClockGlyph size={14} /> },
      { section: 'appearance', labelKey: 'settings.appearance', icon: <PaletteGlyph size={14} /> },
      { section: 'widget', labelKey: 'settings.widget', icon: <WidgetGlyph size={14} /> },
      { section: 'notifications', labelKey: 'settings.notifications', icon: <BellGlyph size={14} /> },
    ],
  },
  {
    headingKey: 'settings.providerKinds',
    entries: [
      { section: 'openai', labelKey: 'settings.openai', icon: <ProviderIcon provider="openai" size={14} alt="" /> },
      { section: 'anthropic', labelKey: 'settings.anthropic', icon: <ProviderIcon provider="anthropic" size={14} alt="" /> },
      { section: 'google', labelKey: 'settings.google', icon: <ProviderIcon provider="google" size={14} alt="" /> },
    ],
  },
  {
    headingKey: 'settings.dataStorage',
    entries: [
      { section: 'backup', labelKey: 'settings.backup', icon: <ArchiveGlyph size={14} /> },
      { section: 'report', labelKey: 'settings.report', icon: <BugGlyph size={14} /> },
    ],
  },
];

function isEditable(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  return target instanceof HTMLInputElement || target instanceof HTMLTextAreaElement || target.isContentEditable;
}

/**
 * Escape closes the overlay; Ctrl+A (Command+A) selects nothing outside
 * fields. Listened to in the bubble phase: an open ConfirmPopup takes Escape
 * in the capture phase and stops it there, so only the popup closes.
 */
function useOverlayKeys(onClose: () => void): void {
  const onCloseRef = useRef(onClose);
  onCloseRef.current = onClose;
  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key === 'Escape') {
        onCloseRef.current();
        return;
      }
      if ((event.ctrlKey || event.metaKey) && event.key.toLowerCase() === 'a' && !isEditable(document.activeElement)) {
        event.preventDefault();
      }
    };
    window.addEventListener('keydown', onKeyDown);
    return () => window.removeEventListener('keydown', onKeyDown);
  }, []);
}

export interface SettingsOverlayProps {
  initialSection?: SettingsSection;
  onClose: () => void;
}

/** The settings page: a modal layer over the main window with a side bar of ten sections. */
export function SettingsOverlay({ initialSection = 'general', onClose }: SettingsOverlayProps) {
  const { t } = useTranslation();
  const [section, setSection] = useState<SettingsSection>(initialSection);
  // The file panel's fields survive a change of section.
  const [fileBackup, setFileBackup] = useState<FileBackupState>(initialFileBackupState);
  const monitors = useMonitorList();
  const report = useBugReport(useCooldown(reportCooldown, COOLDOWN_REREAD_MS));
  // A click closes only when both the press and the release hit the dimmed
  // layer: a drag that starts in a field and ends outside the panel does not.
  const pressedOnLayer = useRef(false);
  const releasedOnLayer = useRef(false);

  useOverlayKeys(onClose);
  useWidgetSwitchOff();

  const onLayerPointerDown = useCallback((event: PointerEvent<HTMLDivElement>) => {
    pressedOnLayer.current = event.target === event.currentTarget;
    releasedOnLayer.current = false;
  }, []);
  const onLayerPointerUp = useCallback((event: PointerEvent<HTMLDivElement>) => {
    releasedOnLayer.current = event.target === event.currentTarget;
  }, []);
  const onLayerClick = useCallback(
    (event: MouseEvent<HTMLDivElement>) => {
      const closes = pressedOnLayer.current && releasedOnLayer.current && event.target === event.currentTarget;
      pressedOnLayer.current = false;
      releasedOnLayer.current = false;
      if (closes) onClose();
    },
    [onClose],
  );

  let content: ReactNode;
  switch (section) {
    case 'general':
      content = <GeneralSection />;
      break;
    case 'refresh':
      content = <RefreshSection />;
      break;
    case 'appearance':
      content = <AppearanceSection />;
      break;
    case 'widget':
      content = <WidgetSection monitors={monitors} />;
      break;
    case 'notifications':
      content = <NotificationsSection />;
      break;
    case 'openai':
    case 'anthropic':
    case 'google':
      content = <ProviderSection kind={section} />;
      break;
    case 'backup':
      content = <BackupSection fileBackup={fileBackup} setFileBackup={setFileBackup} />;
      break;
    case 'report':
      content = <ReportSection report={report} />;
      break;
  }

  return (
    <div
      className="settings-overlay"
      data-testid="settings-overlay"
      onPointerDown={onLayerPointerDown}
      onPointerUp={onLayerPointerUp}
      onClick={onLayerClick}
    >
      <div className="settings-panel" role="dialog" aria-modal="true" aria-label={t('titleBar.settings')}>
        <nav className="settings-side-bar">
          {sideBarGroups.map((group) => (
            <div key={group.headingKey} className="settings-side-group">
              <div className="settings-side-heading">{t(group.headingKey)}</div>
              {group.entries.map((entry) => (
                <button
                  key={entry.section}
                  type="button"
                  className={`settings-side-button${entry.section === section ? ' settings-side-button-current' : ''}`}
                  data-section={entry.section}
                  aria-current={entry.section === section ? 'page' : undefined}
                  onMouseDown={(event) => event.preventDefault()}
                  onClick={() => setSection(entry.section)}
                >
                  <span className="settings-side-icon">{entry.icon}</span>
                  <span className="settings-side-label">{t(entry.labelKey)}</span>
                </button>
              ))}
            </div>
          ))}
        </nav>
        <div className="settings-content" data-section={section}>
          {content}
        </div>
      </div>
    </div>
  );
}
