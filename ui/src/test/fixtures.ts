import type { ProviderProfile, Settings } from '../lib/types';

/** The settings record as `get_default_settings` gives it, all 21 keys in written order. */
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
    autoStartOnBoot: false,
    ...overrides,
  };
}

export function makeProfile(kind: ProviderProfile['kind'], id = `${kind}-1700000000000`, nickname: string | null = null): ProviderProfile {
  return { id, kind, nickname };
}
