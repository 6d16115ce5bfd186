import type { TranslationTable } from './types';
import ko from './locales/ko';
import en from './locales/en';
import ja from './locales/ja';
import zhCN from './locales/zh-CN';
import zhTW from './locales/zh-TW';
import es from './locales/es';
import de from './locales/de';
import fr from './locales/fr';

export interface SupportedLanguage {
  code: string;
  name: string;
}

/** The languages the settings page offers, in this order, each by its own name. */
export const supportedLanguages: readonly SupportedLanguage[] = [
  { code: 'ko', name: '한국어' },
  { code: 'en', name: 'English' },
  { code: 'ja', name: '日本語' },
  { code: 'zh-CN', name: '简体中文' },
  { code: 'zh-TW', name: '繁體中文' },
  { code: 'es', name: 'Español' },
  { code: 'de', name: 'Deutsch' },
  { code: 'fr', name: 'Français' },
];

/**
 * The codes of the supported languages in the order above, which is also the
 * order a code is matched against them ("zh-HK" takes the first Chinese one).
 */
export const supportedLanguageCodes: readonly string[] = supportedLanguages.map((language) => language.code);

/** Used when nothing detected matches, and for any key a language lacks. */
export const fallbackLanguage = 'ko';

/** Every table, compiled into the page. */
export const translationTables: Readonly<Record<string, TranslationTable>> = {
  ko,
  en,
  ja,
  'zh-CN': zhCN,
  'zh-TW': zhTW,
  es,
  de,
  fr,
};
