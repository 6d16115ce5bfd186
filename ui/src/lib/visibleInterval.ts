/**
 * Calls `tick` every `intervalMs` while the page is visible. While its window
 * is hidden (closed to the tray, the widget off) nobody sees what the ticks
 * keep current, so they stop; when the page becomes visible again `tick`
 * runs at once and then on the interval. Returns the function that stops it.
 */
export function intervalWhileVisible(tick: () => void, intervalMs: number): () => void {
  let timer: ReturnType<typeof setInterval> | null = null;
  const start = () => {
    if (timer === null) timer = setInterval(tick, intervalMs);
  };
  const pause = () => {
    if (timer !== null) clearInterval(timer);
    timer = null;
  };
  const onVisibilityChange = () => {
    if (document.visibilityState === 'hidden') {
      pause();
    } else if (timer === null) {
      tick();
      start();
    }
  };
  if (document.visibilityState !== 'hidden') start();
  document.addEventListener('visibilitychange', onVisibilityChange);
  return () => {
    document.removeEventListener('visibilitychange', onVisibilityChange);
    pause();
  };
}
