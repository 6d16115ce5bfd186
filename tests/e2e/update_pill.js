// Run in the program's main page (METERLO_TEST_PAGE_SCRIPT): waits for the
// title bar's update pill, clicks it, then answers the error toast that a
// failed install shows. A successful install replaces the program before
// this answers. Gives up after 30 s at each step.
const waitFor = async (find, what) => {
  const giveUp = Date.now() + 30000;
  for (;;) {
    const found = find();
    if (found) return found;
    if (Date.now() > giveUp) throw new Error(`no ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
};
const pill = await waitFor(() => document.querySelector('.app-update-pill'), 'update pill');
pill.click();
const toast = await waitFor(() => document.querySelector('.toast-error'), 'error toast');
return JSON.stringify({ toast: toast.textContent });
