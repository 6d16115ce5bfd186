// @vitest-environment node
import { describe, expect, it, vi } from 'vitest';
import { translationTablesFile, TRANSLATION_TABLES_FILE } from '../../vite.config';
import { fallbackLanguage, supportedLanguageCodes, supportedLanguages, translationTables } from './languages';

describe('the translation tables file of the build', () => {
  it('carries every language with every key and text, as the page has them', () => {
    const plugin = translationTablesFile();
    const emitFile = vi.fn();
    expect(plugin.apply).toBe('build');
    (plugin.generateBundle as unknown as (this: { emitFile: typeof emitFile }) => void).call({ emitFile });
    expect(emitFile).toHaveBeenCalledTimes(1);
    const [asset] = emitFile.mock.calls[0] as [{ type: string; fileName: string; source: string }];
    expect(TRANSLATION_TABLES_FILE).toBe('i18n-tables.json');
    expect([asset.type, asset.fileName]).toEqual(['asset', 'i18n-tables.json']);
    const document = JSON.parse(asset.source) as {
      languages: string[];
      fallbackLanguage: string;
      tables: Record<string, Record<string, string>>;
    };
    // The languages in the order the page's runtime matches a code against
    // them (its supportedLngs), and its fallback, so the native side matches
    // as the page does.
    expect(document.languages).toEqual(['ko', 'en', 'ja', 'zh-CN', 'zh-TW', 'es', 'de', 'fr']);
    expect(document.languages).toEqual(supportedLanguageCodes);
    expect(document.fallbackLanguage).toBe('ko');
    expect(document.fallbackLanguage).toBe(fallbackLanguage);
    const { tables } = document;
    expect(Object.keys(tables).sort()).toEqual(supportedLanguages.map((language) => language.code).sort());
    expect(tables).toEqual(translationTables);
    // The texts the native side reads by name.
    expect(tables.de['notifications.thresholdTitle']).toBe('{{profile}}: {{window}} bei {{percent}}');
    expect(tables.ko['tray.tooltipNoUsage']).toBe('아직 사용량 없음');
  });
});
