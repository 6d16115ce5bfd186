// Pure helpers of a provider card: which tiles it shows, its plan label and
// the usage data it hands on.

import { translate as translateInUse, type Translate } from '../i18n';
import type { ExtraUsageSpend, ExtraUsageWindow, ProviderKind, Settings, UsageData, UsageWindow } from '../lib/types';
import { extraWindowName, isAnthropicModelWindow } from '../usage/extraWindowNames';
import { windowLengthMs } from '../usage/pace';

export interface CardTile {
  id: string;
  /** A translation key for the fixed tiles, the window's name for extra ones (see extraWindowName). */
  titleKey?: string;
  title?: string;
  usage: UsageWindow | ExtraUsageWindow | null;
  /** The window's length for its pace line; null when it is not known. */
  lengthMs: number | null;
  /** A paid pool's amounts, shown in place of the reset line. */
  spend?: ExtraUsageSpend;
}

/** Five-hour tile (while there is no data, or when the window exists), seven-day tile always, then the extra windows. */
export function cardTiles(
  kind: ProviderKind,
  usage: UsageData | null | undefined,
  openaiHideSparkUsage: boolean,
  translate: Translate = translateInUse,
): CardTile[] {
  const tiles: CardTile[] = [];
  if (!usage || usage.five_hour) {
    tiles.push({ id: 'five-hour', titleKey: 'dashboard.fiveHourUsage', usage: usage?.five_hour ?? null, lengthMs: windowLengthMs('five-hour') });
  }
  tiles.push({ id: 'seven-day', titleKey: 'dashboard.sevenDayUsage', usage: usage?.seven_day ?? null, lengthMs: windowLengthMs('seven-day') });
  const extra = kind === 'openai' && openaiHideSparkUsage ? [] : usage?.extra_windows ?? [];
  for (const window of extra) {
    const id = `extra-${window.id}`;
    tiles.push({
      id,
      title: extraWindowName(kind, window, translate),
      usage: window,
      lengthMs: windowLengthMs(id),
      ...(window.spend ? { spend: window.spend } : {}),
    });
  }
  return tiles;
}

const openAiPlans: Record<string, string> = {
  go: 'Go',
  plus: 'Plus',
  prolite: 'Pro 5x',
  pro: 'Pro 20x',
};

/** OpenAI's plan names as the user knows them; anything else as it came. */
export function openAiPlanLabel(planType: string): string {
  const key = planType.toLowerCase();
  return Object.prototype.hasOwnProperty.call(openAiPlans, key) ? openAiPlans[key] : planType;
}

/** The badge text of a plan, or null when the kind shows none. */
export function planBadgeText(kind: ProviderKind, planType: string | null | undefined): string | null {
  if (!planType || kind === 'z_ai') return null;
  return kind === 'openai' ? openAiPlanLabel(planType) : planType;
}

/**
 * The card's usage data: Google's extra windows, and Anthropic's model
 * windows (not its extra-usage pool), dropped when the user hides them.
 */
export function visibleUsageData(
  kind: ProviderKind,
  usage: UsageData | null | undefined,
  settings: Partial<Pick<Settings, 'googleHideClaudeGptUsage' | 'anthropicHideModelWindows'>> | null | undefined,
): UsageData | null {
  if (!usage) return null;
  if (kind === 'google' && settings?.googleHideClaudeGptUsage) return { ...usage, extra_windows: [] };
  if (kind === 'anthropic' && settings?.anthropicHideModelWindows) {
    return { ...usage, extra_windows: (usage.extra_windows ?? []).filter((window) => !isAnthropicModelWindow(window.id)) };
  }
  return usage;
}

export const CARD_MENU_WIDTH = 176;
// Five items (six with the reset item) of 32 px, its padding and border.
const MENU_HEIGHT_WITH_RESET = 200;
const MENU_HEIGHT = 168;
const GAP = 6;
const MARGIN = 8;

export interface MenuAnchor {
  top: number;
  bottom: number;
  right: number;
}

/** Where the card menu floats: below its button when it fits, else above; kept inside the window. */
export function cardMenuPosition(
  button: MenuAnchor,
  windowSize: { width: number; height: number },
  hasResetItem: boolean,
): { top: number; left: number } {
  const height = hasResetItem ? MENU_HEIGHT_WITH_RESET : MENU_HEIGHT;
  const below = button.bottom + GAP;
  const top = below + height + MARGIN <= windowSize.height ? below : Math.max(MARGIN, button.top - GAP - height);
  const left = Math.min(windowSize.width - CARD_MENU_WIDTH - MARGIN, Math.max(MARGIN, button.right - CARD_MENU_WIDTH));
  return { top, left };
}
