import { describe, expect, it, vi } from 'vitest';
import { makeIdempotencyKey, resetOutcome, sortCreditsByExpiry } from './usageReset';

describe('resetOutcome', () => {
  it.each([
    ['reset', 'success', 'dashboard.resetUsageSuccess'],
    ['already_redeemed', 'success', 'dashboard.resetUsageSuccess'],
    ['nothing_to_reset', 'info', 'dashboard.resetUsageNothingToReset'],
    ['no_credit', 'error', 'dashboard.resetUsageNoCredit'],
    ['RESET', 'error', 'dashboard.resetUsageFail'],
    ['', 'error', 'dashboard.resetUsageFail'],
    [undefined, 'error', 'dashboard.resetUsageFail'],
  ])('code %j gives a %s toast %s', (code, type, key) => {
    expect(resetOutcome(code)).toEqual({ type, key });
  });
});

describe('makeIdempotencyKey', () => {
  it('is a random UUID where the runtime has one, new each time', () => {
    const first = makeIdempotencyKey();
    expect(first).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(makeIdempotencyKey()).not.toBe(first);
  });

  it('is the time in milliseconds, a hyphen and base-36 digits without a UUID source', () => {
    vi.spyOn(Date, 'now').mockReturnValue(1_741_078_800_000);
    vi.spyOn(Math, 'random').mockReturnValue(0.5);
    expect(makeIdempotencyKey({})).toBe('1741078800000-i');
    expect(makeIdempotencyKey({ randomUUID: undefined })).toMatch(/^1741078800000-[0-9a-z]+$/);
  });
});

describe('sortCreditsByExpiry', () => {
  it('puts the earliest expiry first and unreadable dates last', () => {
    const credits = [
      { id: 'late', title: '', expires_at: '2025-05-01T00:00:00Z' },
      { id: 'bad', title: '', expires_at: 'soon' },
      { id: 'early', title: '', expires_at: '2025-04-01T00:00:00Z' },
    ];
    expect(sortCreditsByExpiry(credits).map((credit) => credit.id)).toEqual(['early', 'late', 'bad']);
    expect(credits[0].id).toBe('late');
  });
});
