// Run in the program's main page (METERLO_TEST_PAGE_SCRIPT): once the
// Google profile's card shows its usage, answers as JSON the name on its chip
// and on its pins on the timeline (none where the provider gives no reset
// times).
const profile = 'google-e2e';
const chip = await until('the card with its usage', () =>
  document.querySelector(`.provider-card[data-profile-id="${profile}"][data-view="normal"] .card-name-chip`),
);
return JSON.stringify({
  card: chip.textContent,
  pins: Array.from(document.querySelectorAll('.timeline-pin'))
    .filter((pin) => pin.getAttribute('data-entry-id')?.startsWith(profile + '-'))
    .map((pin) => pin.querySelector('.timeline-pin-chip')?.textContent),
});
