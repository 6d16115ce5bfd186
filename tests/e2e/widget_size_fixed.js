// Run in the program's main page (METERLO_TEST_PAGE_SCRIPT) under the test's
// window manager, which gives the widget 200 x 100 whatever size it asks
// for. After the page's own request for the widget's size, and after
// requests made here (the last one a repeat of the one before),
// get_widget_size must come to answer the size the window got, not the one
// asked for. Answers the sizes seen, as JSON.
const shell = window.__METERLO_SHELL__;
const given = (what) =>
  until(what, async () => {
    const size = await shell.invoke('get_widget_size', {});
    return size.width === 200 && size.height === 100 ? size : null;
  });
const seen = {};
seen.pageRequest = await given("the answer to the page's own request");
await shell.invoke('set_widget_size', { width: 320, height: 90 });
seen.wider = await given('the answer to a wider request');
await shell.invoke('set_widget_size', { width: 150, height: 40 });
seen.smaller = await given('the answer to a smaller request');
await shell.invoke('set_widget_size', { width: 150, height: 40 });
seen.repeated = await given('the answer to the same request again');
return JSON.stringify(seen);
