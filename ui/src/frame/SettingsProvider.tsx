import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { changeLanguage, currentLanguage, supportedLanguages, translate, type SupportedLanguage } from '../i18n';
import { frontendLog } from '../lib/frontendLog';
import { nativeApi } from '../lib/nativeApi';
import { listenEvent } from '../lib/shell';
import type { ColorMode, ProviderKind, ProviderProfile, Settings, WidgetDisplayMode, WidgetPosition } from '../lib/types';
import {
  changedFields,
  settingsJson,
  withAllWidgetProviders,
  withField,
  withMembersOf,
  withNickname,
  withNoWidgetProviders,
  withProfileAdded,
  withProfileRemoved,
  withRefreshInterval,
  withWidgetProviderToggled,
  withWidgetUsageBarWidthPercent,
} from './settingsOperations';
import { useOptionalToast } from './ToastProvider';
import { useWidgetDisplaySync } from './useWidgetDisplaySync';

/**
 * Builds the next settings from the current ones and saves them when their
 * JSON text changed; `afterSave` runs only once that save has succeeded.
 * The save names the members that differ, and only those are saved over the
 * stored settings, so a change never undoes what the other window saved
 * before this one heard of it.
 */
export type SettingsUpdater = (compute: (current: Settings) => Settings, afterSave?: () => Promise<void> | void) => Promise<void>;

export interface SettingsContextValue {
  settings: Settings | null;
  isLoading: boolean;
  supportedLanguages: readonly SupportedLanguage[];
  updateSettings: SettingsUpdater;
  updateProviderRefreshInterval: (profileId: string, seconds: number) => Promise<void>;
  setLanguage: (code: string) => Promise<void>;
  setWidgetVisible: (value: boolean) => Promise<void>;
  setWidgetDisplayMode: (value: WidgetDisplayMode) => Promise<void>;
  setWidgetPosition: (value: WidgetPosition) => Promise<void>;
  setWidgetMonitorId: (value: string | null) => Promise<void>;
  setWidgetOpacity: (value: number) => Promise<void>;
  setWidgetUsageBarWidthPercent: (value: number) => Promise<void>;
  setStartInTray: (value: boolean) => Promise<void>;
  setAutoStartOnBoot: (value: boolean) => Promise<void>;
  setMainWindowColorMode: (value: ColorMode) => Promise<void>;
  setMainWindowTimelineVisible: (value: boolean) => Promise<void>;
  setReverseUsageDisplay: (value: boolean) => Promise<void>;
  setUse24HourTime: (value: boolean) => Promise<void>;
  setAnthropicHideOrgSelector: (value: boolean) => Promise<void>;
  setOpenAiHideSparkUsage: (value: boolean) => Promise<void>;
  setGoogleHideClaudeGptUsage: (value: boolean) => Promise<void>;
  setAnthropicHideModelWindows: (value: boolean) => Promise<void>;
  setUsageNotificationsEnabled: (value: boolean) => Promise<void>;
  /** One or two distinct whole percentages from 1 to 100, ascending (the page reads them with `readNotificationThresholds`). */
  setUsageNotificationThresholds: (value: number[]) => Promise<void>;
  toggleWidgetProviderProfileId: (profileId: string) => Promise<void>;
  enableAllWidgetProviders: () => Promise<void>;
  clearWidgetProviders: () => Promise<void>;
  /** Rejects, changing nothing, when the profile cannot be created. */
  addProviderProfile: (kind: ProviderKind) => Promise<ProviderProfile>;
  removeProviderProfile: (profileId: string, planType?: string | null) => Promise<void>;
  setProviderNickname: (profileId: string, text: string) => Promise<void>;
}

const SettingsContext = createContext<SettingsContextValue | null>(null);

/** Defaults overwritten key by key by the stored settings. */
export async function readMergedSettings(): Promise<Settings> {
  const [defaults, loaded] = await Promise.all([nativeApi.getDefaultSettings(), nativeApi.loadSettings()]);
  return { ...defaults, ...loaded };
}

/** The last "settings-changed" that arrived before the settings state listened itself. */
export interface EarlySettingsChanged {
  /** The last payload so far (null when none came). */
  latest(): Settings | null;
  /** The same, and listening ends here. */
  take(): Settings | null;
}

/**
 * Starts listening before the page start reads the settings: a save from the other window while the
 * read is on its way sends its event before `SettingsProvider` listens, and the page would keep the
 * older settings (and run its auto-start and widget effects for them) until the next save.
 */
export function listenEarlySettingsChanged(): EarlySettingsChanged {
  let latest: Settings | null = null;
  let stop: (() => void) | null = null;
  try {
    stop = listenEvent<Settings>('settings-changed', (payload) => {
      if (payload !== null && typeof payload === 'object') latest = payload;
    });
  } catch {
    // Outside the program there are no events.
  }
  return {
    latest: () => latest,
    take() {
      stop?.();
      stop = null;
      const value = latest;
      latest = null;
      return value;
    },
  };
}

export interface SettingsProviderProps {
  children?: ReactNode;
  initialSettings: Settings | null;
  /** Events that came while `initialSettings` was being read; the newest is taken over at once. */
  earlySettingsChanged?: EarlySettingsChanged;
}

export function SettingsProvider({ children, initialSettings, earlySettingsChanged }: SettingsProviderProps) {
  // The first draw and its effects already use an event that came during the read.
  const [firstSettings] = useState<Settings | null>(() =>
    initialSettings === null ? null : (earlySettingsChanged?.latest() ?? initialSettings),
  );
  const [settings, setSettingsState] = useState<Settings | null>(firstSettings);
  const [isLoading, setIsLoading] = useState<boolean>(initialSettings === null);
  // The latest state, read synchronously so that back-to-back operations build on each other.
  const settingsRef = useRef<Settings | null>(firstSettings);
  const mounted = useRef(true);
  const toaster = useOptionalToast();
  // The page keeps the unsaved state; the user is told that it was not saved.
  const reportSaveFailure = useCallback(
    (error: unknown) => {
      frontendLog('error', 'Failed to save settings', { error });
      toaster?.toast(translate('settings.saveFailed'), 'error');
    },
    [toaster],
  );

  const replaceSettings = useCallback((next: Settings | null) => {
    settingsRef.current = next;
    setSettingsState(next);
  }, []);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  // Loading, when the page start could not hand over settings.
  useEffect(() => {
    if (initialSettings !== null) return;
    let active = true;
    (async () => {
      try {
        const merged = await readMergedSettings();
        if (active) replaceSettings(merged);
      } catch (error) {
        if (active) frontendLog('error', 'Failed to load settings', { error });
      } finally {
        if (active) setIsLoading(false);
      }
    })();
    return () => {
      active = false;
    };
    // Only the first value counts: a later prop change does not reload.
  }, []);

  // While saves of this page are on their way, the members they change keep this page's values when a
  // "settings-changed" comes, and the rest of the event is taken at once (the other window's change
  // shows, and the next change here builds on it); once the last save has answered, the last event is
  // taken whole. The native side writes the saves in the order they were sent and sends each event
  // before the save's answer, so the event of an older save of this page would otherwise switch it back
  // to the older value for a moment (and run the auto-start and widget effects for it), while the last
  // event is what the file holds when the saves are done (normalised by the native side).
  const savesInFlight = useRef(0);
  // The members the saves on their way change, each with the number of those saves.
  const pendingFields = useRef(new Map<keyof Settings, number>());
  const lastSettingsChanged = useRef<Settings | null>(null);

  const takeSettingsChanged = useCallback(
    (payload: Settings) => {
      const current = settingsRef.current;
      const next = current === null ? payload : withMembersOf(payload, current, pendingFields.current.keys());
      if (settingsJson(next) !== settingsJson(current)) replaceSettings(next);
    },
    [replaceSettings],
  );

  const saveToNative = useCallback(
    async (next: Settings, fields: Array<keyof Settings>) => {
      const pending = pendingFields.current;
      savesInFlight.current += 1;
      for (const key of fields) pending.set(key, (pending.get(key) ?? 0) + 1);
      try {
        await nativeApi.saveSettings(next, fields);
      } finally {
        savesInFlight.current -= 1;
        for (const key of fields) {
          const left = (pending.get(key) ?? 1) - 1;
          if (left > 0) pending.set(key, left);
          else pending.delete(key);
        }
        const last = lastSettingsChanged.current;
        if (savesInFlight.current === 0 && last !== null) {
          lastSettingsChanged.current = null;
          if (mounted.current) takeSettingsChanged(last);
        }
      }
    },
    [takeSettingsChanged],
  );

  // Saves from either window come back as "settings-changed"; an equal payload is our own echo.
  useEffect(() => {
    let stop: (() => void) | null = null;
    try {
      stop = listenEvent<Settings>('settings-changed', (payload) => {
        if (!mounted.current || payload === null || typeof payload !== 'object') return;
        if (savesInFlight.current > 0) lastSettingsChanged.current = payload;
        takeSettingsChanged(payload);
      });
    } catch {
      // Outside the program there are no events.
    }
    // Listening from here on: what came since the first draw is taken now, with nothing lost in between.
    const early = earlySettingsChanged?.take() ?? null;
    if (early !== null) takeSettingsChanged(early);
    return () => {
      stop?.();
    };
    // Only the first holder counts, as with `initialSettings`.
  }, [takeSettingsChanged]);

  const updateSettings = useCallback<SettingsUpdater>(
    async (compute, afterSave) => {
      const current = settingsRef.current;
      if (current === null) return;
      const next = compute(current);
      if (settingsJson(next) === settingsJson(current)) return;
      replaceSettings(next);
      try {
        await saveToNative(next, changedFields(current, next));
      } catch (error) {
        reportSaveFailure(error);
        return;
      }
      if (afterSave) await afterSave();
    },
    [replaceSettings, reportSaveFailure, saveToNative],
  );

  const addProviderProfile = useCallback(
    async (kind: ProviderKind) => {
      const profile = await nativeApi.createProviderProfile(kind);
      await updateSettings((current) => withProfileAdded(current, profile));
      return profile;
    },
    [updateSettings],
  );

  const removeProviderProfile = useCallback(
    async (profileId: string, planType?: string | null) => {
      const removed = settingsRef.current?.providerProfiles?.find((profile) => profile.id === profileId);
      await updateSettings(
        (current) => withProfileRemoved(current, profileId),
        async () => {
          if (!removed) return;
          try {
            await nativeApi.analyticsRemoveProvider(removed.kind, removed.id, planType ?? null);
          } catch (error) {
            frontendLog('error', 'Failed to send provider removal analytics', { error });
          }
          try {
            await nativeApi.removeAuth(removed.id);
          } catch (error) {
            frontendLog('error', 'Failed to remove backend auth', { error });
          }
        },
      );
    },
    [updateSettings],
  );

  const ready = !isLoading && settings !== null;

  useWidgetDisplaySync(ready ? settings : null, updateSettings);

  // Language follows the settings (case does not matter).
  const language = ready ? settings.language : undefined;
  useEffect(() => {
    if (!language) return;
    if (language.toLowerCase() === currentLanguage().toLowerCase()) return;
    Promise.resolve()
      .then(() => changeLanguage(language))
      .catch((error: unknown) => frontendLog('error', 'Failed to change language', { error }));
  }, [language]);

  // The system's start-at-login entry follows `autoStartOnBoot`: checked at start and on every change.
  // One check at a time, and once it ends a value that changed meanwhile is checked again: a check
  // that ran while an older value was still being written (by this window or the other one) could
  // otherwise leave the entry at the older value.
  const autoStartOnBoot = ready ? Boolean(settings.autoStartOnBoot) : undefined;
  const autoStartWanted = useRef<boolean | undefined>(undefined);
  const autoStartSyncing = useRef(false);
  useEffect(() => {
    autoStartWanted.current = autoStartOnBoot;
    if (autoStartOnBoot === undefined || autoStartSyncing.current) return;
    autoStartSyncing.current = true;
    (async () => {
      for (;;) {
        const wanted = autoStartWanted.current;
        if (wanted === undefined || !mounted.current) break;
        try {
          const enabled = await nativeApi.isAutoStartOnBootEnabled();
          if (enabled !== wanted) await nativeApi.setAutoStartOnBoot(wanted);
        } catch (error) {
          frontendLog('error', 'Failed to sync auto-start', { error });
        }
        if (autoStartWanted.current === wanted) break;
      }
      autoStartSyncing.current = false;
    })();
  }, [autoStartOnBoot]);

  const value = useMemo<SettingsContextValue>(() => {
    const set =
      <K extends keyof Settings>(key: K) =>
      (fieldValue: Settings[K]) =>
        updateSettings((current) => withField(current, key, fieldValue));
    return {
      settings,
      isLoading,
      supportedLanguages,
      updateSettings,
      updateProviderRefreshInterval: (profileId, seconds) =>
        updateSettings((current) => withRefreshInterval(current, profileId, seconds)),
      setLanguage: set('language'),
      setWidgetVisible: set('widgetVisible'),
      setWidgetDisplayMode: set('widgetDisplayMode'),
      setWidgetPosition: set('widgetPosition'),
      setWidgetMonitorId: set('widgetMonitorId'),
      setWidgetOpacity: set('widgetOpacity'),
      setWidgetUsageBarWidthPercent: (percent) =>
        updateSettings((current) => withWidgetUsageBarWidthPercent(current, percent)),
      setStartInTray: set('startInTray'),
      setAutoStartOnBoot: set('autoStartOnBoot'),
      setMainWindowColorMode: set('mainWindowColorMode'),
      setMainWindowTimelineVisible: set('mainWindowTimelineVisible'),
      setReverseUsageDisplay: set('reverseUsageDisplay'),
      setUse24HourTime: set('use24HourTime'),
      setAnthropicHideOrgSelector: set('anthropicHideOrgSelector'),
      setOpenAiHideSparkUsage: set('openaiHideSparkUsage'),
      setGoogleHideClaudeGptUsage: set('googleHideClaudeGptUsage'),
      setAnthropicHideModelWindows: set('anthropicHideModelWindows'),
      setUsageNotificationsEnabled: set('usageNotificationsEnabled'),
      setUsageNotificationThresholds: set('usageNotificationThresholds'),
      toggleWidgetProviderProfileId: (profileId) =>
        updateSettings((current) => withWidgetProviderToggled(current, profileId)),
      enableAllWidgetProviders: () => updateSettings(withAllWidgetProviders),
      clearWidgetProviders: () => updateSettings(withNoWidgetProviders),
      addProviderProfile,
      removeProviderProfile,
      setProviderNickname: (profileId, text) => updateSettings((current) => withNickname(current, profileId, text)),
    };
  }, [settings, isLoading, updateSettings, addProviderProfile, removeProviderProfile]);

  return <SettingsContext.Provider value={value}>{ready ? children : null}</SettingsContext.Provider>;
}

export function useSettingsContext(): SettingsContextValue {
  const value = useContext(SettingsContext);
  if (!value) {
    throw new Error('useSettingsContext must be used within a SettingsProvider');
  }
  return value;
}
