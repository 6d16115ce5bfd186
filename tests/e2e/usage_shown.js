// Run in the program's main page (METERLO_TEST_PAGE_SCRIPT): waits until the
// usage tiles show their percentages and the page has painted them, then
// answers the texts shown, as JSON. Gives up after 30 s.
const tiles = await until('a usage tile showing a percentage', () => {
  const shown = document.querySelectorAll('.usage-tile-percent');
  return shown.length > 0 && shown;
});
await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
return JSON.stringify(Array.from(tiles, (tile) => tile.textContent));
