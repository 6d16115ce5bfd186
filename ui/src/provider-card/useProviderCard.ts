import { useQuery, useQueryClient, type Query } from '@tanstack/react-query';
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { useProviderDataContext } from '../frame/ProviderDataProvider';
import { useSettingsContext } from '../frame/SettingsProvider';
import { frontendLog } from '../lib/frontendLog';
import { loadOrganizations, nativeApi } from '../lib/nativeApi';
import { QUERY_RETRY_COUNT } from '../lib/queryClient';
import { refreshIntervalOf } from '../lib/refreshIntervals';
import type { LastUsage, OrganizationOption, ProviderInfo, ProviderProfile, SlowDownCause, UsageData } from '../lib/types';
import { visibleUsageData } from './cardData';
import { isNotFoundError, keyringProblemOf, toError, type KeyringProblem } from './errors';

export const ORGANIZATIONS_STALE_MS = 300_000;
export const USAGE_RETRY_DELAY_MS = 1000;

export const providerQueryKey = (kind: string) => ['provider', kind] as const;
/** The prefix of every profile's sign-in status key. */
export const authStatusPrefix = ['auth-status'] as const;
export const authStatusQueryKey = (profileId: string) => ['auth-status', profileId] as const;
/** The start of every profile's organizations query key. */
export const organizationsPrefix = ['organizations'] as const;
export const organizationsQueryKey = (profileId: string, kind: string) => [...organizationsPrefix, profileId, kind] as const;
/** Without an organization the key has no third element; ["usage", id] is the prefix of every usage key of a profile. */
export const usageQueryKey = (profileId: string, organizationId: string | null) =>
  organizationId ? (['usage', profileId, organizationId] as const) : (['usage', profileId] as const);

/** The usage the program last received for the profile, whoever asked (get_last_usage). */
export const lastUsageQueryKey = (profileId: string) => ['last-usage', profileId] as const;

/**
 * Whether a usage query still shows the program's last answer it started
 * from (its initial data), the page not having asked for the usage itself yet.
 */
function showsLastUsage(query: Query<UsageData, Error>): boolean {
  return query.state.data !== undefined && query.state.dataUpdateCount === 0;
}

/** Asks the program for the profile's last usage; without one (or the command) null. */
function askLastUsage(profileId: string): Promise<LastUsage | null> {
  // Without it (an unknown command, say) the card asks as it always did.
  return nativeApi.getLastUsage(profileId).catch(() => null);
}

/**
 * The last usage a card may start from: anything the program received since
 * it started, and what it read from the history at start only while its
 * periods still run (a period that has reset would show usage long gone).
 */
export function startingUsage(last: LastUsage | null | undefined): LastUsage | undefined {
  if (!last) return undefined;
  if (last.recorded && last.current !== true) return undefined;
  return last;
}

/**
 * Whether a card shows its last known usage dimmed, as not read just now:
 * when the latest request failed in a way that passes (the network, a
 * time-out, the provider's 5xx or 429) while every period of that usage
 * still runs; or, before the page's first answer, when the usage was read
 * from the history at start. Every other failure has its own view.
 */
export function showsLastKnownUsage(
  last: LastUsage | null | undefined,
  usageFailed: boolean,
  answeredSinceStart: boolean,
): boolean {
  if (!last || last.current !== true) return false;
  if (usageFailed) return last.lastFailure === 'passing';
  return last.recorded === true && !answeredSinceStart;
}

/**
 * How long until the page asks for the usage next. Once the page has asked,
 * the refresh interval from each answer or failure (the refresh timer starts
 * again at every change of the query). While the card shows the program's
 * last answer, what is left of the interval from when that answer came, so
 * that a window that opens asks when the usage is due and not at once.
 */
function usageRefetchDelay(query: Query<UsageData, Error>, intervalSeconds: number, now: number): number | false {
  if (intervalSeconds <= 0) return false;
  const period = intervalSeconds * 1000;
  if (!showsLastUsage(query)) return period;
  const left = query.state.dataUpdatedAt + period - now;
  // Past due, the fetch at mount (or the one under way) asks.
  return left > 0 ? left : period;
}

/**
 * The wait before the next automatic ask, `delay`, made longer after a
 * failure while the provider limits requests: not before its next try
 * (`nextTryAt`, milliseconds since the epoch), as an earlier ask would only
 * be held back without a request.
 */
export function notBeforeNextTry(delay: number | false, failed: boolean, nextTryAt: number | null | undefined, now: number): number | false {
  if (delay === false || !failed || typeof nextTryAt !== 'number') return delay;
  return Math.max(delay, nextTryAt - now);
}

/**
 * Whether usage fetched at `dataUpdatedAt` is due again when the page becomes
 * visible at `now`: the automatic refreshes pause while the window is hidden,
 * so a window shown again after a refresh was missed asks at once.
 */
export function isUsageDueOnShow(dataUpdatedAt: number, intervalSeconds: number, now: number): boolean {
  return intervalSeconds > 0 && now - dataUpdatedAt >= intervalSeconds * 1000;
}

/**
 * Whether a get_usage failure says the request was held back, not sent,
 * while the provider limits requests (the native side's fixed texts).
 */
export function isHeldBackError(error: unknown): boolean {
  const text = error instanceof Error ? error.message : typeof error === 'string' ? error : '';
  return text.includes(' request not sent: ');
}

/**
 * One retry after any failure except "not found", the keyring's own (asking
 * again at once cannot open a locked keyring: the refresh interval and the
 * unlock event ask again) and a request held back while the provider limits
 * requests (it would be held back again).
 */
export function shouldRetryUsage(failureCount: number, error: unknown): boolean {
  if (isNotFoundError(error) || keyringProblemOf(error) !== null || isHeldBackError(error)) return false;
  return failureCount < 1;
}

async function commandResult<T>(run: () => Promise<T>): Promise<T> {
  try {
    return await run();
  } catch (error) {
    throw toError(error);
  }
}

export interface ProviderCardData {
  providerProfile: ProviderProfile;
  providerMeta: ProviderInfo | null;
  organizations: OrganizationOption[];
  selectedOrganizationId: string | null;
  setSelectedOrganizationId: (id: string | null) => void;
  usageData: UsageData | null;
  isLoadingUsage: boolean;
  errorUsage: Error | null;
  isLoadingOrganizations: boolean;
  errorOrganizations: Error | null;
  isFetchingUsage: boolean;
  /**
   * Set while the card shows the last known usage dimmed (see
   * showsLastKnownUsage): when that usage came. With `errorUsage` set, a
   * refresh failed in a way that passes; without, the usage was read from
   * the history at start and the first answer is still to come.
   */
  lastKnownSince: Date | null;
  /**
   * With `lastKnownSince` after a failed refresh, while the provider limits
   * requests, is down or cannot be reached: why, when the next automatic
   * request goes out, and until when a Retry click is held back too (the
   * provider's Retry-After); else null.
   */
  slowDown: { cause: SlowDownCause; nextTryAt: number | null; retryAfterUntil: number | null } | null;
  lastRefreshed: Date | null;
  /** A person's refresh: asks at once, unless the provider's Retry-After holds every request. */
  refreshUsage: () => Promise<UsageData>;
  isAuthenticated: boolean;
  /** True until the first sign-in status answer (or failure) has come. */
  isCheckingAuth: boolean;
  /**
   * Set while the keyring (locked, or not there) keeps the credential away:
   * the sign-in status could not be read, or a usage or organizations
   * request could not go out (a token due for its refresh, a profile not
   * read before the keyring locked).
   */
  keyringProblem: KeyringProblem | null;
  /** Asks for the sign-in status again. */
  recheckAuth: () => Promise<unknown>;
  /** True once the provider entry has been answered (it may be null). */
  hasProviderMeta: boolean;
}

/** Everything a card or a widget row shows of one profile: provider entry, sign-in status, organizations and polled usage. */
export function useProviderCard(providerProfile: ProviderProfile): ProviderCardData {
  const { settings } = useSettingsContext();
  const { refreshIntegrations } = useProviderDataContext();
  const profileId = providerProfile.id;
  const kind = providerProfile.kind;

  const providerQuery = useQuery({
    queryKey: providerQueryKey(kind),
    queryFn: () =>
      commandResult(async () => {
        const list = await nativeApi.getProviders();
        return (Array.isArray(list) ? list.find((entry) => entry.kind === kind) : undefined) ?? null;
      }),
    enabled: Boolean(profileId),
    staleTime: Infinity,
  });
  const providerMeta = providerQuery.data ?? null;
  const supportsOrganizations = providerMeta?.capabilities?.supports_organizations === true;

  const interval = refreshIntervalOf(settings?.providerRefreshIntervals, providerProfile);
  const authQuery = useQuery({
    queryKey: authStatusQueryKey(profileId),
    queryFn: () => commandResult(() => nativeApi.getProviderAuthStatus(profileId)),
    enabled: Boolean(profileId),
    // While the keyring keeps the credential locked away, asked again at the
    // profile's refresh interval (the native side reads without prompting);
    // the "keyring-unlocked" event asks at once.
    refetchInterval: (query) => (keyringProblemOf(query.state.error) !== null && interval > 0 ? interval * 1000 : false),
    // Asking again at once cannot open a locked keyring.
    retry: (failureCount, error) => keyringProblemOf(error) === null && failureCount < QUERY_RETRY_COUNT,
  });
  const isAuthenticated = authQuery.data === true && !authQuery.isError;

  const organizationsQuery = useQuery({
    queryKey: organizationsQueryKey(profileId, kind),
    queryFn: () => commandResult(() => loadOrganizations(profileId)),
    enabled: Boolean(profileId) && supportsOrganizations && isAuthenticated,
    staleTime: ORGANIZATIONS_STALE_MS,
  });
  const organizations = organizationsQuery.data?.organizations ?? [];
  const firstOrgId = organizationsQuery.data?.firstOrgId ?? null;

  const [selectedOrganizationId, setSelectedOrganizationId] = useState<string | null>(null);
  useEffect(() => {
    if (selectedOrganizationId === null && firstOrgId !== null) setSelectedOrganizationId(firstOrgId);
  }, [firstOrgId, selectedOrganizationId]);

  const chosenOrganization = supportsOrganizations && selectedOrganizationId ? selectedOrganizationId : null;
  const organizationToAsk = chosenOrganization ?? profileId;

  // The program keeps asking for the usage while no window shows (the tray
  // icon, the notifications): a window that opens starts from its last
  // answer rather than asking the provider for the painting.
  const queryClient = useQueryClient();
  const lastUsageQuery = useQuery<LastUsage | null>({
    queryKey: lastUsageQueryKey(profileId),
    queryFn: () => askLastUsage(profileId),
    enabled: Boolean(profileId),
    staleTime: Infinity,
    gcTime: 0,
    retry: false,
  });
  const lastUsage = lastUsageQuery.data ?? undefined;
  const startUsage = startingUsage(lastUsage);
  // Usage read from the history at start is asked for at once: the program
  // has only just started polling, and the card shows it marked until then.
  const startsFromRecorded = startUsage?.recorded === true;

  const usageEnabled = Boolean(profileId) && organizationToAsk !== '' && isAuthenticated;
  // Set by refreshUsage for its one fetch: a person's ask, which need not
  // wait out the back-off; the retry after it and the interval's are polls.
  const askNow = useRef(false);
  const usageQuery = useQuery<UsageData, Error>({
    queryKey: usageQueryKey(profileId, chosenOrganization),
    queryFn: async ({ signal }) => {
      if (signal?.aborted) throw new Error('Query aborted');
      const now = askNow.current;
      askNow.current = false;
      try {
        return now ? await nativeApi.getUsage(profileId, organizationToAsk, true) : await nativeApi.getUsage(profileId, organizationToAsk);
      } catch (error) {
        const failure = toError(error);
        if (isNotFoundError(failure)) {
          frontendLog('warn', 'Provider profile not found on backend; stopping fetch', { providerProfileId: profileId });
        }
        // The program notes the failure's kind before it answers: its last
        // usage now says whether the card may go on showing that usage. It
        // is in the cache before the failure is, so the card never flashes
        // the failure view first.
        queryClient.setQueryData(lastUsageQueryKey(profileId), await askLastUsage(profileId));
        throw failure;
      }
    },
    // Waits for the last answer, which the query starts from: the card shows
    // it at once, with its own time.
    enabled: usageEnabled && !lastUsageQuery.isPending,
    initialData: startUsage?.usage,
    initialDataUpdatedAt: startUsage?.receivedAt,
    // The last answer is fresh until the profile's refresh is due (with no
    // automatic refresh, until a manual one); what the page asked for
    // itself is stale at once, as before.
    staleTime: (query) =>
      showsLastUsage(query) && !startsFromRecorded ? (interval > 0 ? interval * 1000 : Infinity) : 0,
    gcTime: 0,
    refetchInterval: (query) => {
      const now = Date.now();
      const delay = startsFromRecorded ? interval > 0 && interval * 1000 : usageRefetchDelay(query, interval, now);
      return notBeforeNextTry(delay, query.state.status === 'error', lastUsage?.nextTryAt, now);
    },
    refetchIntervalInBackground: false,
    refetchOnWindowFocus: (query) => isUsageDueOnShow(query.state.dataUpdatedAt, interval, Date.now()),
    retry: shouldRetryUsage,
    retryDelay: USAGE_RETRY_DELAY_MS,
  });

  const keyringProblem =
    (authQuery.isError ? keyringProblemOf(authQuery.error) : null) ??
    (isAuthenticated && usageQuery.isError ? keyringProblemOf(usageQuery.error) : null) ??
    (isAuthenticated && supportsOrganizations && organizationsQuery.isError ? keyringProblemOf(organizationsQuery.error) : null);

  const answeredSinceStart =
    (queryClient.getQueryState(usageQueryKey(profileId, chosenOrganization))?.dataUpdateCount ?? 0) > 0;
  const lastKnown = showsLastKnownUsage(lastUsage, usageQuery.isError, answeredSinceStart) ? lastUsage! : null;
  // A failed refresh leaves the program's last answer (which may have come
  // to the other window) on the card.
  const shownUsage = lastKnown && usageQuery.isError ? lastKnown.usage : usageQuery.data;

  const hideGoogleExtras = settings?.googleHideClaudeGptUsage ?? false;
  const hideAnthropicModels = settings?.anthropicHideModelWindows ?? false;
  const usageData = useMemo(
    () =>
      visibleUsageData(kind, shownUsage, { googleHideClaudeGptUsage: hideGoogleExtras, anthropicHideModelWindows: hideAnthropicModels }),
    [kind, shownUsage, hideGoogleExtras, hideAnthropicModels],
  );
  const { refetch } = usageQuery;

  const refreshUsage = useCallback(async () => {
    askNow.current = true;
    const result = await refetch();
    if (!result.data) throw new Error('Failed to fetch usage data');
    await refreshIntegrations();
    return result.data;
  }, [refetch, refreshIntegrations]);

  return {
    providerProfile,
    providerMeta,
    organizations,
    selectedOrganizationId,
    setSelectedOrganizationId,
    usageData,
    // From the moment the query may run until its first answer.
    isLoadingUsage: usageEnabled && usageQuery.isPending,
    errorUsage: usageQuery.error ?? null,
    isLoadingOrganizations: organizationsQuery.isLoading || (supportsOrganizations && isAuthenticated && organizationsQuery.isPending),
    errorOrganizations: organizationsQuery.error ?? null,
    isFetchingUsage: usageQuery.isFetching,
    lastKnownSince: lastKnown ? new Date(lastKnown.receivedAt) : null,
    slowDown:
      lastKnown && usageQuery.isError && lastKnown.failureCause
        ? { cause: lastKnown.failureCause, nextTryAt: lastKnown.nextTryAt ?? null, retryAfterUntil: lastKnown.retryAfterUntil ?? null }
        : null,
    lastRefreshed: lastKnown
      ? new Date(lastKnown.receivedAt)
      : usageQuery.dataUpdatedAt > 0
        ? new Date(usageQuery.dataUpdatedAt)
        : null,
    refreshUsage,
    isAuthenticated,
    isCheckingAuth: authQuery.isPending,
    keyringProblem,
    recheckAuth: authQuery.refetch,
    hasProviderMeta: providerQuery.isSuccess,
  };
}
