import type { WidgetDisplayMode } from '../lib/types';

/** The widget window's page: floating or taskbar view by display mode. Empty for now. */
export function WidgetPagePlaceholder({ displayMode }: { displayMode: WidgetDisplayMode }) {
  return <div className={`widget-page widget-page-${displayMode}`} data-widget-display-mode={displayMode} />;
}
