import type { Settings } from '../lib/types';
import type { SettingsUpdater } from './SettingsProvider';

/**
 * Widget display synchronisation and the periodic monitor check, run by the
 * settings state of both windows once the settings are ready. Does nothing
 * yet: the widget mode controllers plug in here.
 */
export function useWidgetDisplaySync(_settings: Settings | null, _updateSettings: SettingsUpdater): void {
  // Intentionally empty.
}
