import { describe, expect, it } from 'vitest';
import { supportedLanguages, translationTables } from './languages';

const pluralEndings = ['_zero', '_one', '_two', '_few', '_many', '_other'];

function baseKey(key: string): string {
  const ending = pluralEndings.find((suffix) => key.endsWith(suffix));
  return ending ? key.slice(0, -ending.length) : key;
}

function placeholders(text: string): string[] {
  return [...text.matchAll(/\{\{\s*([^}\s]+)\s*\}\}/g)].map((match) => match[1]).sort();
}

const codes = supportedLanguages.map((language) => language.code);
const english = translationTables.en;
const englishBaseKeys = new Set(Object.keys(english).map(baseKey));
const countedKeys = [
  'dashboard.resetCreditsAvailable',
  'dashboard.resetCreditsAvailableWithRemaining',
  'dashboard.resetCreditsUsable',
  'history.rangeDays',
  'history.exportSuccess',
  'history.ranOut',
  'history.medianPeak',
];
const knownPlaceholders = new Set([
  'name', 'count', 'remaining', 'date', 'days', 'hours', 'minutes', 'number', 'version', 'progress', 'time',
  // Filled in by the native side (notifications, the tray icon's tooltip).
  'profile', 'window', 'percent',
  // A paid pool's amounts.
  'used', 'limit',
  // A provider's own name ("Anthropic is limiting requests").
  'provider',
  // The file an export wrote.
  'file',
]);

describe('translation tables', () => {
  it('has one table per supported language, in the settings order', () => {
    expect(codes).toEqual(['ko', 'en', 'ja', 'zh-CN', 'zh-TW', 'es', 'de', 'fr']);
    expect(Object.keys(translationTables).sort()).toEqual([...codes].sort());
  });

  it.each(codes)('%s holds the same keys as English, apart from plural endings', (code) => {
    const table = translationTables[code];
    expect(new Set(Object.keys(table).map(baseKey))).toEqual(englishBaseKeys);
    // The base set plus the page's own "settings.saveFailed", "settings.widgetTaskbarUnavailable",
    // the two backup chooser titles, the Drive sign-in's cancel button, the
    // three texts of a copy that takes no updates, the two pace lines, the ten
    // texts of the notifications section, the panel mode's label and notes (the
    // second one: no tray shows its icon), the seventeen notification and tray
    // texts of the native side (the notifications' "Show usage" action and the
    // tray menu's two items among them), the sixteen names of the extra windows the program names itself, the
    // card's last known usage line, its six texts of a provider that limits
    // requests, is down or out of reach, and its menu's History item, the
    // history view's eighteen texts (four of them counted), the settings page's
    // twelve texts of the usage history (four of them the reasons a delete
    // failed), the two lines of a paid pool's amounts and the switch that
    // hides Anthropic's model windows, the twelve texts of `meterlo status`, the
    // widget's empty hint and its line of folded profiles, and the card menu's
    // two labels of its widget item.
    expect(Object.keys(table)).toHaveLength(code === 'ko' ? 338 : 345);
  });

  it.each(codes)('%s has a text for every plural form a counted text can take', (code) => {
    const table = translationTables[code];
    // Credit, row and period counts are small; the "many" form of French and
    // Spanish only starts at a million.
    const rules = new Intl.PluralRules(code);
    const categories = new Set(Array.from({ length: 1001 }, (_, n) => rules.select(n)));
    for (const key of countedKeys) {
      for (const category of categories) {
        const text = table[`${key}_${category}`] ?? table[key];
        expect(text, `${code} ${key}_${category}`).toBeTruthy();
      }
    }
  });

  it('keeps Korean counted keys in their single form', () => {
    const ko = translationTables.ko;
    expect(ko['dashboard.resetCreditsAvailable']).toBe('초기화 {{count}}회 사용 가능');
    expect(ko['dashboard.resetCreditsAvailableWithRemaining']).toBe('초기화 {{count}}회 사용 가능 [{{remaining}}]');
    expect(ko['dashboard.resetCreditsUsable']).toBe('{{count}}회 사용 가능');
    expect(Object.keys(ko).filter((key) => baseKey(key) !== key)).toEqual([]);
  });

  it.each(codes)('%s uses the same placeholders as English in every text', (code) => {
    const table = translationTables[code];
    for (const [key, text] of Object.entries(table)) {
      const englishText = english[key] ?? english[`${key}_other`];
      expect(placeholders(text), `${code} ${key}`).toEqual(placeholders(englishText));
    }
  });

  it('uses only the known placeholder names, and no empty text', () => {
    for (const code of codes) {
      for (const [key, text] of Object.entries(translationTables[code])) {
        expect(text.trim(), `${code} ${key}`).not.toBe('');
        for (const name of placeholders(text)) expect(knownPlaceholders, `${code} ${key}`).toContain(name);
      }
    }
  });

  it.each(codes)('%s names the product "Meterlo" where the texts carry it', (code) => {
    const table = translationTables[code];
    expect(table['app.title']).toBe('Meterlo');
    for (const key of ['appUpdate.availableToast', 'dashboard.exportAuth.new', 'settings.driveBackupCallbackSuccess']) {
      expect(table[key], `${code} ${key}`).toContain('Meterlo');
    }
  });

  it.each([
    ['titleBar.addProvider', 'Add {{name}}'],
    ['common.providerIcon', '{{name}} icon'],
    ['usageCard.resetTimePassed', 'Reset time passed'],
    ['usageCard.resetsDayAndHours', 'Resets in {{days}}d {{hours}}h'],
    ['dashboard.resetCreditsAvailableWithRemaining_other', '{{count}} resets available ({{remaining}})'],
    ['dashboard.exportAuthConfirmDescription', "Export this profile's authentication to opencode?\nThis may overwrite existing credentials."],
    ['settings.google', 'Antigravity'],
    ['widget.resetTime.shortDaysHours', '{{days}}d {{hours}}h'],
    ['usageCard.day.tuesday', 'Tue'],
    ['appUpdate.offInBuild', 'Updates are off in this build.'],
    ['appUpdate.byPackageManager', "Updates come through your system's package manager."],
    ['appUpdate.readOnlyInstall', "This copy is in a folder you can't change, so it can't update itself. Update it the way you installed it."],
    ['usageCard.paceRunsOut', 'At this pace: out in {{time}}'],
    ['usageCard.paceLasts', 'At this pace: lasts until the reset'],
    ['settings.widgetDisplayModePanel', 'Panel'],
    ['notifications.thresholdTitle', '{{profile}}: {{window}} at {{percent}}'],
    ['notifications.thresholdBody', 'Resets in {{time}}.'],
    ['notifications.resetTitle', '{{profile}}: {{window}} has reset'],
    ['notifications.resetBody', 'It can be used again: {{percent}} used.'],
    ['notifications.window.fiveHour', '5-hour limit'],
    ['notifications.window.sevenDay', '7-day limit'],
    ['tray.tooltipWindow', '{{window}} {{percent}}, resets in {{time}}'],
    ['tray.tooltipWindowNoReset', '{{window}} {{percent}}'],
    ['tray.tooltipNoUsage', 'no usage yet'],
    ['tray.menuOpen', 'Open Meterlo'],
    ['tray.menuQuit', 'Quit'],
    ['usageCard.staleAsOf', "As of {{time}} · couldn't refresh"],
    ['history.ranOut_one', 'Ran out {{count}} time in the last {{days}} days'],
    ['history.ranOut_other', 'Ran out {{count}} times in the last {{days}} days'],
    ['history.neverRanOut', 'Never ran out in the last {{days}} days'],
    ['settings.backupHistoryNote', 'Backups carry settings and credentials only, not the usage history.'],
    ['notifications.thresholdBodyUnderAMinute', 'Resets in under a minute.'],
    ['notifications.thresholdBodyNow', 'Resetting now.'],
    ['tray.tooltipWindowUnderAMinute', '{{window}} {{percent}}, resets in under a minute'],
    ['tray.tooltipWindowNow', '{{window}} {{percent}}, resets now'],
    ['status.resetsIn', 'resets in {{time}}'],
    ['status.nothingRecorded', 'Meterlo is not running and has recorded no usage yet.'],
    // The names the provider clients give their extra windows, as they give them.
    ['extraWindow.z_ai.web-searches-monthly', 'Web Searches'],
    ['extraWindow.z_ai.web-searches-monthly.short', 'Search'],
    ['extraWindow.google.claude-gpt-five-hour-window', 'C&G 5H'],
    ['extraWindow.google.claude-gpt-seven-day-window.short', 'C&G7'],
    ['extraWindow.openai.five-hour-window', 'Spark 5h'],
    ['extraWindow.openai.seven-day-window.short', 'Spark7'],
  ])('English %s reads %j', (key, text) => {
    expect(english[key]).toBe(text);
  });

  it('writes the backup description as four lines', () => {
    for (const code of codes) expect(translationTables[code]['settings.backupDescription'].split('\n')).toHaveLength(4);
  });
});
