import { describe, expect, it } from 'vitest';
import { formatUsagePercent, usageBarColor, usageBarColors, usageDisplayValue } from './usageDisplay';

const { grey, green, yellow, lightRed, darkRed } = usageBarColors;

describe('usageDisplayValue and usageBarColor', () => {
  it.each([
    // utilization, reversed, shown, text, colour
    [0, false, 0, '0%', green],
    [59.9, false, 59.9, '60%', green],
    [60, false, 60, '60%', yellow],
    [79.6, false, 79.6, '80%', yellow],
    [80, false, 80, '80%', lightRed],
    [99.9, false, 99.9, '100%', lightRed],
    [100, false, 100, '100%', darkRed],
    [150, false, 100, '100%', darkRed],
    [-5, false, 0, '0%', green],
    [59.9, true, 100 - 59.9, '40%', green],
    [60, true, 40, '40%', yellow],
    [79.9, true, 100 - 79.9, '20%', yellow],
    [80, true, 20, '20%', lightRed],
    [99.5, true, 0.5, '1%', lightRed],
    [100, true, 0, '0%', darkRed],
    [150, true, 0, '0%', darkRed],
    [-5, true, 100, '100%', green],
    [12.5, false, 12.5, '13%', green],
  ])('utilization %d (reversed %s) shows %d as %s in %s', (utilization, reversed, shown, text, colour) => {
    const value = usageDisplayValue(utilization, reversed);
    expect(value).toBeCloseTo(shown, 10);
    expect(formatUsagePercent(value ?? 0)).toBe(text);
    expect(usageBarColor(utilization, reversed)).toEqual({ barClass: colour });
  });

  it.each([null, undefined, Number.NaN])('%s has no value and a grey bar in both displays', (utilization) => {
    for (const reversed of [false, true]) {
      expect(usageDisplayValue(utilization, reversed)).toBeNull();
      expect(usageBarColor(utilization, reversed)).toEqual({ barClass: grey });
    }
  });

  it('uses the fixed colour values', () => {
    expect(usageBarColors).toEqual({
      grey: '#4B5563',
      green: '#22C55E',
      yellow: '#EAB308',
      lightRed: '#EF4444',
      darkRed: '#DC2626',
    });
  });
});
