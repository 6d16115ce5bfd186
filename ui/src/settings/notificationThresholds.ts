// The usage notification thresholds as the settings page edits them: two
// text fields, the second one optional, read into one or two distinct whole
// percentages.

export const DEFAULT_NOTIFICATION_THRESHOLDS: readonly number[] = [80, 95];
export const NOTIFICATION_THRESHOLD_MIN = 1;
export const NOTIFICATION_THRESHOLD_MAX = 100;

/** Why the fields cannot be saved, as the message's key. */
export const thresholdProblemKeys = {
  range: 'settings.notificationThresholdsRange',
  required: 'settings.notificationThresholdsRequired',
  equal: 'settings.notificationThresholdsEqual',
} as const;

export type ThresholdProblem = keyof typeof thresholdProblemKeys;

export type ThresholdReading =
  | { ok: true; thresholds: number[] }
  /** `fields` are the ones at fault, by position (0 the first field, 1 the second). */
  | { ok: false; problem: ThresholdProblem; fields: number[] };

function isThreshold(value: unknown): value is number {
  return Number.isInteger(value) && (value as number) >= NOTIFICATION_THRESHOLD_MIN && (value as number) <= NOTIFICATION_THRESHOLD_MAX;
}

/**
 * A field's whole percentage, null for an empty field, NaN for anything else.
 * Full-width digits (as a Japanese or Chinese input method types them) count
 * as digits; a percent sign after the number is allowed.
 */
function fieldValue(text: string): number | null {
  const trimmed = text.normalize('NFKC').trim().replace(/\s*%$/, '');
  if (trimmed === '') return null;
  if (!/^\d+$/.test(trimmed)) return Number.NaN;
  const value = Number(trimmed);
  return isThreshold(value) ? value : Number.NaN;
}

/**
 * Reads the two fields: one or two distinct whole numbers from 1 to 100,
 * given back ascending. An empty field is left out (the second one empty
 * keeps one threshold); both empty, a value that is not a whole number in
 * range, or the same value twice cannot be saved.
 */
export function readNotificationThresholds(first: string, second: string): ThresholdReading {
  const values = [fieldValue(first), fieldValue(second)];
  const bad = values.flatMap((value, index) => (value !== null && Number.isNaN(value) ? [index] : []));
  if (bad.length > 0) return { ok: false, problem: 'range', fields: bad };
  const given = values.filter((value): value is number => value !== null);
  if (given.length === 0) return { ok: false, problem: 'required', fields: [0] };
  if (given.length === 2 && given[0] === given[1]) return { ok: false, problem: 'equal', fields: [0, 1] };
  return { ok: true, thresholds: [...given].sort((a, b) => a - b) };
}

/** The stored thresholds when they are usable (ascending), else the defaults: what the page shows and edits. */
export function storedNotificationThresholds(value: unknown): number[] {
  if (!Array.isArray(value) || value.length < 1 || value.length > 2 || !value.every(isThreshold)) {
    return [...DEFAULT_NOTIFICATION_THRESHOLDS];
  }
  if (value.length === 2 && value[0] === value[1]) return [...DEFAULT_NOTIFICATION_THRESHOLDS];
  return [...value].sort((a, b) => a - b);
}

/** The two fields' texts for stored thresholds; the second is empty with one threshold. */
export function thresholdFieldTexts(thresholds: readonly number[]): [string, string] {
  return [String(thresholds[0] ?? ''), thresholds.length > 1 ? String(thresholds[1]) : ''];
}
