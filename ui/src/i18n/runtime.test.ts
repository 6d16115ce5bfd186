import i18next, { type i18n as I18n } from 'i18next';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  changeLanguage,
  currentLanguage,
  i18n,
  initI18n,
  languageStorageKey,
  setUpTranslationRuntime,
  supportedLanguages,
  translate,
} from './index';
import { translationTables } from './languages';
import languageMatchingCases from './languageMatchingCases.json';

function preferBrowserLanguages(languages: string[]): void {
  vi.spyOn(navigator, 'languages', 'get').mockReturnValue(languages);
  vi.spyOn(navigator, 'language', 'get').mockReturnValue(languages[0] ?? '');
}

async function freshRuntime(overrides = {}): Promise<I18n> {
  return setUpTranslationRuntime(i18next.createInstance(), overrides);
}

function inUse(runtime: I18n): string | undefined {
  return runtime.resolvedLanguage ?? runtime.language;
}

beforeEach(() => {
  window.localStorage.clear();
});

afterEach(() => {
  window.localStorage.clear();
});

describe('language detection', () => {
  it.each([
    [['pt-BR', 'en-US'], 'en'],
    [['pt-BR'], 'ko'],
    [[], 'ko'],
    [['zh-cn'], 'zh-CN'],
    [['ZH-TW', 'en'], 'zh-TW'],
    [['zh-HK'], 'zh-CN'],
    [['zh-SG', 'ja'], 'ja'],
    [['de-AT', 'fr'], 'fr'],
    [['pt', 'de-AT'], 'de'],
    [['FR'], 'fr'],
  ])('browser preferring %j gives %s and stores it', async (preferred, expected) => {
    preferBrowserLanguages(preferred);
    const runtime = await freshRuntime();
    expect(inUse(runtime)).toBe(expected);
    expect(window.localStorage.getItem(languageStorageKey)).toBe(expected);
  });

  it('takes the stored language before the browser languages', async () => {
    preferBrowserLanguages(['en-US']);
    window.localStorage.setItem(languageStorageKey, 'ja');
    const runtime = await freshRuntime();
    expect(inUse(runtime)).toBe('ja');
  });

  it('keeps detecting and switching when local storage cannot be written', async () => {
    preferBrowserLanguages(['de-DE']);
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('storage disabled');
    });
    const runtime = await freshRuntime();
    expect(inUse(runtime)).toBe('de');
    await runtime.changeLanguage('fr');
    expect(inUse(runtime)).toBe('fr');
  });

  it('passes over a stored code that is not supported', async () => {
    preferBrowserLanguages(['es-MX']);
    window.localStorage.setItem(languageStorageKey, 'xx');
    const runtime = await freshRuntime();
    expect(inUse(runtime)).toBe('es');
  });
});

describe('switching language', () => {
  it.each([
    ['ZH-tw', 'zh-TW'],
    ['en', 'en'],
    ['de-CH', 'de'],
    ['pt', 'ko'],
  ])('%s switches to %s and stores it', async (requested, expected) => {
    preferBrowserLanguages(['fr']);
    const runtime = await freshRuntime();
    await runtime.changeLanguage(requested);
    expect(inUse(runtime)).toBe(expected);
    expect(window.localStorage.getItem(languageStorageKey)).toBe(expected);
    expect(document.documentElement.lang).toBe(expected);
  });
});

// The same cases are checked against the native side's matching
// (src/glance/tests/embedded_texts_test.cpp), which must map a code exactly as
// this runtime does.
describe('a settings language code', () => {
  it.each(languageMatchingCases as [string, string][])('%s uses %s', async (code, expected) => {
    const runtime = await freshRuntime();
    await runtime.changeLanguage(code);
    expect(inUse(runtime)).toBe(expected);
  });
});

describe('choosing a text', () => {
  it.each([
    ['en', 1, '1 reset available'],
    ['en', 2, '2 resets available'],
    ['en', 0, '0 resets available'],
    ['de', 1, '1 Zurücksetzung verfügbar'],
    ['es', 3, '3 reinicios disponibles'],
    ['fr', 0, '0 réinitialisation disponible'],
    ['fr', 1, '1 réinitialisation disponible'],
    ['fr', 2, '2 réinitialisations disponibles'],
    ['ko', 1, '초기화 1회 사용 가능'],
    ['ko', 7, '초기화 7회 사용 가능'],
    ['ja', 1, 'リセット 1 回利用可能'],
  ])('%s with count %d reads %j', async (lng, count, text) => {
    preferBrowserLanguages([lng]);
    const runtime = await freshRuntime();
    expect(runtime.t('dashboard.resetCreditsAvailable', { count })).toBe(text);
  });

  it('fills placeholders as given, without escaping markup', async () => {
    preferBrowserLanguages(['en']);
    const runtime = await freshRuntime();
    expect(runtime.t('settings.driveBackupDeleteConfirmDescription', { name: '<b>a&b</b>' })).toBe(
      'Permanently delete <b>a&b</b>?',
    );
    expect(runtime.t('dashboard.resetCreditsAvailableWithRemaining', { count: 2, remaining: 'Expires in 3d' })).toBe(
      '2 resets available (Expires in 3d)',
    );
  });

  it('reads a key that is the beginning of another as a key of its own', async () => {
    preferBrowserLanguages(['en']);
    const runtime = await freshRuntime();
    expect(runtime.t('dashboard.exportAuth')).toBe('Export to opencode');
    expect(runtime.t('dashboard.exportAuth.current')).toBe('Current opencode Config');
  });

  it('falls back to Korean for a key missing in the language, then to the key itself', async () => {
    preferBrowserLanguages(['en']);
    const runtime = await freshRuntime();
    runtime.addResource('ko', 'translation', 'test.koreanOnly', '한국어만');
    expect(runtime.t('test.koreanOnly')).toBe('한국어만');
    expect(runtime.t('test.nowhere')).toBe('test.nowhere');
  });

  it.each(supportedLanguages.map((language) => language.code))(
    '%s resolves every key from its own table, counted keys included',
    async (lng) => {
      const missing = vi.fn();
      preferBrowserLanguages([lng]);
      const runtime = await freshRuntime({ fallbackLng: false, saveMissing: true, missingKeyHandler: missing });
      expect(inUse(runtime)).toBe(lng);
      const keys = new Set(Object.keys(translationTables.en).map((key) => key.replace(/_(one|other)$/, '')));
      for (const key of keys) {
        const text = runtime.t(key, { count: 1, name: 'x', remaining: 'x', date: 'x', days: 1, hours: 1, minutes: 1, number: 1, version: '1', progress: 1, time: 'x', profile: 'x', window: 'x', percent: 'x', used: 'x', limit: 'x', provider: 'x', file: 'x' });
        expect(text, `${lng} ${key}`).not.toBe(key);
        expect(text, `${lng} ${key}`).not.toContain('{{');
      }
      expect(missing).not.toHaveBeenCalled();
    },
  );
});

describe('the page runtime', () => {
  it('is set up once and lists the eight languages by their own names', async () => {
    expect(initI18n()).toBe(initI18n());
    await initI18n();
    expect(i18n.isInitialized).toBe(true);
    expect(supportedLanguages).toEqual([
      { code: 'ko', name: '한국어' },
      { code: 'en', name: 'English' },
      { code: 'ja', name: '日本語' },
      { code: 'zh-CN', name: '简体中文' },
      { code: 'zh-TW', name: '繁體中文' },
      { code: 'es', name: 'Español' },
      { code: 'de', name: 'Deutsch' },
      { code: 'fr', name: 'Français' },
    ]);
  });

  it('switches to a settings language written in any case, which then counts as the one in use', async () => {
    await changeLanguage('ZH-tw');
    expect(currentLanguage()).toBe('zh-TW');
    expect('ZH-tw'.toLowerCase()).toBe(currentLanguage().toLowerCase());
    expect(translate('titleBar.settings')).toBe('設定');
    expect(window.localStorage.getItem(languageStorageKey)).toBe('zh-TW');
    await changeLanguage('en');
    expect(translate('common.providerIcon', { name: 'OpenAI' })).toBe('OpenAI icon');
  });
});
