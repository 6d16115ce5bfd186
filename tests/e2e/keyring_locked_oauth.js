// Run in the program's main page (METERLO_TEST_PAGE_SCRIPT) by the test of a
// keyring that locks while the program runs: logs (to the console)
// "oauth-usage-shown: " once the card shows its usage, then
// "oauth-keyring-card: " with the card's text and its sign-in controls once
// the card shows the locked keyring, and answers, once the usage is back,
// the tile texts and every view the card went through.
// Gives up after 300 s.
const giveUp = Date.now() + 300000;
const card = () => document.querySelector('.provider-card');
const views = new Set();
const note = () => {
  const shown = card();
  if (shown) views.add(shown.dataset.view);
};
new MutationObserver(note).observe(document.body, {
  subtree: true,
  childList: true,
  attributes: true,
  attributeFilter: ['data-view'],
});
note();

const percents = () => Array.from(document.querySelectorAll('.usage-tile-percent'), (tile) => tile.textContent);
const showingUsage = () => card()?.dataset.view === 'normal' && percents().length > 0;

await until('the card showing its usage', showingUsage, giveUp);
console.log('oauth-usage-shown: ' + JSON.stringify(percents()));

const locked = await until('the card in the keyring view', () => card()?.dataset.view === 'keyring' && card(), giveUp);
console.log('oauth-keyring-card: ' + JSON.stringify({
  text: locked.textContent,
  signInControls: locked.querySelectorAll('input, .card-connect-button').length,
}));

await until('the usage back', showingUsage, giveUp);
return JSON.stringify({ percents: percents(), views: Array.from(views) });
