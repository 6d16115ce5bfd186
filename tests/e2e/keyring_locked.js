// Run in the program's main page (METERLO_TEST_PAGE_SCRIPT) by the locked
// keyring test: once both cards say the keyring is locked (and neither shows
// the sign-in form), it logs (to the console) "keyring-cards: ", the cards'
// texts and where the first card's Unlock button is; then it
// waits until both cards show their usage again and answers the tiles' texts.
// Gives up after 300 s (the test unlocks the keyring only after its own waits).
const giveUp = Date.now() + 300000;
const cards = () => Array.from(document.querySelectorAll('.provider-card'));

const locked = await until('two cards in the keyring view', () => {
  const shown = cards();
  return shown.length === 2 && shown.every((card) => card.dataset.view === 'keyring') && shown;
}, giveUp);
const signInForms = document.querySelectorAll('.provider-card input, .provider-card-signin').length;
await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
const button = locked[0].querySelector('button.card-primary-button').getBoundingClientRect();
console.log('keyring-cards: ' + JSON.stringify({
  texts: locked.map((card) => card.textContent),
  signInForms,
  unlockButton: { x: button.left + button.width / 2, y: button.top + button.height / 2 },
}));

await until('both cards showing their usage', () => {
  const shown = cards();
  return shown.length === 2 && shown.every((card) => card.dataset.view === 'normal' && card.querySelector('.usage-tile-percent'));
}, giveUp);
return JSON.stringify(Array.from(document.querySelectorAll('.usage-tile-percent'), (tile) => tile.textContent));
