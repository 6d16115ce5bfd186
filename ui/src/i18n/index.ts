import i18next, { type i18n as I18n, type InitOptions } from 'i18next';
import { initReactI18next } from 'react-i18next';
import LanguageDetector from 'i18next-browser-languagedetector';
import { fallbackLanguage, supportedLanguageCodes, translationTables } from './languages';
import type { Translate } from './types';

export { supportedLanguages, fallbackLanguage, type SupportedLanguage } from './languages';
export type { Translate, TranslationTable } from './types';

/**
 * Local-storage key of the language last chosen. Both windows load the page
 * from the same origin, so they share it; the next page load detects it first.
 */
export const languageStorageKey = 'i18nextLng';

/** Detection: the stored language first, then the browser's preferred languages; the choice is stored. */
function createLanguageDetector(): LanguageDetector {
  return new LanguageDetector(null, {
    order: ['localStorage', 'navigator'],
    caches: ['localStorage'],
    lookupLocalStorage: languageStorageKey,
  });
}

/** The page's one translation runtime (one per window, since each window runs its own page). */
export const i18n: I18n = i18next.createInstance();

let initialisation: Promise<void> | null = null;

function keepDocumentLanguage(code: string): void {
  // Lets the engine pick the right CJK glyphs and hyphenation for the texts.
  if (typeof document !== 'undefined' && code) document.documentElement.lang = code;
}

/** How the runtime is configured: the tables, detection, matching and fallback. */
export function translationOptions(): InitOptions {
  return {
    resources: Object.fromEntries(
      Object.entries(translationTables).map(([code, table]) => [code, { translation: table }]),
    ),
    supportedLngs: [...supportedLanguageCodes],
    nonExplicitSupportedLngs: false,
    fallbackLng: fallbackLanguage,
    load: 'currentOnly',
    // "EN" and "zh-cn" are the same languages as "en" and "zh-CN".
    cleanCode: true,
    // Keys are whole dotted texts, and some keys are the beginning of others.
    keySeparator: false,
    nsSeparator: false,
    // Texts end up as React text nodes, which React escapes itself.
    interpolation: { escapeValue: false },
    returnNull: false,
    initAsync: false,
    react: { useSuspense: false },
  };
}

/**
 * Sets a runtime up with the language detector and the React binding (which
 * from then on draws with this runtime). `overrides` is for tests.
 */
export async function setUpTranslationRuntime(instance: I18n, overrides: InitOptions = {}): Promise<I18n> {
  instance.on('languageChanged', keepDocumentLanguage);
  await instance
    .use(createLanguageDetector())
    .use(initReactI18next)
    .init({ ...translationOptions(), ...overrides });
  return instance;
}

/**
 * Sets the page's translation runtime up: all eight tables, the language
 * detected from local storage and then the browser, Korean when nothing
 * matches. Called once when the page loads, before anything is drawn; later
 * calls return the same promise.
 */
export function initI18n(): Promise<void> {
  if (!initialisation) initialisation = setUpTranslationRuntime(i18n).then(() => undefined);
  return initialisation;
}

/**
 * Switches the language; every text drawn through the runtime is drawn anew
 * and the code is stored for the next page load. A code is matched against
 * the supported ones without regard to case, and by its language part when
 * the region is unknown ("de-AT" gives "de", "zh-HK" gives "zh-CN").
 */
export async function changeLanguage(code: string): Promise<void> {
  await initI18n();
  await i18n.changeLanguage(code);
}

/** The language in use after matching, e.g. "zh-TW". */
export function currentLanguage(): string {
  return i18n.resolvedLanguage ?? i18n.language ?? fallbackLanguage;
}

/** The text of a key in the language in use; with a `count` value the plural form is chosen first. */
export const translate: Translate = (key, values) => i18n.t(key, values ?? {}) as string;

// The tables are compiled in, so setting up is synchronous: importing this
// module is enough for anything drawn afterwards, tests included. The page
// start still awaits `initI18n()` before its first draw.
void initI18n();
