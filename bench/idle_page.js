// Run in the program's main page by bench/idle_bench.py
// (METERLO_TEST_PAGE_SCRIPT): answers "first-paint" once the usage tiles
// show their percentages and have been painted. From then on, each time the
// page becomes visible again it logs, for 5 s, every painted change of the
// tiles' texts as "repaint: TIME TEXTS" (TIME in ms since the epoch, taken
// at the frame after the one that painted them; the first frame is always
// logged); test builds write the console to standard output.
const twoFrames = () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
const tileTexts = () => JSON.stringify(Array.from(document.querySelectorAll('.usage-tile-percent'), (t) => t.textContent));
const giveUp = Date.now() + 60000;
while (!document.querySelector('.usage-tile-percent')) {
  if (Date.now() > giveUp) throw new Error('no usage tile showed a percentage');
  await new Promise((resolve) => setTimeout(resolve, 100));
}
await twoFrames();
document.addEventListener('visibilitychange', () => {
  console.log('page-visibility: ' + document.visibilityState + ' ' + Date.now());
  if (document.visibilityState !== 'visible') return;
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
});
return 'first-paint';
