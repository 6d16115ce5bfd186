// Backup password rules shared by the file and the Google Drive panels.
// Lengths count Unicode code points, as the native side does; passwords are
// never trimmed.

export const BACKUP_PASSWORD_MIN_LENGTH = 8;
export const BACKUP_PASSWORD_MAX_LENGTH = 256;
/** The inputs' own limit, in UTF-16 units. */
export const BACKUP_PASSWORD_INPUT_MAX_LENGTH = 256;

export function codePointLength(text: string): number {
  return [...text].length;
}

/** 8 to 256 code points, and the confirmation exactly equal. */
export function isExportPasswordAllowed(password: string, confirmation: string): boolean {
  const length = codePointLength(password);
  return length >= BACKUP_PASSWORD_MIN_LENGTH && length <= BACKUP_PASSWORD_MAX_LENGTH && confirmation === password;
}

/** 1 to 256 code points. */
export function isImportPasswordAllowed(password: string): boolean {
  const length = codePointLength(password);
  return length >= 1 && length <= BACKUP_PASSWORD_MAX_LENGTH;
}

export type ExportPasswordHint = 'settings.backupPasswordMismatch' | 'settings.backupPasswordHint';

/** The hint under the export fields: a mismatch first, then a too short password; else none. */
export function exportPasswordHint(password: string, confirmation: string): ExportPasswordHint | null {
  if (confirmation !== '' && confirmation !== password) return 'settings.backupPasswordMismatch';
  if (password !== '' && codePointLength(password) < BACKUP_PASSWORD_MIN_LENGTH) return 'settings.backupPasswordHint';
  return null;
}
