import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react';
import { createPortal } from 'react-dom';
import { useTranslation } from 'react-i18next';
import { BinGlyph, ChartGlyph, MenuGlyph, PinGlyph, RefreshGlyph, ResetGlyph, ShareGlyph } from '../components/glyphs';
import { cardMenuPosition, CARD_MENU_WIDTH } from './cardData';

export interface CardMenuProps {
  isPinned: boolean;
  isRefreshing: boolean;
  showReset: boolean;
  onTogglePin: () => void;
  onRefresh: () => void;
  onReset: () => void;
  onExport: () => void;
  onHistory: () => void;
  onRemove: () => void;
}

/**
 * The card's menu: show in or remove from the widget, refresh, redeem a
 * usage reset, the usage history, export to opencode, remove. Every item
 * closes the menu once clicked.
 */
export function CardMenu({ isPinned, isRefreshing, showReset, onTogglePin, onRefresh, onReset, onExport, onHistory, onRemove }: CardMenuProps) {
  const { t } = useTranslation();
  const [open, setOpen] = useState(false);
  const [position, setPosition] = useState<{ top: number; left: number } | null>(null);
  const buttonRef = useRef<HTMLButtonElement>(null);
  const menuRef = useRef<HTMLDivElement>(null);

  const place = useCallback(() => {
    const rect = buttonRef.current?.getBoundingClientRect();
    if (!rect) return;
    setPosition(cardMenuPosition(rect, { width: window.innerWidth, height: window.innerHeight }, showReset));
  }, [showReset]);

  useLayoutEffect(() => {
    if (open) place();
  }, [open, place]);

  useEffect(() => {
    if (!open) return;
    const onPointerDown = (event: PointerEvent) => {
      const target = event.target as Node;
      if (menuRef.current?.contains(target) || buttonRef.current?.contains(target)) return;
      setOpen(false);
    };
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key === 'Escape') setOpen(false);
    };
    window.addEventListener('resize', place);
    window.addEventListener('scroll', place, true);
    document.addEventListener('pointerdown', onPointerDown, true);
    document.addEventListener('keydown', onKeyDown);
    return () => {
      window.removeEventListener('resize', place);
      window.removeEventListener('scroll', place, true);
      document.removeEventListener('pointerdown', onPointerDown, true);
      document.removeEventListener('keydown', onKeyDown);
    };
  }, [open, place]);

  const closeThen = (action: () => void) => () => {
    setOpen(false);
    action();
  };

  const label = t('titleBar.menu');
  return (
    <>
      <button
        ref={buttonRef}
        type="button"
        className="card-menu-button"
        aria-label={label}
        // Open, the menu needs no tooltip, which would cover its first item.
        title={open ? undefined : label}
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={() => setOpen((value) => !value)}
      >
        <MenuGlyph size={14} />
      </button>
      {open &&
        position &&
        createPortal(
          <div
            ref={menuRef}
            className="card-menu"
            role="menu"
            style={{ top: position.top, left: position.left, width: CARD_MENU_WIDTH }}
            // Events in the menu stay out of the card's drag handling.
            onPointerDown={(event) => event.stopPropagation()}
            onKeyDown={(event) => event.stopPropagation()}
          >
            <button
              type="button"
              role="menuitem"
              data-item="pin"
              className={`card-menu-item${isPinned ? ' card-menu-item-active' : ''}`}
              onClick={closeThen(onTogglePin)}
            >
              <PinGlyph size={14} filled={isPinned} />
              {/* The label says what a click does; the filled pin shows the state. */}
              <span>{t(isPinned ? 'cardMenu.removeFromWidget' : 'cardMenu.showInWidget')}</span>
            </button>
            <button
              type="button"
              role="menuitem"
              data-item="refresh"
              className="card-menu-item"
              disabled={isRefreshing}
              onClick={closeThen(onRefresh)}
            >
              <RefreshGlyph size={14} className={isRefreshing ? 'glyph-spin' : undefined} />
              <span>{t('refreshButton.refresh')}</span>
            </button>
            {showReset && (
              <button type="button" role="menuitem" data-item="reset" className="card-menu-item" onClick={closeThen(onReset)}>
                <ResetGlyph size={14} />
                <span>{t('dashboard.resetUsage')}</span>
              </button>
            )}
            <button type="button" role="menuitem" data-item="history" className="card-menu-item" onClick={closeThen(onHistory)}>
              <ChartGlyph size={14} />
              <span>{t('cardMenu.history')}</span>
            </button>
            <button type="button" role="menuitem" data-item="export" className="card-menu-item" onClick={closeThen(onExport)}>
              <ShareGlyph size={14} />
              <span>{t('dashboard.exportAuth')}</span>
            </button>
            <button type="button" role="menuitem" data-item="remove" className="card-menu-item card-menu-item-danger" onClick={closeThen(onRemove)}>
              <BinGlyph size={14} />
              <span>{t('providerRegistry.remove')}</span>
            </button>
          </div>,
          document.body,
        )}
    </>
  );
}
