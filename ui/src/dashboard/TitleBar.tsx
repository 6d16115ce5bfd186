import { useEffect, useRef, useState, type MouseEvent, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { AppUpdatePill } from '../app-update/AppUpdatePill';
import { CloseGlyph, MaximizeGlyph, MenuGlyph, MinimizeGlyph, PinGlyph, PinOffGlyph, RefreshGlyph, SettingsGlyph } from '../components/glyphs';
import { TitleBarSlot } from '../frame/TitleBarSlot';
import { useSettingsContext } from '../frame/SettingsProvider';
import { frontendLog } from '../lib/frontendLog';
import { nativeApi } from '../lib/nativeApi';
import { isShellAvailable } from '../lib/shell';
import type { ProviderInfo } from '../lib/types';
import { ProviderIcon } from '../usage';
import { useStaleHoverGuard } from './staleHover';
import { runWindowOperation, windowControls } from './windowControls';
import './dashboard.css';

export type TitleBarActionKey = 'settings' | 'reload' | 'enable-all-widgets' | 'clear-widgets';

/** Which of the menu's widget actions can do something, for the profile ids P and the pinned ids W. */
export function widgetActionsEnabled(profileIds: readonly string[], pinnedIds: readonly string[] | null | undefined) {
  const pinned = pinnedIds ?? [];
  const profiles = new Set(profileIds);
  return {
    enableAll: profileIds.length > 0 && profileIds.some((id) => !pinned.includes(id)),
    clear: pinned.some((id) => profiles.has(id)),
  };
}

function keepFocus(event: MouseEvent): void {
  // Pressing a menu button leaves the focus where it is.
  event.preventDefault();
}

interface MenuButtonProps {
  actionKey: TitleBarActionKey;
  label: string;
  enabled: boolean;
  onPress: () => void;
  children: ReactNode;
  danger?: boolean;
}

function MenuAction({ actionKey, label, enabled, onPress, children, danger }: MenuButtonProps) {
  return (
    <button
      type="button"
      className={`title-bar-menu-action${danger ? ' title-bar-menu-action-danger' : ''}`}
      data-action={actionKey}
      aria-label={label}
      title={label}
      aria-disabled={!enabled || undefined}
      disabled={!enabled}
      onMouseDown={keepFocus}
      onClick={() => {
        if (enabled) onPress();
      }}
    >
      {children}
    </button>
  );
}

export function TitleBarMenu({ onOpenSettings }: { onOpenSettings: () => void }) {
  const { t } = useTranslation();
  const { settings, enableAllWidgetProviders, clearWidgetProviders } = useSettingsContext();
  const profileIds = (settings?.providerProfiles ?? []).map((profile) => profile.id);
  const { enableAll, clear } = widgetActionsEnabled(profileIds, settings?.widgetProviderIds);
  const menuLabel = t('titleBar.menu');

  return (
    <div className="title-bar-menu" data-no-drag="">
      {/* No tooltip: hovering opens the menu, whose first action a tooltip would cover. */}
      <button type="button" className="title-bar-menu-toggle" aria-label={menuLabel} onMouseDown={keepFocus}>
        <MenuGlyph size={16} />
      </button>
      <div className="title-bar-menu-actions">
        <MenuAction actionKey="settings" label={t('titleBar.settings')} enabled onPress={onOpenSettings}>
          <SettingsGlyph size={15} />
        </MenuAction>
        <MenuAction actionKey="reload" label={t('titleBar.reload')} enabled onPress={() => window.location.reload()}>
          <RefreshGlyph size={15} />
        </MenuAction>
        <MenuAction
          actionKey="enable-all-widgets"
          label={t('titleBar.turnOnAllWidgets')}
          enabled={enableAll}
          onPress={() => void enableAllWidgetProviders()}
        >
          <PinGlyph size={15} filled />
        </MenuAction>
        <MenuAction
          actionKey="clear-widgets"
          label={t('titleBar.turnOffAllWidgets')}
          enabled={clear}
          danger
          onPress={() => void clearWidgetProviders()}
        >
          <PinOffGlyph size={15} />
        </MenuAction>
      </div>
    </div>
  );
}

function AddProviderButtons() {
  const { t } = useTranslation();
  const { addProviderProfile } = useSettingsContext();
  const [providers, setProviders] = useState<ProviderInfo[]>([]);

  useEffect(() => {
    let active = true;
    (async () => {
      try {
        const list = await nativeApi.getProviders();
        if (active) setProviders(Array.isArray(list) ? list : []);
      } catch (error) {
        if (active) frontendLog('error', 'Failed to fetch providers', { error });
      }
    })();
    return () => {
      active = false;
    };
  }, []);

  const add = async (providerKind: ProviderInfo['kind']) => {
    try {
      await addProviderProfile(providerKind);
    } catch (error) {
      frontendLog('error', 'Failed to add provider profile', { providerKind, error });
    }
  };

  return (
    <div className="title-bar-add-buttons" data-no-drag="">
      {providers.map((provider) => {
        const label = t('titleBar.addProvider', { name: provider.display_name });
        return (
          <button
            key={provider.kind}
            type="button"
            className="title-bar-add-button"
            data-provider-kind={provider.kind}
            aria-label={label}
            title={label}
            onClick={() => void add(provider.kind)}
          >
            <ProviderIcon provider={provider.kind} size={17} alt="" />
            <span className="title-bar-add-badge" aria-hidden="true">
              +
            </span>
          </button>
        );
      })}
    </div>
  );
}

function WindowButtons() {
  const { t } = useTranslation();
  // Shown until the window says otherwise.
  const [maximizable, setMaximizable] = useState(true);

  useEffect(() => {
    let active = true;
    void runWindowOperation(windowControls.isMaximizable, (error) =>
      frontendLog('error', 'Failed to read window maximizable state', { error }),
    ).then((answer) => {
      if (active && typeof answer === 'boolean') setMaximizable(answer);
    });
    return () => {
      active = false;
    };
  }, []);

  const minimize = () =>
    void runWindowOperation(windowControls.minimize, (error) => frontendLog('error', 'Failed to minimize window', { error }));

  const toggleMaximize = async () => {
    if (!isShellAvailable()) return;
    let maximized: boolean;
    try {
      maximized = await windowControls.isMaximized();
    } catch (error) {
      frontendLog('error', 'Failed to read window maximized state', { error });
      return;
    }
    if (maximized) {
      await runWindowOperation(windowControls.unmaximize, (error) => frontendLog('error', 'Failed to unmaximize window', { error }));
    } else {
      await runWindowOperation(windowControls.maximize, (error) => frontendLog('error', 'Failed to maximize window', { error }));
    }
  };

  const close = () =>
    void runWindowOperation(windowControls.close, (error) => frontendLog('error', 'Failed to close window', { error }));

  return (
    <div className="title-bar-window-buttons" data-no-drag="">
      <button type="button" className="title-bar-window-button" data-window-action="minimize" aria-label={t('common.minimize')} title={t('common.minimize')} onClick={minimize}>
        <MinimizeGlyph size={16} />
      </button>
      {maximizable && (
        <button
          type="button"
          className="title-bar-window-button"
          data-window-action="maximize"
          aria-label={t('common.maximize')}
          title={t('common.maximize')}
          onClick={() => void toggleMaximize()}
        >
          <MaximizeGlyph size={14} />
        </button>
      )}
      <button
        type="button"
        className="title-bar-window-button title-bar-window-button-close"
        data-window-action="close"
        aria-label={t('common.close')}
        title={t('common.close')}
        onClick={close}
      >
        <CloseGlyph size={16} />
      </button>
    </div>
  );
}

/** The title bar across the top of the frameless main window; the bar itself moves the window. */
export function TitleBar({ onOpenSettings }: { onOpenSettings: () => void }) {
  const rowRef = useRef<HTMLDivElement>(null);
  useStaleHoverGuard(rowRef);
  return (
    <TitleBarSlot>
      <div ref={rowRef} className="title-bar-row" data-drag-region="">
        <AddProviderButtons />
        <div className="title-bar-divider" aria-hidden="true" />
        <TitleBarMenu onOpenSettings={onOpenSettings} />
        <div className="title-bar-spacer" data-drag-region="" />
        <AppUpdatePill />
        <WindowButtons />
      </div>
    </TitleBarSlot>
  );
}
