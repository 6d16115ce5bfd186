// Run in the widget's page (METERLO_TEST_WIDGET_PAGE_SCRIPT) by the locked
// keyring test: logs (to the console) "widget-rows: " once both pinned
// profiles show rows without usage (every bar "--"), then answers the rows'
// texts once each row shows usage again.
const giveUp = Date.now() + 300000;
const rows = () =>
  Array.from(document.querySelectorAll('.floating-row'), (row) =>
    Array.from(row.querySelectorAll('.floating-bar-percent'), (e) => e.textContent),
  );

await until('rows without usage', () => {
  const shown = rows();
  return shown.length === 2 && shown.every((bars) => bars.length > 0 && bars.every((text) => text === '--'));
}, giveUp);
console.log('widget-rows: ' + JSON.stringify(rows()));
await until('rows with usage', () => {
  const shown = rows();
  return shown.length === 2 && shown.every((bars) => bars.some((text) => text.endsWith('%')));
}, giveUp);
return JSON.stringify(rows());
