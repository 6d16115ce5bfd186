import { describe, expect, it } from 'vitest';
import { authLines, authValueText, expiresText, hasAuthChanged, isSameAuth } from './opencode';

describe('isSameAuth', () => {
  const base = { type: 'oauth', access: 'a', expires: 5 };
  it.each([
    ['equal flat objects', base, { expires: 5, access: 'a', type: 'oauth' }, true],
    ['a differing value', base, { ...base, access: 'b' }, false],
    ['another number of keys', base, { ...base, extra: 1 }, false],
    ['same count, other keys', { a: 1 }, { b: 1 }, false],
    ['nested objects never match', { nested: { x: 1 } }, { nested: { x: 1 } }, false],
    ['opencode missing', null, base, false],
    ['current missing', base, null, false],
    ['both missing', null, null, false],
  ])('%s', (_name, opencode, current, same) => {
    expect(isSameAuth(opencode, current)).toBe(same);
  });
});

describe('hasAuthChanged', () => {
  it.each([
    ['same JSON texts', { a: { x: 1 } }, { a: { x: 1 } }, false],
    ['a changed value', { a: 1 }, { a: 2 }, true],
    ['a key more', { a: 1 }, { a: 1, b: 2 }, true],
    ['before absent', null, { a: 1 }, false],
    ['after absent', { a: 1 }, null, false],
  ])('%s', (_name, before, after, changed) => {
    expect(hasAuthChanged(before, after)).toBe(changed);
  });
});

describe('panel lines', () => {
  it.each([
    ['access', 'abc', 'abc...'],
    ['refresh', 'abcdefghijklmnop', 'abcdefgh...'],
    ['key', '', ''],
    ['type', 'oauth', 'oauth'],
    ['accountId', 42, '42'],
    ['access', null, 'null'],
  ])('%s %j shows %j', (key, value, text) => {
    expect(authValueText(key, value)).toBe(text);
  });

  it.each([
    [0, '-'],
    ['', '-'],
    ['not a time', 'not a time'],
  ])('expires %j reads %j', (value, text) => {
    expect(expiresText(value, false, 'en-US')).toBe(text);
  });

  it('writes expiry times on the chosen clock', () => {
    const ms = new Date(2025, 2, 4, 14, 7).getTime();
    expect(expiresText(ms, true, 'en-US')).toMatch(/3\/4\/2025, 14:07/);
    expect(expiresText(ms, false, 'en-US')).toMatch(/3\/4\/2025, 2:07\s?PM/);
    // The German 12-hour clock counts from 12, not 0.
    expect(expiresText(new Date(2025, 2, 4, 0, 7).getTime(), false, 'de')).toBe('4.3.2025, 12:07 AM');
  });

  it('sorts keys and adds the expiry line', () => {
    expect(authLines({ type: 'oauth', expires: 0, access: 'abcdefghij' }, false, 'en-US')).toEqual([
      { key: 'access', value: 'abcdefgh...' },
      { key: 'expires', value: '0', expires: '-' },
      { key: 'type', value: 'oauth' },
    ]);
  });
});
