import { render, screen } from '@testing-library/react';
import i18next from 'i18next';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import type { SettingsContextValue } from '../frame/SettingsProvider';
import { setI18n } from 'react-i18next';
import { changeLanguage, i18n, initI18n, setUpTranslationRuntime, supportedLanguages } from '../i18n';
import { FIVE_HOUR_WINDOW_MS, SEVEN_DAY_WINDOW_MS } from './pace';
import { UsageTile, type TileUsageWindow } from './UsageTile';

const displaySettings = { reverseUsageDisplay: false, use24HourTime: true };

vi.mock('../frame/SettingsProvider', () => ({
  useSettingsContext: () => ({ settings: { ...displaySettings } }) as unknown as SettingsContextValue,
}));

// Tuesday 5 March 2024, 12:00 local time.
const NOW = new Date(2024, 2, 5, 12, 0, 0);
const HOUR = 3_600_000;

function resetIn(ms: number): string {
  return new Date(NOW.getTime() + ms).toISOString();
}

function fillOf(container: HTMLElement): HTMLElement {
  const fill = container.querySelector<HTMLElement>('.usage-tile-fill');
  if (!fill) throw new Error('no bar fill');
  return fill;
}

function colourOf(element: HTMLElement): string {
  // The DOM may report the colour as written or in rgb() form.
  const probe = document.createElement('div');
  probe.style.backgroundColor = element.style.backgroundColor;
  return probe.style.backgroundColor;
}

function sameColour(hex: string): string {
  const probe = document.createElement('div');
  probe.style.backgroundColor = hex;
  return probe.style.backgroundColor;
}

beforeAll(async () => {
  await initI18n();
});

beforeEach(async () => {
  vi.useFakeTimers({ toFake: ['Date'] });
  vi.setSystemTime(NOW);
  Object.assign(displaySettings, { reverseUsageDisplay: false, use24HourTime: true });
  await changeLanguage('en');
});

afterEach(() => {
  vi.useRealTimers();
});

describe('UsageTile', () => {
  it('shows pulsing placeholders while loading', () => {
    const { container } = render(<UsageTile title="5 Hour Usage" usage={null} isLoading />);
    const bars = [...container.querySelectorAll<HTMLElement>('.usage-tile-skeleton')];
    expect(bars.map((bar) => [bar.style.width, bar.style.height])).toEqual([
      ['80px', '12px'],
      ['40px', '16px'],
      ['100%', '4px'],
      ['100%', '8px'],
    ]);
    expect(screen.queryByText('5 Hour Usage')).toBeNull();
  });

  it.each([
    // utilization, reversed, percent text, fill width, colour
    [79.6, false, '80%', '79.6%', '#EAB308'],
    [150, false, '100%', '100%', '#DC2626'],
    [150, true, '0%', '0%', '#DC2626'],
    [-5, false, '0%', '0%', '#22C55E'],
    [-5, true, '100%', '100%', '#22C55E'],
    [60, true, '40%', '40%', '#EAB308'],
    [42.5, false, '43%', '42.5%', '#22C55E'],
  ])('utilization %d (reversed %s) shows %s, a %s bar in %s', (utilization, reversed, text, width, colour) => {
    displaySettings.reverseUsageDisplay = reversed;
    const { container } = render(
      <UsageTile title="7 Day Usage" usage={{ utilization, resets_at: resetIn(3 * HOUR) }} isLoading={false} />,
    );
    expect(screen.getByText(text)).toBeTruthy();
    expect(fillOf(container).style.width).toBe(width);
    expect(colourOf(fillOf(container))).toBe(sameColour(colour));
  });

  it('reads a missing window as no usage, with no reset scheduled', () => {
    const { container } = render(<UsageTile title="5 Hour Usage" usage={null} isLoading={false} />);
    expect(screen.getByText('0%')).toBeTruthy();
    expect(colourOf(fillOf(container))).toBe(sameColour('#22C55E'));
    expect(screen.getByText('No reset scheduled')).toBeTruthy();
    expect(container.querySelector('.usage-tile-reset-date')?.textContent).toBe('');
  });

  it.each<[TileUsageWindow, boolean, string, string]>([
    [{ utilization: 10, resets_at: resetIn(25 * HOUR + 59 * 60_000) }, true, 'Resets in 1d 1h', '3/6 Wed 13:59'],
    [{ utilization: 10, resets_at: resetIn(2 * HOUR + 7 * 60_000) }, false, 'Resets in 2h 7m', '3/5 Tue 2:07 PM'],
    [{ utilization: 10, resets_at: resetIn(-1000) }, true, 'Reset time passed', '3/5 Tue 11:59'],
    [{ utilization: 10, resets_at: null }, true, 'No reset scheduled', ''],
  ])('%j with 24-hour time %s reads %j and %j', (usage, use24HourTime, resetText, dateText) => {
    displaySettings.use24HourTime = use24HourTime;
    const { container } = render(<UsageTile title="5 Hour Usage" usage={usage} isLoading={false} />);
    expect(container.querySelector('.usage-tile-reset-text')?.textContent).toBe(resetText);
    expect(container.querySelector('.usage-tile-reset-date')?.textContent).toBe(dateText);
  });

  it.each<[string, TileUsageWindow, { used: number; limit: number | null; currency: string }, string, string, string]>([
    ['a pool without a reset', { utilization: 24.68, resets_at: null }, { used: 1234, limit: 5000, currency: 'USD' }, '25%', '$12.34 of $50.00', ''],
    ['no limit set', { utilization: null, resets_at: null }, { used: 1234, limit: null, currency: 'USD' }, '--', '$12.34 used', ''],
    ['a currency the answer named', { utilization: 15, resets_at: null }, { used: 150000, limit: 1000000, currency: 'EUR' }, '15%', '€1,500.00 of €10,000.00', ''],
    ['a code that is no currency', { utilization: 1, resets_at: null }, { used: 5, limit: null, currency: 'X1' }, '1%', '0.05 X1 used', ''],
    ['a pool with a reset time', { utilization: 5, resets_at: resetIn(2 * HOUR + 7 * 60_000) }, { used: 5, limit: 100, currency: 'USD' }, '5%', '$0.05 of $1.00', 'Resets in 2h 7m'],
  ])("a paid pool's tile (%s) says what was spent of its limit", (_name, usage, spend, percent, start, end) => {
    const { container } = render(<UsageTile title="Extra usage" usage={usage} spend={spend} isLoading={false} />);
    expect(container.querySelector('.usage-tile-percent')?.textContent).toBe(percent);
    expect([...container.querySelectorAll('.usage-tile-footer > span')].map((node) => node.textContent)).toEqual([start, end]);
    expect(screen.queryByText('No reset scheduled')).toBeNull();
  });

  it('shows the title as given and markup in it as text', () => {
    render(<UsageTile title="<b>Spark</b>" usage={{ utilization: 1, resets_at: null }} isLoading={false} />);
    expect(screen.getByText('<b>Spark</b>')).toBeTruthy();
  });

  it('follows the language in use', async () => {
    await changeLanguage('ko');
    const { container } = render(
      <UsageTile title="5시간 사용량" usage={{ utilization: 10, resets_at: resetIn(-1000) }} isLoading={false} />,
    );
    expect(container.querySelector('.usage-tile-reset-text')?.textContent).toBe('초기화 시간 지남');
    expect(container.querySelector('.usage-tile-reset-date')?.textContent).toBe('3/5 (화) 11:59');
  });
});

describe('UsageTile pace line', () => {
  const paceOf = (container: HTMLElement) => container.querySelector('.usage-tile-pace')?.textContent ?? null;

  const fiveHours = FIVE_HOUR_WINDOW_MS;
  it.each([
    { name: 'over pace', used: 80, reversed: false, length: fiveHours, reset: resetIn(2.5 * HOUR), percent: '80%', line: 'At this pace: out in 37m' },
    { name: 'over pace, shown as remaining', used: 80, reversed: true, length: fiveHours, reset: resetIn(2.5 * HOUR), percent: '20%', line: 'At this pace: out in 37m' },
    { name: 'under pace, shown as remaining', used: 30, reversed: true, length: fiveHours, reset: resetIn(2.5 * HOUR), percent: '70%', line: 'At this pace: lasts until the reset' },
    { name: 'a seven-day window over pace', used: 71, reversed: false, length: SEVEN_DAY_WINDOW_MS, reset: resetIn(72 * HOUR), percent: '71%', line: 'At this pace: out in 1d 15h' },
    { name: 'a window of unknown length', used: 80, reversed: false, length: null, reset: resetIn(2.5 * HOUR), percent: '80%', line: null },
    { name: 'no reset time', used: 80, reversed: false, length: fiveHours, reset: null, percent: '80%', line: null },
    { name: 'too early', used: 80, reversed: false, length: fiveHours, reset: resetIn(4.9 * HOUR), percent: '80%', line: null },
  ])('$name: $used % used shows $percent and the line $line', ({ used: utilization, reversed, length, reset, percent, line }) => {
    displaySettings.reverseUsageDisplay = reversed;
    const { container } = render(
      <UsageTile title="Usage" usage={{ utilization, resets_at: reset }} isLoading={false} windowLengthMs={length} />,
    );
    expect(container.querySelector('.usage-tile-percent')?.textContent).toBe(percent);
    expect(paceOf(container)).toBe(line);
    if (line !== null) {
      // Below the bar and the reset line, the tile's last line.
      const tile = container.querySelector('.usage-tile')!;
      expect([...tile.children].map((child) => child.className)).toEqual([
        'usage-tile-header',
        'usage-tile-track',
        'usage-tile-footer',
        'usage-tile-pace',
      ]);
    }
  });

  it('has no line while loading or without a length', () => {
    const { container } = render(
      <>
        <UsageTile title="a" usage={{ utilization: 80, resets_at: resetIn(2.5 * HOUR) }} isLoading windowLengthMs={FIVE_HOUR_WINDOW_MS} />
        <UsageTile title="b" usage={{ utilization: 80, resets_at: resetIn(2.5 * HOUR) }} isLoading={false} />
      </>,
    );
    expect(container.querySelectorAll('.usage-tile-pace')).toHaveLength(0);
  });
});

describe('UsageTile in every language', () => {
  it.each(supportedLanguages.map((language) => language.code))(
    '%s draws every tile text from its own table without a missing-key warning',
    async (lng) => {
      const missing = vi.fn();
      const warn = vi.spyOn(console, 'warn');
      const runtime = await setUpTranslationRuntime(i18next.createInstance(), {
        lng,
        fallbackLng: false,
        saveMissing: true,
        missingKeyHandler: missing,
      });
      try {
        const windows: TileUsageWindow[] = [
          { utilization: 10, resets_at: resetIn(-1000) },
          { utilization: 20, resets_at: resetIn(30 * 60_000) },
          { utilization: 30, resets_at: resetIn(3 * HOUR) },
          { utilization: 40, resets_at: resetIn(3 * HOUR + 60_000) },
          { utilization: 50, resets_at: resetIn(48 * HOUR) },
          { utilization: 60, resets_at: resetIn(49 * HOUR) },
          { utilization: 70, resets_at: null },
        ];
        for (const use24HourTime of [true, false]) {
          displaySettings.use24HourTime = use24HourTime;
          const { container, unmount } = render(
            <>
              {windows.map((usage, index) => (
                <UsageTile
                  key={index}
                  title="t"
                  usage={usage}
                  isLoading={false}
                  windowLengthMs={index < 4 ? FIVE_HOUR_WINDOW_MS : SEVEN_DAY_WINDOW_MS}
                />
              ))}
            </>,
          );
          expect(container.textContent).not.toMatch(/usageCard\.|dashboard\.|widget\.|\{\{/);
          // Both pace lines: "out in" for 40 % after 40 % of the time, "lasts" for the others.
          expect(new Set([...container.querySelectorAll('.usage-tile-pace')].map((line) => line.textContent)).size).toBe(2);
          unmount();
        }
        expect(missing).not.toHaveBeenCalled();
        expect(warn).not.toHaveBeenCalled();
        expect(runtime.resolvedLanguage).toBe(lng);
      } finally {
        // Hand the React binding back to the page's own runtime.
        setI18n(i18n);
      }
    },
  );
});
