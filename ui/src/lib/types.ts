// Shapes of the JSON values that cross the bridge between the page and the
// native program. Key names are the wire names.

export type ProviderKind = 'openai' | 'anthropic' | 'google' | 'z_ai';

export const providerKinds: readonly ProviderKind[] = ['openai', 'anthropic', 'google', 'z_ai'];

export type WidgetDisplayMode = 'floating' | 'taskbar';
export type ColorMode = 'system' | 'light' | 'dark';
export type SystemColorMode = 'light' | 'dark';

export type WidgetPosition =
  | 'top-left'
  | 'top-center'
  | 'top-right'
  | 'left-center'
  | 'right-center'
  | 'bottom-left'
  | 'bottom-center'
  | 'bottom-right';

export interface ProviderProfile {
  id: string;
  kind: ProviderKind;
  /** Absent or null when the profile has no nickname. */
  nickname?: string | null;
}

/** The user settings record ("settings.json"), keys in the order the native side writes them. */
export interface Settings {
  providerRefreshIntervals: Record<string, number>;
  language: string;
  widgetVisible: boolean;
  widgetDisplayMode: WidgetDisplayMode;
  widgetPosition: WidgetPosition;
  widgetMonitorId: string | null;
  widgetProviderIds: string[];
  widgetOpacity: number;
  widgetUsageBarWidthPercent: number;
  mainWindowWidth: number | null;
  mainWindowHeight: number | null;
  providerProfiles: ProviderProfile[];
  startInTray: boolean;
  mainWindowColorMode: ColorMode;
  mainWindowTimelineVisible: boolean;
  reverseUsageDisplay: boolean;
  use24HourTime: boolean;
  anthropicHideOrgSelector: boolean;
  openaiHideSparkUsage: boolean;
  googleHideClaudeGptUsage: boolean;
  /** Hides Anthropic's weekly windows of single models (Opus, Sonnet, ...), not its extra-usage pool. */
  anthropicHideModelWindows: boolean;
  autoStartOnBoot: boolean;
  /** Desktop notifications when a window reaches a threshold, and when one that reached the highest has reset. */
  usageNotificationsEnabled: boolean;
  /** One or two distinct whole percentages from 1 to 100, ascending. */
  usageNotificationThresholds: number[];
}

export interface UsageWindow {
  utilization: number;
  resets_at: string | null;
}

/** The money side of a paid pool: amounts in hundredths of the currency's unit (cents), as the provider sends them. */
export interface ExtraUsageSpend {
  used: number;
  /** The monthly limit; null when none is set. */
  limit: number | null;
  /** ISO 4217 code. */
  currency: string;
}

export interface ExtraUsageWindow {
  id: string;
  label: string;
  short_label: string | null;
  /** Null when the provider gives no share to go by (a pool without a limit). */
  utilization: number | null;
  resets_at: string | null;
  /** Only a paid pool (Anthropic's extra usage) has one. */
  spend?: ExtraUsageSpend;
}

export interface RateLimitResetCredit {
  id: string;
  title: string;
  expires_at: string;
}

export interface RateLimitResetCredits {
  credits: RateLimitResetCredit[];
  available_count: number;
}

export interface UsageData {
  five_hour: UsageWindow | null;
  seven_day: UsageWindow | null;
  plan_type: string | null;
  rate_limit_reset_credits: RateLimitResetCredits | null;
  extra_windows: ExtraUsageWindow[];
  /**
   * The e-mail of the profile's account, which get_usage adds where the
   * provider's sign-in gives one (else null): names a profile without a
   * nickname, as the tooltip does. Absent from a stand-in's answers.
   */
  accountEmail?: string | null;
}

/**
 * The kind of the failure of a profile's latest usage request: "passing" for
 * a network error, a time-out, the provider's 5xx or 429 (asking again later
 * may well work); "other" for everything else (signed out, a rejected
 * credential, the keyring), which keeps its own failure view.
 */
export type UsageFailureKind = 'passing' | 'other';

/** Why a profile's requests wait while its provider says "slow down". */
export type SlowDownCause = 'rateLimited' | 'notAnswering' | 'noConnection';

/** The usage the program last received for a profile (`get_last_usage`), whoever asked for it. */
export interface LastUsage {
  usage: UsageData;
  /** When it came, in milliseconds since the epoch (as Date.now()). */
  receivedAt: number;
  /** Read from the usage history when the program started; no answer has come since. */
  recorded?: boolean;
  /** None of its windows' reset times has passed: every period it shows still runs. */
  current?: boolean;
  /** How the profile's latest request failed, when it failed after this answer; else null. */
  lastFailure?: UsageFailureKind | null;
  /**
   * After a passing failure, while the provider limits requests, is down or
   * cannot be reached: why (429, 5xx, no connection); else null.
   */
  failureCause?: SlowDownCause | null;
  /** When the next automatic request goes out (milliseconds since the epoch); null with no cause. */
  nextTryAt?: number | null;
  /** Until when the provider's Retry-After holds every request, a Retry click's too; else null. */
  retryAfterUntil?: number | null;
}

/** A window of a profile, as the history names it: "five_hour", "seven_day" or an extra window's id. */
export type HistoryWindowName = string;

export interface UsageHistoryPoint {
  /** Milliseconds since the epoch. */
  time: number;
  percent: number;
}

/** `get_usage_history`: a window's points, oldest first (at most 500), and the times it reset. */
export interface UsageHistory {
  points: UsageHistoryPoint[];
  resets: number[];
}

/** `export_usage_history`: the rows written and the file that holds them. */
export interface UsageHistoryExport {
  rows: number;
  path: string;
}

export interface LimitSummaryWindow {
  window: HistoryWindowName;
  /** Periods of the window seen in the range. */
  periods: number;
  /** Of those, the ones that reached 100 %. */
  ranOut: number;
  /** The median of their peaks, in percent. */
  medianPeak: number;
}

/** `get_limit_summary`: one row per window that had a period in the range. */
export interface LimitSummary {
  windows: LimitSummaryWindow[];
}

export interface Organization {
  id: string;
  uuid: string;
  name: string;
  organization_type: string;
}

/** An organization as the page offers it for selection. */
export interface OrganizationOption {
  id: string;
  name: string;
}

export interface OrganizationList {
  organizations: OrganizationOption[];
  firstOrgId: string | null;
}

export interface ModelInfo {
  id: string;
  display_name: string;
  context_limit: number | null;
}

export interface ProviderCapabilities {
  supports_organizations: boolean;
}

export interface ProviderInfo {
  kind: ProviderKind;
  display_name: string;
  models: ModelInfo[];
  capabilities: ProviderCapabilities;
}

export type IntegrationKind = 'opencode';

/** Profile id → integrations whose stored credential matches the profile's. */
export type IntegrationStatus = Record<string, IntegrationKind[]>;

export interface UsageResetResult {
  /** "reset", "already_redeemed", "nothing_to_reset", "no_credit", or another provider code. */
  code: string;
  windowsReset: unknown;
}

export interface OpencodeAuthComparison {
  opencode: unknown | null;
  current: unknown | null;
}

export interface MonitorInfo {
  id: string;
  number: number;
  name: string | null;
  /** Geometry in physical pixels. */
  x: number;
  y: number;
  width: number;
  height: number;
  scaleFactor: number;
}

/** Physical pixels. */
export interface WidgetSize {
  width: number;
  height: number;
}

export interface TaskbarPlacement {
  x: number;
  y: number;
  width: number;
  height: number;
  scaleFactor: number;
  isValid: boolean;
}

export interface GoogleDriveFile {
  id: string;
  name: string;
  size: string | null;
  createdTime: string | null;
  modifiedTime: string | null;
}

export type LogLevel = 'error' | 'warn' | 'info' | 'debug' | 'trace';

export interface TaskbarWidgetVisibilityPayload {
  visible: boolean;
}
