import { describe, expect, it } from 'vitest';
import { readNotificationThresholds, storedNotificationThresholds, thresholdFieldTexts } from './notificationThresholds';

describe('reading the threshold fields', () => {
  it.each([
    // first, second, reading
    ['80', '95', { ok: true, thresholds: [80, 95] }],
    ['95', '80', { ok: true, thresholds: [80, 95] }],
    [' 1 ', '100', { ok: true, thresholds: [1, 100] }],
    ['80', '', { ok: true, thresholds: [80] }],
    ['', '60', { ok: true, thresholds: [60] }],
    ['075', '90%', { ok: true, thresholds: [75, 90] }],
    // Full-width digits, as CJK input methods type them.
    ['８０', '９５', { ok: true, thresholds: [80, 95] }],
    ['', '  ', { ok: false, problem: 'required', fields: [0] }],
    ['0', '95', { ok: false, problem: 'range', fields: [0] }],
    ['80', '101', { ok: false, problem: 'range', fields: [1] }],
    ['80.5', '95', { ok: false, problem: 'range', fields: [0] }],
    ['-5', 'abc', { ok: false, problem: 'range', fields: [0, 1] }],
    ['1e2', '', { ok: false, problem: 'range', fields: [0] }],
    ['90', '90', { ok: false, problem: 'equal', fields: [0, 1] }],
    ['090', '90', { ok: false, problem: 'equal', fields: [0, 1] }],
  ] as const)('%j and %j read as %j', (first, second, reading) => {
    expect(readNotificationThresholds(first, second)).toEqual(reading);
  });
});

describe('stored thresholds', () => {
  it.each([
    [[80, 95], [80, 95]],
    [[95, 80], [80, 95]],
    [[50], [50]],
    // An older settings file has none; anything unusable shows the defaults.
    [undefined, [80, 95]],
    [[], [80, 95]],
    [[10, 20, 30], [80, 95]],
    [[0], [80, 95]],
    [[50.5], [80, 95]],
    [[70, 70], [80, 95]],
    ['80', [80, 95]],
  ])('%j shows as %j', (stored, shown) => {
    expect(storedNotificationThresholds(stored)).toEqual(shown);
  });

  it('fills the second field only with two thresholds', () => {
    expect(thresholdFieldTexts([80, 95])).toEqual(['80', '95']);
    expect(thresholdFieldTexts([60])).toEqual(['60', '']);
  });
});
