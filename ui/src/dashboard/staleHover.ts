// WebKit knows where the pointer is only from the events the window gets. A
// window hidden under the pointer (its close button pressed) gets no leave
// event, so when it is shown again, the pointer elsewhere, the button still
// matches :hover until the pointer next moves over the page. CSS :hover
// cannot be cleared from script: instead the title bar's hover looks are
// held off from the moment the page is hidden or shown until the pointer
// really moves (to another place than the last one seen) or presses.

import { useEffect, type RefObject } from 'react';

/** The attribute the style sheet checks before drawing a hover look. */
export const STALE_HOVER_ATTRIBUTE = 'data-hover-stale';

/** Watches the document and marks `element` while hover looks inside it are stale. */
export function watchStaleHover(element: HTMLElement, doc: Document = element.ownerDocument): () => void {
  let last: { x: number; y: number } | null = null;
  const stale = () => element.hasAttribute(STALE_HOVER_ATTRIBUTE);
  const markStale = () => element.setAttribute(STALE_HOVER_ATTRIBUTE, '');
  const markFresh = () => element.removeAttribute(STALE_HOVER_ATTRIBUTE);

  const onMove = (event: PointerEvent) => {
    // A move to the last known place is the engine repeating it, not the pointer.
    const same = last !== null && last.x === event.clientX && last.y === event.clientY;
    last = { x: event.clientX, y: event.clientY };
    if (!same && stale()) markFresh();
  };
  doc.addEventListener('visibilitychange', markStale);
  doc.addEventListener('pointermove', onMove, true);
  doc.addEventListener('pointerdown', markFresh, true);
  return () => {
    doc.removeEventListener('visibilitychange', markStale);
    doc.removeEventListener('pointermove', onMove, true);
    doc.removeEventListener('pointerdown', markFresh, true);
    markFresh();
  };
}

/** The title bar's part: stale hover looks of the element `ref` holds are held off. */
export function useStaleHoverGuard(ref: RefObject<HTMLElement>): void {
  useEffect(() => {
    const element = ref.current;
    return element ? watchStaleHover(element) : undefined;
  }, [ref]);
}
