import { QueryClientProvider, type QueryClient } from '@tanstack/react-query';
import type { ReactNode } from 'react';
import { createRoot } from 'react-dom/client';
import { ErrorBoundary } from '../components/ErrorBoundary';
import { AppUpdateProvider } from '../app-update/AppUpdateProvider';
import { ProviderDataProvider } from '../frame/ProviderDataProvider';
import {
  listenEarlySettingsChanged,
  readMergedSettings,
  SettingsProvider,
  useSettingsContext,
  type EarlySettingsChanged,
} from '../frame/SettingsProvider';
import { ToastProvider } from '../frame/ToastProvider';
import { changeLanguage, initI18n } from '../i18n';
import { frontendLog } from '../lib/frontendLog';
import { createQueryClient } from '../lib/queryClient';
import { isShellAvailable } from '../lib/shell';
import { useTrayHostPresent } from '../lib/trayHost';
import { uiFontLoaded } from '../lib/uiFont';
import { useKeyringUnlocked } from '../provider-card/keyringUnlocked';
import { effectiveDisplayMode } from '../widget/controllers';
import type { Settings } from '../lib/types';
import { AppShell } from './AppShell';

/**
 * The update state, checking while the main window is hidden only when the
 * widget shows what it finds (not in the panel mode, where no widget shows).
 */
function AppUpdateBySettings({ children }: { children: ReactNode }) {
  const { settings } = useSettingsContext();
  const trayHost = useTrayHostPresent();
  const widgetShows = settings?.widgetVisible === true && effectiveDisplayMode(settings.widgetDisplayMode, trayHost) !== 'panel';
  return <AppUpdateProvider checkWhileHidden={widgetShows}>{children}</AppUpdateProvider>;
}

/** Reads the settings and switches the language before the first draw; null when reading failed. */
export async function loadStartupSettings(): Promise<Settings | null> {
  if (!isShellAvailable()) return null;
  let settings: Settings | null = null;
  try {
    settings = await readMergedSettings();
  } catch (error) {
    frontendLog('error', 'Failed to load settings on startup', { error });
    return null;
  }
  try {
    if (settings.language) await changeLanguage(settings.language);
  } catch (error) {
    frontendLog('error', 'Failed to load settings on startup', { error });
  }
  return settings;
}

/** Follows the keyring's unlock in this window's query cache. */
function KeyringUnlockFollower() {
  useKeyringUnlocked();
  return null;
}

export interface PageRootProps {
  initialSettings: Settings | null;
  queryClient: QueryClient;
  earlySettingsChanged?: EarlySettingsChanged;
}

export function PageRoot({ initialSettings, queryClient, earlySettingsChanged }: PageRootProps) {
  return (
    <ToastProvider>
      <QueryClientProvider client={queryClient}>
        <KeyringUnlockFollower />
        <SettingsProvider initialSettings={initialSettings} earlySettingsChanged={earlySettingsChanged}>
          <AppUpdateBySettings>
            <ProviderDataProvider>
              <ErrorBoundary>
                <AppShell />
              </ErrorBoundary>
            </ProviderDataProvider>
          </AppUpdateBySettings>
        </SettingsProvider>
      </QueryClientProvider>
    </ToastProvider>
  );
}

/** Starts the page in either window. A reload runs all of this again with fresh state. */
export async function startPage(rootElement: HTMLElement): Promise<void> {
  // The translation runtime is set up once, before settings are read.
  try {
    await initI18n();
  } catch (error) {
    frontendLog('error', 'Failed to initialize translations', { error });
  }
  // Listening starts before the read, so a save from the other window meanwhile is not missed.
  const earlySettingsChanged = isShellAvailable() ? listenEarlySettingsChanged() : undefined;
  const [initialSettings] = await Promise.all([loadStartupSettings(), uiFontLoaded()]);
  createRoot(rootElement).render(
    <PageRoot initialSettings={initialSettings} queryClient={createQueryClient()} earlySettingsChanged={earlySettingsChanged} />,
  );
}
