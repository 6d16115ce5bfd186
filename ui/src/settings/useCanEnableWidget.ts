import { useQuery } from '@tanstack/react-query';
import { useEffect } from 'react';
import { useSettingsContext } from '../frame/SettingsProvider';
import { frontendLog } from '../lib/frontendLog';
import { nativeApi } from '../lib/nativeApi';

export interface CanEnableWidget {
  /** No answer yet and a request is running (false without profiles: there is nothing to ask). */
  isStillLoadingAuthStatus: boolean;
  hasAnyAuthenticated: boolean;
  /** The first signed-in profile in list order. */
  firstAuthenticatedProviderProfileId: string | null;
  /** Some pinned profile is signed in. */
  hasAnyPinnedAuthenticated: boolean;
  /** While loading, or while a pinned profile is signed in or its answer unknown. */
  canEnableWidget: boolean;
}

/** One profile's sign-in state: null when its status request failed. */
export type AuthStatusAnswer = boolean | null;

/**
 * The widget switch's view of the sign-in states. A failed status request
 * counts as unknown, never as signed out: a refresh while offline or a
 * locked keyring must not switch the widget off for good. So only answers
 * that show no signed-in pinned profile make `canEnableWidget` false.
 */
export function summarizeWidgetAuth(
  profileIds: readonly string[],
  pinnedIds: readonly string[],
  statuses: readonly AuthStatusAnswer[] | undefined,
  isStillLoadingAuthStatus: boolean,
): CanEnableWidget {
  const statusOf = new Map<string, AuthStatusAnswer>();
  profileIds.forEach((id, index) => statusOf.set(id, statuses?.[index] ?? null));
  const answered = statuses !== undefined;
  const firstAuthenticated = answered ? profileIds.find((id) => statusOf.get(id) === true) ?? null : null;
  const hasAnyPinnedAuthenticated = answered && pinnedIds.some((id) => statusOf.get(id) === true);
  const hasPinnedUnknown = answered && pinnedIds.some((id) => statusOf.has(id) && statusOf.get(id) === null);
  return {
    isStillLoadingAuthStatus,
    hasAnyAuthenticated: firstAuthenticated !== null,
    firstAuthenticatedProviderProfileId: firstAuthenticated,
    hasAnyPinnedAuthenticated,
    canEnableWidget: isStillLoadingAuthStatus || hasAnyPinnedAuthenticated || hasPinnedUnknown,
  };
}

/** Whether the widget can be switched on: the sign-in state of every profile, asked all at once. */
export function useCanEnableWidget(): CanEnableWidget & { hasFinishedLoading: boolean } {
  const { settings } = useSettingsContext();
  const profileIds = (settings?.providerProfiles ?? []).map((profile) => profile.id);
  const enabled = profileIds.length > 0;
  const query = useQuery({
    queryKey: ['canEnableWidget', profileIds.join(',')],
    queryFn: async (): Promise<AuthStatusAnswer[]> => {
      const results = await Promise.allSettled(profileIds.map((id) => nativeApi.getProviderAuthStatus(id)));
      return results.map((result, index) => {
        if (result.status === 'fulfilled') return result.value === true;
        frontendLog('warn', 'Failed to load provider auth status', { providerProfileId: profileIds[index], error: result.reason });
        return null;
      });
    },
    enabled,
  });
  const isStillLoading = enabled && query.data === undefined;
  return {
    ...summarizeWidgetAuth(profileIds, settings?.widgetProviderIds ?? [], query.data, isStillLoading),
    hasFinishedLoading: !isStillLoading,
  };
}

/**
 * While the settings are open, whatever the section: once the sign-in states
 * are known, a widget that no signed-in pinned profile can fill is switched
 * off (also with no profile at all).
 */
export function useWidgetSwitchOff(): void {
  const { settings, setWidgetVisible } = useSettingsContext();
  const auth = useCanEnableWidget();
  const widgetVisible = settings?.widgetVisible ?? false;
  useEffect(() => {
    if (auth.hasFinishedLoading && !auth.canEnableWidget && widgetVisible) void setWidgetVisible(false);
  }, [auth.hasFinishedLoading, auth.canEnableWidget, widgetVisible, setWidgetVisible]);
}
