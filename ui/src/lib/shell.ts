// Access to the native program. The shell injects `window.__METERLO_SHELL__`
// before any page script runs; everything the page asks of the native side
// goes through it.

export interface MeterloShell {
  /** Resolves with the command's JSON value; rejects with the command's error text. */
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  /** Resolves with a function that stops listening. */
  listen(event: string, handler: (payload: unknown) => void): Promise<() => void>;
  readonly windowLabel: 'main' | 'widget';
  /** Whether this desktop can embed the widget into a taskbar (false on Linux). */
  readonly taskbarWidget?: boolean;
  /** Whether the tray icon can show the pinned profiles' usage (true in the Linux shell). */
  readonly trayUsage?: boolean;
  /**
   * Whether a panel or tray shows the tray icon now; always current, and
   * each change comes as the event "tray-host-changed". A shell without it
   * has a tray host.
   */
  readonly trayHost?: boolean;
  /**
   * Tells the shell that the page shows what the user should see first, at
   * its size: a window that waits to show may show now. A shell without it
   * shows its windows without waiting.
   */
  ready?(): void;
}

declare global {
  interface Window {
    __METERLO_SHELL__?: MeterloShell;
  }
}

export const SHELL_NOT_AVAILABLE = 'Meterlo shell is not available';

function shellObject(): MeterloShell | undefined {
  return typeof window === 'undefined' ? undefined : window.__METERLO_SHELL__;
}

/** True when the page runs inside the program's window (the shell's global object exists). */
export function isShellAvailable(): boolean {
  const shell = shellObject();
  return typeof shell === 'object' && shell !== null;
}

/** True in the widget window: its address carries the query parameter `widget`, whatever its value. */
export function isWidgetWindow(): boolean {
  if (typeof window === 'undefined') return false;
  return new URLSearchParams(window.location.search).has('widget');
}

/**
 * True when the shell can embed the widget into the taskbar. A shell that
 * does not say so cannot: a stored "taskbar" mode then shows the floating
 * widget.
 */
export function isTaskbarWidgetAvailable(): boolean {
  return shellObject()?.taskbarWidget === true;
}

/** True when the shell draws the pinned profiles' usage into its tray icon. */
export function isTrayUsageAvailable(): boolean {
  return shellObject()?.trayUsage === true;
}

/**
 * True when the display mode "taskbar" means the panel here: no taskbar to
 * embed into, but a tray icon that shows the usage, and no widget window.
 */
export function isPanelModeAvailable(): boolean {
  return isTrayUsageAvailable() && !isTaskbarWidgetAvailable();
}

/** The event that tells the page a tray host came or went (payload `{ present: boolean }`). */
export const TRAY_HOST_EVENT = 'tray-host-changed';
/** The desktop's colour scheme changed; the payload is the new `SystemColorMode`. */
export const SYSTEM_COLOR_MODE_EVENT = 'system-color-mode-changed';
/** A monitor came or went, or one's size, place, scale or the primary one changed (payload null). */
export const MONITORS_EVENT = 'monitors-changed';

/**
 * True while a panel or tray shows the tray icon: false on a desktop without
 * any (stock GNOME without its tray extension), where the panel has nowhere
 * to show the usage. True outside the shell and for a shell that does not say.
 */
export function isTrayHostPresent(): boolean {
  return shellObject()?.trayHost !== false;
}

/** Tells the shell that this page shows what the user should see first (see `MeterloShell.ready`). */
export function reportPageReady(): void {
  shellObject()?.ready?.();
}

function requireShell(): MeterloShell {
  const shell = shellObject();
  if (typeof shell !== 'object' || shell === null) {
    throw new Error(SHELL_NOT_AVAILABLE);
  }
  return shell;
}

/**
 * Calls one command. Throws at once, before any promise exists, when the page
 * runs outside the shell; otherwise returns the shell's promise, which rejects
 * with the command's error text.
 */
export function invokeCommand<T = unknown>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  const shell = requireShell();
  return shell.invoke(command, args) as Promise<T>;
}

/**
 * Listens to a native event. Returns the stop function; a stop requested
 * before the registration completes takes effect once it has completed.
 * Outside the shell it throws like `invokeCommand`.
 */
export function listenEvent<T = unknown>(event: string, handler: (payload: T) => void): () => void {
  const shell = requireShell();
  let stopped = false;
  let unlisten: (() => void) | null = null;
  shell
    .listen(event, (payload) => {
      if (!stopped) handler(payload as T);
    })
    .then(
      (stop) => {
        if (stopped) stop();
        else unlisten = stop;
      },
      () => {
        // A failed registration leaves nothing to stop.
      },
    );
  return () => {
    if (stopped) return;
    stopped = true;
    if (unlisten) {
      const stop = unlisten;
      unlisten = null;
      stop();
    }
  };
}

/** The shell's window operations on the window this page runs in (sizes in logical pixels). */
export const currentWindow = {
  scaleFactor: () => invokeCommand<number>('plugin:window|scale_factor'),
  setSize: (width: number, height: number) => invokeCommand<null>('plugin:window|set_size', { width, height }),
  /** `null` removes the minimum size. */
  setMinSize: (size: { width: number; height: number } | null) =>
    invokeCommand<null>('plugin:window|set_min_size', size ? { width: size.width, height: size.height } : { width: null, height: null }),
  /** `null` removes the maximum size. */
  setMaxSize: (size: { width: number; height: number } | null) =>
    invokeCommand<null>('plugin:window|set_max_size', size ? { width: size.width, height: size.height } : { width: null, height: null }),
  minimize: () => invokeCommand<null>('plugin:window|minimize'),
  /** A close request: the main window hides instead of closing. */
  close: () => invokeCommand<null>('plugin:window|close'),
  /** Moves the window with the pointer while the primary button is held. */
  startDragging: () => invokeCommand<null>('plugin:window|start_dragging'),
  isVisible: () => invokeCommand<boolean>('plugin:window|is_visible'),
};

/** Other shell facilities the page uses. */
export const shellApp = {
  version: () => invokeCommand<string>('plugin:app|version'),
  restart: () => invokeCommand<never>('plugin:process|restart'),
  openUrl: (url: string) => invokeCommand<null>('plugin:opener|open_url', { url }),
};

/** An update the last check found; `rid` names it for the install. */
export interface FoundAppUpdate {
  version: string;
  currentVersion: string;
  rid: number;
}

/**
 * The check's answer for a copy that never takes an update: a build without
 * an update key ("no-key"), a program file the system's package manager
 * installed ("package-manager"), or one in a folder this user may not change
 * that no package installed, such as /usr/local ("read-only"). The feed is
 * not asked.
 */
export interface AppUpdatesOff {
  updatesOff: AppUpdatesOffReason;
}
export type AppUpdatesOffReason = 'no-key' | 'package-manager' | 'read-only';

const UPDATES_OFF_REASONS: readonly string[] = ['no-key', 'package-manager', 'read-only'] satisfies AppUpdatesOffReason[];

export function isAppUpdatesOff(answer: unknown): answer is AppUpdatesOff {
  if (typeof answer !== 'object' || answer === null) return false;
  const reason = (answer as Record<string, unknown>).updatesOff;
  return typeof reason === 'string' && UPDATES_OFF_REASONS.includes(reason);
}

/** One progress event of a running download, in order: Started, any number of Progress, Finished. */
export type AppUpdateProgress =
  | { event: 'Started'; data: { contentLength?: number } }
  | { event: 'Progress'; data: { chunkLength: number } }
  | { event: 'Finished'; data: Record<string, never> };

/** The native event that carries download progress, tagged with the call's channel. */
export const APP_UPDATE_PROGRESS_EVENT = 'app-update-progress';

let nextProgressChannel = 1;

function isProgressPayload(payload: unknown): payload is { channel: number } & AppUpdateProgress {
  if (typeof payload !== 'object' || payload === null) return false;
  const { channel, event, data } = payload as Record<string, unknown>;
  return typeof channel === 'number' && (event === 'Started' || event === 'Progress' || event === 'Finished') && typeof data === 'object' && data !== null;
}

/** The shell's updater. */
export const appUpdater = {
  /** Null when the running version is the newest. */
  check: () => invokeCommand<FoundAppUpdate | AppUpdatesOff | null>('plugin:updater|check'),
  /**
   * Downloads and installs `update`, reporting progress. On success the program
   * starts again in its new version, so the promise never settles; it rejects
   * with the error text when the install fails.
   */
  async downloadAndInstall(update: FoundAppUpdate, onProgress: (progress: AppUpdateProgress) => void): Promise<void> {
    const channel = nextProgressChannel;
    nextProgressChannel += 1;
    const stop = listenEvent<unknown>(APP_UPDATE_PROGRESS_EVENT, (payload) => {
      if (!isProgressPayload(payload) || payload.channel !== channel) return;
      onProgress({ event: payload.event, data: payload.data } as AppUpdateProgress);
    });
    try {
      await invokeCommand<null>('plugin:updater|download_and_install', { rid: update.rid, channel });
    } finally {
      stop();
    }
  },
};

/** One entry of a file chooser's type list. */
export interface DialogFilter {
  name: string;
  /** Without the dot: "age". */
  extensions: string[];
}

export interface OpenDialogOptions {
  directory?: boolean;
  multiple?: boolean;
  title?: string;
  filters?: DialogFilter[];
}

/** The chooser's answer: null when cancelled, a path, or a list with `multiple`. */
export type OpenDialogAnswer = string | string[] | null;

export const BACKUP_FILE_FILTER: DialogFilter = { name: 'Meterlo backup', extensions: ['age'] };

/** The one chosen path, or null when the chooser was cancelled or gave more than one. */
export function singleChosenPath(answer: OpenDialogAnswer): string | null {
  if (typeof answer === 'string') return answer;
  if (Array.isArray(answer) && answer.length === 1 && typeof answer[0] === 'string') return answer[0];
  return null;
}

/** The desktop's file and folder choosers, modal on this window. */
export const shellDialog = {
  open: (options: OpenDialogOptions) =>
    invokeCommand<OpenDialogAnswer>('plugin:dialog|open', {
      directory: options.directory ?? false,
      multiple: options.multiple ?? false,
      ...(options.title !== undefined ? { title: options.title } : {}),
      ...(options.filters !== undefined ? { filters: options.filters } : {}),
    }),
  /** One folder; null when cancelled. */
  chooseFolder: async (title: string) => singleChosenPath(await shellDialog.open({ directory: true, multiple: false, title })),
  /** One backup file ("Meterlo backup", *.age); null when cancelled. */
  chooseBackupFile: async (title: string) =>
    singleChosenPath(await shellDialog.open({ directory: false, multiple: false, title, filters: [BACKUP_FILE_FILTER] })),
};
