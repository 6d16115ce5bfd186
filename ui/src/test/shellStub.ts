// The one stand-in for `window.__METERLO_SHELL__`: answers commands from a
// scenario, records every call and can send events to the page. Vitest tests
// import it; the Playwright harness compiles this file to a plain script and
// runs it in the built page before the page's own scripts. So it imports
// nothing at run time and uses nothing but the browser's globals.

import type { MeterloShell } from '../lib/shell';

export interface ShellCall {
  command: string;
  args: Record<string, unknown>;
}

/**
 * Answers written as JSON, so the browser tests can hand them over too:
 *   { $reject: text }                                  rejects with the text
 *   { $sequence: [a, b, ...] }                         one per call, the last repeats
 *   { $byArg: name, cases: { value: a }, default: b }  chosen by an argument's value
 *   { $pending: true }                                 never answers
 *   { $delayMs: n, answer: a }                         answers a after n ms
 * Any other value answers with a copy of itself.
 */
export type ShellAnswerForm =
  | { $reject: string }
  | { $sequence: unknown[] }
  | { $byArg: string; cases: Record<string, unknown>; default?: unknown }
  | { $pending: true }
  | { $delayMs: number; answer: unknown };

/** An answer that makes the command fail with the given error text. */
export function rejectWith(error: string): ShellAnswerForm {
  return { $reject: error };
}

/**
 * How a command answers: a value or answer form, or (in-process tests only) a
 * function of the arguments that returns either, or a promise of either, or
 * throws the error text.
 */
export type ShellAnswer = unknown | ((args: Record<string, unknown>, call: ShellCall) => unknown);

export type ShellScenario = Record<string, ShellAnswer>;

/** Answers that nearly every page test needs. */
export const baseScenario: ShellScenario = {
  log_frontend: null,
  get_system_color_mode: 'light',
  is_auto_start_on_boot_enabled: false,
  set_auto_start_on_boot: null,
  save_settings: null,
  'plugin:window|scale_factor': 1,
  'plugin:window|set_size': null,
  'plugin:window|set_min_size': null,
  'plugin:window|set_max_size': null,
  'plugin:window|minimize': null,
  'plugin:window|close': null,
  'plugin:window|start_dragging': null,
  'plugin:window|is_visible': true,
  // The main window checks for an update when it starts.
  'plugin:updater|check': null,
  set_app_update_available_version: null,
  // The widget controllers of both windows run from the settings state.
  hide_widget: null,
  show_widget: null,
  get_widget_size: { width: 230, height: 62 },
  set_widget_size: null,
  set_widget_always_on_top: null,
  get_available_monitors: [],
  get_primary_monitor: { id: 'name:Primary', number: 1, name: 'Primary', x: 0, y: 0, width: 1920, height: 1080, scaleFactor: 1 },
  get_widget_monitor: { id: 'name:Primary', number: 1, name: 'Primary', x: 0, y: 0, width: 1920, height: 1080, scaleFactor: 1 },
  show_main_window: null,
  detach_taskbar_widget: null,
  get_app_update_available_version: null,
  // No usage received yet: the cards ask for theirs at once.
  get_last_usage: null,
};

/**
 * Commands the widget display synchronisation and the monitor check call
 * from the settings state of every page; tests of other command sequences
 * leave them out.
 */
export const widgetSyncCommands: readonly string[] = [
  'hide_widget',
  'show_widget',
  'get_widget_size',
  'get_widget_monitor',
  'get_available_monitors',
  'get_primary_monitor',
  'detach_taskbar_widget',
];

export interface ShellStub {
  readonly shell: MeterloShell;
  /** Every call in the order made. */
  readonly calls: ShellCall[];
  /** Argument objects of the calls of one command. */
  callsOf(command: string): Record<string, unknown>[];
  /** Command names in call order, optionally without some (e.g. "log_frontend"). */
  commandOrder(exclude?: string[]): string[];
  /** Texts of `log_frontend` calls. */
  logMessages(): string[];
  /** Replaces a command's answer; a `$sequence` starts again from its first entry. */
  setAnswer(command: string, answer: ShellAnswer): void;
  /** Sends an event to every listener of that name. */
  emit(event: string, payload: unknown): void;
  /** Changes the shell's `trayHost` and sends "tray-host-changed", as the native side does. */
  setTrayHost(present: boolean): void;
  listenerCount(event: string): number;
  /** How many times the page said it is ready (`ready()`). */
  readyCount(): number;
  clearCalls(): void;
  /** Removes the global again. */
  uninstall(): void;
}

export interface ShellStubOptions {
  scenario?: ShellScenario;
  windowLabel?: 'main' | 'widget';
  /** Whether the shell offers the taskbar widget; false, as on Linux, unless given. */
  taskbarWidget?: boolean;
  /**
   * Whether the tray icon shows the usage (the Linux shell says true). Left
   * out of the shell object unless given, as an older shell leaves it out.
   */
  trayUsage?: boolean;
  /** Whether a panel or tray shows the tray icon; left out of the shell object unless given. */
  trayHost?: boolean;
  /** Leave out `baseScenario`. */
  bare?: boolean;
  /**
   * After a successful `save_settings`, send the saved settings as
   * "settings-changed", as the native side does: a save that names its
   * `fields` takes only those members over the settings saved before it.
   */
  echoSavedSettings?: boolean;
}

function isFunction(value: unknown): value is (args: Record<string, unknown>, call: ShellCall) => unknown {
  return typeof value === 'function';
}

function hasForm<K extends string>(value: unknown, key: K): value is Record<K, unknown> & Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value) && Object.prototype.hasOwnProperty.call(value, key);
}

export function installShellStub(options: ShellStubOptions = {}): ShellStub {
  const scenario: ShellScenario = { ...(options.bare ? {} : baseScenario), ...(options.scenario ?? {}) };
  const sequencePositions = new Map<string, number>();
  const calls: ShellCall[] = [];
  const listeners = new Map<string, Set<(payload: unknown) => void>>();
  // What the saves so far left, for `echoSavedSettings`.
  let savedSettings: Record<string, unknown> | null = null;
  let trayHost = options.trayHost;
  let readyCount = 0;

  // Picks the entry of a `$sequence` or `$byArg` answer for this call.
  function choose(command: string, answer: unknown, args: Record<string, unknown>): unknown {
    if (hasForm(answer, '$sequence')) {
      const list = answer.$sequence as unknown[];
      const position = sequencePositions.get(command) ?? 0;
      sequencePositions.set(command, position + 1);
      return choose(command, list[Math.min(position, list.length - 1)], args);
    }
    if (hasForm(answer, '$byArg')) {
      const cases = answer.cases as Record<string, unknown>;
      const key = String(args[answer.$byArg as string]);
      return choose(command, Object.prototype.hasOwnProperty.call(cases, key) ? cases[key] : answer.default, args);
    }
    return answer;
  }

  // The answer's value, thrown for `$reject`; a promise for the forms that answer later.
  function settle(answer: unknown): unknown {
    if (hasForm(answer, '$reject')) throw answer.$reject;
    if (hasForm(answer, '$pending')) return new Promise(() => {});
    if (hasForm(answer, '$delayMs')) {
      const later = answer.answer;
      return new Promise((resolve) => setTimeout(resolve, answer.$delayMs as number)).then(() => settle(later));
    }
    // Hand out copies, as a real bridge hands out parsed JSON.
    return answer === undefined ? null : copyOf(answer);
  }

  function emit(event: string, payload: unknown): void {
    for (const handler of [...(listeners.get(event) ?? [])]) handler(copyOf(payload));
  }

  const shell: MeterloShell = {
    windowLabel: options.windowLabel ?? 'main',
    taskbarWidget: options.taskbarWidget ?? false,
    ...(options.trayUsage !== undefined ? { trayUsage: options.trayUsage } : {}),
    invoke(command, args = {}) {
      const call: ShellCall = { command, args };
      calls.push(call);
      if (!Object.prototype.hasOwnProperty.call(scenario, command)) {
        return Promise.reject(`command ${command} not found`);
      }
      const answer = scenario[command];
      const result = (async () => {
        let value: unknown;
        try {
          value = isFunction(answer) ? await answer(args, call) : answer;
        } catch (error) {
          throw error instanceof Error ? error.message : error;
        }
        return settle(choose(command, value, args));
      })();
      if (command === 'save_settings' && options.echoSavedSettings) {
        return result.then((value) => {
          const given = args.settings as Record<string, unknown>;
          const fields = args.fields as string[] | undefined;
          if (fields === undefined || savedSettings === null) {
            savedSettings = { ...given };
          } else {
            for (const key of fields) savedSettings[key] = given[key];
          }
          const saved = { ...savedSettings };
          setTimeout(() => emit('settings-changed', saved), 0);
          return value;
        });
      }
      return result;
    },
    ready() {
      readyCount += 1;
    },
    listen(event, handler) {
      let set = listeners.get(event);
      if (!set) {
        set = new Set();
        listeners.set(event, set);
      }
      const entry = (payload: unknown) => handler(payload);
      set.add(entry);
      return Promise.resolve(() => {
        listeners.get(event)?.delete(entry);
      });
    },
  };

  if (trayHost !== undefined) {
    Object.defineProperty(shell, 'trayHost', { get: () => trayHost, enumerable: true });
  }
  Object.defineProperty(window, '__METERLO_SHELL__', { value: shell, configurable: true, writable: true });

  return {
    shell,
    calls,
    callsOf: (command) => calls.filter((call) => call.command === command).map((call) => call.args),
    commandOrder: (exclude = []) => calls.map((call) => call.command).filter((command) => !exclude.includes(command)),
    logMessages: () => calls.filter((call) => call.command === 'log_frontend').map((call) => String(call.args.message)),
    setAnswer: (command, answer) => {
      scenario[command] = answer;
      sequencePositions.delete(command);
    },
    emit,
    setTrayHost: (present) => {
      if (trayHost === undefined) Object.defineProperty(shell, 'trayHost', { get: () => trayHost, enumerable: true });
      trayHost = present;
      emit('tray-host-changed', { present });
    },
    listenerCount: (event) => listeners.get(event)?.size ?? 0,
    readyCount: () => readyCount,
    clearCalls: () => {
      calls.length = 0;
    },
    uninstall: () => {
      if (window.__METERLO_SHELL__ === shell) delete window.__METERLO_SHELL__;
    },
  };
}

function copyOf<T>(value: T): T {
  if (value === null || typeof value !== 'object') return value;
  return JSON.parse(JSON.stringify(value)) as T;
}
