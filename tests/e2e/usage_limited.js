// Run in the program's main page (METERLO_TEST_PAGE_SCRIPT): waits until
// the card of the profile "z_ai-work" says why its usage is the last known
// ("... is limiting requests · next try ..."), then until the card shows
// fresh usage again (no such line); answers both, with the tiles' texts and
// whether Retry was disabled while the line showed, as JSON.
const card = () => document.querySelector('.provider-card[data-profile-id="z_ai-work"]');
const limitedLine = () => {
  const line = card()?.querySelector('.card-last-known-as-of');
  return line && / is limiting requests · next try /.test(line.textContent) ? line.textContent.trim() : null;
};
const line = await until('the "limiting requests" line', limitedLine, Date.now() + 120000);
const retry = card().querySelector('.card-last-known .card-retry-button');
const retryHeld = retry ? { disabled: retry.disabled, title: retry.title } : null;
await until('fresh usage', () => card()?.getAttribute('data-view') === 'normal' && !card().querySelector('.card-last-known'),
  Date.now() + 120000);
return JSON.stringify({
  line,
  retryHeld,
  tiles: Array.from(card().querySelectorAll('.usage-tile-percent')).map((tile) => tile.textContent),
});
