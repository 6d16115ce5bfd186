import { useEffect, useRef, useState } from 'react';
import { Dashboard } from '../dashboard/Dashboard';
import { TitleBar } from '../dashboard/TitleBar';
import { useSettingsContext } from '../frame/SettingsProvider';
import { useSystemColorModeState } from '../frame/useSystemColorMode';
import { useMainWindowAutoHeight } from '../frame/windowHeight';
import { isShellAvailable, isWidgetWindow } from '../lib/shell';
import { WidgetPage } from '../widget/WidgetPage';
import { SettingsOverlay, type SettingsSection } from '../settings/SettingsOverlay';

export type { SettingsSection };

export const TAB_TRAVERSAL_ATTRIBUTE = 'data-allow-tab-focus-traversal';

/** The page is an app window: no browser context menu anywhere. */
function useContextMenuSuppression(): void {
  useEffect(() => {
    const suppress = (event: Event) => event.preventDefault();
    document.addEventListener('contextmenu', suppress);
    return () => document.removeEventListener('contextmenu', suppress);
  }, []);
}

/** Tab moves focus only inside regions that ask for it; elsewhere it does nothing. */
export function swallowTabOutsideTraversalRegions(event: KeyboardEvent): void {
  if (event.key !== 'Tab') return;
  const target = event.target instanceof Element ? event.target : null;
  if (target?.closest(`[${TAB_TRAVERSAL_ATTRIBUTE}]`)) return;
  event.preventDefault();
  event.stopPropagation();
}

function useTabSwallowing(): void {
  useEffect(() => {
    // Capture on the window runs before every other key handler of the page.
    window.addEventListener('keydown', swallowTabOutsideTraversalRegions, true);
    return () => window.removeEventListener('keydown', swallowTabOutsideTraversalRegions, true);
  }, []);
}

/**
 * Sets the class "dark" on the document element for the main window's
 * colour mode; answers whether that mode is known (the system's, when the
 * settings follow it, has been asked), so the window does not show light
 * and turn dark.
 */
function useMainWindowColorMode(): boolean {
  const { settings } = useSettingsContext();
  const system = useSystemColorModeState();
  const mode = settings?.mainWindowColorMode ?? 'system';
  const dark = mode === 'dark' || (mode !== 'light' && system.mode === 'dark');

  useEffect(() => {
    document.documentElement.classList.toggle('dark', dark);
  }, [dark]);
  useEffect(() => () => document.documentElement.classList.remove('dark'), []);
  return mode === 'dark' || mode === 'light' || system.known;
}

function WidgetFrame() {
  useEffect(() => {
    document.body.classList.add('widget-mode');
    return () => document.body.classList.remove('widget-mode');
  }, []);
  return <WidgetPage />;
}

function MainFrame() {
  const { settings, isLoading } = useSettingsContext();
  const contentRef = useRef<HTMLDivElement>(null);
  const [settingsSection, setSettingsSection] = useState<SettingsSection | null>(null);
  const profileCount = settings?.providerProfiles?.length ?? 0;

  useTabSwallowing();
  const colorModeKnown = useMainWindowColorMode();
  useMainWindowAutoHeight(contentRef, profileCount, isShellAvailable(), !isLoading && colorModeKnown);

  return (
    <div className="app-main">
      <div className="app-main-column">
        <div className="app-title-spacer" aria-hidden="true" />
        <TitleBar onOpenSettings={() => setSettingsSection('general')} />
        <main className="app-content">
          <div ref={contentRef} className="app-content-box" data-settings-section={settingsSection ?? undefined}>
            <Dashboard onOpenBackupSettings={() => setSettingsSection('backup')} />
          </div>
        </main>
      </div>
      {/* The window keeps the dashboard's height: the overlay is fixed over it and scrolls inside. */}
      {settingsSection !== null && <SettingsOverlay initialSection={settingsSection} onClose={() => setSettingsSection(null)} />}
    </div>
  );
}

/** The top component inside all providers: the widget page in the widget window, else the main frame. */
export function AppShell() {
  useContextMenuSuppression();
  return isWidgetWindow() ? <WidgetFrame /> : <MainFrame />;
}
