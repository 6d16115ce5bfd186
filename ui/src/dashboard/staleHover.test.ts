import { afterEach, describe, expect, it } from 'vitest';
import { setPageHidden } from '../test/pageVisibility';
import { STALE_HOVER_ATTRIBUTE, watchStaleHover } from './staleHover';

type Step = 'hide' | 'show' | `move ${number},${number}` | 'press';

function play(step: Step): void {
  if (step === 'hide' || step === 'show') {
    setPageHidden(step === 'hide');
  } else if (step === 'press') {
    document.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true }));
  } else {
    const [x, y] = step.slice('move '.length).split(',').map(Number);
    document.dispatchEvent(new PointerEvent('pointermove', { bubbles: true, clientX: x, clientY: y }));
  }
}

describe('stale hover guard', () => {
  let stop: (() => void) | null = null;
  afterEach(() => {
    stop?.();
    stop = null;
    setPageHidden(false);
  });

  it.each<[string, Step[], boolean]>([
    ['nothing happened', ['move 5,5'], false],
    ['the page was hidden', ['move 5,5', 'hide'], true],
    ['the page was hidden and shown, the pointer not moved', ['move 5,5', 'hide', 'show'], true],
    ['shown and the engine repeats the last place', ['move 5,5', 'hide', 'show', 'move 5,5'], true],
    ['shown and the pointer moved', ['move 5,5', 'hide', 'show', 'move 5,6'], false],
    ['shown without a place seen before, the pointer moved', ['hide', 'show', 'move 5,5'], false],
    ['shown and the pointer pressed', ['move 5,5', 'hide', 'show', 'press'], false],
    ['shown, moved, hidden and shown again', ['move 5,5', 'hide', 'show', 'move 9,9', 'hide', 'show'], true],
  ])('%s', (_name, steps, stale) => {
    const bar = document.createElement('div');
    document.body.append(bar);
    stop = watchStaleHover(bar);
    for (const step of steps) play(step);
    expect(bar.hasAttribute(STALE_HOVER_ATTRIBUTE)).toBe(stale);
    stop();
    stop = null;
    // Stopping leaves the hover looks on.
    expect(bar.hasAttribute(STALE_HOVER_ATTRIBUTE)).toBe(false);
    bar.remove();
  });
});
