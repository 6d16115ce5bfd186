// The bundled UI font (src/styles/app.css). Fonts load lazily, on first use:
// the page waits for it before its first draw, so the widths the widget and
// the timeline measure at once are those of the font the text ends up in.

/** The family the style sheet gives the body, first in its stack. */
export const UI_FONT_FAMILY = 'Roboto';

/** Resolves once the bundled font has loaded, failed, or `timeoutMs` has passed (a fallback font draws then). */
export async function uiFontLoaded(timeoutMs = 1500): Promise<void> {
  const fonts = typeof document !== 'undefined' ? document.fonts : undefined;
  if (!fonts || typeof fonts.load !== 'function') return;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const timeout = new Promise<void>((resolve) => {
    timer = setTimeout(resolve, timeoutMs);
  });
  try {
    await Promise.race([fonts.load(`12px ${UI_FONT_FAMILY}`).then(() => undefined, () => undefined), timeout]);
  } finally {
    clearTimeout(timer);
  }
}
