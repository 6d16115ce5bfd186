import { defineConfig, type Plugin } from 'vite';
import react from '@vitejs/plugin-react';
import { translationTables } from './src/i18n/languages';

/** The file beside the page that carries every translation table, for the native side. */
export const TRANSLATION_TABLES_FILE = 'i18n-tables.json';

/**
 * Writes the page's translation tables into the build as one JSON file,
 * `{ "<language code>": { "<key>": "<text>", ... }, ... }`: the native
 * program reads its notification and tray texts from it (embedded with the
 * rest of the build), so both sides speak from the same tables.
 */
export function translationTablesFile(): Plugin {
  return {
    name: 'meterlo-translation-tables',
    apply: 'build',
    generateBundle() {
      this.emitFile({ type: 'asset', fileName: TRANSLATION_TABLES_FILE, source: `${JSON.stringify(translationTables)}\n` });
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
