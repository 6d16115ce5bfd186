// Run in the program's main page (METERLO_TEST_PAGE_SCRIPT): opens the first
// card's History from its menu, waits until the view has drawn its charts
// and summaries, then until the test's Tab presses (real keys on the X
// server) move the focus to another of the view's controls, and answers as
// JSON: the summaries' texts, how many charts uPlot drew on a canvas, and
// the control Tab reached with whether it shows its focus.
await click('.card-menu-button');
await click('[data-item="history"]');
const sections = await until('the history view with a summary', () => {
  const found = document.querySelectorAll('.history-window .history-summary li');
  return found.length > 0 && found;
});
await until('a chart drawn', () => document.querySelector('.history-chart canvas'));
await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
const first = document.activeElement;
const reached = await until(
  'Tab to move the focus inside the view',
  () => document.activeElement !== first && document.activeElement?.closest('.history-panel') && document.activeElement,
  Date.now() + 60000,
);
const style = getComputedStyle(reached);
return JSON.stringify({
  summaries: Array.from(sections, (item) => item.textContent),
  charts: document.querySelectorAll('.history-chart canvas').length,
  firstInView: Boolean(first?.closest('.history-panel')),
  tabbedTo: reached.textContent || reached.getAttribute('aria-label'),
  outline: style.outlineStyle === 'none' ? 'none' : `${style.outlineStyle} ${style.outlineWidth}`,
});
