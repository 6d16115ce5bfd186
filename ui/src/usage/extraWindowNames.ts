// The names of the extra usage windows. The provider clients name some
// windows themselves (Z.ai's monthly "Web Searches", Google's Claude and GPT
// windows, OpenAI's Spark windows, Anthropic's Opus and Sonnet weekly windows
// and its extra usage): those names are translated, looked up by
// the window's id. A name that came from the provider has no key and is
// shown as it came. The native side (the tooltip and the notifications)
// builds the same keys.

import type { Translate } from '../i18n';
import type { ExtraUsageWindow, ProviderKind } from '../lib/types';

/**
 * Anthropic's weekly windows of single models ("seven_day_opus",
 * "seven_day_sonnet", "seven_day_<a name Anthropic added>"), as its client
 * names them; its extra-usage pool is "extra_usage".
 */
export function isAnthropicModelWindow(windowId: string): boolean {
  return windowId.startsWith('seven_day_');
}

/** The periods OpenAI's Spark window ids end with, after the provider's own feature name. */
const openAiPeriods = ['five-hour-window', 'seven-day-window'] as const;

/**
 * The translation key of an extra window's name: "extraWindow.<kind>.<name
 * id>", and ".short" after it for the short name. The name id is the window's
 * id, except for OpenAI's Spark windows, whose ids begin with the name of
 * the feature the provider sends ("codex-bengalfox-five-hour-window"):
 * theirs is the period alone ("five-hour-window").
 */
export function extraWindowNameKey(kind: ProviderKind, windowId: string, short: boolean): string {
  let nameId = windowId;
  if (kind === 'openai') {
    const period = openAiPeriods.find((ending) => windowId.length > ending.length && windowId.endsWith(`-${ending}`));
    if (period) nameId = period;
  }
  return `extraWindow.${kind}.${nameId}${short ? '.short' : ''}`;
}

/** The text of `key`, or null when no table has it (the runtime then answers with the key itself). */
function tableText(translate: Translate, key: string): string | null {
  const text = translate(key);
  return text === key ? null : text;
}

/** An extra window's name on a card and in a notification: the table's, else the label that came with it. */
export function extraWindowName(kind: ProviderKind, window: ExtraUsageWindow, translate: Translate): string {
  return tableText(translate, extraWindowNameKey(kind, window.id, false)) ?? window.label;
}

/** An extra window's short name in the widget: the table's, else the short label that came, else its name. */
export function extraWindowShortName(kind: ProviderKind, window: ExtraUsageWindow, translate: Translate): string {
  return (
    tableText(translate, extraWindowNameKey(kind, window.id, true)) ??
    (window.short_label ? window.short_label : extraWindowName(kind, window, translate))
  );
}
