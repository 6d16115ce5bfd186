import { afterEach, describe, expect, it } from 'vitest';
import { installShellStub, rejectWith, type ShellStub } from '../test/shellStub';
import { callerFromStack, formatLogMessage, formatLogValue, frontendLog, parseStackFrame } from './frontendLog';

let stub: ShellStub | null = null;

afterEach(() => {
  stub?.uninstall();
  stub = null;
});

describe('log text', () => {
  const cyclic: Record<string, unknown> = {};
  cyclic.self = cyclic;
  const noStack = new TypeError('bad input');
  noStack.stack = undefined;

  it.each([
    ['text as itself', 'Failed.', 'Failed.'],
    ['number as JSON', 42, '42'],
    ['object as JSON', { a: 1, b: [true] }, '{"a":1,"b":[true]}'],
    ['null as JSON', null, 'null'],
    ['undefined in plain form', undefined, 'undefined'],
    ['symbol in plain form', Symbol('tag'), 'Symbol(tag)'],
    ['cyclic object in plain form', cyclic, '[object Object]'],
    ['error without stack as name and message', noStack, 'TypeError: bad input'],
  ])('%s', (_name, value, expected) => {
    expect(formatLogValue(value)).toBe(expected);
  });

  it('shows an error by its stack trace when it has one', () => {
    const error = new Error('boom');
    expect(formatLogValue(error)).toBe(error.stack);
  });

  it.each([
    ['no parameters', 'Failed to save settings', {}, 'Failed to save settings'],
    ['one parameter', 'Failed to save settings', { error: 'disk full' }, 'Failed to save settings(error: disk full)'],
    [
      'several parameters in order',
      'Failed to add provider profile',
      { providerKind: 'google', error: 'x', line: 3 },
      'Failed to add provider profile(providerKind: google, error: x, line: 3)',
    ],
  ])('%s', (_name, message, parameters, expected) => {
    expect(formatLogMessage(message, parameters)).toBe(expected);
  });
});

describe('stack frames', () => {
  it.each([
    ['V8 named', '    at saveAll (http://localhost/assets/index-abc.js:12:34)', { source: 'saveAll', line: 12 }],
    ['V8 async', '    at async loadThings (file:///x/src/a.ts:7:1)', { source: 'loadThings', line: 7 }],
    ['V8 anonymous in parentheses', '    at <anonymous> (meterlo://localhost/assets/index-abc.js?v=2#x:5:9)', { source: 'index-abc.js', line: 5 }],
    ['V8 without name', '    at http://localhost/src/frame/start.tsx:40:3', { source: 'start.tsx', line: 40 }],
    ['JavaScriptCore named', 'saveAll@meterlo://localhost/assets/index-abc.js:12:34', { source: 'saveAll', line: 12 }],
    ['JavaScriptCore without name', '@meterlo://localhost/assets/index-abc.js:99:1', { source: 'index-abc.js', line: 99 }],
    ['JavaScriptCore global code', 'global code@meterlo://localhost/index.html:3:2', { source: 'global code', line: 3 }],
    ['not a frame', 'Error: something', null],
  ])('%s', (_name, line, expected) => {
    expect(parseStackFrame(line)).toEqual(expected);
  });

  it('takes the first frame of a trace cut at the logger', () => {
    const stack = ['Error', '    at onSave (http://x/a.js:10:2)', '    at click (http://x/b.js:20:2)'].join('\n');
    expect(callerFromStack(stack, true)).toEqual({ source: 'onSave', line: 10 });
  });

  it('takes the third frame of a full trace', () => {
    const stack = ['callerLocation@meterlo://localhost/a.js:1:1', 'frontendLog@meterlo://localhost/a.js:2:1', 'onSave@meterlo://localhost/a.js:30:5', 'click@meterlo://localhost/a.js:40:5'].join('\n');
    expect(callerFromStack(stack, false)).toEqual({ source: 'onSave', line: 30 });
  });

  it.each([
    ['no stack', undefined],
    ['too few frames', 'a@x.js:1:1\nb@x.js:2:2'],
    ['unreadable frame', 'junk\nmore junk\nstill junk'],
  ])('falls back to frontend, line 0: %s', (_name, stack) => {
    expect(callerFromStack(stack, false)).toEqual({ source: 'frontend', line: 0 });
  });
});

describe('frontendLog', () => {
  it('sends level, text, calling function and line to log_frontend', async () => {
    stub = installShellStub();
    function reportSaveFailure() {
      frontendLog('error', 'Failed to save settings', { error: 'disk full' });
    }
    reportSaveFailure();
    const [args] = stub.callsOf('log_frontend');
    expect(args).toMatchObject({ level: 'error', message: 'Failed to save settings(error: disk full)', source: 'reportSaveFailure' });
    expect(typeof args.line).toBe('number');
    expect(args.line).toBeGreaterThan(0);
  });

  it('ignores a failing log command and never throws outside the shell', async () => {
    stub = installShellStub({ scenario: { log_frontend: rejectWith('broken') } });
    expect(() => frontendLog('warn', 'x')).not.toThrow();
    await new Promise((resolve) => setTimeout(resolve, 0));
    stub.uninstall();
    stub = null;
    expect(() => frontendLog('error', 'y', { error: new Error('z') })).not.toThrow();
  });
});
