// One function per application command. Argument objects use the command's
// camelCase keys in the order of the native command table; every function
// rejects with the command's error text.

import { invokeCommand } from './shell';
import type {
  GoogleDriveFile,
  IntegrationStatus,
  LastUsage,
  LimitSummary,
  LogLevel,
  MonitorInfo,
  OpencodeAuthComparison,
  Organization,
  OrganizationList,
  ProviderInfo,
  ProviderKind,
  ProviderProfile,
  Settings,
  SystemColorMode,
  TaskbarPlacement,
  UsageData,
  UsageHistory,
  UsageHistoryExport,
  UsageResetResult,
  WidgetSize,
} from './types';

export const nativeApi = {
  // update state
  setAppUpdateAvailableVersion: (availableVersion: string | null) =>
    invokeCommand<null>('set_app_update_available_version', { availableVersion }),
  getAppUpdateAvailableVersion: () => invokeCommand<string | null>('get_app_update_available_version'),

  // analytics
  analyticsAppUpdateInstallRequested: () => invokeCommand<null>('analytics_app_update_install_requested'),
  analyticsAddProvider: (providerProfileId: string) =>
    invokeCommand<null>('analytics_add_provider', { providerProfileId }),
  analyticsRemoveProvider: (providerKind: ProviderKind, providerProfileId: string, planType: string | null) =>
    invokeCommand<null>('analytics_remove_provider', { providerKind, providerProfileId, planType }),

  // backup
  exportSettingsFile: (directory: string, password: string) =>
    invokeCommand<null>('export_settings_file', { directory, password }),
  importSettingsFile: (path: string, password: string) =>
    invokeCommand<null>('import_settings_file', { path, password }),
  exportSettingsGoogleDrive: (password: string) => invokeCommand<null>('export_settings_google_drive', { password }),
  importSettingsGoogleDrive: (fileId: string, password: string) =>
    invokeCommand<null>('import_settings_google_drive', { fileId, password }),
  isGoogleDriveBackupLogin: () => invokeCommand<boolean>('is_google_drive_backup_login'),
  startGoogleDriveBackupAuth: (callbackMessage: string) =>
    invokeCommand<string>('start_google_drive_backup_auth', { callbackMessage }),
  completeGoogleDriveBackupAuth: () => invokeCommand<null>('complete_google_drive_backup_auth'),
  /** Ends a started sign-in; a completion waiting for it fails. Null also when none was started. */
  cancelGoogleDriveBackupAuth: () => invokeCommand<null>('cancel_google_drive_backup_auth'),
  logoutGoogleDriveBackup: () => invokeCommand<null>('logout_google_drive_backup'),
  listGoogleDriveBackups: () => invokeCommand<GoogleDriveFile[]>('list_google_drive_backups'),
  deleteGoogleDriveBackup: (fileId: string) => invokeCommand<null>('delete_google_drive_backup', { fileId }),

  // system
  openExternalUrl: (url: string) => invokeCommand<null>('open_external_url', { url }),
  getSystemColorMode: () => invokeCommand<SystemColorMode>('get_system_color_mode'),
  openSettingsFile: () => invokeCommand<null>('open_settings_file'),
  openAppConfigFile: () => invokeCommand<null>('open_app_config_file'),
  openLogFile: () => invokeCommand<null>('open_log_file'),
  logFrontend: (level: LogLevel, message: string, source: string, line: number) =>
    invokeCommand<null>('log_frontend', { level, message, source, line }),

  // providers
  getOrganizations: (providerProfileId: string) =>
    invokeCommand<Organization[] | null>('get_organizations', { providerProfileId }),
  /**
   * `organizationId` left out or null means none. `retry`: a person asked
   * (the Retry button): the request goes out at once unless the provider's
   * Retry-After holds it, where a poll also waits out the back-off.
   */
  getUsage: (providerProfileId: string, organizationId?: string | null, retry?: boolean) =>
    invokeCommand<UsageData>(
      'get_usage',
      retry ? { providerProfileId, organizationId, retry: true } : { providerProfileId, organizationId },
    ),
  /**
   * What `get_usage` last answered for the profile and when (or what the
   * history kept from before the program started), whether it is still
   * current and how a request after it failed; null when there is none.
   */
  getLastUsage: (providerProfileId: string) => invokeCommand<LastUsage | null>('get_last_usage', { providerProfileId }),
  getIntegrations: () => invokeCommand<IntegrationStatus>('get_integrations'),
  getProviders: () => invokeCommand<ProviderInfo[]>('get_providers'),
  startProviderAuth: (providerProfileId: string) => invokeCommand<string>('start_provider_auth', { providerProfileId }),
  /** With `code` a pasted-code sign-in; without it the command waits for the browser's redirect. */
  completeProviderAuth: (providerProfileId: string, code?: string | null) =>
    invokeCommand<null>('complete_provider_auth', code === undefined ? { providerProfileId } : { providerProfileId, code }),
  getProviderAuthStatus: (providerProfileId: string) =>
    invokeCommand<boolean>('get_provider_auth_status', { providerProfileId }),
  /** The user's request to unlock the keyring, which may show its unlock prompt: true once it is open. */
  unlockKeyring: () => invokeCommand<boolean>('unlock_keyring'),
  consumeOpenAiUsageReset: (providerProfileId: string, idempotencyKey: string, creditId: string) =>
    invokeCommand<UsageResetResult>('consume_openai_usage_reset', { providerProfileId, idempotencyKey, creditId }),
  setZAiApiKey: (providerProfileId: string, apiKey: string) =>
    invokeCommand<null>('set_z_ai_api_key', { providerProfileId, apiKey }),
  removeAuth: (providerProfileId: string) => invokeCommand<null>('remove_auth', { providerProfileId }),
  exportAuthToOpencode: (providerProfileId: string) =>
    invokeCommand<null>('export_auth_to_opencode', { providerProfileId }),
  getOpencodeAuth: (providerProfileId: string) =>
    invokeCommand<OpencodeAuthComparison>('get_opencode_auth', { providerProfileId }),

  // usage history
  /** A window's recorded usage from `from` to `to` (ms since the epoch, both included). */
  getUsageHistory: (providerProfileId: string, window: string, from: number, to: number) =>
    invokeCommand<UsageHistory>('get_usage_history', { providerProfileId, window, from, to }),
  /** How often each window of the profile ran out in the last `days` days. */
  getLimitSummary: (providerProfileId: string, days: number) =>
    invokeCommand<LimitSummary>('get_limit_summary', { providerProfileId, days }),
  /**
   * Writes the history as a CSV file into `directory`: the profile's rows
   * when one is named, else every profile's. Answers the rows and the file.
   */
  exportUsageHistory: (directory: string, providerProfileId?: string) =>
    invokeCommand<UsageHistoryExport>(
      'export_usage_history',
      providerProfileId === undefined ? { directory } : { directory, providerProfileId },
    ),
  /** Empties the usage history (main window only). */
  deleteUsageHistory: () => invokeCommand<null>('delete_usage_history'),

  // bug report
  reportBug: (note: string) => invokeCommand<null>('report_bug', { note }),

  // settings
  loadSettings: () => invokeCommand<Settings>('load_settings'),
  getDefaultSettings: () => invokeCommand<Settings>('get_default_settings'),
  createProviderProfile: (providerKind: ProviderKind) =>
    invokeCommand<ProviderProfile>('create_provider_profile', { providerKind }),
  /**
   * With `fields`, only those members of `settings` are saved over the stored settings (a change
   * must not undo what the other window saved meanwhile); without, the whole record.
   */
  saveSettings: (settings: Settings, fields?: readonly (keyof Settings)[]) =>
    invokeCommand<null>('save_settings', fields === undefined ? { settings } : { settings, fields }),
  setAutoStartOnBoot: (enabled: boolean) => invokeCommand<null>('set_auto_start_on_boot', { enabled }),
  isAutoStartOnBootEnabled: () => invokeCommand<boolean>('is_auto_start_on_boot_enabled'),

  // windows and widget (positions and sizes sent are logical pixels)
  showFloatingWidgetAtCoord: (x: number, y: number) => invokeCommand<null>('show_widget', { x, y }),
  showMainWindow: () => invokeCommand<null>('show_main_window'),
  hideFloatingWidget: () => invokeCommand<null>('hide_widget'),
  getFloatingWidgetSize: () => invokeCommand<WidgetSize>('get_widget_size'),
  setFloatingWidgetSize: (width: number, height: number) => invokeCommand<null>('set_widget_size', { width, height }),
  setFloatingWidgetAlwaysOnTop: (value: boolean) => invokeCommand<null>('set_widget_always_on_top', { value }),
  attachTaskbarWidget: (width: number, monitorId: string | null) =>
    invokeCommand<TaskbarPlacement>('attach_taskbar_widget', { width, monitorId }),
  detachTaskbarWidget: () => invokeCommand<null>('detach_taskbar_widget'),
  getPrimaryMonitor: () => invokeCommand<MonitorInfo>('get_primary_monitor'),
  getAvailableMonitors: () => invokeCommand<MonitorInfo[]>('get_available_monitors'),
  getFloatingWidgetMonitor: (monitorId: string | null) =>
    invokeCommand<MonitorInfo>('get_widget_monitor', { monitorId }),
};

export type NativeApi = typeof nativeApi;

/** Organizations of a profile for the selector, each identified by its `uuid` when it has one. */
export async function loadOrganizations(providerProfileId: string): Promise<OrganizationList> {
  const answer = await nativeApi.getOrganizations(providerProfileId);
  if (!Array.isArray(answer) || answer.length === 0) {
    return { organizations: [], firstOrgId: null };
  }
  const organizations = answer.map((entry) => ({
    id: typeof entry.uuid === 'string' && entry.uuid !== '' ? entry.uuid : entry.id,
    name: entry.name,
  }));
  return { organizations, firstOrgId: organizations[0].id };
}
