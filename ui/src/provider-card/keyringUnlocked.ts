import { useQueryClient, type QueryClient } from '@tanstack/react-query';
import { useEffect } from 'react';
import { isShellAvailable, listenEvent } from '../lib/shell';
import { authStatusPrefix } from './useProviderCard';

/** The native side's event when a locked keyring has been unlocked. */
export const KEYRING_UNLOCKED_EVENT = 'keyring-unlocked';

/**
 * What a keyring's unlock changes: every sign-in status is asked again (the
 * ones the lock hid show their usage at once), so are the widget's sign-in
 * states, and usage polls that failed meanwhile try again.
 */
export function recheckAfterKeyringUnlock(queryClient: QueryClient): Promise<unknown> {
  return Promise.all([
    queryClient.invalidateQueries({ queryKey: authStatusPrefix }),
    queryClient.invalidateQueries({ queryKey: ['canEnableWidget'] }),
    queryClient.invalidateQueries({
      queryKey: ['usage'],
      predicate: (query) => query.state.status === 'error',
    }),
  ]);
}

/** Follows the keyring's unlock in this window. */
export function useKeyringUnlocked(): void {
  const queryClient = useQueryClient();
  useEffect(() => {
    if (!isShellAvailable()) return undefined;
    return listenEvent(KEYRING_UNLOCKED_EVENT, () => {
      void recheckAfterKeyringUnlock(queryClient);
    });
  }, [queryClient]);
}
