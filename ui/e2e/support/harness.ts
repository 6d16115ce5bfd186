// Opens the built page in Debian's Chromium with the shell stand-in.

import { existsSync, mkdirSync, readFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium, type Browser, type BrowserContext, type Page } from 'playwright-core';
import { transformWithEsbuild } from 'vite';
import type { ProviderInfo, Settings, UsageData } from '../../src/lib/types';
import { baseScenario, type ShellStubOptions } from '../../src/test/shellStub';
import { startStaticServer, type StaticServer } from './server';

const here = dirname(fileURLToPath(import.meta.url));
export const uiRoot = resolve(here, '..', '..');

/** The build output to test: METERLO_UI_DIST, else ui/dist. */
export const distDir = resolve(process.env.METERLO_UI_DIST ?? join(uiRoot, 'dist'));

/** Where screenshots go: METERLO_UI_SCREENSHOTS, else ui/test-output. */
export const screenshotDir = resolve(process.env.METERLO_UI_SCREENSHOTS ?? join(uiRoot, 'test-output'));

const standInPath = join(uiRoot, 'src', 'test', 'shellStub.ts');

/**
 * The unit tests' shell stand-in as a plain script for the page: it defines
 * the global `meterloShellStub` with the module's exports.
 */
async function standInScript(): Promise<string> {
  const compiled = await transformWithEsbuild(readFileSync(standInPath, 'utf8'), standInPath, {
    format: 'iife',
    globalName: 'meterloShellStub',
    target: 'es2020',
  });
  return compiled.code;
}

// Collects style and script blocked by the page's content policy.
const policyViolationRecorder = `
window.__meterloPolicyViolations = [];
document.addEventListener('securitypolicyviolation', (event) => {
  window.__meterloPolicyViolations.push(event.violatedDirective + ' ' + (event.blockedURI || '') + ' ' + (event.sample || ''));
});`;

export type Scenario = Record<string, unknown>;

export const providersAnswer: ProviderInfo[] = [
  { kind: 'openai', display_name: 'OpenAI', models: [], capabilities: { supports_organizations: false } },
  { kind: 'anthropic', display_name: 'Anthropic', models: [], capabilities: { supports_organizations: true } },
  { kind: 'google', display_name: 'Google', models: [], capabilities: { supports_organizations: false } },
  { kind: 'z_ai', display_name: 'Z.ai', models: [], capabilities: { supports_organizations: false } },
];

export const pageBaseScenario: Scenario = {
  ...(baseScenario as Scenario),
  get_providers: providersAnswer,
  get_integrations: {},
  get_primary_monitor: { id: 'primary', number: 1, name: 'Primary', x: 0, y: 0, width: 1920, height: 1080, scaleFactor: 1 },
  'plugin:window|is_maximizable': false,
  get_provider_auth_status: true,
  get_organizations: [],
  analytics_add_provider: null,
  analytics_remove_provider: null,
  remove_auth: null,
  open_external_url: null,
  set_widget_always_on_top: null,
  hide_widget: null,
  show_widget: null,
  get_widget_size: { width: 230, height: 62 },
  get_available_monitors: [],
  get_widget_monitor: { id: 'primary', number: 1, name: 'Primary', x: 0, y: 0, width: 1920, height: 1080, scaleFactor: 1 },
  // The settings page and its backup panels.
  'plugin:app|version': '0.5.4',
  'plugin:dialog|open': null,
  'plugin:process|restart': null,
  export_settings_file: null,
  import_settings_file: null,
  is_google_drive_backup_login: false,
  list_google_drive_backups: [],
  start_google_drive_backup_auth: 'https://accounts.example.invalid/o/oauth2/v2/auth?client_id=meterlo',
  complete_google_drive_backup_auth: null,
  cancel_google_drive_backup_auth: null,
  logout_google_drive_backup: null,
  export_settings_google_drive: null,
  import_settings_google_drive: null,
  delete_google_drive_backup: null,
  report_bug: null,
};

export function usageAt(now: number, overrides: Partial<UsageData> = {}): UsageData {
  const inHours = (hours: number) => new Date(now + hours * 3_600_000).toISOString();
  return {
    five_hour: { utilization: 42, resets_at: inHours(2.5) },
    seven_day: { utilization: 71, resets_at: inHours(72) },
    plan_type: 'plus',
    rate_limit_reset_credits: null,
    extra_windows: [],
    ...overrides,
  };
}

export interface PageSession {
  page: Page;
  context: BrowserContext;
  /** Calls recorded by the stand-in, `log_frontend` included. */
  calls(command?: string): Promise<Array<{ command: string; args: Record<string, any> }>>;
  setAnswer(command: string, answer: unknown): Promise<void>;
  /**
   * Sends a native event to the page through the stand-in, once the page
   * listens to it: its listeners are added by effects, which may run after
   * what a test waited for has been drawn, and an event sent before is lost.
   */
  emit(event: string, payload: unknown): Promise<void>;
  policyViolations(): Promise<string[]>;
  consoleErrors: string[];
  close(): Promise<void>;
}

export class PageHarness {
  private browser: Browser | null = null;
  private server: StaticServer | null = null;
  private standIn = '';

  async start(): Promise<void> {
    if (!existsSync(join(distDir, 'index.html'))) {
      throw new Error(`No built page in ${distDir}: run "npm run build" first (or set METERLO_UI_DIST).`);
    }
    this.standIn = await standInScript();
    this.server = await startStaticServer(distDir);
    this.browser = await chromium.launch({
      executablePath: process.env.METERLO_CHROMIUM ?? '/usr/bin/chromium',
      headless: true,
      args: ['--no-sandbox', '--disable-background-networking'],
    });
  }

  async stop(): Promise<void> {
    await this.browser?.close();
    await this.server?.close();
  }

  /**
   * Opens the main window's page with the settings and the scenario. With
   * `clockTime` the page's timers run on Playwright's clock from that time.
   */
  async open(
    settings: Settings,
    scenario: Scenario = {},
    options: {
      clockTime?: number;
      viewport?: { width: number; height: number };
      locale?: string;
      /** "widget" opens index.html?widget as the widget window. */
      windowLabel?: 'main' | 'widget';
      taskbarWidget?: boolean;
      /** The Linux shell's tray usage field; left out (an older shell) unless given. */
      trayUsage?: boolean;
      reducedMotion?: 'reduce' | 'no-preference';
    } = {},
  ): Promise<PageSession> {
    if (!this.browser || !this.server) throw new Error('harness not started');
    const context = await this.browser.newContext({
      viewport: options.viewport ?? { width: 610, height: 720 },
      locale: options.locale ?? 'en-US',
      timezoneId: 'UTC',
      serviceWorkers: 'block',
      reducedMotion: options.reducedMotion ?? 'no-preference',
    });
    const page = await context.newPage();
    const consoleErrors: string[] = [];
    page.on('console', (message) => {
      if (message.type() === 'error' || message.type() === 'warning') consoleErrors.push(message.text());
    });
    page.on('pageerror', (error) => consoleErrors.push(String(error)));
    if (options.clockTime !== undefined) await page.clock.install({ time: options.clockTime });
    const standInOptions: ShellStubOptions = {
      scenario: { ...pageBaseScenario, load_settings: settings, get_default_settings: settings, ...scenario },
      windowLabel: options.windowLabel ?? 'main',
      taskbarWidget: options.taskbarWidget ?? false,
      ...(options.trayUsage !== undefined ? { trayUsage: options.trayUsage } : {}),
      echoSavedSettings: true,
    };
    await page.addInitScript({
      content: `${this.standIn}
window.__meterloStandIn = meterloShellStub.installShellStub(${JSON.stringify(standInOptions)});
${policyViolationRecorder}`,
    });
    await page.goto(`${this.server.origin}/index.html${options.windowLabel === 'widget' ? '?widget' : ''}`);
    return {
      page,
      context,
      consoleErrors,
      calls: async (command) => {
        const all = await page.evaluate(() => (window as any).__meterloStandIn.calls as any[]);
        return command ? all.filter((call) => call.command === command) : all;
      },
      setAnswer: (command, answer) =>
        page.evaluate(([name, value]) => (window as any).__meterloStandIn.setAnswer(name, value), [command, answer] as const),
      emit: async (event, payload) => {
        await waitFor(() => page.evaluate((name) => (window as any).__meterloStandIn.listenerCount(name) as number, event), (count) => count > 0);
        await page.evaluate(([name, value]) => (window as any).__meterloStandIn.emit(name, value), [event, payload] as const);
      },
      policyViolations: () => page.evaluate(() => (window as any).__meterloPolicyViolations as string[]),
      close: () => context.close(),
    };
  }
}

/** Makes the page count as hidden or visible, as when the window is hidden or shown. */
export async function setPageHidden(page: Page, hidden: boolean): Promise<void> {
  await page.evaluate((isHidden) => {
    Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => (isHidden ? 'hidden' : 'visible') });
    Object.defineProperty(document, 'hidden', { configurable: true, get: () => isHidden });
    document.dispatchEvent(new Event('visibilitychange'));
  }, hidden);
}

/** Waits in real time until `check` holds (the page's clock may be paused). */
export async function waitFor<T>(check: () => Promise<T>, accept: (value: T) => boolean, timeoutMs = 5000): Promise<T> {
  const end = Date.now() + timeoutMs;
  let value = await check();
  while (!accept(value)) {
    if (Date.now() > end) throw new Error(`condition not met in ${timeoutMs} ms; last value ${JSON.stringify(value)}`);
    await new Promise((resolveWait) => setTimeout(resolveWait, 50));
    value = await check();
  }
  return value;
}

export function ensureScreenshotDir(): string {
  mkdirSync(screenshotDir, { recursive: true });
  return screenshotDir;
}
