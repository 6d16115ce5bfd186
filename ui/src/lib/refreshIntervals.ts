import type { ProviderKind, ProviderProfile } from './types';

/** Seconds between automatic usage refreshes of a profile without its own entry, by kind. */
export const defaultRefreshIntervals: Readonly<Record<ProviderKind, number>> = {
  openai: 30,
  anthropic: 300,
  z_ai: 300,
  google: 60,
};

/** The profile's refresh interval in seconds; 0 means no automatic refresh. */
export function refreshIntervalOf(
  intervals: Record<string, number> | null | undefined,
  profile: ProviderProfile | null | undefined,
): number {
  if (!profile) return 0;
  const own = intervals?.[profile.id];
  if (typeof own === 'number' && Number.isFinite(own)) return Math.max(0, own);
  return defaultRefreshIntervals[profile.kind] ?? 0;
}
