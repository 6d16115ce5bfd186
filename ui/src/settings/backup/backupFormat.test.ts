import { afterEach, describe, expect, it, vi } from 'vitest';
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
  it('is empty when absent or unreadable', () => {
    expect(formatBackupCreatedTime(undefined)).toBe('');
    expect(formatBackupCreatedTime(null)).toBe('');
    expect(formatBackupCreatedTime('')).toBe('');
    expect(formatBackupCreatedTime('not a time')).toBe('');
  });

  it("uses the browser's own date and time format", () => {
    const time = '2025-03-07T09:05:02.000Z';
    expect(formatBackupCreatedTime(time)).toBe(new Date(time).toLocaleString());
  });

  it('joins time and size, leaving out empty parts', () => {
    const time = '2025-03-07T09:05:02.000Z';
    expect(backupFileDetails(time, '1536')).toBe(`${new Date(time).toLocaleString()} · 1.5 KB`);
    expect(backupFileDetails(null, '1536')).toBe('1.5 KB');
    expect(backupFileDetails(null, null)).toBe('0 B');
    expect(backupFileDetails(null, 'abc')).toBe('');
  });
});
