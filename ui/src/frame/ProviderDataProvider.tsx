import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { frontendLog } from '../lib/frontendLog';
import { nativeApi } from '../lib/nativeApi';
import type { IntegrationStatus, UsageData } from '../lib/types';

export interface ProviderDataEntry {
  usageData: UsageData | null;
  /**
   * The e-mail of the profile's account that came with its usage, by which a
   * profile without a nickname is named; absent or null when none is known.
   */
  accountEmail?: string | null;
}

/** Profile id → the latest usage data its card published. */
export type ProviderDataMap = Readonly<Record<string, ProviderDataEntry>>;

export interface ProviderDataContextValue {
  providerDataMap: ProviderDataMap;
  setProviderData: (profileId: string, usageData: UsageData | null) => void;
  clearProviderData: (profileId: string) => void;
  hoveredProviderProfileId: string | null;
  setHoveredProviderProfileId: (profileId: string | null) => void;
  integrationStatus: IntegrationStatus;
  refreshIntegrations: () => Promise<void>;
}

const ProviderDataContext = createContext<ProviderDataContextValue | null>(null);

/**
 * Per-window data that the cards share with the timeline, the History view
 * and the settings: each profile's latest usage and its account's e-mail,
 * the profile under the pointer, and which profiles' credentials an
 * integration (opencode) holds.
 */
export function ProviderDataProvider({ children }: { children?: ReactNode }) {
  const [providerDataMap, setProviderDataMap] = useState<ProviderDataMap>({});
  const [hoveredProviderProfileId, setHoveredProviderProfileId] = useState<string | null>(null);
  const [integrationStatus, setIntegrationStatus] = useState<IntegrationStatus>({});
  const mounted = useRef(true);

  const setProviderData = useCallback((profileId: string, usageData: UsageData | null) => {
    setProviderDataMap((current) => ({ ...current, [profileId]: { usageData, accountEmail: usageData?.accountEmail ?? null } }));
  }, []);

  const clearProviderData = useCallback((profileId: string) => {
    setProviderDataMap((current) => {
      if (!Object.prototype.hasOwnProperty.call(current, profileId)) return current;
      const next = { ...current };
      delete next[profileId];
      return next;
    });
  }, []);

  const refreshIntegrations = useCallback(async () => {
    try {
      const status = await nativeApi.getIntegrations();
      if (mounted.current) setIntegrationStatus(status && typeof status === 'object' ? status : {});
    } catch (error) {
      frontendLog('error', 'Failed to refresh integrations', { error });
    }
  }, []);

  useEffect(() => {
    mounted.current = true;
    void refreshIntegrations();
    return () => {
      mounted.current = false;
    };
  }, [refreshIntegrations]);

  const value = useMemo<ProviderDataContextValue>(
    () => ({
      providerDataMap,
      setProviderData,
      clearProviderData,
      hoveredProviderProfileId,
      setHoveredProviderProfileId,
      integrationStatus,
      refreshIntegrations,
    }),
    [providerDataMap, setProviderData, clearProviderData, hoveredProviderProfileId, integrationStatus, refreshIntegrations],
  );

  return <ProviderDataContext.Provider value={value}>{children}</ProviderDataContext.Provider>;
}

export function useProviderDataContext(): ProviderDataContextValue {
  const value = useContext(ProviderDataContext);
  if (!value) {
    throw new Error('useProviderDataContext must be used within ProviderDataProvider');
  }
  return value;
}
