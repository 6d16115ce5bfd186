import type { ExtraUsageWindow, ProviderProfile, Settings } from '../lib/types';

/** The settings record as `get_default_settings` gives it, all 24 keys in written order. */
export function makeSettings(overrides: Partial<Settings> = {}): Settings {
  return {
    providerRefreshIntervals: {},
    language: 'en',
    widgetVisible: true,
    widgetDisplayMode: 'floating',
    widgetPosition: 'bottom-right',
    widgetMonitorId: null,
    widgetProviderIds: [],
    widgetOpacity: 0.9,
    widgetUsageBarWidthPercent: 100,
    mainWindowWidth: null,
    mainWindowHeight: null,
    providerProfiles: [],
    startInTray: false,
    mainWindowColorMode: 'system',
    mainWindowTimelineVisible: true,
    reverseUsageDisplay: false,
    use24HourTime: false,
    anthropicHideOrgSelector: false,
    openaiHideSparkUsage: false,
    googleHideClaudeGptUsage: false,
    anthropicHideModelWindows: false,
    autoStartOnBoot: false,
    usageNotificationsEnabled: true,
    usageNotificationThresholds: [80, 95],
    ...overrides,
  };
}

export function makeProfile(kind: ProviderProfile['kind'], id = `${kind}-1700000000000`, nickname: string | null = null): ProviderProfile {
  return { id, kind, nickname };
}

/**
 * Every extra usage window each provider's usage answer can carry, named as
 * the native provider mapping names them (libs/provider-clients:
 * openai/usage.cpp, anthropic/api_usage.cpp, google/quota.cpp, z_ai/api.cpp).
 * Anthropic names model windows of other names "Weekly (<name>)" itself,
 * untranslated; they are not here.
 */
export const nativeExtraWindows: Record<ProviderProfile['kind'], ExtraUsageWindow[]> = {
  openai: [
    { id: 'codex-bengalfox-five-hour-window', label: 'Spark 5h', short_label: 'Spark5', utilization: 12, resets_at: null },
    { id: 'codex-bengalfox-seven-day-window', label: 'Spark 7d', short_label: 'Spark7', utilization: 30, resets_at: null },
  ],
  anthropic: [
    { id: 'seven_day_opus', label: 'Opus weekly', short_label: 'Opus 7d', utilization: 40, resets_at: null },
    { id: 'seven_day_sonnet', label: 'Sonnet weekly', short_label: 'Sonnet 7d', utilization: 96, resets_at: null },
    {
      id: 'extra_usage',
      label: 'Extra usage',
      short_label: 'Extra',
      utilization: 24.68,
      resets_at: null,
      spend: { used: 1234, limit: 5000, currency: 'USD' },
    },
  ],
  google: [
    { id: 'claude-gpt-five-hour-window', label: 'C&G 5H', short_label: 'C&G5', utilization: 20, resets_at: null },
    { id: 'claude-gpt-seven-day-window', label: 'C&G 7D', short_label: 'C&G7', utilization: 55, resets_at: null },
  ],
  z_ai: [{ id: 'web-searches-monthly', label: 'Web Searches', short_label: 'Search', utilization: 64, resets_at: null }],
};
