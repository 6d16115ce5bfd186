// Run in the program's main page (METERLO_TEST_PAGE_SCRIPT): saves the
// settings in Japanese, then, once the window has shown and the test has
// hidden it, in English, as the settings page's language choice does. (The
// page loads while its window is still hidden: it shows once the page is
// ready; it may show for less than a poll of a hidden page's throttled
// timers, so the show is caught by its event.)
let shown = !document.hidden;
document.addEventListener('visibilitychange', () => {
  if (!document.hidden) shown = true;
});
const shell = window.__METERLO_SHELL__;
const saveLanguage = async (language) => {
  const settings = await shell.invoke('load_settings');
  await shell.invoke('save_settings', { settings: { ...settings, language } });
};
await saveLanguage('ja');
await until('the window shown', () => shown, Date.now() + 120000);
await until('the window hidden', () => document.hidden, Date.now() + 120000);
await saveLanguage('en');
return 'saved';
