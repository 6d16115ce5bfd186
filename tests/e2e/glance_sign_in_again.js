// Run in the program's main page (METERLO_TEST_PAGE_SCRIPT), hidden, by the
// notifications' sign-in test: once the test saves the widget's opacity
// 0.55 as its cue, signs the profile in again with another account's key,
// as its card does. Answers "signed-in". Gives up after 300 s.
const shell = window.__METERLO_SHELL__;
const giveUp = Date.now() + 300000;
await until(
    'the cue',
    async () => (await shell.invoke('load_settings', {})).widgetOpacity === 0.55,
    giveUp,
);
await shell.invoke('set_z_ai_api_key', {providerProfileId: 'z_ai-work', apiKey: 'zk-e2e.other'});
return 'signed-in';
