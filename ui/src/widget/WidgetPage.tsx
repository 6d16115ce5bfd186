import type { ReactNode } from 'react';
import { useSettingsContext } from '../frame/SettingsProvider';
import { useTrayHostPresent } from '../lib/trayHost';
import { effectiveDisplayMode } from './controllers';
import { FloatingWidgetView } from './FloatingWidgetView';
import { TaskbarWidgetView } from './TaskbarWidgetView';
import './widget.css';

/**
 * The widget window's page: the taskbar view when the mode is "taskbar" and
 * the shell can embed it, nothing in the panel mode (the tray icon shows the
 * usage and the window stays hidden, so nothing here asks for usage), else
 * the floating view, also for the panel while no tray shows the icon.
 * Switching mounts the other view with fresh state.
 */
export function WidgetPage() {
  const { settings } = useSettingsContext();
  const mode = effectiveDisplayMode(settings?.widgetDisplayMode, useTrayHostPresent());
  let view: ReactNode = null;
  if (mode === 'taskbar') view = <TaskbarWidgetView key="taskbar" />;
  else if (mode === 'floating') view = <FloatingWidgetView key="floating" />;
  return (
    <div className="widget-page" data-widget-display-mode={mode}>
      {view}
    </div>
  );
}
