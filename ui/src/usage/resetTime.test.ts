import { beforeAll, describe, expect, it } from 'vitest';
import { changeLanguage, initI18n, translate, type Translate } from '../i18n';
import clockTimeCases from '../i18n/clockTimeCases.json';
import {
  expirationKeys,
  formatExpirationText,
  formatRemainingTime,
  formatPastMoment,
  formatResetDate,
  formatResetText,
  formatClockTime,
  formatTimeOfDay,
  resetKeys,
} from './resetTime';

const NOW = Date.UTC(2024, 2, 5, 12, 0, 0);
const SECOND = 1000;
const MINUTE = 60 * SECOND;
const HOUR = 60 * MINUTE;

/** Shows which key and values were asked for. */
const echo: Translate = (key, values) => (values ? `${key} ${JSON.stringify(values)}` : key);

function at(offsetMs: number): string {
  return new Date(NOW + offsetMs).toISOString();
}

describe('formatRemainingTime', () => {
  it.each([
    [25 * HOUR + 59 * MINUTE, 'dayAndHours', { days: 1, hours: 1 }],
    [24 * HOUR + 30 * MINUTE, 'days', { days: 1 }],
    [48 * HOUR, 'days', { days: 2 }],
    [6 * 24 * HOUR + 23 * HOUR + 59 * MINUTE, 'dayAndHours', { days: 6, hours: 23 }],
    [59 * MINUTE, 'minutes', { minutes: 59 }],
    [59 * MINUTE + 59 * SECOND, 'minutes', { minutes: 59 }],
    [30 * SECOND, 'minutes', { minutes: 0 }],
    [0, 'minutes', { minutes: 0 }],
    [3 * HOUR, 'hours', { hours: 3 }],
    [3 * HOUR + 30 * SECOND, 'hours', { hours: 3 }],
    [2 * HOUR + 15 * MINUTE + 30 * SECOND, 'hourAndMinutes', { hours: 2, minutes: 15 }],
    [23 * HOUR + 59 * MINUTE, 'hourAndMinutes', { hours: 23, minutes: 59 }],
  ] as const)('%d ms ahead reads %s %j', (offset, field, values) => {
    for (const keys of [resetKeys, expirationKeys]) {
      expect(formatRemainingTime(at(offset), echo, keys, NOW)).toBe(`${keys[field]} ${JSON.stringify(values)}`);
    }
  });

  it.each([-SECOND, -HOUR, -1])('%d ms ahead reads the passed text without values', (offset) => {
    expect(formatRemainingTime(at(offset), echo, resetKeys, NOW)).toBe('usageCard.resetTimePassed');
    expect(formatRemainingTime(at(offset), echo, expirationKeys, NOW)).toBe('dashboard.resetUsageExpired');
  });

  it.each([null, undefined, '', 'not a date', Number.NaN])('%j gives an empty text', (instant) => {
    expect(formatRemainingTime(instant, echo, resetKeys, NOW)).toBe('');
  });

  it('takes Date objects, epoch milliseconds and offsets other than UTC', () => {
    expect(formatRemainingTime(new Date(NOW + 3 * HOUR), echo, resetKeys, NOW)).toBe('usageCard.resetsInHours {"hours":3}');
    expect(formatRemainingTime(NOW + 5 * MINUTE, echo, resetKeys, NOW)).toBe('usageCard.resetsInMinutes {"minutes":5}');
    expect(formatRemainingTime('2024-03-05T14:00:00+02:00', echo, resetKeys, NOW)).toBe(
      'usageCard.resetsInMinutes {"minutes":0}',
    );
  });
});

describe('reset and expiration texts in the language in use', () => {
  beforeAll(async () => {
    await initI18n();
  });

  it.each([
    ['en', 25 * HOUR + 59 * MINUTE, 'Resets in 1d 1h', 'Expires in 1d 1h'],
    ['en', 2 * HOUR + 5 * MINUTE, 'Resets in 2h 5m', 'Expires in 2h 5m'],
    ['en', -SECOND, 'Reset time passed', 'Expired'],
    ['ko', 3 * HOUR, '3시간 후 초기화', '3시간 후 만료'],
    ['de', 59 * MINUTE, 'Zurücksetzung in 59 min', 'Läuft ab in 59 min'],
  ])('%s, %d ms ahead: %j / %j', async (lng, offset, reset, expiration) => {
    await changeLanguage(lng);
    expect(formatResetText(at(offset), { now: NOW })).toBe(reset);
    expect(formatExpirationText(at(offset), { now: NOW })).toBe(expiration);
  });
});

describe('formatResetDate', () => {
  const tuesday = new Date(2024, 2, 5, 14, 7);
  const monday = new Date(2024, 2, 4, 14, 7);

  beforeAll(async () => {
    await initI18n();
  });

  it.each([
    ['en', tuesday, true, '3/5 Tue 14:07'],
    ['en', tuesday, false, '3/5 Tue 2:07 PM'],
    ['en', new Date(2024, 11, 31, 0, 0), false, '12/31 Tue 12:00 AM'],
    ['en', new Date(2024, 11, 31, 0, 0), true, '12/31 Tue 00:00'],
    ['en', new Date(2024, 0, 7, 12, 0), false, '1/7 Sun 12:00 PM'],
    ['en', new Date(2024, 0, 6, 11, 59), false, '1/6 Sat 11:59 AM'],
    ['en', new Date(2024, 0, 6, 9, 5), true, '1/6 Sat 09:05'],
    ['ko', monday, true, '3/4 (월) 14:07'],
    ['ko', monday, false, '3/4 (월) 오후 2:07'],
    ['ja', monday, true, '3/4 (月) 14:07'],
    ['ja', monday, false, '3/4 (月) 午後2:07'],
    ['de', monday, false, '3/4 Mo 2:07 nachm.'],
  ])('%s %s (24-hour %s) reads %j', async (lng, date, use24HourTime, text) => {
    await changeLanguage(lng);
    expect(formatResetDate(date.toISOString(), translate, use24HourTime)).toBe(text);
  });

  it.each([null, undefined, '', 'soon'])('%j gives an empty text', (instant) => {
    expect(formatResetDate(instant, echo, true)).toBe('');
  });
});

describe('formatClockTime', () => {
  const justAfterMidnight = new Date(2024, 2, 5, 0, 7, 5);
  const afternoon = new Date(2024, 2, 5, 14, 7, 5);

  beforeAll(async () => {
    await initI18n();
  });

  // The cases the tooltip's and the notifications' writer checks too:
  // [language, hour, minute, 24-hour clock, text].
  it.each(clockTimeCases as [string, number, number, boolean, string][])(
    '%s %d:%d (24-hour %s) reads %j',
    async (lng, hour, minute, use24HourTime, text) => {
      await changeLanguage(lng);
      expect(formatClockTime(new Date(2024, 2, 5, hour, minute, 5), translate, use24HourTime)).toBe(text);
    },
  );

  // With seconds, as the card's refreshed time: [language, 12-hour, 24-hour].
  it.each([
    ['ko', '오전 12:07:05', '0:07:05'],
    ['en', '12:07:05 AM', '00:07:05'],
    ['ja', '午前12:07:05', '0:07:05'],
    ['zh-CN', '上午12:07:05', '0:07:05'],
    ['zh-TW', '上午12:07:05', '00:07:05'],
    ['es', '12:07:05 a. m.', '0:07:05'],
    ['de', '12:07:05 vorm.', '0:07:05'],
    ['fr', '12:07:05 AM', '0:07:05'],
  ])('%s with seconds: %j, 24-hour %j', async (lng, seconds12, seconds24) => {
    await changeLanguage(lng);
    expect(formatClockTime(justAfterMidnight, translate, false, { seconds: true })).toBe(seconds12);
    expect(formatClockTime(justAfterMidnight, translate, true, { seconds: true })).toBe(seconds24);
  });

  it('follows the language it is given, not the process locale', async () => {
    await changeLanguage('en');
    expect(formatClockTime(justAfterMidnight, translate, true, { language: 'de', seconds: true })).toBe('0:07:05');
    expect(formatClockTime(justAfterMidnight, translate, false, { language: 'en' })).toBe('12:07 AM');
    // An unknown tag still writes a time.
    expect(formatClockTime(afternoon, translate, true, { language: 'not a tag!' })).toBe('14:07');
  });

  it.each([null, undefined, '', 'soon'])('%j gives an empty text', (instant) => {
    expect(formatClockTime(instant, echo, false, { seconds: true })).toBe('');
  });
});

describe('formatTimeOfDay and formatPastMoment', () => {
  beforeAll(async () => {
    await initI18n();
  });

  it.each([
    ['en', new Date(2024, 2, 5, 14, 7), true, '14:07'],
    ['en', new Date(2024, 2, 5, 14, 7), false, '2:07 PM'],
    ['en', new Date(2024, 2, 5, 0, 5), false, '12:05 AM'],
    ['ko', new Date(2024, 2, 5, 9, 30), false, '오전 9:30'],
    ['de', new Date(2024, 2, 5, 9, 30), true, '9:30'],
  ])('%s %s (24-hour %s) reads %j as the reset dates write it', async (lng, date, use24HourTime, text) => {
    await changeLanguage(lng);
    expect(formatTimeOfDay(date.getTime(), translate, use24HourTime)).toBe(text);
    expect(formatResetDate(date.getTime(), translate, use24HourTime).endsWith(` ${text}`)).toBe(true);
  });

  it.each([
    ['the same day', new Date(2024, 2, 5, 8, 15), '08:15'],
    ['the day before', new Date(2024, 2, 4, 23, 50), '3/4 Mon 23:50'],
  ])('writes a moment of %s from the day of now', async (_name, date, text) => {
    await changeLanguage('en');
    expect(formatPastMoment(date.getTime(), translate, true, new Date(2024, 2, 5, 9, 0).getTime())).toBe(text);
  });

  it.each([null, undefined, '', 'soon'])('%j gives an empty text', (instant) => {
    expect(formatTimeOfDay(instant, echo, true)).toBe('');
    expect(formatPastMoment(instant, echo, true)).toBe('');
  });
});
