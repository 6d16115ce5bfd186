import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';
import { supportedLanguages, translationTables } from '../i18n/languages';

// The bundled font covers one range; any other letter in a text takes the
// machine's own font and its width. Only CJK text may do so: its glyphs are
// one em wide in every CJK font.
const css = readFileSync(join(dirname(fileURLToPath(import.meta.url)), 'app.css'), 'utf8');

function bundledRanges(): Array<[number, number]> {
  const face = /@font-face\s*{[^}]*}/.exec(css)?.[0] ?? '';
  const range = /unicode-range:([^;]*);/.exec(face)?.[1] ?? '';
  return range
    .split(',')
    .map((part) => part.trim().replace(/^U\+/i, ''))
    .filter(Boolean)
    .map((part) => {
      const [from, to = from] = part.split('-');
      return [Number.parseInt(from, 16), Number.parseInt(to, 16)];
    });
}

const cjkBlocks: Array<[number, number]> = [
  [0x1100, 0x11ff], // Hangul Jamo
  [0x3000, 0x303f], // CJK symbols and punctuation
  [0x3040, 0x30ff], // Hiragana, Katakana
  [0x3130, 0x318f], // Hangul compatibility Jamo
  [0x4e00, 0x9fff], // CJK unified ideographs
  [0xac00, 0xd7af], // Hangul syllables
  [0xff00, 0xffef], // half- and full-width forms
];

const within = (ranges: Array<[number, number]>, code: number) => ranges.some(([from, to]) => code >= from && code <= to);

describe('the bundled font', () => {
  const ranges = bundledRanges();

  it('is the first family of the page and names its range', () => {
    expect(/body\s*{\s*font-family:\s*Roboto,/.test(css)).toBe(true);
    expect(within(ranges, 'A'.charCodeAt(0))).toBe(true);
  });

  it.each(supportedLanguages.map((language) => [language.code, language.name] as const))(
    'draws every letter of the %s table, CJK apart',
    (code, name) => {
      const texts = [name, ...Object.values(translationTables[code])];
      const outside = new Set<string>();
      for (const text of texts) {
        for (const letter of text) {
          const point = letter.codePointAt(0)!;
          if (!within(ranges, point) && !within(cjkBlocks, point)) outside.add(letter);
        }
      }
      expect([...outside]).toEqual([]);
    },
  );
});
