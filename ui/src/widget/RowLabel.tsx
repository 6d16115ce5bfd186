import { useLayoutEffect, useRef, useState } from 'react';
import { shortenedLabels } from './widgetModel';

interface Fitted {
  /** The label the fit was made for. */
  text: string;
  shown: string;
  /** The shown text is still too wide: the column's ellipsis ends it. */
  cut: boolean;
}

/**
 * How `text` fits the column `node` draws: whole, else its longest shorter
 * form that fits, else cut by the column. Candidates are measured in a
 * hidden copy inside the node, in the node's own font and language.
 */
function fitLabel(node: HTMLElement, text: string): Fitted {
  const room = node.getBoundingClientRect().width;
  const probe = document.createElement('span');
  probe.style.cssText = 'position:absolute;visibility:hidden;white-space:nowrap;';
  node.appendChild(probe);
  try {
    const fits = (candidate: string) => {
      probe.textContent = candidate;
      return probe.getBoundingClientRect().width <= room + 0.01;
    };
    if (fits(text)) return { text, shown: text, cut: false };
    const shorter = shortenedLabels(text).find(fits);
    return shorter ? { text, shown: shorter, cut: false } : { text, shown: text, cut: true };
  } finally {
    probe.remove();
  }
}

/**
 * A row's label in its fixed column. A label too long for the column shows
 * a shorter form of itself (see `shortenedLabels`) or ends in the column's
 * ellipsis, and then its whole text as a tooltip.
 */
export function RowLabel({ className, rowId, text }: { className: string; rowId?: string; text: string }) {
  const ref = useRef<HTMLSpanElement>(null);
  const [fitted, setFitted] = useState<Fitted>({ text, shown: text, cut: false });

  useLayoutEffect(() => {
    const node = ref.current;
    if (!node) return;
    const measure = () => setFitted(fitLabel(node, text));
    measure();
    // A font that arrives later changes the widths.
    const fonts = document.fonts as FontFaceSet | undefined;
    fonts?.addEventListener?.('loadingdone', measure);
    return () => fonts?.removeEventListener?.('loadingdone', measure);
  }, [text]);

  const current = fitted.text === text ? fitted : { text, shown: text, cut: false };
  const whole = current.cut || current.shown !== text;
  return (
    <span ref={ref} className={className} data-row-id={rowId} title={whole ? text : undefined}>
      {current.shown}
    </span>
  );
}
