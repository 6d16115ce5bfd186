// Run in the program's main page (METERLO_TEST_PAGE_SCRIPT) by the widget
// test, which steps it through the saved settings: once the Z.ai card shows
// its usage it waits until the test saves the refresh interval 301, then pins
// each profile to the widget from its card's menu; at 303 it saves the
// widget's opacity 0.3 as the settings page does (the widget page hears the
// save's "settings-changed"; 302 is widget_layout.js's step, in the widget's
// page); at 304 it saves `widgetVisible` false, at 305 the opacity 0.9 (the
// widget hidden), at 306 `widgetVisible` true. Answers "done".
// Gives up after 300 s (the test steps it only after its own waits, which
// take long on a loaded machine).
const shell = window.__METERLO_SHELL__;
const giveUp = Date.now() + 300000;

async function savedInterval(value) {
  const settings = await shell.invoke('load_settings', {});
  return Object.values(settings.providerRefreshIntervals ?? {}).includes(value) ? settings : null;
}

await until('the usage tiles', () => document.querySelector('.usage-tile-percent'), giveUp);
await until('the step to pin', () => savedInterval(301), giveUp);
for (const menu of document.querySelectorAll('.card-menu-button')) {
  menu.click();
  const pin = await until('a pin item', () => document.querySelector('.card-menu-item[data-item="pin"][aria-pressed="false"]'), giveUp);
  pin.click();
  await until('the pin to take', () => pin.getAttribute('aria-pressed') === 'true', giveUp);
  menu.click();
}
const pinned = await until('the step to change the opacity', () => savedInterval(303), giveUp);
await shell.invoke('save_settings', { settings: { ...pinned, widgetOpacity: 0.3 }, fields: ['widgetOpacity'] });
const steps = [
  [304, { widgetVisible: false }],
  [305, { widgetOpacity: 0.9 }],
  [306, { widgetVisible: true }],
];
for (const [step, change] of steps) {
  const settings = await until(`step ${step}`, () => savedInterval(step), giveUp);
  await shell.invoke('save_settings', { settings: { ...settings, ...change }, fields: Object.keys(change) });
}
return 'done';
