// Run in the program's main page (METERLO_TEST_PAGE_SCRIPT): calls the bridge
// the way the page does and answers what happened, as JSON.
const shell = window.__METERLO_SHELL__;
const outcome = async (call) => {
  try {
    return { ok: await call };
  } catch (error) {
    return { error: String(error) };
  }
};
const results = { label: shell.windowLabel, taskbarWidget: shell.taskbarWidget, trayUsage: shell.trayUsage };
results.providers = await outcome(shell.invoke('get_providers'));
results.unknown = await outcome(shell.invoke('Get_providers'));
results.badArgs = await outcome(shell.invoke('create_provider_profile', { providerKind: 'zai' }));
results.denied = await outcome(shell.invoke('plugin:window|set_title', { title: 'x' }));
results.unsupported = await outcome(shell.invoke('plugin:webview|get_all_webviews'));
results.scale = await outcome(shell.invoke('plugin:window|scale_factor'));
results.version = await outcome(shell.invoke('plugin:app|version'));
results.fileUrl = await outcome(shell.invoke('plugin:opener|open_url', { url: 'file:///etc/passwd' }));
// A text cut inside an emoji: JSON.stringify writes its lone half as "\ud83d".
results.loneSurrogate = await outcome(
  shell.invoke('log_frontend', { level: 'info', message: 'probe cut \uD83D|', source: 'bridge_probe', line: 1 }),
);
// Sizes that do not fit a window are refused, not wrapped into other ones.
results.sizes = {
  wraps: await outcome(shell.invoke('plugin:window|set_size', { width: 3e9, height: 400 })),
  zero: await outcome(shell.invoke('plugin:window|set_size', { width: 610, height: 1e300 })),
  minimum: await outcome(shell.invoke('plugin:window|set_min_size', { width: -5, height: 100 })),
  maximum: await outcome(shell.invoke('plugin:window|set_max_size', { width: 100, height: 32768 })),
};
// Messages posted past the bridge script: the shell reads them strictly.
const raw = (text) => window.webkit.messageHandlers.meterlo.postMessage(text).then((answer) => JSON.parse(answer));
const deep = '['.repeat(200) + ']'.repeat(200);
results.raw = {
  plain: await raw('{"cmd":"plugin:app|version","args":{},"window":"main"}'),
  duplicate: await raw('{"cmd":"plugin:app|version","args":{},"window":"main","window":"widget"}'),
  tooDeep: await raw(`{"cmd":"plugin:app|version","args":{"a":${deep}},"window":"main"}`),
  malformed: await raw('{"cmd":'),
  notText: await raw(5),
  argsNotObject: await raw('{"cmd":"plugin:app|version","args":[],"window":"main"}'),
};
const event = new Promise((resolve) => shell.listen('refresh-state', resolve));
await shell.invoke('emit_refresh_state', { isRefreshing: true });
results.event = await event;
try {
  window.__METERLO_SHELL__ = null;
} catch (error) {
  // strict-mode pages throw; either way the object stays
}
results.shellKept = window.__METERLO_SHELL__ === shell;
results.popup = window.open('http://127.0.0.1:9/popup');
// Refused by the shell (the test reads the refusal in the log); the page
// stays and its bridge still answers.
window.location.href = 'about:blank';
results.stillHere = window.location.href;
results.afterNavigation = await outcome(shell.invoke('get_default_settings').then((s) => typeof s));
return JSON.stringify(results);
