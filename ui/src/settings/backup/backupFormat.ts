// How a Google Drive backup file's size and creation time are shown.

import { translate } from '../../i18n';
import { formatClockTime } from '../../usage/resetTime';

const KIB = 1024;
const MIB = 1024 * 1024;

/** "0 B" for an absent size, "1023 B", "1.5 KB", "2.0 MB"; empty for a negative or non-numeric size. */
export function formatBackupFileSize(size: string | number | null | undefined): string {
  const value = size === null || size === undefined ? 0 : Number(size);
  if (!Number.isFinite(value) || value < 0) return '';
  if (value < KIB) return `${value} B`;
  if (value < MIB) return `${(value / KIB).toFixed(1)} KB`;
  return `${(value / MIB).toFixed(1)} MB`;
}

/** The date and time in the language in use, on the chosen clock; empty when absent or unreadable. */
export function formatBackupCreatedTime(time: string | null | undefined, use24HourTime: boolean): string {
  if (!time) return '';
  const date = new Date(time);
  if (Number.isNaN(date.getTime())) return '';
  return formatClockTime(date, translate, use24HourTime, { date: true });
}

/** The line under a file's name: time and size joined by " · ", empty parts left out. */
export function backupFileDetails(
  createdTime: string | null | undefined,
  size: string | number | null | undefined,
  use24HourTime: boolean,
): string {
  return [formatBackupCreatedTime(createdTime, use24HourTime), formatBackupFileSize(size)]
    .filter((part) => part !== '')
    .join(' · ');
}
