export {
  usageBarColors,
  usageDisplayValue,
  usageBarColor,
  formatUsagePercent,
  type UsageBarColor,
  type UsageBarColorResult,
} from './usageDisplay';
export {
  formatRemainingTime,
  formatResetText,
  formatExpirationText,
  formatResetDate,
  formatTimeOfDay,
  formatClockTime,
  formatPastMoment,
  instantToMs,
  resetKeys,
  expirationKeys,
  type Instant,
  type RemainingTimeKeys,
  type RemainingTimeOptions,
  type ClockTimeOptions,
} from './resetTime';
export {
  providerMeta,
  integrationMeta,
  placeholderIconFileName,
  providerMetaOf,
  integrationMetaOf,
  providerDisplayName,
  integrationDisplayName,
  providerIconUrl,
  integrationIconUrl,
  type ProviderMeta,
  type IntegrationMeta,
} from './providerMeta';
export {
  loadProviderIcon,
  cachedProviderIcon,
  loadIntegrationIcon,
  cachedIntegrationIcon,
  useCachedIcon,
  type CachedIconState,
} from './iconCache';
export { ProviderIcon, IntegrationIcon, type ProviderIconProps, type IntegrationIconProps } from './ProviderIcon';
export {
  usagePace,
  paceText,
  windowLengthMs,
  FIVE_HOUR_WINDOW_MS,
  SEVEN_DAY_WINDOW_MS,
  PACE_MIN_PERCENT,
  type UsagePace,
} from './pace';
export { extraWindowName, extraWindowNameKey, extraWindowShortName } from './extraWindowNames';
export { UsageTile, type UsageTileProps, type TileUsageWindow } from './UsageTile';
