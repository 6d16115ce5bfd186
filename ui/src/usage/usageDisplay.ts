import type { Translate } from '../i18n';
import type { ExtraUsageSpend } from '../lib/types';

/** Bar colours of a usage window, from empty to exhausted. */
export const usageBarColors = {
  grey: '#4B5563',
  green: '#22C55E',
  yellow: '#EAB308',
  lightRed: '#EF4444',
  darkRed: '#DC2626',
} as const;

export type UsageBarColor = (typeof usageBarColors)[keyof typeof usageBarColors];

/** `barClass` is the CSS colour of the bar's fill. */
export interface UsageBarColorResult {
  barClass: UsageBarColor;
}

function isNumber(value: number | null | undefined): value is number {
  return typeof value === 'number' && !Number.isNaN(value);
}

/**
 * The share to show for a window: the used percentage clamped to 0..100, or
 * the remaining one when `reversed`; null without a utilization.
 */
export function usageDisplayValue(utilization: number | null | undefined, reversed: boolean): number | null {
  if (!isNumber(utilization)) return null;
  const used = Math.min(100, Math.max(0, utilization));
  return reversed ? 100 - used : used;
}

/**
 * The bar colour from the shown share. Both displays change colour at the same
 * used shares (60 %, 80 %, 100 %); the reversed one reads them as remaining
 * shares (40 %, 20 %, 0 %).
 */
export function usageBarColor(utilization: number | null | undefined, reversed: boolean): UsageBarColorResult {
  const shown = usageDisplayValue(utilization, reversed);
  if (shown === null) return { barClass: usageBarColors.grey };
  if (reversed) {
    if (shown <= 0) return { barClass: usageBarColors.darkRed };
    if (shown > 40) return { barClass: usageBarColors.green };
    if (shown > 20) return { barClass: usageBarColors.yellow };
    return { barClass: usageBarColors.lightRed };
  }
  if (shown >= 100) return { barClass: usageBarColors.darkRed };
  if (shown < 60) return { barClass: usageBarColors.green };
  if (shown < 80) return { barClass: usageBarColors.yellow };
  return { barClass: usageBarColors.lightRed };
}

/** The percentage text of a shown share: rounded to a whole number, halves up. */
export function formatUsagePercent(shown: number): string {
  return `${Math.round(shown)}%`;
}

/**
 * An amount of a paid pool in the language's number format: `hundredths`
 * of the currency's unit (cents, as the provider sends them), for example
 * "$12.34" in English, "12,34 $" in German. A code the runtime does not
 * know as a currency is written after the number.
 */
export function formatSpendAmount(hundredths: number, currency: string, language: string): string {
  const value = hundredths / 100;
  try {
    return new Intl.NumberFormat(language, { style: 'currency', currency }).format(value);
  } catch {
    return `${new Intl.NumberFormat(language, { minimumFractionDigits: 2, maximumFractionDigits: 2 }).format(value)} ${currency}`;
  }
}

/** A paid pool's line: "$12.34 of $50.00", or "$12.34 used" without a limit. */
export function spendText(spend: ExtraUsageSpend, translate: Translate, language: string): string {
  const used = formatSpendAmount(spend.used, spend.currency, language);
  if (spend.limit === null || spend.limit === undefined) return translate('usageCard.spendUsed', { used });
  return translate('usageCard.spendOfLimit', { used, limit: formatSpendAmount(spend.limit, spend.currency, language) });
}
