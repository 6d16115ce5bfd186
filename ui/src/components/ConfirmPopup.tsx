import { useEffect, useLayoutEffect, useRef, type CSSProperties, type ReactNode, type SyntheticEvent } from 'react';
import { createPortal } from 'react-dom';
import './components.css';

export const CONFIRM_POPUP_INITIAL_FOCUS_ATTRIBUTE = 'data-confirm-popup-initial-focus';

export interface ConfirmPopupProps {
  open: boolean;
  title: ReactNode;
  body: ReactNode;
  confirmLabel?: ReactNode;
  onOpenChange: (open: boolean) => void;
  onConfirm?: () => void;
  isConfirming?: boolean;
  isConfirmDisabled?: boolean;
  panelStyle?: CSSProperties;
  titleStyle?: CSSProperties;
  bodyStyle?: CSSProperties;
  confirmButtonStyle?: CSSProperties;
}

function stop(event: SyntheticEvent): void {
  event.stopPropagation();
}

/**
 * A modal panel over a dimmed page. Escape and a click on the dimmed area ask
 * to close it; events inside it go no further, so nothing underneath (a drag
 * of the dashboard, a card's key handling) reacts to them.
 */
export function ConfirmPopup({
  open,
  title,
  body,
  confirmLabel,
  onOpenChange,
  onConfirm,
  isConfirming = false,
  isConfirmDisabled = false,
  panelStyle,
  titleStyle,
  bodyStyle,
  confirmButtonStyle,
}: ConfirmPopupProps) {
  const panelRef = useRef<HTMLDivElement>(null);
  const confirmRef = useRef<HTMLButtonElement>(null);
  const onOpenChangeRef = useRef(onOpenChange);
  onOpenChangeRef.current = onOpenChange;

  // Focus: into the panel on opening, back where it was on closing.
  useEffect(() => {
    if (!open) return;
    const previous = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    const timer = setTimeout(() => {
      const initial = panelRef.current?.querySelector<HTMLElement>(`[${CONFIRM_POPUP_INITIAL_FOCUS_ATTRIBUTE}]`);
      const target = initial ?? confirmRef.current;
      if (target) target.focus();
      else if (document.activeElement instanceof HTMLElement) document.activeElement.blur();
    }, 0);
    return () => {
      clearTimeout(timer);
      if (previous && previous.isConnected) previous.focus();
    };
  }, [open]);

  // Escape closes this popup alone: caught before any other key handler of the page.
  // Listened to from the commit that shows the popup: a plain effect may run a
  // frame later (a popup opened by an answer, not a click), and an Escape in
  // between would close the layer underneath instead.
  useLayoutEffect(() => {
    if (!open) return;
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key !== 'Escape') return;
      event.preventDefault();
      event.stopImmediatePropagation();
      onOpenChangeRef.current(false);
    };
    window.addEventListener('keydown', onKeyDown, true);
    return () => window.removeEventListener('keydown', onKeyDown, true);
  }, [open]);

  if (!open) return null;

  const showConfirm = confirmLabel !== undefined && confirmLabel !== null && onConfirm !== undefined;

  return createPortal(
    <div
      className="confirm-popup-overlay"
      onClick={(event) => {
        event.stopPropagation();
        if (event.target === event.currentTarget) onOpenChange(false);
      }}
      onPointerDown={stop}
      onPointerMove={stop}
      onPointerUp={stop}
      onMouseDown={stop}
      onKeyDown={stop}
      onContextMenu={stop}
    >
      <div ref={panelRef} className="confirm-popup-panel" role="dialog" aria-modal="true" style={panelStyle}>
        <div className="confirm-popup-title" style={titleStyle}>
          {title}
        </div>
        <div className="confirm-popup-body" style={bodyStyle}>
          {body}
        </div>
        {showConfirm && (
          <button
            ref={confirmRef}
            type="button"
            className="confirm-popup-confirm"
            style={confirmButtonStyle}
            disabled={isConfirming || isConfirmDisabled}
            onClick={() => onConfirm?.()}
          >
            {confirmLabel}
          </button>
        )}
      </div>
    </div>,
    document.body,
  );
}
