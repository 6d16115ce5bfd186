import type { KeyboardEvent } from 'react';

/**
 * Moves the focus with Tab / Shift+Tab through `stops` only, wrapping at
 * both ends. The regions that use it (the backup panels, the notifications
 * section) carry `data-allow-tab-focus-traversal`, so the main window lets
 * their Tab through; this keeps it inside the region.
 */
export function cycleFocus(event: KeyboardEvent, stops: HTMLElement[]): void {
  if (event.key !== 'Tab' || event.altKey || event.ctrlKey || event.metaKey || stops.length === 0) return;
  const index = stops.indexOf(document.activeElement as HTMLElement);
  let next: number;
  if (event.shiftKey) next = index <= 0 ? stops.length - 1 : index - 1;
  else next = index < 0 || index === stops.length - 1 ? 0 : index + 1;
  event.preventDefault();
  event.stopPropagation();
  stops[next].focus();
}

/** The region's enabled fields and buttons, in document order. */
export function enabledControls(panel: HTMLElement | null): HTMLElement[] {
  if (!panel) return [];
  return Array.from(panel.querySelectorAll<HTMLElement>('input, button, select, textarea, a[href]')).filter(
    (element) => !(element as HTMLButtonElement).disabled && element.tabIndex >= 0 && element.getAttribute('aria-hidden') !== 'true',
  );
}
