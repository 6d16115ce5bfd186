// Run in the installed program's main page (METERLO_TEST_PAGE_SCRIPT):
// switches launch at login on from the settings page, waits for the about
// box's update line to be past "Checking", and answers, as JSON, what the
// native side says of launch at login, the check's own answer and the line.
// Every wait gives up after 30 s.
const shell = window.__METERLO_SHELL__;

await click('.title-bar-menu-actions [data-action="settings"]');
await click('.settings-side-button[data-section="general"]');
await click('[data-setting="autoStartOnBoot"] [role="switch"]');
const autoStart = await until('auto-start on', async () => (await shell.invoke('is_auto_start_on_boot_enabled')) === true);
const status = await until('the update status past "Checking"', () => {
  const line = document.querySelector('.app-update-status');
  return line !== null && line.textContent !== 'Checking' ? line.textContent : null;
});
const check = await shell.invoke('plugin:updater|check');
return JSON.stringify({ autoStart, check, status });
