// Run in the program's main page (METERLO_TEST_PAGE_SCRIPT) by the widget
// test, which steps it through the saved settings: once the Z.ai card shows
// its usage it waits until the test saves the refresh interval 301, then pins
// each profile to the widget from its card's menu; then it waits for 302 and
// saves `widgetVisible` false as the settings page does. Answers "done".
// Gives up after 300 s (the test steps it only after its own waits, which
// take long on a loaded machine).
const shell = window.__METERLO_SHELL__;
const giveUp = Date.now() + 300000;
const pause = () => new Promise((resolve) => setTimeout(resolve, 100));

async function until(condition, what) {
  for (;;) {
    const value = await condition();
    if (value) return value;
    if (Date.now() > giveUp) throw new Error('gave up waiting for ' + what);
    await pause();
  }
}

async function savedInterval(value) {
  const settings = await shell.invoke('load_settings', {});
  return Object.values(settings.providerRefreshIntervals ?? {}).includes(value) ? settings : null;
}

await until(() => document.querySelector('.usage-tile-percent'), 'the usage tiles');
await until(() => savedInterval(301), 'the step to pin');
for (const menu of document.querySelectorAll('.card-menu-button')) {
  menu.click();
  const pin = await until(() => document.querySelector('.card-menu-item[data-item="pin"][aria-pressed="false"]'), 'a pin item');
  pin.click();
  await until(() => pin.getAttribute('aria-pressed') === 'true', 'the pin to take');
  menu.click();
}
const settings = await until(() => savedInterval(302), 'the step to hide');
await shell.invoke('save_settings', { settings: { ...settings, widgetVisible: false } });
return 'done';
