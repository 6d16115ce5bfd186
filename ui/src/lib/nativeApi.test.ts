/// <reference types="node" />
import { readFileSync } from 'node:fs';
import { afterEach, describe, expect, it } from 'vitest';
import { installShellStub, type ShellStub } from '../test/shellStub';
import { loadOrganizations, nativeApi } from './nativeApi';
import { makeSettings } from '../test/fixtures';

let stub: ShellStub;

afterEach(() => stub?.uninstall());

// The names of the native command table as a JSON array. CTest writes it with
// the test build and passes its path (tests/CMakeLists.txt); a plain
// "npm test" has no native build, so the comparison is skipped there.
const nativeCommandsFile = process.env.METERLO_NATIVE_COMMANDS;
if (!nativeCommandsFile) {
  console.warn('METERLO_NATIVE_COMMANDS is not set: nativeApi is not compared with the native command table (CTest sets it).');
}

/** Native commands the page has no function for; they stay callable for the native side and tools. */
const nativeOnlyCommands = ['emit_refresh_state', 'emit_settings_changed'];

/** The command each nativeApi function calls, in the object's order. */
async function pageCommands(): Promise<string[]> {
  stub = installShellStub({ bare: true });
  for (const call of Object.values(nativeApi) as Array<() => Promise<unknown>>) {
    // Every command is unknown to the bare stand-in, so each call fails after recording itself.
    await call().catch(() => undefined);
  }
  const commands = stub.calls.map((recorded) => recorded.command);
  stub.uninstall();
  return commands;
}

describe('nativeApi', () => {
  const settings = makeSettings();
  const cases: Array<[string, () => Promise<unknown>, string, Record<string, unknown>]> = [
    ['getUsage', () => nativeApi.getUsage('anthropic-1', 'org-1'), 'get_usage', { providerProfileId: 'anthropic-1', organizationId: 'org-1' }],
    ['getUsage', () => nativeApi.getUsage('anthropic-1', null, true), 'get_usage', { providerProfileId: 'anthropic-1', organizationId: null, retry: true }],
    ['getLastUsage', () => nativeApi.getLastUsage('z_ai-1'), 'get_last_usage', { providerProfileId: 'z_ai-1' }],
    ['getUsageHistory', () => nativeApi.getUsageHistory('openai-1', 'five_hour', 1000, 2000), 'get_usage_history', { providerProfileId: 'openai-1', window: 'five_hour', from: 1000, to: 2000 }],
    ['getLimitSummary', () => nativeApi.getLimitSummary('openai-1', 30), 'get_limit_summary', { providerProfileId: 'openai-1', days: 30 }],
    ['exportUsageHistory', () => nativeApi.exportUsageHistory('/tmp/out'), 'export_usage_history', { directory: '/tmp/out' }],
    ['exportUsageHistory', () => nativeApi.exportUsageHistory('/tmp/out', 'openai-1'), 'export_usage_history', { directory: '/tmp/out', providerProfileId: 'openai-1' }],
    ['deleteUsageHistory', () => nativeApi.deleteUsageHistory(), 'delete_usage_history', {}],
    ['consumeOpenAiUsageReset', () => nativeApi.consumeOpenAiUsageReset('openai-1', 'key-1', 'credit-1'), 'consume_openai_usage_reset', { providerProfileId: 'openai-1', idempotencyKey: 'key-1', creditId: 'credit-1' }],
    ['setZAiApiKey', () => nativeApi.setZAiApiKey('z_ai-1', 'secret'), 'set_z_ai_api_key', { providerProfileId: 'z_ai-1', apiKey: 'secret' }],
    ['analyticsRemoveProvider', () => nativeApi.analyticsRemoveProvider('openai', 'openai-1', null), 'analytics_remove_provider', { providerKind: 'openai', providerProfileId: 'openai-1', planType: null }],
    ['showFloatingWidgetAtCoord', () => nativeApi.showFloatingWidgetAtCoord(10, 20), 'show_widget', { x: 10, y: 20 }],
    ['getFloatingWidgetSize', () => nativeApi.getFloatingWidgetSize(), 'get_widget_size', {}],
    ['setFloatingWidgetSize', () => nativeApi.setFloatingWidgetSize(230, 62), 'set_widget_size', { width: 230, height: 62 }],
    ['setFloatingWidgetAlwaysOnTop', () => nativeApi.setFloatingWidgetAlwaysOnTop(true), 'set_widget_always_on_top', { value: true }],
    ['attachTaskbarWidget', () => nativeApi.attachTaskbarWidget(180, null), 'attach_taskbar_widget', { width: 180, monitorId: null }],
    ['getFloatingWidgetMonitor', () => nativeApi.getFloatingWidgetMonitor('name:DP-1'), 'get_widget_monitor', { monitorId: 'name:DP-1' }],
    ['importSettingsGoogleDrive', () => nativeApi.importSettingsGoogleDrive('file-1', 'pw'), 'import_settings_google_drive', { fileId: 'file-1', password: 'pw' }],
    ['exportSettingsFile', () => nativeApi.exportSettingsFile('/tmp', 'pw'), 'export_settings_file', { directory: '/tmp', password: 'pw' }],
    ['setAppUpdateAvailableVersion', () => nativeApi.setAppUpdateAvailableVersion(null), 'set_app_update_available_version', { availableVersion: null }],
    ['logFrontend', () => nativeApi.logFrontend('warn', 'text', 'fn', 3), 'log_frontend', { level: 'warn', message: 'text', source: 'fn', line: 3 }],
    ['saveSettings', () => nativeApi.saveSettings(settings), 'save_settings', { settings }],
    ['saveSettings of some members', () => nativeApi.saveSettings(settings, ['language']), 'save_settings', { settings, fields: ['language'] }],
    ['setAutoStartOnBoot', () => nativeApi.setAutoStartOnBoot(true), 'set_auto_start_on_boot', { enabled: true }],
    ['createProviderProfile', () => nativeApi.createProviderProfile('z_ai'), 'create_provider_profile', { providerKind: 'z_ai' }],
    ['completeProviderAuth with code', () => nativeApi.completeProviderAuth('anthropic-1', 'abc#state'), 'complete_provider_auth', { providerProfileId: 'anthropic-1', code: 'abc#state' }],
    ['completeProviderAuth without code', () => nativeApi.completeProviderAuth('openai-1'), 'complete_provider_auth', { providerProfileId: 'openai-1' }],
  ];

  it.each(cases)('%s calls its command with the argument object', async (_name, call, command, args) => {
    stub = installShellStub({ scenario: { [command]: null } });
    await call();
    expect(stub.calls).toHaveLength(1);
    expect(stub.calls[0].command).toBe(command);
    expect(stub.calls[0].args).toEqual(args);
    expect(Object.keys(stub.calls[0].args)).toEqual(Object.keys(args));
  });

  it('calls one command per function, each a different one', async () => {
    const commands = await pageCommands();
    expect(commands).toHaveLength(Object.keys(nativeApi).length);
    expect(new Set(commands).size).toBe(commands.length);
  });

  it.skipIf(!nativeCommandsFile)('calls exactly the commands of the native table but the native-only ones (set METERLO_NATIVE_COMMANDS)', async () => {
    const native: unknown = JSON.parse(readFileSync(nativeCommandsFile as string, 'utf8'));
    expect(Array.isArray(native) && native.every((name) => typeof name === 'string')).toBe(true);
    const nativeNames = native as string[];
    expect(nativeNames).toEqual(expect.arrayContaining(nativeOnlyCommands));
    const expected = nativeNames.filter((name) => !nativeOnlyCommands.includes(name));
    expect([...(await pageCommands())].sort()).toEqual([...expected].sort());
  });

  it('passes command failures on to the caller', async () => {
    stub = installShellStub({ scenario: { remove_auth: () => { throw 'Invalid provider_profile_id format'; } } });
    await expect(nativeApi.removeAuth('bad id')).rejects.toBe('Invalid provider_profile_id format');
  });
});

describe('loadOrganizations', () => {
  it.each([
    ['null answer', null, { organizations: [], firstOrgId: null }],
    ['empty answer', [], { organizations: [], firstOrgId: null }],
    [
      'uuid preferred, id when uuid is empty',
      [
        { id: 'a', uuid: 'uuid-a', name: 'Team A', organization_type: 'team' },
        { id: 'b', uuid: '', name: 'Team B', organization_type: 'team' },
      ],
      { organizations: [{ id: 'uuid-a', name: 'Team A' }, { id: 'b', name: 'Team B' }], firstOrgId: 'uuid-a' },
    ],
  ])('%s', async (_name, answer, expected) => {
    stub = installShellStub({ scenario: { get_organizations: answer } });
    await expect(loadOrganizations('anthropic-1')).resolves.toEqual(expected);
    expect(stub.callsOf('get_organizations')).toEqual([{ providerProfileId: 'anthropic-1' }]);
  });
});
