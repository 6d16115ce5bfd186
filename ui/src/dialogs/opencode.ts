// Comparing a profile's credential with the entry the opencode credential
// file holds for its kind, and showing either as short lines.

import { translate } from '../i18n';
import { formatClockTime } from '../usage/resetTime';

export type AuthObject = Record<string, unknown>;

export function asAuthObject(value: unknown): AuthObject | null {
  return value !== null && typeof value === 'object' && !Array.isArray(value) ? (value as AuthObject) : null;
}

/** Both present, same number of keys, every value of `opencode` the very same in `current` (nested objects never match). */
export function isSameAuth(opencode: unknown, current: unknown): boolean {
  const left = asAuthObject(opencode);
  const right = asAuthObject(current);
  if (!left || !right) return false;
  const keys = Object.keys(left);
  if (keys.length !== Object.keys(right).length) return false;
  return keys.every((key) => Object.prototype.hasOwnProperty.call(right, key) && left[key] === right[key]);
}

/** Whether the opencode entry changed between two readings; false when either reading has none. */
export function hasAuthChanged(before: unknown, after: unknown): boolean {
  const left = asAuthObject(before);
  const right = asAuthObject(after);
  if (!left || !right) return false;
  const keys = Object.keys(left);
  if (keys.length !== Object.keys(right).length) return true;
  return keys.some((key) => JSON.stringify(left[key]) !== JSON.stringify(right[key]));
}

const SECRET_KEYS = new Set(['access', 'refresh', 'key']);

/** A value as one line of text; secrets cut to their first 8 characters. */
export function authValueText(key: string, value: unknown): string {
  if (SECRET_KEYS.has(key) && typeof value === 'string' && value !== '') return `${value.slice(0, 8)}...`;
  if (typeof value === 'string') return value;
  if (value === undefined) return '';
  try {
    return JSON.stringify(value) ?? String(value);
  } catch {
    return String(value);
  }
}

/** The second line under `expires`: a local date and time, "-" for 0 or empty, the value itself when it is no time. */
export function expiresText(value: unknown, use24HourTime: boolean, locale?: string): string {
  if (value === 0 || value === '' || value === null || value === undefined) return '-';
  const ms = typeof value === 'number' ? value : typeof value === 'string' ? (/^\d+$/.test(value) ? Number(value) : Date.parse(value)) : NaN;
  const date = new Date(ms);
  if (!Number.isFinite(ms) || Number.isNaN(date.getTime())) return authValueText('expires', value);
  return formatClockTime(date, translate, use24HourTime, { date: true, language: locale });
}

export interface AuthLine {
  key: string;
  value: string;
  expires?: string;
}

/** The lines of a panel, keys in locale order. */
export function authLines(object: AuthObject, use24HourTime: boolean, locale?: string): AuthLine[] {
  return Object.keys(object)
    .sort((a, b) => a.localeCompare(b))
    .map((key) => {
      const line: AuthLine = { key, value: authValueText(key, object[key]) };
      if (key === 'expires') line.expires = expiresText(object[key], use24HourTime, locale);
      return line;
    });
}
