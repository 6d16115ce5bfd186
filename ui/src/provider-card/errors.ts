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
