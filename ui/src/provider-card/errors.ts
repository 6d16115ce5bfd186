/** Command failures arrive as plain texts; queries and callers get error objects with that text. */
export function toError(error: unknown): Error {
  if (error instanceof Error) return error;
  if (typeof error === 'string') return new Error(error);
  try {
    return new Error(JSON.stringify(error) ?? String(error));
  } catch {
    return new Error(String(error));
  }
}

/** A profile the native side does not know: retrying cannot help. */
export function isNotFoundError(error: unknown): boolean {
  const text = error instanceof Error ? error.message : typeof error === 'string' ? error : '';
  return text.includes('NOT_FOUND') || text.includes('not found');
}

/** The status failures of a credential the keyring would not give (the native side's fixed texts). */
export const KEYRING_LOCKED_ERROR = 'The keyring is locked.';
export const KEYRING_UNREACHABLE_ERROR = 'The keyring cannot be reached.';

export type KeyringProblem = 'locked' | 'unreachable';

/**
 * Why a sign-in status could not be read when the keyring itself stood in
 * the way: the credential may well be there, so the profile is not signed out.
 */
export function keyringProblemOf(error: unknown): KeyringProblem | null {
  const text = error instanceof Error ? error.message : typeof error === 'string' ? error : '';
  if (text === KEYRING_LOCKED_ERROR) return 'locked';
  if (text === KEYRING_UNREACHABLE_ERROR) return 'unreachable';
  return null;
}

/**
 * The toast of a user's action that failed: the keyring's own text when the
 * keyring kept the action from happening (the unlock refused, or no keyring
 * to ask), else `fallbackKey`'s.
 */
export function failureToastKey(error: unknown, fallbackKey: string): string {
  switch (keyringProblemOf(error)) {
    case 'locked':
      return 'keyring.locked';
    case 'unreachable':
      return 'keyring.unreachable';
    default:
      return fallbackKey;
  }
}
