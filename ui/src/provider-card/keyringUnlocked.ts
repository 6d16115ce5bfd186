import { useQueryClient, type InvalidateQueryFilters, type Query, type QueryClient } from '@tanstack/react-query';
import { useEffect, useRef } from 'react';
import { isShellAvailable, listenEvent } from '../lib/shell';
import { authStatusPrefix, organizationsPrefix } from './useProviderCard';

/** The native side's event when a locked keyring has been unlocked. */
export const KEYRING_UNLOCKED_EVENT = 'keyring-unlocked';

/**
 * What a keyring's unlock changes: every sign-in status is asked again (the
 * ones the lock hid show their usage at once), so are the widget's sign-in
 * states, and usage polls and organization lists that failed meanwhile try
 * again (a card shows the locked keyring for either).
 */
export function recheckAfterKeyringUnlock(queryClient: QueryClient): Promise<unknown> {
  const failed = (query: Query) => query.state.status === 'error';
  return Promise.all([
    askAuthStatusesAgain(queryClient),
    askAgain(queryClient, { queryKey: ['canEnableWidget'] }),
    askAgain(queryClient, { queryKey: ['usage'], predicate: failed }),
    askAgain(queryClient, { queryKey: organizationsPrefix, predicate: failed }),
  ]);
}

/** Every sign-in status asked anew. */
function askAuthStatusesAgain(queryClient: QueryClient): Promise<void> {
  return askAgain(queryClient, { queryKey: authStatusPrefix });
}

// A question on its way may have met the keyring still locked, and a query
// without data hands such an answer to an invalidation instead of asking
// again: it is dropped first (the query goes back to its last answer until
// the new one comes).
async function askAgain(queryClient: QueryClient, filters: InvalidateQueryFilters): Promise<void> {
  await queryClient.cancelQueries(filters);
  await queryClient.invalidateQueries(filters);
}

/** Calls the latest `onUnlocked` each time the native side says a keyring was unlocked. */
export function useOnKeyringUnlocked(onUnlocked: () => void): void {
  const latest = useRef(onUnlocked);
  latest.current = onUnlocked;
  useEffect(() => {
    if (!isShellAvailable()) return undefined;
    return listenEvent(KEYRING_UNLOCKED_EVENT, () => latest.current());
  }, []);
}

/** Follows the keyring's unlock in this window. */
export function useKeyringUnlocked(): void {
  const queryClient = useQueryClient();
  useOnKeyringUnlocked(() => {
    void recheckAfterKeyringUnlock(queryClient);
  });
}
