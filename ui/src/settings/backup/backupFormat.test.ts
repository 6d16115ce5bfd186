import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { changeLanguage, initI18n } from '../../i18n';
import { backupFileDetails, formatBackupCreatedTime, formatBackupFileSize } from './backupFormat';

afterEach(() => {
  vi.restoreAllMocks();
});

describe('backup file size', () => {
  it.each([
    [undefined, '0 B'],
    [null, '0 B'],
    ['0', '0 B'],
    ['1023', '1023 B'],
    [1024, '1.0 KB'],
    ['1536', '1.5 KB'],
    [1_048_575, '1024.0 KB'],
    [1_048_576, '1.0 MB'],
    ['5767168', '5.5 MB'],
    [-1, ''],
    ['-5', ''],
    ['abc', ''],
    [Number.POSITIVE_INFINITY, ''],
    [Number.NaN, ''],
  ])('%s shows as "%s"', (size, text) => {
    expect(formatBackupFileSize(size)).toBe(text);
  });
});

describe('backup creation time', () => {
  beforeAll(async () => {
    await initI18n();
  });

  it('is empty when absent or unreadable', () => {
    expect(formatBackupCreatedTime(undefined, false)).toBe('');
    expect(formatBackupCreatedTime(null, false)).toBe('');
    expect(formatBackupCreatedTime('', false)).toBe('');
    expect(formatBackupCreatedTime('not a time', false)).toBe('');
  });

  // The settings' language and clock, not the process's locale.
  it.each([
    ['en', false, '3/7/2025, 9:05 PM'],
    ['en', true, '3/7/2025, 21:05'],
    ['de', true, '7.3.2025, 21:05'],
    ['ja', false, '2025/3/7 午後9:05'],
  ])('%s (24-hour %s) reads %j', async (lng, use24HourTime, text) => {
    await changeLanguage(lng);
    expect(formatBackupCreatedTime(new Date(2025, 2, 7, 21, 5, 2).toISOString(), use24HourTime)).toBe(text);
  });

  it('joins time and size, leaving out empty parts', async () => {
    await changeLanguage('en');
    const time = new Date(2025, 2, 7, 9, 5, 2).toISOString();
    expect(backupFileDetails(time, '1536', true)).toBe('3/7/2025, 09:05 · 1.5 KB');
    expect(backupFileDetails(null, '1536', true)).toBe('1.5 KB');
    expect(backupFileDetails(null, null, true)).toBe('0 B');
    expect(backupFileDetails(null, 'abc', true)).toBe('');
  });
});
