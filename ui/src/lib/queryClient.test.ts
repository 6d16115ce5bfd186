import { describe, expect, it } from 'vitest';
import { createQueryClient, retryDelayMs } from './queryClient';

describe('query cache defaults', () => {
  it('uses the frame defaults for every query', () => {
    const queries = createQueryClient().getDefaultOptions().queries;
    expect(queries).toMatchObject({
      staleTime: 30_000,
      gcTime: 300_000,
      refetchOnWindowFocus: false,
      refetchIntervalInBackground: false,
      retry: 3,
    });
    const retryDelay = queries?.retryDelay as (failures: number, error: unknown) => number;
    // The cache passes the failures counted before each retry: 0, 1, 2.
    expect([0, 1, 2].map((failures) => retryDelay(failures, null))).toEqual([1000, 2000, 4000]);
  });

  it.each([
    [1, 1000],
    [2, 2000],
    [3, 4000],
    [5, 16000],
    [6, 30000],
    [10, 30000],
  ])('retry %s waits %s ms', (retry, wait) => {
    expect(retryDelayMs(retry)).toBe(wait);
  });
});
