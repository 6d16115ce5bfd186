// Run in the program's main page (METERLO_TEST_PAGE_SCRIPT), once per start.
// First start (colour mode not dark): through the settings page it switches
// to dark, exports a file backup, switches to light, then imports the backup,
// which restarts the program. The file choosers answer from the file named by
// METERLO_TEST_DIALOG_ANSWERS, which the test changes to the exported file
// once it exists. After the restart the restored dark mode shows, and the
// script answers what it found, as JSON. Every wait gives up after 30 s, but
// for the backup's own toasts (150 s).
const shell = window.__METERLO_SHELL__;
const isDark = () => document.documentElement.classList.contains('dark');
const savedMode = async () => (await shell.invoke('load_settings')).mainWindowColorMode;

// Types into a field the way React notices.
async function type(selector, text) {
  const field = await element(selector);
  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(field, text);
  field.dispatchEvent(new Event('input', { bubbles: true }));
}

async function showSection(section) {
  if (!document.querySelector('[data-testid="settings-overlay"]')) await click('.title-bar-menu-actions [data-action="settings"]');
  await click(`.settings-side-button[data-section="${section}"]`);
  await element(`.settings-content[data-section="${section}"]`);
}

// The toast that follows an action: its type and text. An export or import
// derives its key at about a second of this machine's quiet speed (scrypt,
// memory-bound), which a loaded machine can stretch many times over: 150 s.
async function nextToast(before) {
  const toast = await until('a toast', () => Array.from(document.querySelectorAll('.toast')).find((entry) => !before.includes(entry)),
    Date.now() + 150000);
  return { type: toast.className.includes('toast-success') ? 'success' : 'error', text: toast.textContent };
}
const shownToasts = () => Array.from(document.querySelectorAll('.toast'));

if ((await savedMode()) === 'dark') {
  await until('the dark page', () => isDark() && document.querySelector('.title-bar-menu'));
  await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
  return JSON.stringify({ phase: 'restored', dark: isDark(), saved: await savedMode() });
}

await element('.title-bar-menu');
await showSection('appearance');
await click('.settings-mode-choice[data-mode="dark"]');
await until('dark saved', async () => isDark() && (await savedMode()) === 'dark');

await showSection('backup');
await type('[data-panel="file"] [data-field="password"]', 'e2e backup words');
await type('[data-panel="file"] [data-field="confirmation"]', 'e2e backup words');
let before = shownToasts();
await click('[data-panel="file"] [data-action="file-export"]');
const exported = await nextToast(before);
if (exported.type !== 'success') return JSON.stringify({ phase: 'export-failed', toast: exported });

await showSection('appearance');
await click('.settings-mode-choice[data-mode="light"]');
await until('light saved', async () => !isDark() && (await savedMode()) === 'light');

// The test answers the next chooser with the exported file once it exists.
await until('the exported file as the answer', async () => {
  const answer = await shell.invoke('plugin:dialog|open', { title: 'e2e: waiting for the backup file' });
  return typeof answer === 'string' && answer.endsWith('.age');
});

await showSection('backup');
await click('[data-panel="file"] [data-action="file-import"]');
await type('.confirm-popup-panel input[type="password"]', 'e2e backup words');
before = shownToasts();
await click('.confirm-popup-confirm');
// On success the program restarts and this script ends with the page.
const imported = await nextToast(before);
if (imported.type === 'success') await until('an error after the import', async () => document.querySelector('.toast-error'));
return JSON.stringify({ phase: 'import-failed', toast: imported, error: document.querySelector('.toast-error')?.textContent });
