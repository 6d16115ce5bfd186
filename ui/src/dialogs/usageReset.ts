import type { ToastType } from '../frame/ToastProvider';
import type { RateLimitResetCredit } from '../lib/types';

/** A fresh key per redeem attempt: a random UUID, or time and a random number where no UUID source exists. */
export function makeIdempotencyKey(
  cryptoSource: { randomUUID?: () => string } | undefined = typeof crypto === 'undefined' ? undefined : crypto,
): string {
  if (cryptoSource && typeof cryptoSource.randomUUID === 'function') return cryptoSource.randomUUID();
  return `${Date.now()}-${Math.random().toString(36).slice(2)}`;
}

export interface ResetOutcome {
  type: ToastType;
  key: string;
}

/** The toast for the answer code of a redeem. */
export function resetOutcome(code: string | null | undefined): ResetOutcome {
  switch (code) {
    case 'reset':
    case 'already_redeemed':
      return { type: 'success', key: 'dashboard.resetUsageSuccess' };
    case 'nothing_to_reset':
      return { type: 'info', key: 'dashboard.resetUsageNothingToReset' };
    case 'no_credit':
      return { type: 'error', key: 'dashboard.resetUsageNoCredit' };
    default:
      return { type: 'error', key: 'dashboard.resetUsageFail' };
  }
}

function expiresMs(credit: RateLimitResetCredit): number {
  const ms = Date.parse(credit.expires_at);
  return Number.isFinite(ms) ? ms : Number.POSITIVE_INFINITY;
}

/** Credits by expiry, earliest first. */
export function sortCreditsByExpiry(credits: readonly RateLimitResetCredit[]): RateLimitResetCredit[] {
  return [...credits].sort((a, b) => expiresMs(a) - expiresMs(b));
}
