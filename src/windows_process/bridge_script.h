// The script every page gets before its own scripts run: it defines the
// page's one way to the native side, window.__METERLO_SHELL__.
#pragma once

#include <string>
#include <string_view>

#include "connection/messages.h"

namespace meterlo::shell {

// Name of the script-message handler the bridge posts to.
inline constexpr std::string_view kBridgeHandlerName = "meterlo";
// Name of the handler that hears how far the page is, as "LABEL STATE":
// "ready" (the page's `ready()`: it shows what the user should see first,
// at its size) and "painted" (two frames after the page became visible: the
// view holds its own picture of the page). The windows process itself
// takes these; they carry no right (page_bridge.h).
inline constexpr std::string_view kPageStateHandlerName = "meterloPage";

// The event that tells the pages a tray host came or went; the bridge's
// `trayHost` follows it.
using connection::kTrayHostEvent;

// The script, up to the tray host's state at the page's start and from it on.
inline constexpr std::string_view kBridgeScriptHead = R"JS((() => {
  'use strict';
  if (window.__METERLO_SHELL__) return;
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.meterlo;
  if (!handler) return;
  const post = handler.postMessage.bind(handler);
  // The main window's page is the only one this process shows.
  const windowLabel = 'main';
  const listeners = new Map();
  const pageState = window.webkit.messageHandlers.meterloPage;
  const tellState = (state) => {
    if (pageState) pageState.postMessage(windowLabel + ' ' + state);
  };
  let trayHost = )JS";

inline constexpr std::string_view kBridgeScriptTail = R"JS(;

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
    if (event === 'tray-host-changed' && payload && typeof payload.present === 'boolean') trayHost = payload.present;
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

  // The page shows what the user should see first: its window may show.
  function ready() {
    tellState('ready');
  }

  // The picture the window shows until then is the page's own from here.
  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState !== 'visible') return;
    requestAnimationFrame(() => requestAnimationFrame(() => tellState('painted')));
  });

  // This desktop has no taskbar to embed the widget into; the tray icon
  // shows the pinned profiles' usage in its place (the "Panel" mode), while
  // a tray host shows the icon.
  const shell = { invoke, listen, ready, windowLabel, taskbarWidget: false, trayUsage: true };
  Object.defineProperty(shell, 'trayHost', { get: () => trayHost, enumerable: true });
  Object.defineProperty(window, '__METERLO_SHELL__', {
    value: Object.freeze(shell),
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

// The script every page gets, for a page that starts while a tray host is
// there (`tray_host`) or not.
inline std::string bridge_script(bool tray_host) {
  return std::string(kBridgeScriptHead) + (tray_host ? "true" : "false") + std::string(kBridgeScriptTail);
}

}  // namespace meterlo::shell
