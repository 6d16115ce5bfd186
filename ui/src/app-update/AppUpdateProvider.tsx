// The page's update state: the main window looks for a newer version when it
// starts and every minute (while someone can see it), tells the user once, and installs it on request;
// the version found is shared with the widget window through the native
// state. Each window has its own provider; only the main window's changes.
// A copy that takes no updates (no update key in the build, or a system
// package) answers the first check with why: the state turns "off", and no
// further check, toast or pill follows.

import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { useToast } from '../frame/ToastProvider';
import { frontendLog } from '../lib/frontendLog';
import { nativeApi } from '../lib/nativeApi';
import { intervalWhileVisible } from '../lib/visibleInterval';
import {
  appUpdater,
  isAppUpdatesOff,
  isShellAvailable,
  isWidgetWindow,
  type AppUpdateProgress,
  type AppUpdatesOff,
  type AppUpdatesOffReason,
  type FoundAppUpdate,
} from '../lib/shell';

export type AppUpdateStatus =
  | 'idle'
  | 'checking'
  | 'not-available'
  | 'available'
  | 'downloading'
  | 'installing'
  | 'error'
  /** This copy takes no updates; `updatesOff` says why. */
  | 'off';

export interface AppUpdateState {
  status: AppUpdateStatus;
  /** The version the last successful check found; null after one that found none. */
  availableVersion: string | null;
  /** The running version as the updater reported it with the last update found. */
  currentVersion: string | null;
  downloadedBytes: number;
  /** The size the download announced; null when unknown. */
  contentLength: number | null;
  /** What the "error" status comes from, so the about section can say which failed. */
  failedStage: 'check' | 'install' | null;
  /** Why the status is "off"; null otherwise. */
  updatesOff: AppUpdatesOffReason | null;
}

export interface CheckForAppUpdateOptions {
  /** Info toast when there is no update (default false). */
  notifyNoUpdate?: boolean;
  /** Error toast and status "error" on failure (default true); false returns to "idle" silently. */
  notifyFailure?: boolean;
}

export interface AppUpdateContextValue extends AppUpdateState {
  /** Never rejects. */
  checkForAppUpdate: (options?: CheckForAppUpdateOptions) => Promise<void>;
  /** Never rejects; on success the program starts again in its new version. */
  installAppUpdate: () => Promise<void>;
}

export const AUTO_CHECK_INTERVAL_MS = 60_000;

const INITIAL_STATE: AppUpdateState = {
  status: 'idle',
  availableVersion: null,
  currentVersion: null,
  downloadedBytes: 0,
  contentLength: null,
  failedStage: null,
  updatesOff: null,
};

// While one of these holds, the automatic check does nothing.
const AUTO_CHECK_SKIPS: readonly AppUpdateStatus[] = ['available', 'checking', 'downloading', 'installing', 'off'];

/** Download progress in whole percent (at most 100), or null while the total size is unknown. */
export function appUpdateProgress(downloadedBytes: number, contentLength: number | null): number | null {
  if (contentLength === null || !(contentLength > 0)) return null;
  return Math.min(100, Math.round((downloadedBytes / contentLength) * 100));
}

const AppUpdateContext = createContext<AppUpdateContextValue | null>(null);

/**
 * `checkWhileHidden` (the default) keeps the automatic checks going while the
 * main window is hidden; the page gives false while the widget is off.
 */
export function AppUpdateProvider({ children, checkWhileHidden = true }: { children?: ReactNode; checkWhileHidden?: boolean }) {
  const { t } = useTranslation();
  const { toast } = useToast();
  const [state, setState] = useState<AppUpdateState>(INITIAL_STATE);
  // The latest state for callbacks that outlive a render.
  const stateRef = useRef(state);
  const update = useCallback((change: Partial<AppUpdateState>) => {
    stateRef.current = { ...stateRef.current, ...change };
    setState(stateRef.current);
  }, []);

  const logFailure = useCallback((stage: 'manual-check' | 'auto-check' | 'install', error: unknown) => {
    const { currentVersion, availableVersion } = stateRef.current;
    frontendLog('error', 'App updater failure', {
      stage,
      currentVersion: currentVersion ?? '-',
      targetVersion: availableVersion ?? '-',
      error,
    });
  }, []);

  const share = useCallback((version: string | null) => {
    // Never changes the outcome of the check.
    void (async () => {
      try {
        await nativeApi.setAppUpdateAvailableVersion(version);
      } catch (error) {
        frontendLog('error', 'Failed to sync shared app update version', { error });
      }
    })();
  }, []);

  const found = useCallback(
    (answer: FoundAppUpdate, status: AppUpdateStatus) => {
      share(answer.version);
      update({
        status,
        availableVersion: answer.version,
        currentVersion: answer.currentVersion,
        downloadedBytes: 0,
        contentLength: null,
        failedStage: null,
      });
    },
    [share, update],
  );

  const noneFound = useCallback(() => {
    share(null);
    update({ status: 'not-available', availableVersion: null, downloadedBytes: 0, contentLength: null, failedStage: null });
  }, [share, update]);

  // Said once, in the about box: no toast, and no check after this one.
  const turnedOff = useCallback(
    (reason: AppUpdatesOffReason) => {
      share(null);
      update({ status: 'off', updatesOff: reason, availableVersion: null, downloadedBytes: 0, contentLength: null, failedStage: null });
    },
    [share, update],
  );

  const checkForAppUpdate = useCallback(
    async ({ notifyNoUpdate = false, notifyFailure = true }: CheckForAppUpdateOptions = {}) => {
      update({ status: 'checking' });
      let answer: FoundAppUpdate | AppUpdatesOff | null;
      try {
        answer = await appUpdater.check();
      } catch (error) {
        logFailure(notifyFailure ? 'manual-check' : 'auto-check', error);
        if (notifyFailure) {
          update({ status: 'error', failedStage: 'check' });
          toast(t('appUpdate.checkFailed'), 'error');
        } else {
          update({ status: 'idle' });
        }
        return;
      }
      if (isAppUpdatesOff(answer)) {
        turnedOff(answer.updatesOff);
        return;
      }
      if (answer === null) {
        noneFound();
        if (notifyNoUpdate) toast(t('appUpdate.notAvailable'), 'info');
        return;
      }
      found(answer, 'available');
      toast(t('appUpdate.availableToast', { version: answer.version }), 'info');
    },
    [found, logFailure, noneFound, t, toast, turnedOff, update],
  );

  const onProgress = useCallback(
    (progress: AppUpdateProgress) => {
      switch (progress.event) {
        case 'Started':
          update({
            status: 'downloading',
            downloadedBytes: 0,
            contentLength: typeof progress.data.contentLength === 'number' ? progress.data.contentLength : null,
          });
          break;
        case 'Progress':
          update({ status: 'downloading', downloadedBytes: stateRef.current.downloadedBytes + progress.data.chunkLength });
          break;
        case 'Finished':
          update({ status: 'installing' });
          break;
      }
    },
    [update],
  );

  const installAppUpdate = useCallback(async () => {
    update({ status: 'checking', downloadedBytes: 0, contentLength: null });
    try {
      const answer = await appUpdater.check();
      if (isAppUpdatesOff(answer)) {
        turnedOff(answer.updatesOff);
        return;
      }
      if (answer === null) {
        noneFound();
        toast(t('appUpdate.notAvailable'), 'info');
        return;
      }
      found(answer, 'downloading');
      void (async () => {
        try {
          await nativeApi.analyticsAppUpdateInstallRequested();
        } catch (error) {
          frontendLog('error', 'Failed to send app update install analytics', { error });
        }
      })();
      // On success the program starts again in its new version: this never returns.
      await appUpdater.downloadAndInstall(answer, onProgress);
    } catch (error) {
      logFailure('install', error);
      update({ status: 'error', failedStage: 'install' });
      toast(t('appUpdate.installFailed'), 'error');
    }
  }, [found, logFailure, noneFound, onProgress, t, toast, turnedOff, update]);

  // Automatic checks: main window only. Without `checkWhileHidden` (the
  // widget, which shows a found update too, is off) nobody would see what a
  // check finds while the window is hidden: the checks wait, and the window
  // shown again checks at once when the last check is due.
  const checkRef = useRef(checkForAppUpdate);
  checkRef.current = checkForAppUpdate;
  const lastAutomaticCheck = useRef<number | null>(null);
  useEffect(() => {
    if (isWidgetWindow() || !isShellAvailable()) return undefined;
    const automaticCheck = () => {
      const last = lastAutomaticCheck.current;
      if (last !== null && Date.now() - last < AUTO_CHECK_INTERVAL_MS / 2) return;
      if (AUTO_CHECK_SKIPS.includes(stateRef.current.status)) return;
      lastAutomaticCheck.current = Date.now();
      checkRef.current({ notifyFailure: false }).catch((error: unknown) => {
        frontendLog('error', 'Failed to check app update on interval', { error });
      });
    };
    if (lastAutomaticCheck.current === null) automaticCheck();
    if (!checkWhileHidden) return intervalWhileVisible(automaticCheck, AUTO_CHECK_INTERVAL_MS);
    const timer = setInterval(automaticCheck, AUTO_CHECK_INTERVAL_MS);
    return () => clearInterval(timer);
  }, [checkWhileHidden]);

  const value = useMemo<AppUpdateContextValue>(
    () => ({ ...state, checkForAppUpdate, installAppUpdate }),
    [state, checkForAppUpdate, installAppUpdate],
  );
  return <AppUpdateContext.Provider value={value}>{children}</AppUpdateContext.Provider>;
}

export function useAppUpdate(): AppUpdateContextValue {
  const value = useContext(AppUpdateContext);
  if (value === null) throw new Error('useAppUpdate must be used within an AppUpdateProvider');
  return value;
}
