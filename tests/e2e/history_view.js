// Run in the program's main page (METERLO_TEST_PAGE_SCRIPT). It opens
// nothing itself: the test opens the first card's History view with real
// clicks on the X server and presses Tab there. The page logs each focus
// change ("history-focus: ", the control, whether it is in the view and
// shows a focus ring) and where the test is to click ("history-target: ",
// the centre of the card's menu button while no menu or view is open, and of
// the History item when the menu opens), whether the page has the keyboard
// ("history-page-focus: "), and answers as JSON once the view
// has drawn its summaries and a chart: the summaries' texts and how many
// charts uPlot drew on a canvas.
const centre = (node) => {
  const rect = node.getBoundingClientRect();
  return { x: Math.round(rect.left + rect.width / 2), y: Math.round(rect.top + rect.height / 2) };
};
const target = (name, node) =>
  console.log('history-target: ' + JSON.stringify({ target: name, ...centre(node), width: innerWidth, height: innerHeight }));

// A ring is an outline or a box shadow.
const shows = (node) => {
  const style = getComputedStyle(node);
  return (style.outlineStyle !== 'none' && parseFloat(style.outlineWidth) > 0) || style.boxShadow !== 'none';
};
// Judged once WebKit draws the control as focused (it matches :focus), not
// when the focus arrives: WebKit matches :focus only while it knows that
// its window has the keyboard, which it learns from the UI process a moment
// after the X focus, and a key pressed right after the focus came (as the
// test presses them) can move the focus before that; the ring shows a
// moment later, which a person sees. Bounded, for a focus that never shows
// (the ring is told as it is then), and told at once when the focus has
// moved on.
const whenDrawnFocused = async (node) => {
  const end = Date.now() + 10000;
  while (document.activeElement === node && !node.matches(':focus') && Date.now() < end) {
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
};
document.addEventListener('focusin', async (event) => {
  const node = event.target;
  await whenDrawnFocused(node);
  console.log('history-focus: ' + JSON.stringify({
    label: (node.getAttribute('aria-label') || node.textContent || '').trim(),
    className: typeof node.className === 'string' ? node.className : '',
    item: node.getAttribute('data-item'),
    inView: Boolean(node.closest('.history-panel')),
    ring: shows(node),
  }));
});

// Whether the page has the keyboard: WebKit draws a focused control as
// focused only then, and learns it a moment after the window got the X
// focus.
const tellPageFocus = () => console.log('history-page-focus: ' + JSON.stringify(document.hasFocus()));
addEventListener('focus', tellPageFocus);
addEventListener('blur', tellPageFocus);
tellPageFocus();

// The dashboard at rest (no menu, no view), at the window's size of the
// moment: where the menu button is. Told again after each change of size.
let menuOpen = false;
let viewOpen = false;
const tellMenuButton = () => {
  const button = document.querySelector('.card-menu-button');
  if (button && !menuOpen && !viewOpen) target('menu', button);
};
new MutationObserver(() => {
  const item = document.querySelector('.card-menu [data-item="history"]');
  if (item && !menuOpen) target('history', item);
  menuOpen = Boolean(item);
  const view = Boolean(document.querySelector('.history-panel'));
  const closed = viewOpen && !view;
  viewOpen = view;
  if (closed) tellMenuButton();
}).observe(document.body, { childList: true, subtree: true });
addEventListener('resize', tellMenuButton);
await element('.card-menu-button');
await until('the card with its usage', () => document.querySelector('.provider-card[data-view="normal"]'));
// Laid out with its font, and told again whenever the cards' column changes size.
await document.fonts.ready;
await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
tellMenuButton();
new ResizeObserver(tellMenuButton).observe(document.querySelector('.provider-card'));

const sections = await until(
  'the history view with a summary',
  () => {
    const found = document.querySelectorAll('.history-window .history-summary li');
    return found.length > 0 && found;
  },
  Date.now() + 120000,
);
await until('a chart drawn', () => document.querySelector('.history-chart canvas'));
return JSON.stringify({
  summaries: Array.from(sections, (item) => item.textContent),
  charts: document.querySelectorAll('.history-chart canvas').length,
});
