// Run in the program's main page (METERLO_TEST_PAGE_SCRIPT): waits until a
// card shows its usage under an "As of" line (the last known usage, kept
// after a failed refresh, with why, or from an earlier run), then answers the tiles'
// texts, that line, and whether the tiles are dimmed, as JSON.
const staleLine = () =>
  Array.from(document.querySelectorAll('body *')).find(
    (node) =>
      node.children.length === 0 &&
      /^As of .+ · (couldn.t refresh|.+ is (not answering|limiting requests)|No connection)/.test(node.textContent.trim()),
  );
const line = await until('the "As of" line', staleLine, Date.now() + 90000);
const tiles = Array.from(document.querySelectorAll('.usage-tile-percent'));
const dimmed = (node) => {
  for (let at = node; at && at !== document.body; at = at.parentElement) {
    const style = getComputedStyle(at);
    if (Number(style.opacity) < 1 || /grayscale|opacity/.test(style.filter)) return true;
  }
  return false;
};
await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
return JSON.stringify({
  tiles: tiles.map((tile) => tile.textContent),
  line: line.textContent.trim(),
  dimmed: tiles.length > 0 && tiles.every(dimmed),
});
