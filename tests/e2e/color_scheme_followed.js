// Run in the program's main page (METERLO_TEST_PAGE_SCRIPT): once the card
// shows its usage, answers nothing until the page turns dark (the desktop's
// colour scheme changed), then the colour the page started in and the one
// it turned to, as JSON. Gives up after 5 minutes.
await until('a usage tile showing a percentage', () => document.querySelector('.usage-tile-percent'));
const started = document.documentElement.classList.contains('dark') ? 'dark' : 'light';
await until('the dark colour scheme', () => document.documentElement.classList.contains('dark'), Date.now() + 300000);
return JSON.stringify([started, 'dark']);
