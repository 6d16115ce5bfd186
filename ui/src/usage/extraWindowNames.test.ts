import { describe, expect, it } from 'vitest';
import { supportedLanguages, translationTables } from '../i18n/languages';
import type { Translate } from '../i18n';
import type { ExtraUsageWindow } from '../lib/types';
import { nativeExtraWindows } from '../test/fixtures';
import { extraWindowName, extraWindowNameKey, extraWindowShortName } from './extraWindowNames';

/** One table's texts; a key it lacks comes back as the key, as the runtime answers. */
const inLanguage = (code: string): Translate => (key) => translationTables[code][key] ?? key;

const [searches] = nativeExtraWindows.z_ai;
const sent: ExtraUsageWindow = { id: 'team-quota', label: 'Team Quota', short_label: 'Team', utilization: 1, resets_at: null };

describe('extra window names', () => {
  it.each([
    ['ko', '웹 검색', '검색'],
    ['en', 'Web Searches', 'Search'],
    ['ja', 'ウェブ検索', '検索'],
    ['zh-CN', '网页搜索', '搜索'],
    ['zh-TW', '網頁搜尋', '搜尋'],
    ['es', 'Búsquedas web', 'Búsqueda'],
    ['de', 'Websuchen', 'Suche'],
    ['fr', 'Recherches web', 'Recherche'],
  ])("%s names Z.ai's monthly web searches %j (short %j)", (code, name, short) => {
    expect(extraWindowName('z_ai', searches, inLanguage(code))).toBe(name);
    expect(extraWindowShortName('z_ai', searches, inLanguage(code))).toBe(short);
  });

  it.each(supportedLanguages.map((language) => language.code))('%s has a name for every window the program names', (code) => {
    for (const [kind, windows] of Object.entries(nativeExtraWindows) as [keyof typeof nativeExtraWindows, ExtraUsageWindow[]][]) {
      for (const window of windows) {
        for (const short of [false, true]) expect(translationTables[code], `${kind} ${window.id}`).toHaveProperty([extraWindowNameKey(kind, window.id, short)]);
      }
    }
  });

  it('keeps in English the names the provider clients give', () => {
    for (const [kind, windows] of Object.entries(nativeExtraWindows) as [keyof typeof nativeExtraWindows, ExtraUsageWindow[]][]) {
      for (const window of windows) {
        expect(extraWindowName(kind, window, inLanguage('en'))).toBe(window.label);
        expect(extraWindowShortName(kind, window, inLanguage('en'))).toBe(window.short_label);
      }
    }
  });

  it.each([
    ['ko', 'Sonnet 주간', 'Sonnet 7일', '추가 사용량'],
    ['en', 'Sonnet weekly', 'Sonnet 7d', 'Extra usage'],
    ['ja', 'Sonnet 週間', 'Sonnet 7日', '追加使用量'],
    ['zh-CN', 'Sonnet 每周', 'Sonnet 7天', '额外用量'],
    ['zh-TW', 'Sonnet 每週', 'Sonnet 7天', '額外用量'],
    ['es', 'Sonnet semanal', 'Sonnet 7 d', 'Uso adicional'],
    ['de', 'Sonnet wöchentlich', 'Sonnet 7 T', 'Zusatznutzung'],
    ['fr', 'Sonnet hebdomadaire', 'Sonnet 7 j', 'Utilisation supplémentaire'],
  ])("%s names Anthropic's Sonnet window %j (short %j) and its extra usage %j", (code, name, short, pool) => {
    const [, sonnet, extra] = nativeExtraWindows.anthropic;
    expect(extraWindowName('anthropic', sonnet, inLanguage(code))).toBe(name);
    expect(extraWindowShortName('anthropic', sonnet, inLanguage(code))).toBe(short);
    expect(extraWindowName('anthropic', extra, inLanguage(code))).toBe(pool);
    // A model name Anthropic added lately keeps the client's own label.
    const cowork: ExtraUsageWindow = { id: 'seven_day_cowork', label: 'Weekly (cowork)', short_label: 'cowork 7d', utilization: 3, resets_at: null };
    expect(extraWindowName('anthropic', cowork, inLanguage(code))).toBe('Weekly (cowork)');
    expect(extraWindowShortName('anthropic', cowork, inLanguage(code))).toBe('cowork 7d');
  });

  it("finds OpenAI's Spark names whatever feature name the provider sent", () => {
    const spark: ExtraUsageWindow = { id: 'gpt-5-3-codex-spark-seven-day-window', label: 'Spark 7d', short_label: 'Spark7', utilization: 1, resets_at: null };
    expect(extraWindowNameKey('openai', spark.id, false)).toBe('extraWindow.openai.seven-day-window');
    expect(extraWindowName('openai', spark, inLanguage('ko'))).toBe('Spark 7일');
    // Only OpenAI's ids carry a feature name.
    expect(extraWindowNameKey('google', 'claude-gpt-five-hour-window', true)).toBe('extraWindow.google.claude-gpt-five-hour-window.short');
  });

  it('keeps a name the provider sent, in every language', () => {
    for (const { code } of supportedLanguages) {
      expect(extraWindowName('z_ai', sent, inLanguage(code))).toBe('Team Quota');
      expect(extraWindowShortName('z_ai', sent, inLanguage(code))).toBe('Team');
      expect(extraWindowShortName('z_ai', { ...sent, short_label: null }, inLanguage(code))).toBe('Team Quota');
    }
    // The same id under another provider is not the program's name.
    expect(extraWindowName('google', searches, inLanguage('de'))).toBe('Web Searches');
  });
});
