import { afterEach, describe, expect, it, vi } from 'vitest';
import type { MonitorInfo, WidgetPosition } from '../lib/types';
import { makeSettings } from '../test/fixtures';
import { installShellStub, rejectWith, type ShellStub } from '../test/shellStub';
import {
  anchorPosition,
  controllerFor,
  effectiveDisplayMode,
  floatingWidgetController,
  panelWidgetController,
  passedDragThreshold,
  taskbarWidgetController,
} from './controllers';

let stub: ShellStub | undefined;

afterEach(() => {
  stub?.uninstall();
  stub = undefined;
});

function monitor(x: number, y: number, width: number, height: number, scaleFactor = 1): MonitorInfo {
  return { id: 'name:M', number: 1, name: 'M', x, y, width, height, scaleFactor };
}


describe('floating placement', () => {
  const anchors: [WidgetPosition, number, number][] = [
    ['top-left', 10, 10],
    ['top-center', 860, 10],
    ['top-right', 1710, 10],
    ['left-center', 10, 510],
    ['right-center', 1710, 510],
    ['bottom-left', 10, 970],
    ['bottom-center', 860, 970],
    ['bottom-right', 1710, 970],
  ];

  it.each(anchors)('a 200 x 60 widget at %s of a 1920 x 1080 monitor goes to (%i, %i)', (anchor, x, y) => {
    expect(anchorPosition(anchor, monitor(0, 0, 1920, 1080), { width: 200, height: 60 })).toEqual({ x, y });
  });

  it.each(anchors)('at scale 2 (3840 x 2160, 400 x 120 physical) %s lands on the same logical point', (anchor, x, y) => {
    expect(anchorPosition(anchor, monitor(0, 0, 3840, 2160, 2), { width: 400, height: 120 })).toEqual({ x, y });
  });

  it.each(anchors)('on a monitor at (-1920, 0) %s is shifted left', (anchor, x, y) => {
    expect(anchorPosition(anchor, monitor(-1920, 0, 1920, 1080), { width: 200, height: 60 })).toEqual({ x: x - 1920, y });
  });

  it('keeps centred coordinates unrounded and treats a missing scale factor as 1', () => {
    expect(anchorPosition('top-center', monitor(0, 0, 1920, 1080), { width: 201, height: 61 })).toEqual({ x: 859.5, y: 10 });
    expect(anchorPosition('left-center', { ...monitor(0, 0, 1920, 1080), scaleFactor: null as unknown as number }, { width: 200, height: 61 })).toEqual({
      x: 10,
      y: 509.5,
    });
  });

  it('places through the commands: size, monitor, then show at the point', async () => {
    stub = installShellStub({ scenario: { get_widget_size: { width: 200, height: 60 }, get_widget_monitor: monitor(0, 0, 1920, 1080) } });
    await floatingWidgetController.syncBounds(makeSettings({ widgetPosition: 'bottom-right', widgetMonitorId: 'name:M' }), 200, 60);
    expect(stub.commandOrder(['log_frontend'])).toEqual(['set_widget_size', 'get_widget_size', 'get_widget_monitor', 'show_widget']);
    expect(stub.callsOf('set_widget_size')).toEqual([{ width: 200, height: 60 }]);
    expect(stub.callsOf('get_widget_monitor')).toEqual([{ monitorId: 'name:M' }]);
    expect(stub.callsOf('show_widget')).toEqual([{ x: 1710, y: 970 }]);
  });

  it('does not show a placement that is no longer current', async () => {
    stub = installShellStub();
    let current = true;
    const done = floatingWidgetController.syncVisibility(makeSettings(), () => current);
    current = false;
    await done;
    expect(stub.callsOf('get_widget_size')).toHaveLength(1);
    expect(stub.callsOf('show_widget')).toEqual([]);
  });

  it('a failed size or monitor read shows nothing and passes the failure on', async () => {
    stub = installShellStub({ scenario: { get_widget_monitor: rejectWith('No monitor found') } });
    await expect(floatingWidgetController.syncVisibility(makeSettings())).rejects.toBe('No monitor found');
    expect(stub.callsOf('show_widget')).toEqual([]);
  });
});

describe('dragging and clicks', () => {
  it.each([
    [5, 0, false],
    [3, 4, false],
    [3, 4.1, true],
    [-6, 0, true],
  ])('a move of (%f, %f) passes the threshold: %s', (dx, dy, passed) => {
    expect(passedDragThreshold(100, 100, 100 + dx, 100 + dy)).toBe(passed);
    expect(floatingWidgetController.hasPassedDragThreshold(100, 100, 100 + dx, 100 + dy)).toBe(passed);
    expect(taskbarWidgetController.hasPassedDragThreshold(100, 100, 100 + dx, 100 + dy)).toBe(false);
  });

  it('only the left button drags, only inside the shell, never in the taskbar', () => {
    expect(floatingWidgetController.canStartDrag(0)).toBe(false);
    stub = installShellStub();
    expect([0, 1, 2].map((button) => floatingWidgetController.canStartDrag(button))).toEqual([true, false, false]);
    expect(taskbarWidgetController.canStartDrag(0)).toBe(false);
  });

  it('a floating drag lifts always-on-top around the move, ignoring its failures', async () => {
    stub = installShellStub({ scenario: { set_widget_always_on_top: rejectWith('gone') } });
    await floatingWidgetController.startDrag();
    expect(stub.commandOrder(['log_frontend'])).toEqual(['set_widget_always_on_top', 'plugin:window|start_dragging', 'set_widget_always_on_top']);
    expect(stub.callsOf('set_widget_always_on_top')).toEqual([{ value: false }, { value: true }]);
  });

  it('a failed start ends the drag at once and passes the failure on', async () => {
    stub = installShellStub({ scenario: { 'plugin:window|start_dragging': rejectWith('no pointer') } });
    await expect(floatingWidgetController.startDrag()).rejects.toBe('no pointer');
    expect(stub.callsOf('set_widget_always_on_top')).toEqual([{ value: false }]);
  });

  it('the floating context menu toggles the time view; the taskbar one only suppresses', () => {
    const event = { preventDefault: vi.fn() };
    const toggle = vi.fn();
    floatingWidgetController.handleContextMenu(event, toggle);
    taskbarWidgetController.handleContextMenu(event, toggle);
    expect(event.preventDefault).toHaveBeenCalledTimes(2);
    expect(toggle).toHaveBeenCalledTimes(1);
  });
});

describe('taskbar controller', () => {
  it('detaches when hidden, leaves attaching to the size synchronisation, and attaches with the width', async () => {
    stub = installShellStub({ scenario: { attach_taskbar_widget: { x: 0, y: 0, width: 0, height: 0, scaleFactor: 1, isValid: false } } });
    await taskbarWidgetController.syncVisibility(makeSettings({ widgetVisible: true }));
    expect(stub.commandOrder(['log_frontend'])).toEqual([]);
    await taskbarWidgetController.syncVisibility(makeSettings({ widgetVisible: false }));
    await taskbarWidgetController.syncBounds(makeSettings({ widgetMonitorId: 'name:M' }), 312.5, 40);
    expect(stub.commandOrder(['log_frontend'])).toEqual(['detach_taskbar_widget', 'attach_taskbar_widget']);
    expect(stub.callsOf('attach_taskbar_widget')).toEqual([{ width: 312.5, monitorId: 'name:M' }]);
  });

  it('listens to the host events only inside the shell, and stops listening', async () => {
    expect(taskbarWidgetController.subscribeHostVisibility(() => undefined)).toBeUndefined();
    stub = installShellStub();
    const visible = vi.fn();
    const toggled = vi.fn();
    const stops = [
      taskbarWidgetController.subscribeHostVisibility(visible),
      taskbarWidgetController.subscribeContextToggle(toggled),
      taskbarWidgetController.subscribeOpenMainWindow(),
    ];
    await Promise.resolve();
    stub.emit('taskbar-widget-visibility', { visible: true });
    stub.emit('taskbar-widget-visibility', { visible: false });
    stub.emit('widget-context-toggle', null);
    stub.emit('widget-open-main-window', null);
    expect(visible.mock.calls).toEqual([[true], [false]]);
    expect(toggled).toHaveBeenCalledTimes(1);
    await vi.waitFor(() => expect(stub!.callsOf('show_main_window')).toHaveLength(1));
    for (const stop of stops) stop?.();
    expect(['taskbar-widget-visibility', 'widget-context-toggle', 'widget-open-main-window'].map((event) => stub!.listenerCount(event))).toEqual([0, 0, 0]);
    expect(floatingWidgetController.subscribeHostVisibility()).toBeUndefined();
  });

  it('has no background and a default cursor', () => {
    expect(taskbarWidgetController.getContainerOpacity({ widgetOpacity: 0.4 })).toBe(1);
    expect(floatingWidgetController.getContainerOpacity({ widgetOpacity: 0.4 })).toBe(0.4);
    expect(controllerFor('taskbar')).toBe(taskbarWidgetController);
    expect(controllerFor('floating')).toBe(floatingWidgetController);
  });
});

describe('panel controller', () => {
  it('keeps the widget window hidden, shown or not, and moves nothing', async () => {
    stub = installShellStub();
    await panelWidgetController.syncVisibility(makeSettings({ widgetVisible: true }));
    await panelWidgetController.syncVisibility(makeSettings({ widgetVisible: false }));
    await panelWidgetController.syncBounds(makeSettings(), 230, 62);
    await panelWidgetController.deactivate();
    expect(stub.commandOrder(['log_frontend'])).toEqual(['hide_widget', 'hide_widget']);
    expect(panelWidgetController.subscribeHostVisibility(() => undefined)).toBeUndefined();
    expect(controllerFor('panel')).toBe(panelWidgetController);
  });
});

describe('display mode on a desktop without the taskbar widget', () => {
  it.each([
    // taskbarWidget, trayUsage, stored, shown
    [false, undefined, 'taskbar', 'floating'],
    [false, undefined, 'floating', 'floating'],
    [true, undefined, 'taskbar', 'taskbar'],
    [true, undefined, 'floating', 'floating'],
    // The Linux shell: its tray icon shows the usage in the taskbar mode's place.
    [false, true, 'taskbar', 'panel'],
    [false, true, 'floating', 'floating'],
    [false, false, 'taskbar', 'floating'],
    [true, true, 'taskbar', 'taskbar'],
  ] as const)('taskbarWidget %s, trayUsage %s: stored %s shows %s', (available, trayUsage, stored, shown) => {
    stub = installShellStub({ taskbarWidget: available, trayUsage });
    expect(effectiveDisplayMode(stored)).toBe(shown);
  });

  it.each([
    // trayHost, stored "taskbar" shows
    [true, 'panel'],
    [undefined, 'panel'],
    // No panel or tray shows the icon: the floating widget stands in.
    [false, 'floating'],
  ] as const)('with the tray host %s the panel shows %s', (trayHost, shown) => {
    stub = installShellStub({ trayUsage: true, trayHost });
    expect(effectiveDisplayMode('taskbar')).toBe(shown);
    expect(effectiveDisplayMode('floating')).toBe('floating');
  });

  it('outside the shell there is no taskbar widget', () => {
    expect(effectiveDisplayMode('taskbar')).toBe('floating');
  });
});
