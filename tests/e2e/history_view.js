// Run in the program's main page (METERLO_TEST_PAGE_SCRIPT): opens the first
// card's History from its menu, waits until the view has drawn its charts
// and summaries, and answers them as JSON: the summaries' texts, and how
// many charts uPlot drew on a canvas.
await click('.card-menu-button');
await click('[data-item="history"]');
const sections = await until('the history view with a summary', () => {
  const found = document.querySelectorAll('.history-window .history-summary li');
  return found.length > 0 && found;
});
await until('a chart drawn', () => document.querySelector('.history-chart canvas'));
await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
return JSON.stringify({
  summaries: Array.from(sections, (item) => item.textContent),
  charts: document.querySelectorAll('.history-chart canvas').length,
});
