// Run in the program's main page (METERLO_TEST_PAGE_SCRIPT): waits for the
// title bar's update pill, clicks it, then answers the error toast that a
// failed install shows. A successful install replaces the program before
// this answers. Gives up after 30 s at each step.
const pill = await until('the update pill', () => document.querySelector('.app-update-pill'));
pill.click();
const toast = await until('an error toast', () => document.querySelector('.toast-error'));
return JSON.stringify({ toast: toast.textContent });
