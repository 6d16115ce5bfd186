// Run in the widget's page (METERLO_TEST_WIDGET_PAGE_SCRIPT) by the widget
// test: once the saved settings hold the refresh interval 302 and the box
// shows a row for every pinned profile, with every bar filled and no
// transition running, it answers the box's layout in the window's pixels: the
// box, its corner radius, its rows, and the rectangles of everything drawn on
// its background (icons, label and value texts, bar tracks). The test samples
// the background outside those. Gives up after 300 s, as widget_pin.js does.
// Later, once the hidden page shows the box at the opacity 0.9 (widget_pin.js
// saves it at 305), it logs "widget page: opacity 0.9 while hidden".
const shell = window.__METERLO_SHELL__;
const giveUp = Date.now() + 300000;

const rect = (r) => ({ left: r.left, top: r.top, right: r.right, bottom: r.bottom });
// The drawn part of an element's text, not the whole (fixed-width) box it sits in.
function textRect(element) {
  const range = document.createRange();
  range.selectNodeContents(element);
  return rect(range.getBoundingClientRect());
}

function layout() {
  const box = document.querySelector('.floating-widget');
  if (!box) return null;
  const marks = [];
  for (const icon of box.querySelectorAll('.floating-row-icon > *')) marks.push(rect(icon.getBoundingClientRect()));
  for (const label of box.querySelectorAll('.floating-bar-label')) marks.push(textRect(label));
  for (const track of box.querySelectorAll('.floating-bar-track')) marks.push(rect(track.getBoundingClientRect()));
  for (const text of box.querySelectorAll('.floating-bar-text, .floating-empty')) {
    if (getComputedStyle(text).opacity !== '0') marks.push(textRect(text));
  }
  return {
    box: rect(box.getBoundingClientRect()),
    radius: parseFloat(getComputedStyle(box).borderTopLeftRadius),
    rows: [...box.querySelectorAll('.floating-row')].map((row) => rect(row.getBoundingClientRect())),
    marks,
  };
}

async function settled(pinned) {
  const rows = document.querySelectorAll('.floating-row');
  if (rows.length === 0 || rows.length !== pinned) return null;
  for (const row of rows) if (!row.querySelector('.floating-bar-fill')) return null;
  if (document.getAnimations().length > 0) return null;
  return JSON.stringify(layout());
}

const settings = await until(
  'the step to measure',
  async () => {
    const saved = await shell.invoke('load_settings', {});
    return Object.values(saved.providerRefreshIntervals ?? {}).includes(302) ? saved : null;
  },
  giveUp,
);
const pinned = settings.widgetProviderIds.length;
void (async () => {
  const box = () => document.querySelector('.floating-widget');
  await until(
    'the change while hidden',
    () => document.visibilityState === 'hidden' && box()?.style.backgroundColor.endsWith(', 0.9)'),
    giveUp,
  );
  const message = 'widget page: opacity 0.9 while hidden';
  await shell.invoke('log_frontend', { level: 'info', message, source: 'widget_layout.js', line: 0 });
})();
// The same layout twice in a row, 100 ms apart: nothing is still moving.
let last = null;
return await until(
  'the settled rows',
  async () => {
    const now = await settled(pinned);
    const same = now !== null && now === last;
    last = now;
    return same ? now : null;
  },
  giveUp,
);
