// The page's hold on the widget window, one controller per display mode:
// "floating", where the page shows, hides, places and sizes the window
// itself, "taskbar", where the native taskbar host embeds it, and "panel",
// where the tray icon shows the usage and the window stays hidden. None
// keeps state.

import { frontendLog } from '../lib/frontendLog';
import { nativeApi } from '../lib/nativeApi';
import { currentWindow, isPanelModeAvailable, isShellAvailable, isTaskbarWidgetAvailable, isTrayHostPresent, listenEvent } from '../lib/shell';
import type { MonitorInfo, Settings, TaskbarWidgetVisibilityPayload, WidgetDisplayMode, WidgetPosition, WidgetSize } from '../lib/types';

/**
 * How the widget is shown: a stored display mode as this desktop can show
 * it. "panel" is the stored "taskbar" where the shell draws the usage into
 * its tray icon instead.
 */
export type EffectiveDisplayMode = WidgetDisplayMode | 'panel';

/** The settings a controller reads. */
export type WidgetControllerSettings = Pick<
  Settings,
  'widgetVisible' | 'widgetDisplayMode' | 'widgetPosition' | 'widgetMonitorId' | 'widgetOpacity'
>;

/**
 * Answers whether the step that asked is still wanted. A placement asks
 * right before it shows the window, so a placement overtaken by a hide, a
 * mode switch or a newer size does not show the widget again.
 */
export type StillCurrent = () => boolean;

const always: StillCurrent = () => true;

export const ANCHOR_MARGIN = 10;
export const ANCHOR_BOTTOM_MARGIN = 50;
export const DRAG_THRESHOLD_PX = 5;
const LEFT_BUTTON = 0;

export interface WidgetModeController {
  readonly mode: EffectiveDisplayMode;
  syncVisibility(settings: WidgetControllerSettings, stillCurrent?: StillCurrent): Promise<void>;
  deactivate(): Promise<void>;
  syncBounds(settings: WidgetControllerSettings, width: number, height: number, stillCurrent?: StillCurrent): Promise<void>;
  canStartDrag(button: number): boolean;
  hasPassedDragThreshold(x0: number, y0: number, x1: number, y1: number): boolean;
  startDrag(): Promise<void>;
  /** Each returns the function that stops listening, or nothing outside the shell. */
  subscribeContextToggle(handler: () => void): (() => void) | undefined;
  subscribeOpenMainWindow(): (() => void) | undefined;
  subscribeHostVisibility(handler: (visible: boolean) => void): (() => void) | undefined;
  handleContextMenu(event: { preventDefault(): void }, toggle: () => void): void;
  handleDoubleClick(): Promise<void>;
  getContainerCursorClass(): string;
  getContainerOpacity(settings: Pick<Settings, 'widgetOpacity'>): number;
}

export interface Point {
  x: number;
  y: number;
}

function usableScale(scaleFactor: number | null | undefined): number {
  return typeof scaleFactor === 'number' && Number.isFinite(scaleFactor) && scaleFactor > 0 ? scaleFactor : 1;
}

/**
 * The window's top-left corner for an anchor, in logical pixels. The
 * monitor and the window size come in physical pixels and are divided by
 * the monitor's scale factor; the margins count in logical pixels.
 * Centred coordinates are not rounded.
 */
export function anchorPosition(anchor: WidgetPosition, monitor: MonitorInfo, size: WidgetSize): Point {
  const scale = usableScale(monitor.scaleFactor);
  const x = monitor.x / scale;
  const y = monitor.y / scale;
  const W = monitor.width / scale;
  const H = monitor.height / scale;
  const w = size.width / scale;
  const h = size.height / scale;
  const left = x + ANCHOR_MARGIN;
  const centreX = x + (W - w) / 2;
  const right = x + W - w - ANCHOR_MARGIN;
  const top = y + ANCHOR_MARGIN;
  const centreY = y + (H - h) / 2;
  const bottom = y + H - h - ANCHOR_BOTTOM_MARGIN;
  switch (anchor) {
    case 'top-left':
      return { x: left, y: top };
    case 'top-center':
      return { x: centreX, y: top };
    case 'top-right':
      return { x: right, y: top };
    case 'left-center':
      return { x: left, y: centreY };
    case 'right-center':
      return { x: right, y: centreY };
    case 'bottom-left':
      return { x: left, y: bottom };
    case 'bottom-center':
      return { x: centreX, y: bottom };
    case 'bottom-right':
      return { x: right, y: bottom };
  }
}

/** Straight-line distance greater than 5 px. */
export function passedDragThreshold(x0: number, y0: number, x1: number, y1: number): boolean {
  return Math.hypot(x1 - x0, y1 - y0) > DRAG_THRESHOLD_PX;
}

function listenInShell<T>(event: string, handler: (payload: T) => void): (() => void) | undefined {
  if (!isShellAvailable()) return undefined;
  return listenEvent<T>(event, handler);
}

export class FloatingWidgetController implements WidgetModeController {
  readonly mode = 'floating' as const;

  async calcPosition(anchor: WidgetPosition, monitorId: string | null): Promise<Point> {
    const size = await nativeApi.getFloatingWidgetSize();
    const monitor = await nativeApi.getFloatingWidgetMonitor(monitorId);
    return anchorPosition(anchor, monitor, size);
  }

  async showAtPosition(anchor: WidgetPosition, monitorId: string | null, stillCurrent: StillCurrent = always): Promise<void> {
    const point = await this.calcPosition(anchor, monitorId);
    if (!stillCurrent()) return;
    await nativeApi.showFloatingWidgetAtCoord(point.x, point.y);
  }

  async syncVisibility(settings: WidgetControllerSettings, stillCurrent: StillCurrent = always): Promise<void> {
    if (!settings.widgetVisible) {
      await nativeApi.hideFloatingWidget();
      return;
    }
    await this.showAtPosition(settings.widgetPosition, settings.widgetMonitorId ?? null, stillCurrent);
  }

  async deactivate(): Promise<void> {
    await nativeApi.hideFloatingWidget();
  }

  async syncBounds(settings: WidgetControllerSettings, width: number, height: number, stillCurrent: StillCurrent = always) {
    await nativeApi.setFloatingWidgetSize(width, height);
    if (!stillCurrent()) return;
    await this.showAtPosition(settings.widgetPosition, settings.widgetMonitorId ?? null, stillCurrent);
  }

  canStartDrag(button: number): boolean {
    return button === LEFT_BUTTON && isShellAvailable();
  }

  hasPassedDragThreshold(x0: number, y0: number, x1: number, y1: number): boolean {
    return passedDragThreshold(x0, y0, x1, y1);
  }

  /** Lets the system move the window with the pointer; a failed start ends it at once. */
  async startDrag(): Promise<void> {
    // Not on top while it moves, so the system's move is not held back by the stacking.
    await nativeApi.setFloatingWidgetAlwaysOnTop(false).catch(() => undefined);
    await currentWindow.startDragging();
    await nativeApi.setFloatingWidgetAlwaysOnTop(true).catch(() => undefined);
  }

  subscribeContextToggle(): undefined {
    return undefined;
  }

  subscribeOpenMainWindow(): undefined {
    return undefined;
  }

  subscribeHostVisibility(): undefined {
    return undefined;
  }

  handleContextMenu(event: { preventDefault(): void }, toggle: () => void): void {
    event.preventDefault();
    toggle();
  }

  async handleDoubleClick(): Promise<void> {
    await nativeApi.showMainWindow();
  }

  getContainerCursorClass(): string {
    return 'widget-cursor-move';
  }

  getContainerOpacity(settings: Pick<Settings, 'widgetOpacity'>): number {
    return settings.widgetOpacity;
  }
}

export class TaskbarWidgetController implements WidgetModeController {
  readonly mode = 'taskbar' as const;

  async syncVisibility(settings: WidgetControllerSettings): Promise<void> {
    // Attaching is left to the widget page's size synchronisation.
    if (!settings.widgetVisible) await nativeApi.detachTaskbarWidget();
  }

  async deactivate(): Promise<void> {
    await nativeApi.detachTaskbarWidget();
  }

  async syncBounds(settings: WidgetControllerSettings, width: number): Promise<void> {
    // The host decides the height and whether the widget fits; its answer is not needed here.
    await nativeApi.attachTaskbarWidget(width, settings.widgetMonitorId ?? null);
  }

  canStartDrag(): boolean {
    return false;
  }

  hasPassedDragThreshold(): boolean {
    return false;
  }

  async startDrag(): Promise<void> {}

  subscribeContextToggle(handler: () => void): (() => void) | undefined {
    return listenInShell('widget-context-toggle', () => handler());
  }

  subscribeOpenMainWindow(): (() => void) | undefined {
    return listenInShell('widget-open-main-window', () => {
      this.handleDoubleClick().catch((error: unknown) => frontendLog('error', 'Failed to show main window', { error }));
    });
  }

  subscribeHostVisibility(handler: (visible: boolean) => void): (() => void) | undefined {
    return listenInShell<TaskbarWidgetVisibilityPayload>('taskbar-widget-visibility', (payload) => {
      handler(Boolean(payload && typeof payload === 'object' && payload.visible === true));
    });
  }

  handleContextMenu(event: { preventDefault(): void }): void {
    event.preventDefault();
  }

  async handleDoubleClick(): Promise<void> {
    await nativeApi.showMainWindow();
  }

  getContainerCursorClass(): string {
    return 'widget-cursor-default';
  }

  getContainerOpacity(): number {
    return 1;
  }
}

/**
 * The panel: the tray icon carries the pinned profiles' usage (the native
 * side draws it from the stored settings), so the widget window stays
 * hidden whatever the visibility, and the page draws nothing into it.
 */
export class PanelWidgetController implements WidgetModeController {
  readonly mode = 'panel' as const;

  async syncVisibility(): Promise<void> {
    await nativeApi.hideFloatingWidget();
  }

  /** The window is hidden already; the next mode's controller shows it. */
  async deactivate(): Promise<void> {}

  async syncBounds(): Promise<void> {}

  canStartDrag(): boolean {
    return false;
  }

  hasPassedDragThreshold(): boolean {
    return false;
  }

  async startDrag(): Promise<void> {}

  subscribeContextToggle(): undefined {
    return undefined;
  }

  subscribeOpenMainWindow(): undefined {
    return undefined;
  }

  subscribeHostVisibility(): undefined {
    return undefined;
  }

  handleContextMenu(event: { preventDefault(): void }): void {
    event.preventDefault();
  }

  async handleDoubleClick(): Promise<void> {
    await nativeApi.showMainWindow();
  }

  getContainerCursorClass(): string {
    return 'widget-cursor-default';
  }

  getContainerOpacity(): number {
    return 1;
  }
}

/** One controller of each mode for the page's lifetime. */
export const floatingWidgetController = new FloatingWidgetController();
export const taskbarWidgetController: WidgetModeController = new TaskbarWidgetController();
export const panelWidgetController: WidgetModeController = new PanelWidgetController();

export function controllerFor(mode: EffectiveDisplayMode): WidgetModeController {
  if (mode === 'panel') return panelWidgetController;
  return mode === 'taskbar' ? taskbarWidgetController : floatingWidgetController;
}

/**
 * The mode the widget is shown in. A stored "taskbar" is the taskbar widget
 * where the shell can embed into a taskbar, the panel where its tray icon
 * shows the usage instead while a panel or tray shows that icon
 * (`trayHost`), and else (an older shell; another desktop's backup; a
 * desktop without any tray) the floating widget, so the widget is never
 * hidden for a taskbar or tray it cannot get; the stored value is left as
 * it is.
 */
export function effectiveDisplayMode(
  mode: WidgetDisplayMode | null | undefined,
  trayHost: boolean = isTrayHostPresent(),
): EffectiveDisplayMode {
  if (mode !== 'taskbar') return 'floating';
  if (isTaskbarWidgetAvailable()) return 'taskbar';
  return isPanelModeAvailable() && trayHost ? 'panel' : 'floating';
}
