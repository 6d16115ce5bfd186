import { defineConfig, type Plugin } from 'vite';
import react from '@vitejs/plugin-react';
import { fallbackLanguage, supportedLanguageCodes, translationTables } from './src/i18n/languages';

/** The file beside the page that carries every translation table, for the native side. */
export const TRANSLATION_TABLES_FILE = 'i18n-tables.json';

/**
 * What the native side needs to speak as the page does: the supported
 * languages in the order the page's runtime matches a code against them, its
 * fallback language, and every table.
 */
export function translationDocument() {
  return { languages: supportedLanguageCodes, fallbackLanguage, tables: translationTables };
}

/**
 * Writes the translation document into the build as one JSON file,
 * `{ "languages": [...], "fallbackLanguage": "ko", "tables": { "<language
 * code>": { "<key>": "<text>", ... }, ... } }`: the native program reads its
 * notification and tray texts from it (embedded with the rest of the build),
 * so both sides speak from the same tables and match a language code the
 * same way.
 */
export function translationTablesFile(): Plugin {
  return {
    name: 'meterlo-translation-tables',
    apply: 'build',
    generateBundle() {
      this.emitFile({ type: 'asset', fileName: TRANSLATION_TABLES_FILE, source: `${JSON.stringify(translationDocument())}\n` });
    },
  };
}

// One HTML page, one JS bundle, one CSS file and the font it names (and the
// translation tables for the native side): the native program embeds dist/
// and serves it from its own scheme, so the file set stays fixed. Nothing is
// inlined (a data: font would break the page's content policy).
export default defineConfig({
  base: '/',
  plugins: [react(), translationTablesFile()],
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2020',
    cssCodeSplit: false,
    modulePreload: false,
    assetsInlineLimit: 0,
    rollupOptions: {
      output: {
        inlineDynamicImports: true,
        entryFileNames: 'assets/index-[hash].js',
        chunkFileNames: 'assets/index-[hash].js',
        assetFileNames: (info) => {
          const name = info.names?.[0] ?? info.name ?? '';
          return name.endsWith('.css') ? 'assets/index-[hash][extname]' : 'assets/[name]-[hash][extname]';
        },
      },
    },
  },
});
