// Run in the program's main page by bench/idle_bench.py
// (METERLO_TEST_PAGE_SCRIPT): answers "first-paint" once the usage tiles
// show their percentages and have been painted. For 5 s from then, and each
// time the page becomes visible again for 5 s, it logs every painted change
// of the tiles' texts as "repaint: TIME TEXTS" (TIME in ms since the epoch,
// taken at the frame after the one that painted them; the first frame is
// always logged); test builds write the console to standard output. The
// log from the start times a show that loads the page anew (a windows
// process started for it), the one on becoming visible a show of a page
// that was only hidden.
const twoFrames = () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
const tileTexts = () => JSON.stringify(Array.from(document.querySelectorAll('.usage-tile-percent'), (t) => t.textContent));
const logPaints = () => {
  const end = Date.now() + 5000;
  let logged = null;
  let painted = null;
  const frame = () => {
    if (painted !== null && painted !== logged) {
      console.log('repaint: ' + Date.now() + ' ' + painted);
      logged = painted;
    }
    painted = tileTexts();
    if (Date.now() < end) requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
};
const giveUp = Date.now() + 60000;
while (!document.querySelector('.usage-tile-percent')) {
  if (Date.now() > giveUp) throw new Error('no usage tile showed a percentage');
  await new Promise((resolve) => setTimeout(resolve, 100));
}
await twoFrames();
document.addEventListener('visibilitychange', () => {
  console.log('page-visibility: ' + document.visibilityState + ' ' + Date.now());
  if (document.visibilityState === 'visible') logPaints();
});
logPaints();
return 'first-paint';
