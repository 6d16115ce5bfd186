// The script every page gets before its own scripts run: it defines the
// page's one way to the native side, window.__METERLO_SHELL__.
#pragma once

#include <string_view>

namespace meterlo::shell {

// Name of the script-message handler the bridge posts to.
inline constexpr std::string_view kBridgeHandlerName = "meterlo";

// The script exits early if the bridge already exists or the page has no `meterlo` message
// handler. `invoke` posts {cmd, args, window} as JSON and resolves with `answer.value` when
// `answer.ok`, else rejects with `answer.error`; a value JSON cannot encode rejects with the error
// text. `listen` resolves to a function that removes just that listener. `deliver` iterates a copy
// of the set, so listeners removed during delivery do no harm, and rethrows a listener's error
// from a timer so the other listeners still run. Both globals are non-writable and
// non-configurable, so page code cannot replace them.
inline constexpr std::string_view kBridgeScript = R"JS((() => {
  'use strict';
  if (window.__METERLO_SHELL__) return;
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.meterlo;
  if (!handler) return;
  const post = handler.postMessage.bind(handler);
  const windowLabel = new URLSearchParams(window.location.search).has('widget') ? 'widget' : 'main';
  const listeners = new Map();

  function invoke(command, args) {
    let message;
    try {
      message = JSON.stringify({ cmd: String(command), args: args === undefined ? {} : args, window: windowLabel });
    } catch (error) {
      return Promise.reject(String(error));
    }
    return post(message).then((text) => {
      const answer = JSON.parse(text);
      if (answer.ok) return answer.value;
      throw answer.error;
    });
  }

  function listen(event, handlerFn) {
    const name = String(event);
    let set = listeners.get(name);
    if (!set) {
      set = new Set();
      listeners.set(name, set);
    }
    const entry = { fn: handlerFn };
    set.add(entry);
    return Promise.resolve(() => { set.delete(entry); });
  }

  function deliver(event, payload) {
    const set = listeners.get(event);
    if (!set) return;
    for (const entry of Array.from(set)) {
      try {
        entry.fn(payload);
      } catch (error) {
        setTimeout(() => { throw error; });
      }
    }
  }

  Object.defineProperty(window, '__METERLO_SHELL__', {
    // This desktop has no taskbar to embed the widget into; the tray icon
    // shows the pinned profiles' usage in its place (the "Panel" mode).
    value: Object.freeze({ invoke, listen, windowLabel, taskbarWidget: false, trayUsage: true }),
    writable: false,
    configurable: false,
  });
  Object.defineProperty(window, '__METERLO_SHELL_DELIVER__', {
    value: deliver,
    writable: false,
    configurable: false,
  });
})();
)JS";

}  // namespace meterlo::shell
