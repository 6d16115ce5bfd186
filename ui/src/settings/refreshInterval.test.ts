import { describe, expect, it } from 'vitest';
import { translationTables } from '../i18n/languages';
import { formatRefreshInterval, REFRESH_INTERVAL_CHOICES } from './refreshInterval';

const english = (key: string) => translationTables.en[key] ?? key;
const korean = (key: string) => translationTables.ko[key] ?? key;

describe('formatRefreshInterval', () => {
  it('labels the choices Disabled, 1s … 30s, 1m, 5m', () => {
    expect(REFRESH_INTERVAL_CHOICES.map((seconds) => formatRefreshInterval(seconds, english))).toEqual([
      'Disabled',
      '1s',
      '3s',
      '5s',
      '15s',
      '30s',
      '1m',
      '5m',
    ]);
  });

  it.each([
    [59, '59s'],
    [90, '1.5m'],
    [120, '2m'],
    [3600, '60m'],
  ])('%s seconds read %s', (seconds, text) => {
    expect(formatRefreshInterval(seconds, english)).toBe(text);
  });

  it("uses the language's own abbreviations", () => {
    expect(formatRefreshInterval(0, korean)).toBe(translationTables.ko['settings.disabled']);
    expect(formatRefreshInterval(30, korean)).toBe(`30${translationTables.ko['settings.secondAbbrev']}`);
    expect(formatRefreshInterval(300, korean)).toBe(`5${translationTables.ko['settings.minuteAbbrev']}`);
  });
});
