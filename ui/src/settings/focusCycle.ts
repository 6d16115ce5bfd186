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
  if (event.currentTarget instanceof HTMLElement) markKeyboardFocus(event.currentTarget);
  stops[next].focus();
}

/** Set on a region while its focus moves by the keyboard; the page's styles ring its focused control. */
export const KEYBOARD_FOCUS_ATTRIBUTE = 'data-keyboard-focus';

/**
 * Marks `region` as moved through by the keyboard until the next press of a
 * pointer. The focus moves by script here, and WebKit (unlike Chromium)
 * keeps a focus moved by script after a click out of `:focus-visible`: a
 * view opened with the mouse would never show where Tab went.
 */
function markKeyboardFocus(region: HTMLElement): void {
  if (region.hasAttribute(KEYBOARD_FOCUS_ATTRIBUTE)) return;
  region.setAttribute(KEYBOARD_FOCUS_ATTRIBUTE, '');
  region.ownerDocument.addEventListener('pointerdown', () => region.removeAttribute(KEYBOARD_FOCUS_ATTRIBUTE), {
    capture: true,
    once: true,
  });
}

/** The region's enabled fields and buttons, in document order. */
export function enabledControls(panel: HTMLElement | null): HTMLElement[] {
  if (!panel) return [];
  return Array.from(panel.querySelectorAll<HTMLElement>('input, button, select, textarea, a[href]')).filter(
    (element) => !(element as HTMLButtonElement).disabled && element.tabIndex >= 0 && element.getAttribute('aria-hidden') !== 'true',
  );
}
