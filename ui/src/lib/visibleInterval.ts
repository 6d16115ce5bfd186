/**
 * Calls `tick` after `delayMs()` milliseconds, again and again, while the
 * page is visible. While its window is hidden (closed to the tray, the widget
 * off) nobody sees what the ticks keep current, so they stop; when the page
 * becomes visible again `tick` runs at once and the ticks go on. `delayMs` is
 * asked after each tick, so each wait can be as long as nothing would change.
 * Returns the function that stops it.
 */
export function ticksWhileVisible(tick: () => void, delayMs: () => number): () => void {
  let timer: ReturnType<typeof setTimeout> | null = null;
  let stopped = false;
  const schedule = () => {
    if (stopped || timer !== null || document.visibilityState === 'hidden') return;
    timer = setTimeout(() => {
      timer = null;
      tick();
      schedule();
    }, delayMs());
  };
  const pause = () => {
    if (timer !== null) clearTimeout(timer);
    timer = null;
  };
  const onVisibilityChange = () => {
    if (document.visibilityState === 'hidden') {
      pause();
    } else if (timer === null) {
      tick();
      schedule();
    }
  };
  schedule();
  document.addEventListener('visibilitychange', onVisibilityChange);
  return () => {
    stopped = true;
    document.removeEventListener('visibilitychange', onVisibilityChange);
    pause();
  };
}

/** `ticksWhileVisible` with the same wait every time. */
export function intervalWhileVisible(tick: () => void, intervalMs: number): () => void {
  return ticksWhileVisible(tick, () => intervalMs);
}
