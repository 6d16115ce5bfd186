// Run in the program's main page (METERLO_TEST_PAGE_SCRIPT) of a copy that
// takes no updates: opens the settings page and answers what its about box
// says, whether its check button is disabled, and whether a pill or a toast
// showed, as JSON.
await click('.title-bar-menu-actions [data-action="settings"]');
await click('.settings-side-button[data-section="general"]');
// The page's first check may still be running when the box shows: its
// status line says "Checking" until the native side has answered.
const status = await until('the update status past "Checking"', () => {
  const line = document.querySelector('.app-update-status');
  return line !== null && line.textContent !== 'Checking' ? line : null;
});
const button = await element('[data-update-action="check"]');
return JSON.stringify({
  status: status.textContent,
  statusLines: document.querySelectorAll('.app-update-status').length,
  checkDisabled: button.disabled,
  install: document.querySelector('[data-update-action="install"]') !== null,
  pill: document.querySelector('.app-update-pill') !== null,
  toasts: Array.from(document.querySelectorAll('.toast')).map((toast) => toast.textContent),
});
