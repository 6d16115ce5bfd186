// Run in the program's main page (METERLO_TEST_PAGE_SCRIPT) by the test of a
// sign-in that holds the windows process: starts the Google profile's
// browser sign-in with its card's button, as a user does, and answers,
// once the card shows the usage the sign-in brought, the tiles' texts as
// JSON. The page keeps running meanwhile with its window hidden.
// Gives up after 300 s.
const giveUp = Date.now() + 300000;
const card = () => document.querySelector('.provider-card[data-profile-id="google-e2e"]');
const button = await until('the Google card\'s sign-in button', () => card()?.querySelector('.card-connect-button'),
    giveUp);
button.click();

const percents = () => Array.from(card()?.querySelectorAll('.usage-tile-percent') ?? [], (tile) => tile.textContent);
await until('the Google card showing its usage', () => card()?.dataset.view === 'normal' && percents().length > 0,
    giveUp);
return JSON.stringify(percents());
