// Run in the widget's page (METERLO_TEST_WIDGET_PAGE_SCRIPT) by the panel
// test: once the page has drawn its display mode, answers which one and how
// many widget views it drew.
const page = await element('[data-widget-display-mode]');
return JSON.stringify({
  mode: page.getAttribute('data-widget-display-mode'),
  views: document.querySelectorAll('.floating-widget, .taskbar-strip').length,
});
