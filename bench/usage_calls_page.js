// Run in the program's main page by bench/long_run_bench.py
// (METERLO_TEST_PAGE_SCRIPT): calls get_usage CALLS times in a row, one call
// at a time, over the profiles of the settings in turn, and logs
// "usage-calls: N" after every STEP calls (test builds write the console to
// standard output). The bench writes the two numbers in before it starts the
// program. Answers "done N" or the first failure.
const calls = __CALLS__;
const step = __STEP__;
const shell = window.__METERLO_SHELL__;
const settings = await shell.invoke('load_settings');
const ids = settings.providerProfiles.map((profile) => profile.id);
for (let i = 0; i < calls; i += 1) {
  try {
    await shell.invoke('get_usage', { providerProfileId: ids[i % ids.length] });
  } catch (error) {
    return 'failed at ' + i + ': ' + String(error);
  }
  if ((i + 1) % step === 0) console.log('usage-calls: ' + (i + 1));
}
return 'done ' + calls;
