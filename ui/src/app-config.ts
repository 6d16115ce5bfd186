// The page's copy of the application configuration. The native program is
// built from the same description; the page reads only the two window widths
// below, so it never has to ask the native side for them.

export interface WindowConfig {
  label: string;
  title: string;
  url?: string;
  width: number;
  height: number;
  x?: number;
  y?: number;
  center: boolean;
  visible: boolean;
  decorations: boolean;
  transparent: boolean;
  alwaysOnTop: boolean;
  skipTaskbar: boolean;
  resizable: boolean;
  maximizable: boolean;
  minimizable: boolean;
  closable: boolean;
  fullscreen: boolean;
  focus: boolean;
  shadow: boolean;
  dragDropEnabled: boolean;
}

export interface AppConfigDocument {
  productName: string;
  version: string;
  identifier: string;
  app: {
    /** The shell injects its script interface as a global object into every page. */
    exposeShellGlobal: boolean;
    windows: WindowConfig[];
    security: {
      csp: Record<string, string[]>;
      capabilities: string[];
    };
  };
  plugins: {
    updater: {
      endpoints: string[];
      pubkey: string;
      windows: { installMode: string };
    };
  };
}

export const appConfig: AppConfigDocument = {
  productName: 'Meterlo',
  version: '0.6.0',
  identifier: 'com.meterlo.so',
  app: {
    exposeShellGlobal: true,
    windows: [
      {
        label: 'main',
        title: 'Meterlo',
        width: 610,
        height: 410,
        center: false,
        visible: false,
        decorations: false,
        transparent: false,
        alwaysOnTop: false,
        skipTaskbar: false,
        resizable: false,
        maximizable: false,
        minimizable: true,
        closable: true,
        fullscreen: false,
        focus: true,
        shadow: true,
        dragDropEnabled: true,
      },
      {
        label: 'widget',
        title: 'Meterlo Widget',
        url: 'index.html?widget',
        width: 230,
        height: 62,
        x: 100,
        y: 100,
        center: false,
        visible: false,
        decorations: false,
        transparent: true,
        alwaysOnTop: true,
        skipTaskbar: true,
        resizable: false,
        maximizable: false,
        minimizable: false,
        closable: true,
        fullscreen: false,
        focus: true,
        shadow: true,
        dragDropEnabled: true,
      },
    ],
    security: {
      csp: {
        'default-src': ["'self'"],
        'img-src': ["'self'", 'blob:', 'data:'],
        'style-src': ["'self'", "'unsafe-inline'"],
        'script-src': ["'self'", "'unsafe-eval'"],
        'connect-src': ["'self'", 'ipc:', 'http://ipc.localhost', 'https://ipc.localhost'],
      },
      capabilities: ['desktop'],
    },
  },
  plugins: {
    updater: {
      // The update server's address and signing key are release build
      // settings of the native program; the page never reads these two.
      endpoints: ['https://updates.meterlo.invalid/public-release/Meterlo/latest.json'],
      pubkey: '',
      windows: { installMode: 'quiet' },
    },
  },
};

/** Width of the window with the given label, or an error with the given text. */
export function windowWidthOf(config: AppConfigDocument, label: string, missingError: string): number {
  const entry = config.app.windows.find((window) => window.label === label);
  if (!entry) {
    throw new Error(missingError);
  }
  return entry.width;
}

export const MAIN_WINDOW_CONFIG_MISSING = 'Main window config not found';
export const WIDGET_WINDOW_CONFIG_MISSING = 'Widget window config not found';

/** The fixed width of the main window in logical pixels (610). */
export const mainWindowWidth: number = windowWidthOf(appConfig, 'main', MAIN_WINDOW_CONFIG_MISSING);
/** The base width of the floating widget in logical pixels (230). */
export const widgetBaseWidth: number = windowWidthOf(appConfig, 'widget', WIDGET_WINDOW_CONFIG_MISSING);
