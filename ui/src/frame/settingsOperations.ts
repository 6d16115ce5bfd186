// Pure steps from one settings record to the next. Each returns a new object
// and leaves the input untouched; key order is kept where a key exists.

import { defaultRefreshIntervals } from '../lib/refreshIntervals';
import type { ProviderProfile, Settings } from '../lib/types';

export const WIDGET_USAGE_BAR_WIDTH_MIN = 60;
export const WIDGET_USAGE_BAR_WIDTH_MAX = 100;

/** JSON text of a value; the comparison that decides whether settings changed (key order counts). */
export function settingsJson(settings: unknown): string {
  return JSON.stringify(settings) ?? '';
}

/** The top-level members whose JSON text differs between the two records: what a change touched. */
export function changedFields(before: Settings, after: Settings): Array<keyof Settings> {
  const keys = new Set([...Object.keys(after), ...Object.keys(before)] as Array<keyof Settings>);
  return [...keys].filter((key) => settingsJson(before[key]) !== settingsJson(after[key]));
}

/** `settings` with the members `keys` taken from `from`; the same object when there are none. */
export function withMembersOf(settings: Settings, from: Settings, keys: Iterable<keyof Settings>): Settings {
  let next = settings;
  for (const key of keys) {
    if (next === settings) next = { ...settings };
    (next as unknown as Record<string, unknown>)[key] = from[key];
  }
  return next;
}

export function withRefreshInterval(settings: Settings, profileId: string, seconds: number): Settings {
  return {
    ...settings,
    providerRefreshIntervals: { ...(settings.providerRefreshIntervals ?? {}), [profileId]: Math.max(0, seconds) },
  };
}

export function withField<K extends keyof Settings>(settings: Settings, key: K, value: Settings[K]): Settings {
  return { ...settings, [key]: value };
}

/** Rounded to a whole percent, then kept within 60..100; a value that is not a number changes nothing. */
export function withWidgetUsageBarWidthPercent(settings: Settings, value: number): Settings {
  if (!Number.isFinite(value)) return settings;
  const rounded = Math.round(value);
  const clamped = Math.min(WIDGET_USAGE_BAR_WIDTH_MAX, Math.max(WIDGET_USAGE_BAR_WIDTH_MIN, rounded));
  return { ...settings, widgetUsageBarWidthPercent: clamped };
}

export function withWidgetProviderToggled(settings: Settings, profileId: string): Settings {
  const current = settings.widgetProviderIds ?? [];
  const next = current.includes(profileId) ? current.filter((id) => id !== profileId) : [...current, profileId];
  return { ...settings, widgetProviderIds: next };
}

export function withAllWidgetProviders(settings: Settings): Settings {
  return { ...settings, widgetProviderIds: (settings.providerProfiles ?? []).map((profile) => profile.id) };
}

export function withNoWidgetProviders(settings: Settings): Settings {
  return { ...settings, widgetProviderIds: [] };
}

/** Appends the profile and gives it its kind's default refresh interval. */
export function withProfileAdded(settings: Settings, profile: ProviderProfile): Settings {
  return {
    ...settings,
    providerProfiles: [...(settings.providerProfiles ?? []), profile],
    providerRefreshIntervals: {
      ...(settings.providerRefreshIntervals ?? {}),
      [profile.id]: defaultRefreshIntervals[profile.kind],
    },
  };
}

/** Drops the profile, its widget pin and its refresh interval. */
export function withProfileRemoved(settings: Settings, profileId: string): Settings {
  const intervals = { ...(settings.providerRefreshIntervals ?? {}) };
  delete intervals[profileId];
  return {
    ...settings,
    providerProfiles: (settings.providerProfiles ?? []).filter((profile) => profile.id !== profileId),
    widgetProviderIds: (settings.widgetProviderIds ?? []).filter((id) => id !== profileId),
    providerRefreshIntervals: intervals,
  };
}

/** The nickname trimmed; blank text removes the nickname key. */
export function withNickname(settings: Settings, profileId: string, text: string): Settings {
  const nickname = text.trim();
  return {
    ...settings,
    providerProfiles: (settings.providerProfiles ?? []).map((profile) => {
      if (profile.id !== profileId) return profile;
      if (nickname !== '') return { ...profile, nickname };
      const { nickname: _removed, ...rest } = profile;
      return rest;
    }),
  };
}
