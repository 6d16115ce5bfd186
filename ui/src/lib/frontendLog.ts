// The page's logger: every record goes to the native log through
// `log_frontend`, tagged with the calling function (or file) and line.

import { invokeCommand } from './shell';

export type FrontendLogLevel = 'error' | 'warn' | 'info' | 'debug' | 'trace';

export interface CallerLocation {
  source: string;
  line: number;
}

const NO_LOCATION: CallerLocation = { source: 'frontend', line: 0 };

/** One parameter value as it appears in a log message. */
export function formatLogValue(value: unknown): string {
  if (value instanceof Error) {
    if (typeof value.stack === 'string' && value.stack !== '') return value.stack;
    return `${value.name}: ${value.message}`;
  }
  if (typeof value === 'string') return value;
  try {
    const json = JSON.stringify(value);
    if (typeof json === 'string') return json;
  } catch {
    // Cyclic values and the like: fall back to the plain string form.
  }
  try {
    return String(value);
  } catch {
    return Object.prototype.toString.call(value);
  }
}

/** "message" or "message(key: value, key: value)". */
export function formatLogMessage(message: string, parameters: Record<string, unknown> = {}): string {
  const keys = Object.keys(parameters);
  if (keys.length === 0) return message;
  const parts = keys.map((key) => `${key}: ${formatLogValue(parameters[key])}`);
  return `${message}(${parts.join(', ')})`;
}

// "    at name (file:line:col)" — V8; also "at file:line:col" for anonymous frames.
const V8_FRAME = /^\s*at\s+(?:(.*?)\s+\((.+):(\d+):(\d+)\)|(.+):(\d+):(\d+))\s*$/;
// "name@file:line:col" — JavaScriptCore and SpiderMonkey; the name may be empty.
const JSC_FRAME = /^\s*([^@]*)@(.+):(\d+):(\d+)\s*$/;

function fileNameOf(file: string): string {
  const withoutFragment = file.split('#')[0];
  const withoutQuery = withoutFragment.split('?')[0];
  const segments = withoutQuery.split('/');
  return segments[segments.length - 1] ?? '';
}

/** Reads one stack-trace line in either common form; null when it is neither. */
export function parseStackFrame(frameLine: string): CallerLocation | null {
  let name: string;
  let file: string;
  let lineText: string;
  const v8 = V8_FRAME.exec(frameLine);
  if (v8) {
    if (v8[2] !== undefined) {
      name = v8[1] ?? '';
      file = v8[2];
      lineText = v8[3];
    } else {
      name = '';
      file = v8[5];
      lineText = v8[6];
    }
  } else {
    const jsc = JSC_FRAME.exec(frameLine);
    if (!jsc) return null;
    name = jsc[1];
    file = jsc[2];
    lineText = jsc[3];
  }
  const line = Number.parseInt(lineText, 10);
  let source = name.trim().replace(/^async\s+/, '');
  if (source === '' || source === '<anonymous>') {
    source = fileNameOf(file);
  }
  if (source === '') source = 'frontend';
  return { source, line: Number.isFinite(line) ? line : 0 };
}

/**
 * Picks the caller's frame from a stack trace: the first frame when the
 * engine cut the trace at the logger, else the third (the trace then still
 * holds the helper that made it and the logger itself).
 */
export function callerFromStack(stack: string | undefined, cutAtLogger: boolean): CallerLocation {
  if (!stack) return NO_LOCATION;
  const lines = stack.split('\n');
  const isV8 = lines.some((line) => /^\s*at\s/.test(line));
  // V8 puts a header line ("Error") before the frames; other engines list frames only.
  const frames = isV8 ? lines.filter((line) => /^\s*at\s/.test(line)) : lines.filter((line) => line.trim() !== '');
  const frame = frames[cutAtLogger ? 0 : 2];
  if (frame === undefined) return NO_LOCATION;
  return parseStackFrame(frame) ?? NO_LOCATION;
}

type CaptureStackTrace = (target: object, constructorOpt?: (...args: never[]) => unknown) => void;

function callerLocation(): CallerLocation {
  try {
    const capture = (Error as unknown as { captureStackTrace?: CaptureStackTrace }).captureStackTrace;
    if (typeof capture === 'function') {
      const holder: { stack?: string } = {};
      capture(holder, frontendLog);
      return callerFromStack(holder.stack, true);
    }
    return callerFromStack(new Error().stack, false);
  } catch {
    return NO_LOCATION;
  }
}

/**
 * Writes one record to the native log. Never throws: a failed or impossible
 * call (outside the program's window) is dropped, so failure handlers can
 * log without guarding the logger itself.
 */
export function frontendLog(level: FrontendLogLevel, message: string, parameters: Record<string, unknown> = {}): void {
  const text = formatLogMessage(message, parameters);
  const { source, line } = callerLocation();
  try {
    invokeCommand('log_frontend', { level, message: text, source, line }).catch(() => {
      // The native log is the only place to report to; nothing left to do.
    });
  } catch {
    // Outside the shell there is no native log.
  }
}
