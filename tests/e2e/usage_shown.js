// Run in the program's main page (METERLO_TEST_PAGE_SCRIPT): waits until the
// usage tiles show their percentages and the page has painted them, then
// answers the texts shown, as JSON. Gives up after 30 s.
const giveUp = Date.now() + 30000;
let tiles = document.querySelectorAll('.usage-tile-percent');
while (tiles.length === 0) {
  if (Date.now() > giveUp) throw new Error('no usage tile showed a percentage');
  await new Promise((resolve) => setTimeout(resolve, 100));
  tiles = document.querySelectorAll('.usage-tile-percent');
}
await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
return JSON.stringify(Array.from(tiles, (tile) => tile.textContent));
