// Run in the program's main page (METERLO_TEST_PAGE_SCRIPT): switches launch
// at login on, then off, on and off again quickly through the settings page,
// then opens the backup
// file chooser and answers what the chooser gave back
// once the test has closed its window, as JSON. Every wait gives up after 30 s.
const shell = window.__METERLO_SHELL__;
const autoStart = () => shell.invoke('is_auto_start_on_boot_enabled');

// Each save comes back as "settings-changed" in both windows.
const echoes = [];
await shell.listen('settings-changed', (payload) => echoes.push(payload.autoStartOnBoot));
const saved = async () => (await shell.invoke('load_settings')).autoStartOnBoot;

// Both pages save the widget's monitor once they start; such a save names
// only the monitor, so the switching need not wait for it.
await element('.title-bar-menu');
await click('.title-bar-menu-actions [data-action="settings"]');
const autoStartSwitch = '[data-setting="autoStartOnBoot"] [role="switch"]';
await click(autoStartSwitch);
await until('the echo of auto-start on', () => echoes.includes(true));
const enabled = await until('auto-start on', async () => (await autoStart()) === true);
// Off, on and off again without waiting: the saves and their echoes cross,
// and both windows must still end on off.
// Each click waits only for the switch to show it, not for the save.
const flip = async (to) => {
  await click(autoStartSwitch);
  await until('the switch showing ' + to, () => document.querySelector(autoStartSwitch).getAttribute('aria-checked') === String(to));
};
await flip(false);
await flip(true);
await flip(false);
await until('the echo of the last switch', () => echoes.length >= 4 && echoes[echoes.length - 1] === false);
await until('auto-start off saved', async () => (await saved()) === false);
await until('auto-start off', async () => (await autoStart()) === false);

// The backup panel's file chooser, asked through the bridge to read its answer.
const answer = await shell.invoke('plugin:dialog|open', {
  directory: false,
  multiple: false,
  title: 'Choose a backup file',
  filters: [{ name: 'Meterlo backup', extensions: ['age'] }],
});
// Both windows keep the entry in line with the settings, each on its own
// time: a window that heard of the crossing saves late may switch the entry
// on for a moment before its last check turns it off. Off it must end.
const disabledAgain = await until('auto-start off at the end', async () => (await autoStart()) === false);
return JSON.stringify({ enabled, disabledAgain, answer });
