import { QueryClient } from '@tanstack/react-query';

export const QUERY_STALE_TIME_MS = 30_000;
export const QUERY_GC_TIME_MS = 300_000;
export const QUERY_RETRY_COUNT = 3;

/** Wait before the n-th retry (n from 1): 1 s, 2 s, 4 s, … at most 30 s. */
export function retryDelayMs(retryNumber: number): number {
  return Math.min(1000 * 2 ** (retryNumber - 1), 30_000);
}

/** One cache per window, with the defaults every query gets unless it sets its own. */
export function createQueryClient(): QueryClient {
  return new QueryClient({
    defaultOptions: {
      queries: {
        staleTime: QUERY_STALE_TIME_MS,
        gcTime: QUERY_GC_TIME_MS,
        refetchOnWindowFocus: false,
        refetchIntervalInBackground: false,
        retry: QUERY_RETRY_COUNT,
        // The cache counts failures so far from 0 for the first retry.
        retryDelay: (failuresBefore) => retryDelayMs(failuresBefore + 1),
      },
    },
  });
}
