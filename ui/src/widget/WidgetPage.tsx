import type { ReactNode } from 'react';
import { useSettingsContext } from '../frame/SettingsProvider';
import { useTrayHostPresent } from '../lib/trayHost';
import { effectiveDisplayMode } from './controllers';
import { TaskbarWidgetView } from './TaskbarWidgetView';
import './widget.css';

/**
 * The widget window's page: the taskbar view when the mode is "taskbar" and
 * the shell can embed it, else nothing. The floating widget is the resident
 * program's own window, drawn natively, and the panel's usage is in its tray
 * icon, so nothing here asks for usage then. Switching mounts the view with
 * fresh state.
 */
export function WidgetPage() {
  const { settings } = useSettingsContext();
  const mode = effectiveDisplayMode(settings?.widgetDisplayMode, useTrayHostPresent());
  const view: ReactNode = mode === 'taskbar' ? <TaskbarWidgetView key="taskbar" /> : null;
  return (
    <div className="widget-page" data-widget-display-mode={mode}>
      {view}
    </div>
  );
}
