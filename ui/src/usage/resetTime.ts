import { currentLanguage, translate as translateInUse, type Translate } from '../i18n';

/** A point in time as the native side sends it (RFC 3339 text) or as the page holds it. */
export type Instant = string | number | Date | null | undefined;

export interface RemainingTimeKeys {
  passed: string;
  days: string;
  dayAndHours: string;
  minutes: string;
  hours: string;
  hourAndMinutes: string;
}

/** Time until a usage window resets. */
export const resetKeys: RemainingTimeKeys = {
  passed: 'usageCard.resetTimePassed',
  days: 'usageCard.resetsInDays',
  dayAndHours: 'usageCard.resetsDayAndHours',
  minutes: 'usageCard.resetsInMinutes',
  hours: 'usageCard.resetsInHours',
  hourAndMinutes: 'usageCard.resetsHourAndMinutes',
};

/** Time until a reset credit expires. */
export const expirationKeys: RemainingTimeKeys = {
  passed: 'dashboard.resetUsageExpired',
  days: 'dashboard.resetUsageExpiresInDays',
  dayAndHours: 'dashboard.resetUsageExpiresDayAndHours',
  minutes: 'dashboard.resetUsageExpiresInMinutes',
  hours: 'dashboard.resetUsageExpiresInHours',
  hourAndMinutes: 'dashboard.resetUsageExpiresHourAndMinutes',
};

const HOUR_MS = 3_600_000;
const MINUTE_MS = 60_000;

const weekdayKeys = [
  'usageCard.day.sunday',
  'usageCard.day.monday',
  'usageCard.day.tuesday',
  'usageCard.day.wednesday',
  'usageCard.day.thursday',
  'usageCard.day.friday',
  'usageCard.day.saturday',
] as const;

/** Milliseconds since the epoch, or null for no instant or text that is not a date. */
export function instantToMs(instant: Instant): number | null {
  if (instant === null || instant === undefined || instant === '') return null;
  const ms = instant instanceof Date ? instant.getTime() : typeof instant === 'number' ? instant : Date.parse(instant);
  return Number.isFinite(ms) ? ms : null;
}

/**
 * "Resets in 1d 1h" and the like: whole days and hours from a day on, whole
 * hours and minutes below, minutes alone under an hour (0 included). An
 * instant in the past gives the `passed` text; no instant, or one that is not
 * a date, gives an empty text.
 */
export function formatRemainingTime(
  instant: Instant,
  translate: Translate,
  keys: RemainingTimeKeys,
  now: number = Date.now(),
): string {
  const at = instantToMs(instant);
  if (at === null) return '';
  const d = at - now;
  if (d < 0) return translate(keys.passed);
  const hours = Math.floor(d / HOUR_MS);
  const minutes = Math.floor((d % HOUR_MS) / MINUTE_MS);
  if (hours >= 24) {
    const days = Math.floor(hours / 24);
    const restHours = hours % 24;
    return restHours === 0 ? translate(keys.days, { days }) : translate(keys.dayAndHours, { days, hours: restHours });
  }
  if (hours === 0) return translate(keys.minutes, { minutes });
  return minutes === 0 ? translate(keys.hours, { hours }) : translate(keys.hourAndMinutes, { hours, minutes });
}

export interface RemainingTimeOptions {
  now?: number;
  translate?: Translate;
}

/** Time left until a window resets, in the language in use. */
export function formatResetText(instant: Instant, options: RemainingTimeOptions = {}): string {
  return formatRemainingTime(instant, options.translate ?? translateInUse, resetKeys, options.now);
}

/** Time left until a reset credit expires, in the language in use. */
export function formatExpirationText(instant: Instant, options: RemainingTimeOptions = {}): string {
  return formatRemainingTime(instant, options.translate ?? translateInUse, expirationKeys, options.now);
}

export interface ClockTimeOptions {
  /** Seconds too ("12:07:05 AM"), as the card's refreshed time has them. */
  seconds?: boolean;
  /** The numeric date before the time, in the language's order ("3/4/2025, 2:07 PM"). */
  date?: boolean;
  /** The language whose order the time takes; the language in use by default. */
  language?: string;
}

const clockFormats = new Map<string, Intl.DateTimeFormat>();

/** One formatter per language and form: building one costs far more than using it. */
function clockFormat(language: string, use24HourTime: boolean, seconds: boolean, date: boolean): Intl.DateTimeFormat {
  const key = `${language}|${use24HourTime}|${seconds}|${date}`;
  let format = clockFormats.get(key);
  if (!format) {
    // hourCycle rather than hour12: with hour12 some engines count the
    // German and Spanish 12-hour clock from 0 ("0:07 AM").
    const options: Intl.DateTimeFormatOptions = {
      ...(date ? { year: 'numeric', month: 'numeric', day: 'numeric' } : {}),
      hour: 'numeric',
      minute: '2-digit',
      ...(seconds ? { second: '2-digit' } : {}),
      hourCycle: use24HourTime ? 'h23' : 'h12',
    };
    try {
      format = new Intl.DateTimeFormat(language, options);
    } catch {
      format = new Intl.DateTimeFormat('en', options);
    }
    clockFormats.set(key, format);
  }
  return format;
}

/**
 * The local time of day of an instant in a language's own order: "2:07 PM"
 * or "14:07" in English, "14:07" in German, "午後2:07" in Japanese; empty
 * without an instant. The order, the digits and the separators are the
 * language's (Intl); the day period is the translation tables' word, so the
 * page, the tooltip and the notifications say it alike whatever data the
 * engine carries. Engines differ in the space they put before the day period
 * (a narrow no-break space in newer data): it is written as a plain space.
 */
export function formatClockTime(
  instant: Instant,
  translate: Translate,
  use24HourTime: boolean,
  options: ClockTimeOptions = {},
): string {
  const at = instantToMs(instant);
  if (at === null) return '';
  const language = options.language ?? currentLanguage();
  const parts = clockFormat(language, use24HourTime, options.seconds ?? false, options.date ?? false).formatToParts(at);
  const hour = new Date(at).getHours();
  return parts
    .map((part) => {
      if (part.type === 'dayPeriod') return translate(hour < 12 ? 'usageCard.am' : 'usageCard.pm');
      if (part.type === 'literal') return part.value.replace(/\s/gu, ' ');
      return part.value;
    })
    .join('');
}

/** The local time of day of an instant as the tiles and the reset dates write it (see formatClockTime). */
export function formatTimeOfDay(instant: Instant, translate: Translate, use24HourTime: boolean, language?: string): string {
  return formatClockTime(instant, translate, use24HourTime, { language });
}

/**
 * The short local date of an instant: "3/5 Tue 14:07", or on the 12-hour
 * clock "3/5 Tue 2:07 PM"; empty without an instant.
 */
export function formatResetDate(instant: Instant, translate: Translate, use24HourTime: boolean, language?: string): string {
  const at = instantToMs(instant);
  if (at === null) return '';
  const date = new Date(at);
  const day = `${date.getMonth() + 1}/${date.getDate()}`;
  const weekday = translate(weekdayKeys[date.getDay()]);
  return `${day} ${weekday} ${formatTimeOfDay(at, translate, use24HourTime, language)}`;
}

/**
 * When something past happened, as briefly as is clear: the time of day on
 * the local day of `now`, the short date with it on another day.
 */
export function formatPastMoment(
  instant: Instant,
  translate: Translate,
  use24HourTime: boolean,
  now: number = Date.now(),
  language?: string,
): string {
  const at = instantToMs(instant);
  if (at === null) return '';
  return new Date(at).toDateString() === new Date(now).toDateString()
    ? formatTimeOfDay(at, translate, use24HourTime, language)
    : formatResetDate(at, translate, use24HourTime, language);
}
