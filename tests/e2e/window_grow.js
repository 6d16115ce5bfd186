// Run in the main page by the work-area test: adds five profiles, then
// three more, each step once the window's height has settled, and answers
// the settled heights and how far the page scrolls at the end.
const shell = window.__METERLO_SHELL__;

// The window's height once it has stayed the same for 1.5 s, and differs
// from `before` when given.
async function settledHeight(before) {
  let last = -1;
  let since = Date.now();
  return until(
    'the window to settle',
    () => {
      const height = window.innerHeight;
      if (height !== last) {
        last = height;
        since = Date.now();
        return false;
      }
      return Date.now() - since >= 1500 && height !== before ? height : false;
    },
    Date.now() + 90000,
  );
}

// One at a time: a new profile's id is the first one the saved settings leave free.
async function addProfiles(count) {
  for (let i = 0; i < count; i += 1) {
    const settings = await shell.invoke('load_settings');
    const profile = await shell.invoke('create_provider_profile', { providerKind: 'z_ai' });
    settings.providerProfiles = [...settings.providerProfiles, profile];
    await shell.invoke('save_settings', { settings, fields: ['providerProfiles'] });
  }
}

const empty = await settledHeight();
await addProfiles(5);
const five = await settledHeight(empty);
await addProfiles(3);
const eight = await settledHeight(five);
const root = document.scrollingElement;
const scrollable = root.scrollHeight - root.clientHeight;
root.scrollTop = scrollable;
return JSON.stringify({ empty, five, eight, scrollable, scrolledTo: root.scrollTop });
