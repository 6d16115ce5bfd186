// What the widget shows, as plain functions of the settings and the usage
// data: which profiles, which rows and groups, their texts and the widths
// the views set out with.

import type { Translate } from '../i18n';
import type { ProviderKind, ProviderProfile, Settings, UsageData } from '../lib/types';
import { extraWindowShortName } from '../usage/extraWindowNames';
import { formatUsagePercent } from '../usage/usageDisplay';

/** Which of the two widget views draws the rows. */
export type WidgetView = 'floating' | 'taskbar';

export type UsagePeriod = 'five-hour' | 'seven-day';

/** One line of the widget. */
export interface WidgetRow {
  /** "five-hour", "seven-day", or "extra-" and the extra window's id. */
  id: string;
  label: string;
  /** Percent used, or null without usage. */
  usage: number | null;
  /** RFC 3339 text, or null. */
  resetAt: string | null;
  /** Taskbar view only. */
  period?: UsagePeriod;
}

/** Minimum height of the measured content, of a one-bar floating row and of the box. */
export const WIDGET_MIN_HEIGHT = 42;
/** Bar length at 100 %. */
export const WIDGET_FULL_BAR = 96;
export const TASKBAR_LABEL_COLUMN = 40;
export const TASKBAR_PERCENT_COLUMN = 36;
export const TASKBAR_REMAINING_COLUMN = 62;
export const TASKBAR_ROW_HEIGHT = 18;
const MINUTE_MS = 60_000;

/** The pinned profiles, in the order of `providerProfiles`; unknown pinned ids are ignored. */
export function shownProfiles(settings: Pick<Settings, 'providerProfiles' | 'widgetProviderIds'>): ProviderProfile[] {
  const pinned = new Set(settings.widgetProviderIds ?? []);
  return (settings.providerProfiles ?? []).filter((profile) => pinned.has(profile.id));
}

/**
 * Whether the view shows a provider's extra windows (those the user hides
 * are gone from the usage data already, see visibleUsageData). Z.ai's
 * monthly searches are no limit to watch in the taskbar.
 */
function showsExtras(kind: ProviderKind, view: WidgetView, openaiHideSparkUsage: boolean): boolean {
  if (kind === 'openai' && openaiHideSparkUsage) return false;
  if (view === 'floating') return true;
  return kind === 'google' || kind === 'openai' || kind === 'anthropic';
}

export interface ProfileRows {
  base: WidgetRow[];
  extra: WidgetRow[];
}

/**
 * The rows of one profile. Without usage data (not signed in, not loaded)
 * a five-hour and a seven-day row without values.
 */
export function profileRows(
  kind: ProviderKind,
  usage: UsageData | null | undefined,
  view: WidgetView,
  openaiHideSparkUsage: boolean,
  translate: Translate,
): ProfileRows {
  const taskbar = view === 'taskbar';
  const base: WidgetRow[] = [];
  if (!usage || usage.five_hour) {
    base.push({
      id: 'five-hour',
      label: translate('dashboard.fiveHourAbbrev'),
      usage: usage?.five_hour?.utilization ?? null,
      resetAt: usage?.five_hour?.resets_at ?? null,
      ...(taskbar ? { period: 'five-hour' as const } : {}),
    });
  }
  base.push({
    id: 'seven-day',
    label: translate('dashboard.sevenDayAbbrev'),
    usage: usage?.seven_day?.utilization ?? null,
    resetAt: usage?.seven_day?.resets_at ?? null,
    ...(taskbar ? { period: 'seven-day' as const } : {}),
  });
  const extra: WidgetRow[] = [];
  if (usage && showsExtras(kind, view, openaiHideSparkUsage)) {
    for (const window of usage.extra_windows ?? []) {
      extra.push({
        id: `extra-${window.id}`,
        label: extraWindowShortName(kind, window, translate),
        usage: window.utilization ?? null,
        resetAt: window.resets_at ?? null,
        ...(taskbar ? { period: window.id.includes('five-hour') ? ('five-hour' as const) : ('seven-day' as const) } : {}),
      });
    }
  }
  return { base, extra };
}

/** A place of a taskbar group: a row, or a gap that keeps its line. */
export type GroupSlot = WidgetRow | null;

export interface TaskbarGroup {
  /** "base", "extra", "weekly", or "extra-2", "extra-3"… for further extra rows. */
  key: string;
  slots: GroupSlot[];
}

function fiveHourOverSevenDay(rows: WidgetRow[]): GroupSlot[] {
  return [rows.find((row) => row.period === 'five-hour') ?? null, rows.find((row) => row.period === 'seven-day') ?? null];
}

/**
 * The extra rows a five-hour layout has no place for (a provider with more
 * weekly windows than one, such as Anthropic's model windows and its extra
 * pool), two to a further group in their order.
 */
function furtherExtraGroups(extra: WidgetRow[], placed: GroupSlot[]): TaskbarGroup[] {
  const rest = extra.filter((row) => !placed.includes(row));
  const groups: TaskbarGroup[] = [];
  for (let i = 0; i < rest.length; i += 2) {
    groups.push({ key: `extra-${groups.length + 2}`, slots: [rest[i], rest[i + 1] ?? null] });
  }
  return groups;
}

/** How the taskbar view sets a profile's rows out: five-hour rows on the upper line, seven-day rows below. */
export function taskbarGroups({ base, extra }: ProfileRows): TaskbarGroup[] {
  if ([...base, ...extra].some((row) => row.period === 'five-hour')) {
    const placed = fiveHourOverSevenDay(extra);
    const groups: TaskbarGroup[] = [
      { key: 'base', slots: fiveHourOverSevenDay(base) },
      { key: 'extra', slots: placed },
    ];
    return [...groups.filter((group) => group.slots.some((slot) => slot !== null)), ...furtherExtraGroups(extra, placed)];
  }
  if (base.length === 1 && extra.length === 1 && base[0].period === 'seven-day' && extra[0].period === 'seven-day') {
    return [{ key: 'weekly', slots: [base[0], extra[0]] }];
  }
  const groups: TaskbarGroup[] = [
    { key: 'base', slots: base },
    { key: 'extra', slots: extra },
  ];
  return groups.filter((group) => group.slots.length > 0);
}

/** "42%", or "--" without usage. */
export function percentageText(shown: number | null): string {
  return shown === null ? '--' : formatUsagePercent(shown);
}

/** The short time left until a reset: "soon", "45m", "5h 20m", "2d 3h"; "--" without a date. */
export function remainingTimeText(resetAt: string | null | undefined, nowMs: number, translate: Translate): string {
  if (!resetAt) return '--';
  const at = Date.parse(resetAt);
  if (!Number.isFinite(at)) return '--';
  const d = at - nowMs;
  if (d <= MINUTE_MS) return translate('widget.resetTime.shortSoon');
  const m = Math.floor(d / MINUTE_MS);
  const h = Math.floor(m / 60);
  const minutes = m % 60;
  const days = Math.floor(h / 24);
  const hours = h % 24;
  if (days > 0) {
    return hours === 0
      ? translate('widget.resetTime.shortDays', { days })
      : translate('widget.resetTime.shortDaysHours', { days, hours });
  }
  if (h > 0) {
    return minutes === 0
      ? translate('widget.resetTime.shortHours', { hours: h })
      : translate('widget.resetTime.shortHoursMinutes', { hours: h, minutes });
  }
  return translate('widget.resetTime.shortMinutes', { minutes: m });
}

/** Milliseconds until the next whole minute of the wall clock. */
export function msUntilNextMinute(nowMs: number): number {
  return MINUTE_MS - (((nowMs % MINUTE_MS) + MINUTE_MS) % MINUTE_MS);
}

/** Label, bar and value columns of a taskbar group; a group keeps its width when the view changes. */
export function taskbarColumns(barWidthPercent: number, showRemainingTime: boolean): [number, number, number] {
  const bar = Math.round((barWidthPercent / 100) * WIDGET_FULL_BAR);
  const difference = TASKBAR_REMAINING_COLUMN - TASKBAR_PERCENT_COLUMN;
  return showRemainingTime
    ? [TASKBAR_LABEL_COLUMN, Math.max(1, bar - difference), TASKBAR_REMAINING_COLUMN]
    : [TASKBAR_LABEL_COLUMN, bar, TASKBAR_PERCENT_COLUMN];
}

const ELLIPSIS = '\u2026';

/**
 * Shorter forms of a row label that ends in a number, longest first: the
 * text before the number cut and an ellipsis, the number kept ("Spark5":
 * "Spar…5", "Spa…5", "Sp…5", "S…5"), so that rows told apart by their
 * numbers still read apart in a narrow column. Other labels have none: the
 * column cuts them at the end with an ellipsis.
 */
export function shortenedLabels(label: string): string[] {
  const match = /^(.*?)(\d+)$/u.exec(label);
  if (!match) return [];
  const head = Array.from(match[1].trimEnd());
  const forms: string[] = [];
  for (let length = head.length - 1; length >= 1; length -= 1) {
    forms.push(`${head.slice(0, length).join('').trimEnd()}${ELLIPSIS}${match[2]}`);
  }
  return forms;
}
