import { describe, expect, it } from 'vitest';
import type { Settings } from '../lib/types';
import { makeProfile, makeSettings } from '../test/fixtures';
import {
  changedFields,
  settingsJson,
  withAllWidgetProviders,
  withNickname,
  withProfileAdded,
  withProfileRemoved,
  withRefreshInterval,
  withWidgetProviderToggled,
  withMembersOf,
  withWidgetUsageBarWidthPercent,
} from './settingsOperations';

describe('settings operations', () => {
  it.each<[string, Partial<Settings>, string[]]>([
    ['nothing', {}, []],
    ['one flag', { use24HourTime: true }, ['use24HourTime']],
    ['a list and a map, named in key order', { widgetProviderIds: ['b'], providerRefreshIntervals: { b: 60 } }, ['providerRefreshIntervals', 'widgetProviderIds']],
    ['a null that becomes a value', { widgetMonitorId: 'name:DP-1' }, ['widgetMonitorId']],
    ['a nested member', { providerProfiles: [makeProfile('openai', 'openai-1', 'Work')] }, ['providerProfiles']],
  ])('the changed fields of %s', (_name, change, fields) => {
    const before = makeSettings({ providerProfiles: [makeProfile('openai', 'openai-1')] });
    expect(changedFields(before, { ...before, ...change })).toEqual(fields);
  });

  it('counts a member that one side lacks as changed, and key order as no change', () => {
    const before = makeSettings();
    const { language: _dropped, ...lacking } = before;
    expect(changedFields(before, lacking as Settings)).toEqual(['language']);
    const reversed = Object.fromEntries(Object.entries(before).reverse()) as unknown as Settings;
    expect(changedFields(before, reversed)).toEqual([]);
  });

  it('takes the named members from the other record, keeping key order', () => {
    const theirs = makeSettings({ language: 'de', use24HourTime: false });
    const mine = makeSettings({ language: 'en', use24HourTime: true, startInTray: true });
    const merged = withMembersOf(theirs, mine, ['use24HourTime']);
    expect(merged).toEqual(makeSettings({ language: 'de', use24HourTime: true }));
    expect(Object.keys(merged)).toEqual(Object.keys(theirs));
    expect(withMembersOf(theirs, mine, [])).toBe(theirs);
    expect(theirs.use24HourTime).toBe(false);
  });

  it.each([
    [59.4, 60],
    [100.6, 100],
    [80.5, 81],
    [60, 60],
    [12, 60],
    [250, 100],
  ])('usage bar width %s stores %s', (value, stored) => {
    expect(withWidgetUsageBarWidthPercent(makeSettings(), value).widgetUsageBarWidthPercent).toBe(stored);
  });

  it('ignores a usage bar width that is not a number', () => {
    const settings = makeSettings({ widgetUsageBarWidthPercent: 80 });
    expect(withWidgetUsageBarWidthPercent(settings, Number.NaN)).toBe(settings);
  });

  it.each([
    ['blanks around a word keep the word', '  Work  ', 'Work'],
    ['a plain name stays', 'Home', 'Home'],
  ])('nickname: %s', (_name, text, expected) => {
    const settings = makeSettings({ providerProfiles: [makeProfile('openai', 'openai-1')] });
    expect(withNickname(settings, 'openai-1', text).providerProfiles[0]).toEqual({ id: 'openai-1', kind: 'openai', nickname: expected });
  });

  it('a nickname of only blanks removes the key', () => {
    const settings = makeSettings({ providerProfiles: [makeProfile('openai', 'openai-1', 'Old')] });
    const profile = withNickname(settings, 'openai-1', ' \t ').providerProfiles[0];
    expect(profile).toEqual({ id: 'openai-1', kind: 'openai' });
    expect('nickname' in profile).toBe(false);
  });

  it.each([
    ['google', 60],
    ['openai', 30],
    ['anthropic', 300],
    ['z_ai', 300],
  ] as const)('a new %s profile gets %s s', (kind, seconds) => {
    const profile = makeProfile(kind);
    const next = withProfileAdded(makeSettings(), profile);
    expect(next.providerProfiles).toEqual([profile]);
    expect(next.providerRefreshIntervals).toEqual({ [profile.id]: seconds });
  });

  it('removing a profile drops its pin and interval', () => {
    const a = makeProfile('openai', 'openai-1');
    const b = makeProfile('google', 'google-2');
    const settings = makeSettings({
      providerProfiles: [a, b],
      widgetProviderIds: ['google-2', 'openai-1'],
      providerRefreshIntervals: { 'google-2': 60, 'openai-1': 30 },
    });
    const next = withProfileRemoved(settings, 'openai-1');
    expect(next.providerProfiles).toEqual([b]);
    expect(next.widgetProviderIds).toEqual(['google-2']);
    expect(next.providerRefreshIntervals).toEqual({ 'google-2': 60 });
  });

  it('toggling a widget profile removes it when present and appends it otherwise', () => {
    const settings = makeSettings({ widgetProviderIds: ['a', 'b'] });
    expect(withWidgetProviderToggled(settings, 'a').widgetProviderIds).toEqual(['b']);
    expect(withWidgetProviderToggled(settings, 'c').widgetProviderIds).toEqual(['a', 'b', 'c']);
    const absent = { ...makeSettings(), widgetProviderIds: undefined } as unknown as ReturnType<typeof makeSettings>;
    expect(withWidgetProviderToggled(absent, 'a').widgetProviderIds).toEqual(['a']);
  });

  it('enabling all widget profiles takes the profile order', () => {
    const settings = makeSettings({ providerProfiles: [makeProfile('z_ai', 'z'), makeProfile('openai', 'o')], widgetProviderIds: ['o'] });
    expect(withAllWidgetProviders(settings).widgetProviderIds).toEqual(['z', 'o']);
  });

  it('refresh intervals are never negative', () => {
    expect(withRefreshInterval(makeSettings(), 'p', -5).providerRefreshIntervals).toEqual({ p: 0 });
  });

  it('key order counts in the comparison', () => {
    expect(settingsJson({ a: 1, b: 2 })).not.toBe(settingsJson({ b: 2, a: 1 }));
  });
});
