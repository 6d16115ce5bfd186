import { describe, expect, it } from 'vitest';
import { codePointLength, exportPasswordHint, isExportPasswordAllowed, isImportPasswordAllowed } from './passwordRules';

const hangul = (n: number) => '가'.repeat(n);
const emoji = (n: number) => '😀'.repeat(n);

describe('backup password rules', () => {
  it.each([
    ['7 Hangul syllables', hangul(7), false],
    ['8 Hangul syllables', hangul(8), true],
    ['4 emoji (8 UTF-16 units)', emoji(4), false],
    ['8 emoji', emoji(8), true],
    ['256 code points', emoji(256), true],
    ['257 code points', emoji(257), false],
    ['8 blanks, never trimmed', ' '.repeat(8), true],
    ['7 letters around a blank', 'abc def', false],
  ])('export with %s: %s', (_name, password, allowed) => {
    expect(isExportPasswordAllowed(password, password)).toBe(allowed);
  });

  it('export needs the confirmation exactly equal, blanks included', () => {
    expect(isExportPasswordAllowed('password1', 'password1 ')).toBe(false);
    expect(isExportPasswordAllowed('password1', 'Password1')).toBe(false);
    expect(isExportPasswordAllowed('password1', '')).toBe(false);
  });

  it('counts code points, not UTF-16 units', () => {
    expect(emoji(4).length).toBe(8);
    expect(codePointLength(emoji(4))).toBe(4);
    expect(codePointLength(hangul(7))).toBe(7);
  });

  it.each([
    ['empty', '', false],
    ['one code point', '😀', true],
    ['one blank', ' ', true],
    ['256 code points', emoji(256), true],
    ['257 code points', emoji(257), false],
  ])('import with %s: %s', (_name, password, allowed) => {
    expect(isImportPasswordAllowed(password)).toBe(allowed);
  });

  it.each([
    ['nothing typed', '', '', null],
    ['short password, no confirmation', hangul(7), '', 'settings.backupPasswordHint'],
    ['short password, other confirmation: the mismatch first', hangul(7), hangul(6), 'settings.backupPasswordMismatch'],
    ['long enough, other confirmation', hangul(8), hangul(9), 'settings.backupPasswordMismatch'],
    ['confirmation only', '', 'x', 'settings.backupPasswordMismatch'],
    ['4 emoji confirmed', emoji(4), emoji(4), 'settings.backupPasswordHint'],
    ['long enough and confirmed', hangul(8), hangul(8), null],
  ])('hint with %s', (_name, password, confirmation, hint) => {
    expect(exportPasswordHint(password, confirmation)).toBe(hint);
  });
});
