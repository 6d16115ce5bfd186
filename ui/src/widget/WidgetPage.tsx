import { useSettingsContext } from '../frame/SettingsProvider';
import { effectiveDisplayMode } from './controllers';
import { FloatingWidgetView } from './FloatingWidgetView';
import { TaskbarWidgetView } from './TaskbarWidgetView';
import './widget.css';

/**
 * The widget window's page: the taskbar view when the mode is "taskbar" and
 * the shell can embed it, else the floating view. Switching mounts the other
 * view with fresh state.
 */
export function WidgetPage() {
  const { settings } = useSettingsContext();
  const mode = effectiveDisplayMode(settings?.widgetDisplayMode);
  return (
    <div className="widget-page" data-widget-display-mode={mode}>
      {mode === 'taskbar' ? <TaskbarWidgetView key="taskbar" /> : <FloatingWidgetView key="floating" />}
    </div>
  );
}
