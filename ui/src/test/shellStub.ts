// A stand-in for `window.__METERLO_SHELL__`: answers commands from a scenario,
// records every call and can send events to the page. Free of test-runner
// imports so browser tests can bundle it too.

import type { MeterloShell } from '../lib/shell';

export interface ShellCall {
  command: string;
  args: Record<string, unknown>;
}

/** An answer that makes the command fail with the given error text. */
export class ShellRejection {
  constructor(readonly error: string) {}
}

export function rejectWith(error: string): ShellRejection {
  return new ShellRejection(error);
}

/**
 * How a command answers: a plain value, a `rejectWith(...)`, or a function of
 * the arguments that returns either (or a promise of either) or throws the
 * error text.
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
};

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
  setAnswer(command: string, answer: ShellAnswer): void;
  /** Sends an event to every listener of that name. */
  emit(event: string, payload: unknown): void;
  listenerCount(event: string): number;
  clearCalls(): void;
  /** Removes the global again. */
  uninstall(): void;
}

export interface ShellStubOptions {
  scenario?: ShellScenario;
  windowLabel?: 'main' | 'widget';
  /** Leave out `baseScenario`. */
  bare?: boolean;
}

function isFunction(value: unknown): value is (args: Record<string, unknown>, call: ShellCall) => unknown {
  return typeof value === 'function';
}

export function installShellStub(options: ShellStubOptions = {}): ShellStub {
  const scenario: ShellScenario = { ...(options.bare ? {} : baseScenario), ...(options.scenario ?? {}) };
  const calls: ShellCall[] = [];
  const listeners = new Map<string, Set<(payload: unknown) => void>>();

  const shell: MeterloShell = {
    windowLabel: options.windowLabel ?? 'main',
    invoke(command, args = {}) {
      const call: ShellCall = { command, args };
      calls.push(call);
      if (!Object.prototype.hasOwnProperty.call(scenario, command)) {
        return Promise.reject(`command ${command} not found`);
      }
      const answer = scenario[command];
      return (async () => {
        let value: unknown;
        try {
          value = isFunction(answer) ? await answer(args, call) : answer;
        } catch (error) {
          throw error instanceof Error ? error.message : error;
        }
        if (value instanceof ShellRejection) throw value.error;
        // Hand out copies, as a real bridge hands out parsed JSON.
        return value === undefined ? null : structuredCloneSafe(value);
      })();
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

  window.__METERLO_SHELL__ = shell;

  return {
    shell,
    calls,
    callsOf: (command) => calls.filter((call) => call.command === command).map((call) => call.args),
    commandOrder: (exclude = []) => calls.map((call) => call.command).filter((command) => !exclude.includes(command)),
    logMessages: () => calls.filter((call) => call.command === 'log_frontend').map((call) => String(call.args.message)),
    setAnswer: (command, answer) => {
      scenario[command] = answer;
    },
    emit: (event, payload) => {
      for (const handler of [...(listeners.get(event) ?? [])]) handler(structuredCloneSafe(payload));
    },
    listenerCount: (event) => listeners.get(event)?.size ?? 0,
    clearCalls: () => {
      calls.length = 0;
    },
    uninstall: () => {
      if (window.__METERLO_SHELL__ === shell) delete window.__METERLO_SHELL__;
    },
  };
}

function structuredCloneSafe<T>(value: T): T {
  if (value === null || typeof value !== 'object') return value;
  return JSON.parse(JSON.stringify(value)) as T;
}
