import type { MouseEvent, ReactNode } from 'react';
import { currentWindow, isShellAvailable } from '../lib/shell';

/** Pressing the primary button on a drag region (outside its controls) moves the window. */
export function startWindowDragFromEvent(event: MouseEvent<HTMLElement>): void {
  if (event.button !== 0 || !isShellAvailable()) return;
  const target = event.target instanceof Element ? event.target : null;
  if (target?.closest('button, a, input, select, textarea, [data-no-drag]')) return;
  currentWindow.startDragging().catch(() => {
    // The window simply stays where it is.
  });
}

/** The fixed 40 px strip over the top of the main window; the title bar's controls go here. */
export function TitleBarSlot({ children }: { children?: ReactNode }) {
  return (
    <header className="app-title-bar" data-drag-region="" onMouseDown={startWindowDragFromEvent}>
      {children}
    </header>
  );
}
