import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setPageHidden } from '../test/pageVisibility';
import { intervalWhileVisible, ticksWhileVisible } from './visibleInterval';

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  setPageHidden(false);
  vi.useRealTimers();
});

describe('intervalWhileVisible', () => {
  it('ticks while visible, not while hidden, at once when visible again, and never after it is stopped', () => {
    const tick = vi.fn();
    const stop = intervalWhileVisible(tick, 1000);
    vi.advanceTimersByTime(2500);
    expect(tick).toHaveBeenCalledTimes(2);

    setPageHidden(true);
    vi.advanceTimersByTime(60_000);
    expect(tick).toHaveBeenCalledTimes(2);
    expect(vi.getTimerCount()).toBe(0);

    setPageHidden(false);
    expect(tick).toHaveBeenCalledTimes(3);
    // A second "visible" without a hide in between neither ticks nor adds a timer.
    setPageHidden(false);
    expect(tick).toHaveBeenCalledTimes(3);
    expect(vi.getTimerCount()).toBe(1);
    vi.advanceTimersByTime(1000);
    expect(tick).toHaveBeenCalledTimes(4);

    stop();
    setPageHidden(true);
    setPageHidden(false);
    vi.advanceTimersByTime(5000);
    expect(tick).toHaveBeenCalledTimes(4);
    expect(vi.getTimerCount()).toBe(0);
  });

  it('started while hidden, waits for the page to become visible', () => {
    setPageHidden(true);
    const tick = vi.fn();
    const stop = intervalWhileVisible(tick, 1000);
    vi.advanceTimersByTime(10_000);
    expect(tick).not.toHaveBeenCalled();
    setPageHidden(false);
    expect(tick).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(1000);
    expect(tick).toHaveBeenCalledTimes(2);
    stop();
  });
});

describe('ticksWhileVisible', () => {
  it('asks for the next wait after each tick, and a tick that stops it ends the ticks', () => {
    const waits = [100, 5000, 20];
    const tick = vi.fn();
    let stop = () => {};
    tick.mockImplementation(() => {
      if (tick.mock.calls.length === 3) stop();
    });
    stop = ticksWhileVisible(tick, () => waits.shift() ?? 1);
    // (time moved on, ticks so far)
    for (const [ms, ticks] of [[99, 0], [1, 1], [4999, 1], [1, 2], [20, 3], [10_000, 3]]) {
      vi.advanceTimersByTime(ms);
      expect(tick).toHaveBeenCalledTimes(ticks);
    }
    expect(vi.getTimerCount()).toBe(0);
  });
});

