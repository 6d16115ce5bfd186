// Put in front of each page script here by shell_e2e_test.py (the program
// runs one file as the body of an async function): the waits they share.

// Polls `check` every 100 ms until it gives a true value, which it answers;
// after `giveUp` (a Date.now() time, 30 s after the call unless given) it
// fails with "gave up waiting for WHAT".
async function until(what, check, giveUp = Date.now() + 30000) {
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > giveUp) throw new Error('gave up waiting for ' + what);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

// The first element matching `selector`, once there is one (30 s at most).
const element = (selector) => until(selector, () => document.querySelector(selector));
const click = async (selector) => (await element(selector)).click();
