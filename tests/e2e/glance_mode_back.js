// Run in the program's main page (METERLO_TEST_PAGE_SCRIPT), hidden, by the
// tray icon's usage test: once the test saves the widget's opacity 0.55 as
// its cue, saves the floating mode as the settings page does, so that the
// program hears the change. Answers "floating". Gives up after 300 s.
const shell = window.__METERLO_SHELL__;
const giveUp = Date.now() + 300000;
const cued = await until(
    'the cue',
    async () => {
      const settings = await shell.invoke('load_settings', {});
      return settings.widgetOpacity === 0.55 ? settings : null;
    },
    giveUp,
);
await shell.invoke('save_settings', {
  settings: {...cued, widgetDisplayMode: 'floating'},
  fields: ['widgetDisplayMode'],
});
return 'floating';
