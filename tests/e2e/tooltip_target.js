// Run in the program's main page (METERLO_TEST_PAGE_SCRIPT): answers, as
// JSON, where the title bar's "Add Z.ai" button (which has a tooltip) lies
// in the window, in the window's pixels, once the page has settled.
const button = await element('.title-bar-add-button[data-provider-kind="z_ai"]');
await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
const rect = button.getBoundingClientRect();
const scale = window.devicePixelRatio;
return JSON.stringify({
  title: button.title,
  x: Math.round((rect.left + rect.width / 2) * scale),
  y: Math.round((rect.top + rect.height / 2) * scale),
});
